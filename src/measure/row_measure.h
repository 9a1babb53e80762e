// Passes over any bitmap form, a decoded row at a time: reports of one colour
// channel, of a band of rows or columns, of palette, 16- and 32-bit bitmaps,
// and the summary of a picture.
#pragma once

#include <cstdint>
#include <optional>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_form.h"
#include "measure/measure.h"
#include "measure/summary.h"

namespace lumeter {

// Picture rows (for column totals) or columns (for row totals), 0-based and
// inclusive.
struct LineBand {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// The bytes measure_rows holds for such a pass, its decoded row included.
std::optional<std::uint64_t> row_measurement_bytes(const PixelLayout& layout,
                                                   const PassChoice& choice);

// Measures as `measure` does, from decoded rows; a band restricts the totals.
// False, with nothing held, when the pass does not fit in `budget` bytes.
bool measure_rows(BitmapFile& file, const PixelLayout& layout, const PixelForm& form,
                  Channel channel, const PassChoice& choice, std::optional<LineBand> band,
                  Measurement& out, std::uint64_t budget);

// The bytes summarise holds for such a picture at most: the builder's
// totals, what finishing takes beside them, and the decoded row.
std::uint64_t summarise_bytes(const PixelLayout& layout);

// The summary of a picture in one pass, its count of saturated pixels
// included; `column_band` (rows) feeds the x quantities of the band,
// `row_band` (columns) fwhm_y.
Summary summarise(BitmapFile& file, const PixelLayout& layout, const PixelForm& form,
                  Channel channel, std::optional<LineBand> column_band,
                  std::optional<LineBand> row_band, bool zero_min);

}  // namespace lumeter
