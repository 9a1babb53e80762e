// The summary's pass: a picture (maybe less a dark frame) read in parts
// into a held picture, its totals, peak and saturated pixels gathered on
// the way (summary.h), then its beam and fringes measured on the picture
// held, and a sketch of it for a plot.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_form.h"
#include "bmp/pixel_scanner.h"
#include "measure/beam.h"
#include "measure/pass.h"
#include "measure/summary.h"

namespace lumeter {

// The bytes summarise holds for such a picture (or region of it) at most:
// the intensities, `pixel_bytes` a pixel, the builder's totals, what finishing
// takes beside them, and the decoded row.
std::uint64_t summarise_bytes(const PixelLayout& layout,
                              std::optional<PixelRect> region = std::nullopt,
                              unsigned pixel_bytes = 2);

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

// What a summary measures beside the picture.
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
