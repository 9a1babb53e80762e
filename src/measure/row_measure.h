// Passes over any bitmap form, a decoded row at a time: reports of one colour
// channel, of a band of rows or columns, of palette, 16- and 32-bit bitmaps,
// and the summary of a picture.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_form.h"
#include "measure/beam.h"
#include "measure/measure.h"
#include "measure/summary.h"

namespace lumeter {

// Picture rows (for column totals) or columns (for row totals), 0-based and
// inclusive.
struct LineBand {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// A rectangle of a picture: its first column and row, 0-based, and its size.
struct PixelRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

// The bytes a pass holds a pixel of `form` in, with `channel` and maybe a
// dark frame taken off: 2 where the intensities fit 16 bits (every 8-bit
// form; 16-bit grey, or one 16-bit channel, without a dark frame), else 4.
unsigned held_pixel_bytes(const PixelForm& form, Channel channel, bool dark = false);

// The bytes measure_rows holds for such a pass, its decoded row included;
// with a region, a pass of the region; pixels held in `pixel_bytes`.
std::optional<std::uint64_t> row_measurement_bytes(const PixelLayout& layout,
                                                   const PassChoice& choice,
                                                   std::optional<PixelRect> region = std::nullopt,
                                                   unsigned pixel_bytes = 2);

// Measures as `measure` does, from decoded rows; a band restricts the totals.
// With a region, only its pixels are measured, as if the picture were cut to
// it: the measurement's first_column and first_row say where it lies (a band
// keeps the whole picture's numbers). False, with nothing held, when the pass
// does not fit in `budget` bytes.
bool measure_rows(BitmapFile& file, const PixelLayout& layout, const PixelForm& form,
                  Channel channel, const PassChoice& choice, std::optional<LineBand> band,
                  Measurement& out, std::uint64_t budget,
                  std::optional<PixelRect> region = std::nullopt);

// The bytes summarise holds for such a picture (or region of it) at most:
// the intensities, `pixel_bytes` a pixel, the builder's totals, what finishing
// takes beside them, and the decoded row.
std::uint64_t summarise_bytes(const PixelLayout& layout,
                              std::optional<PixelRect> region = std::nullopt,
                              unsigned pixel_bytes = 2);

// What a summary measures beside the picture.
// A small copy of a summarised picture, for a plot: the means of square
// bins of `bin` × `bin` pixels, at most kSketchSide bins on its longer side,
// `width` × `height` of them row after row from the top, the first bin's
// first pixel at (x_origin, y_origin) in the summary's coordinates; and the
// picture's column and row totals. At most 8 MiB and 8 bytes a column and
// a row.
struct PictureSketch {
  static constexpr std::uint32_t kSketchSide = 1024;
  std::uint32_t width = 0, height = 0, bin = 1;
  std::int64_t x_origin = 1, y_origin = 1;
  std::vector<double> values;
  std::vector<double> column_totals, row_totals;
};

struct SummaryChoice {
  // Rows: fwhm_x and the fringes over the band; columns: fwhm_y and the
  // fringes over the band.
  std::optional<LineBand> column_band;
  std::optional<LineBand> row_band;
  // The smallest intensity is taken off the totals and the peak first.
  bool zero_min = false;
  // The beam's background and integration area.
  BeamSettings beam;
  // The spacings the fringes' carrier is sought between (least > most: none).
  double least_spacing = 1, most_spacing = 0;
  // Only this part of the picture is measured; coordinates, the bands and
  // the size stay the whole picture's.
  std::optional<PixelRect> region;
  // Where given, filled with a sketch of the picture measured.
  PictureSketch* sketch = nullptr;
};

// A dark frame: the camera's picture with the beam blocked, of the same
// size, taken off the picture pixel by pixel.
struct DarkFrame {
  BitmapFile* file = nullptr;
  PixelLayout layout;
  const PixelForm* form = nullptr;
};

// The summary of a picture, its count of saturated pixels included: the
// totals, the peak and the fringe quantities in one pass, the beam
// quantities on the intensities held. With a dark frame every quantity is
// of the picture less the dark frame; its pixels count in no saturation.
Summary summarise(BitmapFile& file, const PixelLayout& layout, const PixelForm& form,
                  Channel channel, const SummaryChoice& choice, const DarkFrame* dark = nullptr);

}  // namespace lumeter
