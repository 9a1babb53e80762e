// Passes over any bitmap form, a decoded row at a time: reports of one colour
// channel, of a band of rows or columns, of palette, 16- and 32-bit bitmaps;
// and, read the same way, the summary of a picture (summary_pass.h).
#pragma once

#include <cstdint>
#include <optional>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_form.h"
#include "measure/measure.h"
#include "measure/summary_pass.h"

namespace lumeter {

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

}  // namespace lumeter
