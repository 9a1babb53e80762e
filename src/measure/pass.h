// What a pass measures, and the values its arrays hold.
#pragma once

#include <cstdint>

namespace lumeter {

// One value per column, one per row, or every pixel.
enum class Mode { columns, rows, pixels };

// A column or row profile: the totals over whole columns (rows), or the one
// row (column) through the brightest pixel.
enum class Source { totals, line_through_maximum };

// A profile entry: a total of a column or row, or a single pixel's intensity.
using ProfileValue = std::int64_t;
// A pixel's intensity in a matrix: -3 to 765 (one channel: -1 to 255), and
// at most 768 after the minimum shift, so 16 bits hold it.
using Intensity = std::int16_t;
// A value divided by its pass's divisor.
using Normalised = double;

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

}  // namespace lumeter
