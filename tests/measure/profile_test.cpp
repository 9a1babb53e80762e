#include "measure/profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bmp/bmp_format.h"
#include "measure/pass_parts.h"
#include "support/bmp_fixture.h"
#include "support/reference.h"
#include "tools/bmp_writer.h"

namespace lumeter {
namespace {

PixelLayout layout_of(std::uint32_t width, std::uint32_t height, bool top_down = false) {
  PixelLayout layout;
  layout.width = width;
  layout.height = height;
  layout.top_down = top_down;
  return layout;
}

// A picture of white pixels (bytes 255), its rows made up as they are read:
// millions of rows cost no memory.
BitmapFile white_picture(std::uint32_t width, std::uint32_t height) {
  tools::BmpFormat format;
  format.width = static_cast<std::int32_t>(width);
  format.height = static_cast<std::int32_t>(height);
  std::string row(3 * std::size_t{width}, '\xff');
  row.resize(bmp::stored_row_bytes(24, width), '\0');
  const std::uint64_t area = std::uint64_t{height} * row.size();
  std::string headers = tools::bmp_headers(format, area);
  const std::uint64_t size = headers.size() + area;
  return BitmapFile::repeating(std::move(headers), row, size);
}

struct Profiles {
  std::vector<std::int64_t> columns, rows, row_line, column_line;
  BrightestPixel row_best, column_best;
};

Profiles all_profiles(const std::string& bytes, const PixelLayout& layout) {
  Profiles p{std::vector<std::int64_t>(layout.width, 99),
             std::vector<std::int64_t>(layout.height, 99),
             std::vector<std::int64_t>(layout.width, 99),
             std::vector<std::int64_t>(layout.height, 99),
             {},
             {}};
  auto file = BitmapFile::from_bytes(bytes);
  column_totals(file, layout, p.columns);
  row_totals(file, layout, p.rows);
  p.row_best = row_through_brightest(file, layout, p.row_line);
  p.column_best = column_through_brightest(file, layout, p.column_line);
  return p;
}

void expect_like_reference(const std::string& bytes, const Profiles& p, const PixelLayout& layout,
                           const std::string& label) {
  const auto image =
      testing::reference_read(bytes, 54, layout.width, layout.height, layout.top_down);
  EXPECT_EQ(p.columns, testing::reference_column_totals(image)) << label;
  EXPECT_EQ(p.rows, testing::reference_row_totals(image)) << label;
  const auto best = testing::reference_brightest(image);
  std::vector<std::int64_t> row_line, column_line;
  for (std::uint32_t c = 0; c < layout.width; ++c)
    row_line.push_back(image.matrix[best.row * layout.width + c]);
  for (std::uint32_t r = 0; r < layout.height; ++r)
    column_line.push_back(image.matrix[r * layout.width + best.column]);
  EXPECT_EQ(p.row_line, row_line) << label;
  EXPECT_EQ(p.column_line, column_line) << label;
  EXPECT_EQ(p.row_best.intensity, best.intensity) << label;
  EXPECT_EQ(p.column_best.column, best.column) << label;
}

TEST(Profiles, MatchTheByteByByteReadingAtEveryCut) {
  std::mt19937 random(3);
  for (std::uint32_t width = 1; width <= 7; ++width) {
    for (std::uint32_t height = 1; height <= 3; ++height) {
      std::string area(bmp::stored_row_bytes(24, width) * height, '\0');
      // Few distinct values, so that ties between pixels are common.
      for (char& byte : area) byte = static_cast<char>(random() % 3 * 100);
      const std::string full = testing::bmp_with_pixel_area(
          static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), area);
      for (std::size_t cut = 54; cut <= full.size(); ++cut) {
        const std::string bytes = full.substr(0, cut);
        for (bool top_down : {false, true}) {
          const PixelLayout layout = layout_of(width, height, top_down);
          expect_like_reference(bytes, all_profiles(bytes, layout), layout,
                                std::to_string(width) + "x" + std::to_string(height) + " cut " +
                                    std::to_string(cut) + (top_down ? " top-down" : ""));
        }
      }
    }
  }
}

// Wide rows: the column through the brightest pixel is read a few bytes a
// row, up to a cut inside a pixel of the middle row.
TEST(Profiles, WideRowsCutShort) {
  constexpr std::uint32_t kWidth = 7001, kHeight = 5;
  const std::uint64_t stride = bmp::stored_row_bytes(24, kWidth);
  std::mt19937 random(9);
  std::string area(stride * 2 + 3 * 4000 + 2, '\0');
  for (char& byte : area) byte = static_cast<char>(random() % 200);
  area[3 * 4500] = area[3 * 4500 + 1] = area[3 * 4500 + 2] = '\xff';  // brightest, stored row 0
  const std::string bytes = testing::bmp_with_pixel_area(kWidth, kHeight, area);
  for (bool top_down : {false, true}) {
    const PixelLayout layout = layout_of(kWidth, kHeight, top_down);
    expect_like_reference(bytes, all_profiles(bytes, layout), layout,
                          top_down ? "top-down" : "bottom-up");
  }
}

// The column through the brightest pixel, taken partly as the rows go by and
// partly by a second reading of the rows before the winning column was
// found: right wherever the column last changes, cut short or whole.
TEST(Profiles, ColumnThroughTheBrightestPixelWhereverItsColumnLastChanges) {
  constexpr std::uint32_t kWidth = 9, kHeight = 16;
  const std::uint64_t stride = bmp::stored_row_bytes(24, kWidth);
  std::mt19937 random(11);
  for (std::uint32_t last = 0; last < kHeight; ++last) {
    std::string area(stride * kHeight, '\0');
    for (char& byte : area) byte = static_cast<char>(random() % 90);
    // Brighter and brighter pixels in other columns up to stored row `last`,
    // whose pixel wins.
    for (std::uint32_t s = 0; s <= last; ++s) {
      const std::uint64_t at = s * stride + 3 * ((s * 4 + last) % kWidth);
      area[at] = area[at + 1] = area[at + 2] = static_cast<char>(100 + s * 9);
    }
    const std::string full = testing::bmp_with_pixel_area(kWidth, kHeight, area);
    for (const std::size_t cut : {full.size(), 54 + stride * (last + 1) + 4, full.size() - 5}) {
      const std::string bytes = full.substr(0, cut);
      for (bool top_down : {false, true}) {
        const PixelLayout layout = layout_of(kWidth, kHeight, top_down);
        expect_like_reference(bytes, all_profiles(bytes, layout), layout,
                              "last change at stored row " + std::to_string(last) + ", cut " +
                                  std::to_string(cut) + (top_down ? " top-down" : ""));
      }
    }
  }
}

// Passes cut into parts of a few rows each, for up to `threads` threads.
class PartsOfAFewRows {
 public:
  explicit PartsOfAFewRows(unsigned threads) {
    allow_pass_threads(threads);
    set_least_part_bytes_for_testing(1);
  }
  ~PartsOfAFewRows() {
    allow_pass_threads(1);
    set_least_part_bytes_for_testing(kLeastPartBytes);
  }
  PartsOfAFewRows(const PartsOfAFewRows&) = delete;
  PartsOfAFewRows& operator=(const PartsOfAFewRows&) = delete;
};

// Every part ends at a row edge, anywhere against the file's end: parts of
// whole rows, a part cut inside a row or a pixel, parts wholly past the end.
TEST(Profiles, PassesCutIntoPartsReadLikeOneReading) {
  std::mt19937 random(5);
  for (const unsigned threads : {2u, 3u, 4u}) {
    PartsOfAFewRows parts(threads);
    for (const std::uint32_t width : {1u, 2u, 5u, 7u}) {
      for (const std::uint32_t height : {1u, 2u, 3u, 5u, 9u}) {
        std::string area(bmp::stored_row_bytes(24, width) * height, '\0');
        for (char& byte : area) byte = static_cast<char>(random() % 3 * 100);
        const std::string full = testing::bmp_with_pixel_area(
            static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), area);
        for (std::size_t cut = 54; cut <= full.size(); cut += 1 + cut % 5) {
          const std::string bytes = full.substr(0, cut);
          for (bool top_down : {false, true}) {
            const PixelLayout layout = layout_of(width, height, top_down);
            expect_like_reference(bytes, all_profiles(bytes, layout), layout,
                                  std::to_string(threads) + " threads, " + std::to_string(width) +
                                      "x" + std::to_string(height) + " cut " + std::to_string(cut) +
                                      (top_down ? " top-down" : ""));
          }
        }
      }
    }
  }
}

// On disk, where each part has a reader of its own, and with saturated
// pixels counted once each.
TEST(Profiles, PartsOfAFileOnDiskAndTheirSaturatedPixels) {
  constexpr std::uint32_t kWidth = 601, kHeight = 97;
  const std::uint64_t stride = bmp::stored_row_bytes(24, kWidth);
  std::mt19937 random(8);
  std::string area(stride * kHeight, '\0');
  for (char& byte : area) byte = static_cast<char>(random() % 64 == 0 ? 255 : random() % 250);
  const std::string bytes = testing::bmp_with_pixel_area(kWidth, kHeight, area);
  testing::TempDir dir;
  const std::string path = dir.file("frame.bmp");
  testing::write_file(path, bytes);
  const PixelLayout layout = layout_of(kWidth, kHeight);
  auto totals_of = [&](BitmapFile& file) {
    std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> t{
        std::vector<std::int64_t>(kWidth), std::vector<std::int64_t>(kHeight)};
    std::uint64_t by_columns = 7, by_rows = 7;
    column_totals(file, layout, t.first, &by_columns);
    row_totals(file, layout, t.second, &by_rows);
    EXPECT_EQ(by_columns, by_rows);
    t.first.push_back(static_cast<std::int64_t>(by_columns));
    return t;
  };
  BitmapFile in_memory = BitmapFile::from_bytes(bytes);
  const auto expected = totals_of(in_memory);
  EXPECT_GT(expected.first.back(), 7);
  PartsOfAFewRows parts(4);
  std::optional<BitmapFile> on_disk = BitmapFile::open(path);
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(totals_of(*on_disk), expected);
}

TEST(Profiles, FirstBrightestPixelInReadingOrderWins) {
  // 6 wide, 2 high: the greatest intensity at the top row's column 5 and at
  // the bottom row's column 2.
  std::vector<int> pixels(12, 10);
  pixels[5] = 700;
  pixels[6 + 2] = 700;
  const Profiles p = all_profiles(testing::bmp_from_intensities(6, 2, pixels), layout_of(6, 2));
  EXPECT_EQ(p.row_line, (std::vector<std::int64_t>{10, 10, 10, 10, 10, 700}));
  EXPECT_EQ(p.column_line, (std::vector<std::int64_t>{700, 10}));
  EXPECT_EQ(p.column_best.column, 5u);
  EXPECT_EQ(p.column_best.intensity, 700);
}

TEST(Profiles, AllBlackPictureTakesTopRowAndLeftColumn) {
  const Profiles p =
      all_profiles(testing::bmp_from_intensities(3, 2, {0, 0, 0, 0, 0, 0}), layout_of(3, 2));
  EXPECT_EQ(p.row_best.intensity, 0);
  EXPECT_EQ(p.row_line, (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(p.column_line, (std::vector<std::int64_t>{0, 0}));
}

TEST(Profiles, TotalsOfLongColumnsNeedMoreThan32Bits) {
  // One white column of 3,000,000 pixels.
  constexpr std::uint32_t kHeight = 3'000'000;
  auto file = white_picture(1, kHeight);
  std::vector<std::int64_t> totals(1);
  column_totals(file, layout_of(1, kHeight), totals);
  EXPECT_EQ(totals[0], 2'295'000'000);
}

TEST(Profiles, RowsPastTheEndOfTheFileAreNotReadOneByOne) {
  // A header claiming 2000 × 1,000,000,000 pixels and no pixel data.
  auto file = BitmapFile::from_bytes(testing::bmp_with_pixel_area(2000, 1'000'000'000, ""));
  std::vector<std::int64_t> totals(2000);
  column_totals(file, layout_of(2000, 1'000'000'000), totals);
  EXPECT_EQ(totals, std::vector<std::int64_t>(2000, -3'000'000'000));
  std::vector<std::int64_t> line(2000);
  EXPECT_EQ(row_through_brightest(file, layout_of(2000, 1'000'000'000), line).intensity, 0);
  EXPECT_EQ(line, std::vector<std::int64_t>(2000, -3));
}

// The column totals are gathered in 16-bit sums, which 257 rows of 255 fill,
// then in 32-bit ones, which 16,843,009 rows fill, before the 64-bit totals:
// white pictures of heights on either side of each fold sum exactly.
TEST(Profiles, ColumnTotalsOfWhitePicturesAcrossEveryFoldOfTheirPartialSums) {
  const struct {
    std::uint32_t width;
    std::uint32_t height;
  } cases[] = {
      {1, 1},   {1, 256}, {1, 257},    {1, 258},     {1, 514},        {1, 515},
      {5, 257}, {5, 258}, {3, 65'536}, {2, 100'000}, {1, 16'843'010},
  };
  for (const auto& c : cases) {
    auto file = white_picture(c.width, c.height);
    std::vector<std::int64_t> totals(c.width, 99);
    column_totals(file, layout_of(c.width, c.height), totals);
    EXPECT_EQ(totals, std::vector<std::int64_t>(c.width, std::int64_t{765} * c.height))
        << c.width << " x " << c.height;
  }
}

}  // namespace
}  // namespace lumeter
