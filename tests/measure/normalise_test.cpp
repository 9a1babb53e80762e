/*
 * Checks how values are scaled by a divisor, the greatest of them or a larger starting value, with
 * or without first moving the minimum to zero. The shift works in place and has to come before the
 * divisor is found, since it changes the greatest value.
 */
#include "measure/normalise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace lumeter {
namespace {

std::vector<double> normalised(const std::vector<std::int64_t>& values, std::int64_t start) {
  std::vector<double> out(values.size());
  normalise(std::span<const std::int64_t>(values),
            find_divisor(std::span<const std::int64_t>(values), start), std::span(out));
  return out;
}

TEST(Normalise, DividesByTheGreatestValue) {
  EXPECT_EQ(normalised({10, 20, 30}, 0), (std::vector<double>{10.0 / 30, 20.0 / 30, 1.0}));
  std::vector<std::int64_t> totals{10, 20, 30};
  shift_minimum_to_zero(std::span(totals));
  EXPECT_EQ(totals, (std::vector<std::int64_t>{0, 10, 20}));
  EXPECT_EQ(normalised(totals, 0), (std::vector<double>{0, 0.5, 1}));
}

// Shifted, the line is 0, 450, 150. The start of 600 outweighs the greatest remaining value, so
// the peak becomes 450 / 600 = 0.75 and not 1.
TEST(Normalise, StartRaisesTheDivisor) {
  // The column through a brightest pixel of 600 whose smallest entry is 150.
  std::vector<std::int64_t> line{150, 600, 300};
  shift_minimum_to_zero(std::span(line));
  EXPECT_EQ(normalised(line, 600), (std::vector<double>{0, 0.75, 0.25}));
}

TEST(Normalise, ShiftRaisesNegativeValues) {
  std::vector<std::int32_t> values{-3, -3, 5};
  shift_minimum_to_zero(std::span(values));
  EXPECT_EQ(values, (std::vector<std::int32_t>{0, 0, 8}));
}

// With a start of 0, negative values leave the divisor at 0, and −3 / 0 is minus infinity while 0
// / 0 is NaN. A start of 7 makes the same zeros plain 0.
TEST(Normalise, DivisorZeroGivesNanAndInfinities) {
  const auto zeros = normalised({0, 0}, 0);
  EXPECT_TRUE(std::isnan(zeros[0]) && std::isnan(zeros[1]));
  const auto cut = normalised({-3, -6}, 0);
  EXPECT_EQ(cut[0], -INFINITY);
  EXPECT_EQ(cut[1], -INFINITY);
  const auto uniform_shifted = normalised({0, 0}, 7);
  EXPECT_EQ(uniform_shifted, (std::vector<double>{0, 0}));
}

TEST(Normalise, TotalsBeyond2To31AreDividedExactly) {
  const auto values = normalised({2'295'000'000, 1'147'500'000}, 0);
  EXPECT_EQ(values, (std::vector<double>{1, 0.5}));
}

}  // namespace
}  // namespace lumeter
