#include "bmp/intensity_matrix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "bmp/bmp_format.h"
#include "bmp/pixel_scanner.h"
#include "support/bmp_fixture.h"
#include "support/reference.h"

namespace lumeter {
namespace {

using testing::bmp_with_pixel_area;

std::vector<std::int32_t> read_matrix(const std::string& bytes, const PixelLayout& layout) {
  auto file = BitmapFile::from_bytes(bytes);
  std::vector<std::int16_t> matrix(std::uint64_t{layout.width} * layout.height, 12345);
  read_intensities(file, layout, matrix.data());
  return std::vector<std::int32_t>(matrix.begin(), matrix.end());
}

PixelLayout layout_of(std::uint32_t width, std::uint32_t height, bool top_down = false,
                      std::uint64_t offset = 54) {
  PixelLayout layout;
  layout.data_offset = offset;
  layout.width = width;
  layout.height = height;
  layout.top_down = top_down;
  return layout;
}

TEST(ReadIntensities, OnePixelSkipsItsPadding) {
  EXPECT_EQ(
      read_matrix(bmp_with_pixel_area(1, 1, std::string("\x01\x02\x03\xff", 4)), layout_of(1, 1)),
      std::vector<std::int32_t>{6});
}

TEST(ReadIntensities, BottomRowIsStoredFirst) {
  const std::string area("\x10\x20\x30\x01\x02\x03\x00\x00\xff\xff\xff\x00\x00\x00\x00\x00", 16);
  const std::string bytes = bmp_with_pixel_area(2, 2, area);
  EXPECT_EQ(read_matrix(bytes, layout_of(2, 2)), (std::vector<std::int32_t>{765, 0, 96, 6}));
  // Cut right behind the first stored row's pixels: the top row reads -3s.
  EXPECT_EQ(read_matrix(bmp_with_pixel_area(2, 2, area.substr(0, 6)), layout_of(2, 2)),
            (std::vector<std::int32_t>{-3, -3, 96, 6}));
  // A top-down file stores the top row first.
  EXPECT_EQ(read_matrix(bytes, layout_of(2, 2, true)), (std::vector<std::int32_t>{96, 6, 765, 0}));
}

// Every width class, both row orders and a cut at every length of the file
// against the byte-at-a-time reading.
TEST(ReadIntensities, MatchesTheByteByByteReadingAtEveryCut) {
  std::mt19937 random(7);
  for (std::uint32_t width = 1; width <= 9; ++width) {
    for (std::uint32_t height = 1; height <= 3; ++height) {
      const std::uint64_t stride = bmp::stored_row_bytes(24, width);
      std::string area(stride * height + 2, '\0');
      for (char& byte : area) byte = static_cast<char>(random());
      const std::string full = bmp_with_pixel_area(static_cast<std::int32_t>(width),
                                                   static_cast<std::int32_t>(height), area);
      for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        const std::string bytes = full.substr(0, cut);
        for (bool top_down : {false, true}) {
          const auto expected = testing::reference_read(bytes, 54, width, height, top_down);
          EXPECT_EQ(read_matrix(bytes, layout_of(width, height, top_down)), expected.matrix)
              << width << "x" << height << " cut at " << cut << (top_down ? " top-down" : "");
        }
      }
    }
  }
}

TEST(ReadIntensities, StartsAtTheGivenPixelOffset) {
  testing::BmpOptions options;
  options.info_header_size = 124;
  options.gap = 16;
  const std::string bytes = testing::bmp_from_intensities(3, 2, {1, 2, 3, 400, 500, 765}, options);
  EXPECT_EQ(read_matrix(bytes, layout_of(3, 2, false, 154)),
            (std::vector<std::int32_t>{1, 2, 3, 400, 500, 765}));
}

// Rows longer than one read block, cut inside a pixel in the second row.
TEST(ReadIntensities, RowsLongerThanABlock) {
  const std::uint32_t width = PixelScanner::kBlockBytes / 3 + 1001;
  const std::uint64_t stride = bmp::stored_row_bytes(24, width);
  std::mt19937 random(11);
  std::string area(stride + stride / 2 + 1, '\0');
  for (char& byte : area) byte = static_cast<char>(random());
  const std::string bytes = bmp_with_pixel_area(static_cast<std::int32_t>(width), 3, area);
  const auto expected = testing::reference_read(bytes, 54, width, 3, false);
  EXPECT_EQ(read_matrix(bytes, layout_of(width, 3)), expected.matrix);
}

// A pipe cannot be read by offset: its bytes are kept as they arrive, and a
// pipe that ends early reads -1 past its end like a file cut short.
TEST(ReadIntensities, FromAPipe) {
  const std::string bytes = testing::bmp_from_intensities(3, 2, {1, 2, 3, 400, 500, 765});
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size() - 5),
            static_cast<ssize_t>(bytes.size() - 5));
  ::close(ends[1]);
  auto file = BitmapFile::open("/proc/self/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  ASSERT_TRUE(file);
  std::vector<std::int16_t> matrix(6);
  read_intensities(*file, layout_of(3, 2), matrix.data());
  EXPECT_EQ(matrix, (std::vector<std::int16_t>{1, 2, 3 - 2, 400, 500, 765}));
}

}  // namespace
}  // namespace lumeter
