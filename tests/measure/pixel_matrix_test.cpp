// A pass's matrix holds one array, of the sample type last filled: the
// memory check counts one matrix a pass, so an array of another type must be
// given back before the new one is taken, and the reports must see the type
// and the values the pass wrote.
#include "measure/pixel_matrix.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

namespace lumeter {
namespace {

// The bytes the working arrays hold beyond those held at the start.
struct HeldSince {
  std::size_t start = working_memory.in_use;
  std::size_t operator()() const { return working_memory.in_use - start; }
};

template <class T>
void expect_holds(const PixelMatrix& matrix, std::size_t count, const char* what) {
  const PixelView view = matrix.view();
  ASSERT_TRUE(std::holds_alternative<std::span<const T>>(view)) << what;
  EXPECT_EQ(std::get<std::span<const T>>(view).size(), count) << what;
  EXPECT_EQ(matrix.size(), count) << what;
}

TEST(PixelMatrix, HoldsOnlyTheArrayOfTheTypeLastFilled) {
  const HeldSince held;
  PixelMatrix matrix;
  EXPECT_EQ(held(), 0u);
  expect_holds<std::int16_t>(matrix, 0, "a new matrix is an empty one of 16-bit intensities");

  // Sizes on both sides of the edge where blocks come aligned for huge pages.
  const std::size_t large = 3 * huge_page_bytes();
  matrix.fill<std::int16_t>(large / 2);
  expect_holds<std::int16_t>(matrix, large / 2, "16 bits signed");
  EXPECT_EQ(held(), large);

  matrix.fill<std::uint16_t>(1000);
  expect_holds<std::uint16_t>(matrix, 1000, "16 bits unsigned after signed");
  EXPECT_EQ(held(), 2000u) << "the signed array is given back";

  matrix.fill<std::int32_t>(large / 4);
  expect_holds<std::int32_t>(matrix, large / 4, "32 bits");
  EXPECT_EQ(held(), large);

  matrix.release();
  expect_holds<std::int16_t>(matrix, 0, "released");
  EXPECT_EQ(matrix.capacity(), 0u);
  EXPECT_EQ(held(), 0u);
}

TEST(PixelMatrix, ARefillOfTheSameTypeKeepsItsArray) {
  const HeldSince held;
  PixelMatrix matrix;
  std::uint16_t* first = matrix.fill<std::uint16_t>(600);
  std::uint16_t* again = matrix.fill<std::uint16_t>(400);
  EXPECT_EQ(again, first);
  EXPECT_EQ(matrix.capacity(), 600u) << "the array of the first fill";
  EXPECT_EQ(held(), 1200u) << "no second array";
  expect_holds<std::uint16_t>(matrix, 400, "refilled smaller");
}

TEST(PixelMatrix, TheViewShowsWhatThePassWrote) {
  PixelMatrix matrix;
  std::int32_t* values = matrix.fill<std::int32_t>(4);
  for (std::int32_t i = 0; i < 4; ++i) values[i] = 196605 - i;  // sums of three 16-bit channels
  matrix.visit([](auto entries) {
    for (auto& v : entries) v -= 5;
  });
  const auto view = std::get<std::span<const std::int32_t>>(matrix.view());
  EXPECT_EQ(view[0], 196600);
  EXPECT_EQ(view[3], 196597);
}

}  // namespace
}  // namespace lumeter
