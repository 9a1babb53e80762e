// The pixel reports of intensity matrices, whose normalised values are
// made from the intensity and the divisor at output time, against the same
// reports written plainly from matrices of those values.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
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

// Every pixel report of `values` (`width` a row) and of their normalised
// values for each of `divisors`, against the plain reports of the same.
template <class Value>
void expect_reports_as_plain(const std::vector<Value>& values, std::uint32_t width,
                             std::span<const std::int64_t> divisors, const std::string& name) {
  const std::vector<std::int32_t> wide(values.begin(), values.end());
  const std::span<const Value> matrix(values);
  const std::span<const std::int32_t> intensities(wide);
  EXPECT_EQ(text_of([&](TextOut& o) { write_pixel_grid(o, matrix, width); }),
            text_of([&](TextOut& o) { testing::reference_pixel_grid(o, intensities, width); }))
      << name;
  EXPECT_EQ(text_of([&](TextOut& o) { write_pixel_array(o, matrix, width); }),
            text_of([&](TextOut& o) { testing::reference_pixel_array(o, intensities, width); }))
      << name;
  EXPECT_EQ(text_of([&](TextOut& o) { write_screen_matrix(o, matrix, width); }),
            text_of([&](TextOut& o) { testing::reference_screen_matrix(o, intensities, width); }))
      << name;
  EXPECT_EQ(text_of([&](TextOut& o) { write_csv_pixels(o, matrix, width); }),
            text_of([&](TextOut& o) { testing::reference_csv_pixels(o, intensities, width); }))
      << name;

  for (const std::int64_t divisor : divisors) {
    std::vector<double> normalised_values(wide.size());
    normalise(std::span<const std::int64_t>(std::vector<std::int64_t>(wide.begin(), wide.end())),
              divisor, std::span(normalised_values));
    const std::span<const double> normalised(normalised_values);
    const std::string context = name + ", divisor " + std::to_string(divisor);
    EXPECT_EQ(text_of([&](TextOut& o) { write_normalised_pixel_grid(o, matrix, width, divisor); }),
              text_of([&](TextOut& o) { testing::reference_pixel_grid(o, normalised, width); }))
        << context;
    EXPECT_EQ(text_of([&](TextOut& o) { write_normalised_pixel_array(o, matrix, width, divisor); }),
              text_of([&](TextOut& o) { testing::reference_pixel_array(o, normalised, width); }))
        << context;
    EXPECT_EQ(
        text_of([&](TextOut& o) { write_normalised_screen_matrix(o, matrix, width, divisor); }),
        text_of([&](TextOut& o) { testing::reference_screen_matrix(o, normalised, width); }))
        << context;
    EXPECT_EQ(text_of([&](TextOut& o) { write_csv_normalised_pixels(o, matrix, width, divisor); }),
              text_of([&](TextOut& o) { testing::reference_csv_pixels(o, normalised, width); }))
        << context;
  }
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

  for (const auto& m : matrices) expect_reports_as_plain(m.matrix, m.width, divisors, m.name);
}

// The matrices of 16-bit samples, grey or one channel unsigned and the sums
// of three channels in 32 bits, -3 where a pixel is missing.
TEST(PixelTexts, WideMatricesGiveTheReportsOfTheirValues) {
  const std::int64_t divisors[] = {0, 1, 65535, 196605};
  expect_reports_as_plain<std::uint16_t>({0, 65535, 1, 40000, 65534, 7}, 3, divisors,
                                         "16 bits unsigned");
  expect_reports_as_plain<std::uint16_t>({}, 3, divisors, "16 bits unsigned, no pixel");
  expect_reports_as_plain<std::int32_t>({196605, 0, -3, 65535, 131070, 12345}, 2, divisors,
                                        "32 bits");
}

}  // namespace
}  // namespace lumeter
