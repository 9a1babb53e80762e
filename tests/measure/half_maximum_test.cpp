#include "measure/half_maximum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace lumeter {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Worked by hand from the samples, the first at 1, the next at 2 and so on. A value at exactly half
// the maximum is not yet below it, so the width runs on to where the profile falls below; of equal
// greatest samples the first one's width is taken.
TEST(HalfMaximum, WidthsWorkedByHand) {
  const struct {
    const char* name;
    std::vector<double> f;
    double width;
  } cases[] = {
      {"a plateau at half: from 1 + 5/6 on to 4.5", {0, 6, 5, 10, 0}, 4.5 - (1 + 5.0 / 6)},
      {"symmetric: from 1.25 to 2.75", {2, 6, 2}, 2.75 - 1.25},
      {"lopsided: from 1.5 to 2 + 2.5/4", {0, 5, 1}, 2 + 2.5 / 4 - 1.5},
      {"the first of two equal peaks, not the wider", {0, 9, 0, 9, 9, 0}, 1},
      {"never below half on the right", {2, 4, 19, 18}, kNan},
      {"the maximum at the first sample", {19, 5, 19}, kNan},
      {"one sample", {7}, kNan},
      {"no samples", {}, kNan},
  };
  for (const auto& c : cases) {
    const double w = half_maximum_width(c.f.size(), [&](std::size_t i) { return c.f[i]; });
    if (std::isnan(c.width)) {
      EXPECT_TRUE(std::isnan(w)) << c.name << ": " << w;
    } else {
      EXPECT_NEAR(w, c.width, 1e-12) << c.name;
    }
  }
}

}  // namespace
}  // namespace lumeter
