#include "bmp/bmp_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace lumeter {
namespace {

// Worked by hand: the row's bits, rounded up to whole 32-bit words. The widest
// rows take more than 32 bits to count.
TEST(StoredRowBytes, RoundsEachFormsRowUpToWholeFourByteWords) {
  const struct {
    std::uint32_t bits;
    std::array<std::uint64_t, 5> widths_1_to_5;
    std::uint64_t widest;  // UINT32_MAX pixels
  } cases[] = {
      {1, {4, 4, 4, 4, 4}, 536870912},       {4, {4, 4, 4, 4, 4}, 2147483648},
      {8, {4, 4, 4, 4, 8}, 4294967296},      {16, {4, 4, 8, 8, 12}, 8589934592},
      {24, {4, 8, 12, 12, 16}, 12884901888}, {32, {4, 8, 12, 16, 20}, 17179869180},
  };
  for (const auto& c : cases) {
    for (std::uint32_t width = 1; width <= 5; ++width) {
      EXPECT_EQ(bmp::stored_row_bytes(c.bits, width), c.widths_1_to_5[width - 1])
          << c.bits << " bits, width " << width;
    }
    EXPECT_EQ(bmp::stored_row_bytes(c.bits, UINT32_MAX), c.widest) << c.bits << " bits";
    EXPECT_EQ(bmp::stored_row_bytes(c.bits, 0), 0u) << c.bits << " bits";
  }
}

}  // namespace
}  // namespace lumeter
