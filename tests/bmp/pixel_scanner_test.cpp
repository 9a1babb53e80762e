// The block scanner against the byte-at-a-time reading: every pixel of the
// scanned columns is handed out exactly once, with its intensity, whatever
// the block size, the columns scanned and where the file ends. The cases
// reach every kind of piece the scanner makes.
#include "bmp/pixel_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bmp/bitmap_file.h"
#include "bmp/bmp_format.h"
#include "support/bmp_fixture.h"
#include "support/reference.h"

namespace lumeter {
namespace {

struct Kinds {
  int rows_past_the_end = 0;  // one piece for several rows wholly past the end
  int rest_past_the_end = 0;  // the rest of a row begun in an earlier piece
  int whole_rest = 0;         // the rest of a row, all in the file
  int cut_by_the_end = 0;     // the rest of a row, the file ending inside it
  int block_full = 0;         // as much of a row as the block holds
  int joined = 0;             // several whole rows in the file at once
};

// Scans columns [first, first + count) of `file` and checks each piece
// against the reference; counts the kinds of pieces seen.
void check_scan(const std::string& file, std::uint32_t width, std::uint32_t height,
                std::uint32_t first, std::uint32_t count, std::size_t block, Kinds& kinds,
                const std::string& context, std::uint32_t join = 1) {
  BitmapFile opened = BitmapFile::from_bytes(file);
  PixelLayout layout;
  layout.width = width;
  layout.height = height;
  const testing::ReferenceImage expected =
      testing::reference_read(file, layout.data_offset, width, height, false);

  std::vector<int> seen(std::uint64_t{width} * height, 0);
  PixelScanner scanner(opened, layout, first, count, block);
  std::uint64_t saturated = 0;
  scanner.count_saturated(&saturated);
  scanner.join_rows(join);
  PixelPiece joined;
  std::vector<PixelPiece> pieces;
  std::uint32_t row_started_at = first;
  while (scanner.next(joined)) {
    // Rows handed out together are checked one by one.
    pieces.assign(1, joined);
    if (joined.rows > 1 && joined.bytes != nullptr) {
      ASSERT_LE(joined.rows, join) << context;
      ASSERT_EQ(joined.first_pixel, first) << context;
      ASSERT_EQ(joined.present, std::uint64_t{3} * count) << context;
      ++kinds.joined;
      pieces.clear();
      for (std::uint32_t r = 0; r < joined.rows; ++r) {
        PixelPiece row = joined;
        row.stored_row = joined.stored_row + r;
        row.rows = 1;
        row.bytes = joined.bytes + r * joined.stride;
        pieces.push_back(row);
      }
    }
    for (const PixelPiece& piece : pieces) {
      ASSERT_GE(piece.rows, 1u) << context;
      ASSERT_GE(piece.first_pixel, first) << context;
      ASSERT_LE(piece.first_pixel + piece.pixels, first + count) << context;
      const bool ends_row = piece.first_pixel + piece.pixels == first + count;
      if (piece.rows > 1 || (piece.present == 0 && piece.first_pixel == first)) {
        ++kinds.rows_past_the_end;
      } else if (piece.present == 0) {
        ++kinds.rest_past_the_end;
      } else if (!ends_row) {
        ++kinds.block_full;
      } else if (piece.present == std::uint64_t{3} * piece.pixels) {
        ++kinds.whole_rest;
      } else {
        ++kinds.cut_by_the_end;
      }
      ASSERT_EQ(piece.first_pixel, row_started_at)
          << context << ": pieces of a row follow each other";
      row_started_at = ends_row ? first : piece.first_pixel + piece.pixels;

      std::vector<std::int32_t> values(piece.pixels);
      if (piece.rows == 1) {
        piece_intensities(piece, values.data());
      } else {
        values.assign(piece.pixels, bmp::kMissingPixel);
      }
      const std::uint32_t top = piece.first_picture_row(layout);
      for (std::uint32_t r = top; r < top + piece.rows; ++r) {
        for (std::uint32_t p = 0; p < piece.pixels; ++p) {
          const std::uint64_t at = std::uint64_t{r} * width + piece.first_pixel + p;
          ++seen[at];
          EXPECT_EQ(values[p], expected.matrix[at]) << context << " row " << r << " pixel " << p;
        }
      }
    }
  }
  // A pixel is saturated when one of its bytes in the file is 255.
  std::uint64_t expected_saturated = 0;
  const std::uint64_t row_bytes = bmp::stored_row_bytes(24, width);
  for (std::uint32_t stored = 0; stored < height; ++stored) {
    for (std::uint32_t c = first; c < first + count; ++c) {
      const std::uint64_t at = layout.data_offset + stored * row_bytes + 3 * c;
      bool any = false;
      for (int b = 0; b < 3; ++b) any |= testing::reference_byte(file, at + b) == 255;
      expected_saturated += any;
    }
  }
  EXPECT_EQ(saturated, expected_saturated) << context;
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t c = 0; c < width; ++c) {
      const bool scanned = c >= first && c < first + count;
      EXPECT_EQ(seen[std::uint64_t{r} * width + c], scanned ? 1 : 0)
          << context << " row " << r << " column " << c;
    }
  }
}

TEST(PixelScanner, HandsOutEveryPixelOnceAtEveryCutAndBlockSize) {
  constexpr std::uint32_t kWidth = 20, kHeight = 5;  // rows of 60 bytes
  std::vector<int> values;
  for (std::uint32_t i = 0; i < kWidth * kHeight; ++i)
    values.push_back(static_cast<int>(i * 37 % 766));
  const std::string whole = testing::bmp_from_intensities(kWidth, kHeight, values);
  Kinds kinds;
  // Blocks of whole pixels end exactly where a cut can fall; others inside a pixel.
  for (std::size_t block : {std::size_t{30}, std::size_t{31}, std::size_t{64}, std::size_t{4096}}) {
    for (std::size_t size = 0; size <= whole.size(); ++size) {
      const struct { std::uint32_t first, count; } ranges[] = {{0, kWidth}, {7, 1}, {3, 12}};
      for (const auto& range : ranges) {
        for (std::uint32_t join : {1u, 2u, 64u}) {
          check_scan(whole.substr(0, size), kWidth, kHeight, range.first, range.count, block, kinds,
                     "block " + std::to_string(block) + ", " + std::to_string(size) +
                         " bytes, from " + std::to_string(range.first) + ", joining " +
                         std::to_string(join),
                     join);
        }
      }
    }
  }
  EXPECT_GT(kinds.rows_past_the_end, 0);
  EXPECT_GT(kinds.rest_past_the_end, 0);
  EXPECT_GT(kinds.whole_rest, 0);
  EXPECT_GT(kinds.cut_by_the_end, 0);
  EXPECT_GT(kinds.block_full, 0);
  EXPECT_GT(kinds.joined, 0);
}

TEST(PixelScanner, ReadsOnePixelOfWideRowsSparsely) {
  // Rows of 18,000 bytes, scanned over one pixel: read a range at a time.
  constexpr std::uint32_t kWidth = 6000, kHeight = 4;
  std::vector<int> values;
  for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) values.push_back(static_cast<int>(i % 766));
  const std::string whole = testing::bmp_from_intensities(kWidth, kHeight, values);
  Kinds kinds;
  for (std::size_t size :
       {whole.size(), whole.size() - 30'000, std::size_t{54 + 18'000 + 3 * 4321 + 2},
        std::size_t{54 + 18'000 + 3 * 4321}}) {
    check_scan(whole.substr(0, size), kWidth, kHeight, 4321, 1, PixelScanner::kBlockBytes, kinds,
               std::to_string(size) + " bytes");
  }
  EXPECT_GT(kinds.cut_by_the_end, 0);
  EXPECT_GT(kinds.rows_past_the_end, 0);
}

TEST(PixelScanner, GreatestIntensityComesWithTheIntensities) {
  // Rows shorter and longer than the sixteen pixels a vector step takes,
  // ending where it needs bytes past the last pixel, and cut by the end.
  std::uint32_t seed = 12345;
  for (std::uint32_t pixels : {1u, 15u, 16u, 17u, 18u, 33u, 34u, 100u, 1001u}) {
    for (std::uint64_t cut :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{4}}) {
      std::vector<std::uint8_t> bytes(3 * pixels);
      for (std::uint8_t& b : bytes)
        b = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
      // The brightest pixel somewhere in the middle, once.
      bytes[3 * (pixels / 2)] = bytes[3 * (pixels / 2) + 1] = bytes[3 * (pixels / 2) + 2] = 255;
      PixelPiece piece;
      piece.pixels = pixels;
      piece.bytes = bytes.data();
      piece.present = bytes.size() - std::min<std::uint64_t>(cut, bytes.size());
      std::vector<std::int16_t> fused(pixels), plain(pixels);
      const std::int32_t greatest = piece_intensities_greatest(piece, fused.data());
      piece_intensities(piece, plain.data());
      const std::string context =
          std::to_string(pixels) + " pixels, " + std::to_string(cut) + " cut";
      EXPECT_EQ(fused, plain) << context;
      EXPECT_EQ(greatest, *std::max_element(plain.begin(), plain.end())) << context;
    }
  }
}

TEST(PixelScanner, ScansNothingForNoColumns) {
  const std::string file = testing::bmp_from_intensities(2, 2, {1, 2, 3, 4});
  Kinds kinds;
  check_scan(file, 2, 2, 1, 0, 64, kinds, "no columns");
  EXPECT_EQ(kinds.whole_rest + kinds.rows_past_the_end, 0);
}

}  // namespace
}  // namespace lumeter
