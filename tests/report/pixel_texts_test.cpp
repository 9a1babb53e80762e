// The pixel reports of 16-bit intensity matrices, whose normalised values are
// made from the intensity and the divisor at output time, against the same
// reports written plainly from matrices of those values.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "measure/normalise.h"
#include "report/csv_format.h"
#include "report/report_format.h"
#include "support/pixel_reference.h"

namespace lumeter {
namespace {

std::string text_of(const std::function<void(TextOut&)>& write) {
  TextOut out;
  write(out);
  return std::string(out.text());
}

TEST(PixelTexts, SixteenBitMatricesGiveTheReportsOfTheirValues) {
  // Every intensity a pixel can have, before and after the minimum shift, in
  // an order of their own; and single pixels, a row, a column, no pixel.
  std::vector<std::int16_t> every;
  for (int v = -3; v <= 768; ++v)
    every.push_back(static_cast<std::int16_t>((v * 37 + 800) % 772 - 3));
  const struct {
    const char* name;
    std::vector<std::int16_t> matrix;
    std::uint32_t width;
  } matrices[] = {
      {"every intensity, 4 a row", every, 4},
      {"every intensity, one row", every, static_cast<std::uint32_t>(every.size())},
      {"one column", {5, -3, 0, 765}, 1},
      {"one pixel", {-1}, 1},
      {"one value", {7, 7, 7, 7, 7, 7}, 3},
      {"no pixel", {}, 3},
  };
  // 0 gives not-a-number and infinities; 768 the largest after the shift.
  const std::int64_t divisors[] = {0, 1, 3, 7, 255, 765, 768};

  for (const auto& m : matrices) {
    const std::vector<std::int32_t> wide(m.matrix.begin(), m.matrix.end());
    const std::span<const std::int16_t> matrix(m.matrix);
    const std::span<const std::int32_t> intensities(wide);
    EXPECT_EQ(text_of([&](TextOut& o) { write_pixel_grid(o, matrix, m.width); }),
              text_of([&](TextOut& o) { testing::reference_pixel_grid(o, intensities, m.width); }))
        << m.name;
    EXPECT_EQ(text_of([&](TextOut& o) { write_pixel_array(o, matrix, m.width); }),
              text_of([&](TextOut& o) { testing::reference_pixel_array(o, intensities, m.width); }))
        << m.name;
    EXPECT_EQ(
        text_of([&](TextOut& o) { write_screen_matrix(o, matrix, m.width); }),
        text_of([&](TextOut& o) { testing::reference_screen_matrix(o, intensities, m.width); }))
        << m.name;
    EXPECT_EQ(text_of([&](TextOut& o) { write_csv_pixels(o, matrix, m.width); }),
              text_of([&](TextOut& o) { testing::reference_csv_pixels(o, intensities, m.width); }))
        << m.name;

    for (const std::int64_t divisor : divisors) {
      std::vector<double> values(wide.size());
      normalise(std::span<const std::int64_t>(std::vector<std::int64_t>(wide.begin(), wide.end())),
                divisor, std::span(values));
      const std::span<const double> normalised(values);
      const std::string name = std::string(m.name) + ", divisor " + std::to_string(divisor);
      EXPECT_EQ(
          text_of([&](TextOut& o) { write_normalised_pixel_grid(o, matrix, m.width, divisor); }),
          text_of([&](TextOut& o) { testing::reference_pixel_grid(o, normalised, m.width); }))
          << name;
      EXPECT_EQ(
          text_of([&](TextOut& o) { write_normalised_pixel_array(o, matrix, m.width, divisor); }),
          text_of([&](TextOut& o) { testing::reference_pixel_array(o, normalised, m.width); }))
          << name;
      EXPECT_EQ(
          text_of([&](TextOut& o) { write_normalised_screen_matrix(o, matrix, m.width, divisor); }),
          text_of([&](TextOut& o) { testing::reference_screen_matrix(o, normalised, m.width); }))
          << name;
      EXPECT_EQ(
          text_of([&](TextOut& o) { write_csv_normalised_pixels(o, matrix, m.width, divisor); }),
          text_of([&](TextOut& o) { testing::reference_csv_pixels(o, normalised, m.width); }))
          << name;
    }
  }
}

}  // namespace
}  // namespace lumeter
