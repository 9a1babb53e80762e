// Which pixel a pass takes as the brightest: the rule that picks the row or
// column through the maximum and the summary's peak.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumeter {

// A pixel of a picture: its intensity, its picture row (0 the top) and its
// column (0 the left).
struct BrightestPixel {
  std::int32_t intensity = 0;
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};

// The brightest-pixel rule: of two pixels, the one of greater intensity; of
// equal intensities, the one in the upper row; in one row, the left one.
constexpr bool brighter(const BrightestPixel& a, const BrightestPixel& b) {
  if (a.intensity != b.intensity) return a.intensity > b.intensity;
  if (a.row != b.row) return a.row < b.row;
  return a.column < b.column;
}

// The rule for searches that go a row at a time: whether picture row `row`,
// another than best's, whose greatest intensity is `greatest`, holds a pixel
// brighter than `best`. The pixel it holds is its leftmost of that
// intensity (first_of), so its column never decides.
constexpr bool row_holds_brighter(const BrightestPixel& best, std::int32_t greatest,
                                  std::uint32_t row) {
  return brighter({greatest, row, 0}, best);
}

// The first i with v[i] == value, which is there.
std::size_t first_of(const std::int16_t* v, std::size_t count, std::int16_t value);
std::size_t first_of(const std::int32_t* v, std::size_t count, std::int32_t value);

}  // namespace lumeter
