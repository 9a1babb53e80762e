// How many parts a pass over a file is cut into: as many as its pixel data
// fills, so that a header claiming rows the file does not have costs one
// part, not a full set of sums for each of several threads.
#include "measure/pass_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmp/header.h"
#include "support/bmp_fixture.h"

namespace lumeter {
namespace {

TEST(PassParts, AsManyAsThePixelDataInTheFileFills) {
  testing::TempDir dir;
  constexpr int kSide = 64;  // 64 rows of 192 bytes: 12 KiB of pixel data
  const std::string whole =
      testing::bmp_from_intensities(kSide, kSide, std::vector<int>(kSide * kSide, 300));
  testing::write_file(dir.file("whole.bmp"), whole);
  testing::write_file(dir.file("claim.bmp"), whole.substr(0, 54));
  testing::write_file(dir.file("half.bmp"), whole.substr(0, 54 + 6 * 1024));
  allow_pass_threads(4);
  set_least_part_bytes_for_testing(1024);
  const struct {
    const char* name;
    unsigned parts;
  } cases[] = {{"whole.bmp", 4}, {"half.bmp", 4}, {"claim.bmp", 1}};
  for (const auto& c : cases) {
    std::optional<BitmapFile> file = BitmapFile::open(dir.file(c.name));
    ASSERT_TRUE(file) << c.name;
    const PixelLayout layout = pixel_layout_of(read_bitmap_header(*file));
    EXPECT_EQ(most_parts(layout.width, layout.height), 4u) << c.name;
    EXPECT_EQ(reading_parts(*file, layout), c.parts) << c.name;
  }
  // Less than a part's worth in the file: one part.
  set_least_part_bytes_for_testing(8 * 1024);
  std::optional<BitmapFile> half = BitmapFile::open(dir.file("half.bmp"));
  const PixelLayout layout = pixel_layout_of(read_bitmap_header(*half));
  EXPECT_EQ(reading_parts(*half, layout), 1u);
  set_least_part_bytes_for_testing(kLeastPartBytes);
  allow_pass_threads(1);
}

}  // namespace
}  // namespace lumeter
