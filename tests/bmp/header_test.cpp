/*
 * Checks how the stored pixel offset field becomes the offset used, and that header fields are
 * read correctly from a bitmap built in memory.
 */
#include "bmp/header.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/bmp_fixture.h"

namespace lumeter {
namespace {

// Fields below 54 (14-byte file header plus 40-byte information header) are raised to 54, so 53
// gives 54; larger ones pass unchanged.
TEST(PixelDataOffset, FollowsTheHeaderUnlessItPointsIntoIt) {
  const struct {
    std::uint32_t field;
    std::uint64_t offset;
  } cases[] = {
      {0, 54}, {14, 54}, {53, 54}, {54, 54}, {138, 138}, {1078, 1078}, {UINT32_MAX, UINT32_MAX}};
  for (const auto& c : cases) EXPECT_EQ(pixel_data_offset(c.field), c.offset) << c.field;
}

TEST(ReadBitmapHeader, ReadsTheFieldsOfALongerInformationHeader) {
  testing::BmpOptions options;
  options.info_header_size = 124;
  auto file = BitmapFile::from_bytes(testing::bmp_from_intensities(1, 1, {3}, options));
  const BitmapHeader header = read_bitmap_header(file);
  EXPECT_TRUE(has_bitmap_signature(header));
  EXPECT_EQ(header.width, 1);
  EXPECT_EQ(header.height, 1);
  EXPECT_EQ(header.bit_count, 24);
  // The 14-byte file header plus 124 gives 138.
  EXPECT_EQ(header.pixel_offset_field, 138u);
}

}  // namespace
}  // namespace lumeter
