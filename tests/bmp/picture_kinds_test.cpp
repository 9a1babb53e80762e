// The table of picture kinds against the readers it names: a file of each
// kind is known as that kind by its first bytes, and a form the table says
// may be read in parts gives, read from any row on as the passes cut their
// parts, the rows the whole picture's reader gives there.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bmp/pixel_form.h"
#include "support/bmp_fixture.h"
#include "support/coded_claims.h"

namespace lumeter {
namespace {

using testing::png_claim;
using testing::rle8_claim;
using testing::tiff_one_strip;

constexpr int kWidth = 5, kHeight = 6;

// The grey level of pixel (x, y): every row differs from every other.
int level(int x, int y) { return 40 * y + 7 * x; }

// The grey bytes of the picture, top row first; with `filter`, each row
// after a PNG filter byte of 0.
std::string grey_bytes(bool filter = false) {
  std::string out;
  for (int y = 0; y < kHeight; ++y) {
    if (filter) out += '\0';
    for (int x = 0; x < kWidth; ++x) out += static_cast<char>(level(x, y));
  }
  return out;
}

// A zlib stream of `data` in one stored block.
std::string zlib_stored(const std::string& data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  std::string out = "\x78\x01\x01";
  out += {static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), static_cast<char>(~n & 0xFF),
          static_cast<char>((~n >> 8) & 0xFF)};
  out += data;
  std::uint32_t a = 1, b = 0;
  for (const char c : data) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t adler = b << 16 | a;
  for (int i = 3; i >= 0; --i) out += static_cast<char>((adler >> (8 * i)) & 0xFF);
  return out;
}

// The picture as run-length codes, bottom row first: a run of each pixel.
std::string rle8_codes() {
  std::string codes;
  for (int y = kHeight - 1; y >= 0; --y) {
    for (int x = 0; x < kWidth; ++x) codes += {'\x01', static_cast<char>(level(x, y))};
    codes += y > 0 ? std::string("\0\0", 2) : std::string("\0\x01", 2);
  }
  return codes;
}

std::vector<int> sums() {
  std::vector<int> out;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) out.push_back(3 * level(x, y));
  return out;
}

// The rows `layout` of `form` holds, in file order.
std::vector<std::vector<std::int32_t>> stored_rows(BitmapFile& file, const PixelLayout& layout,
                                                   const PixelForm& form) {
  RowReader reader(file, layout, form, Channel::sum);
  std::vector<std::vector<std::int32_t>> rows;
  std::uint32_t row = 0, saturated = 0;
  std::span<const std::int32_t> intensities;
  while (reader.next(row, intensities, saturated))
    rows.emplace_back(intensities.begin(), intensities.end());
  return rows;
}

TEST(PictureKinds, EachKindIsKnownAndReadInPartsOnlyWhereItsReaderCan) {
  const struct {
    const char* name;
    std::string bytes;
    PictureKind kind;
    bool png_tiff;
  } cases[] = {
      {"24-bit BMP", testing::bmp_from_intensities(kWidth, kHeight, sums()), PictureKind::bmp,
       false},
      {"RLE8 BMP", rle8_claim(kWidth, kHeight, rle8_codes()), PictureKind::bmp, false},
      {"PGM", "P5\n5 6\n255\n" + grey_bytes(), PictureKind::pnm, false},
      {"PNG", png_claim(kWidth, kHeight, zlib_stored(grey_bytes(true))), PictureKind::png, true},
      {"uncompressed TIFF", tiff_one_strip(kWidth, kHeight, 1, grey_bytes()), PictureKind::tiff,
       true},
      {"Deflate TIFF", tiff_one_strip(kWidth, kHeight, 8, zlib_stored(grey_bytes())),
       PictureKind::tiff, true},
  };
  for (const auto& test : cases) {
#if !defined(LUMETER_PNG_TIFF)
    if (test.png_tiff) continue;
#endif
    SCOPED_TRACE(test.name);
    BitmapFile file = BitmapFile::from_bytes(test.bytes);
    const FormResult read = read_bitmap_form(file);
    ASSERT_TRUE(read.form) << read.refusal;
    const PixelForm& form = *read.form;
    EXPECT_EQ(form.kind, test.kind);
    const auto whole = stored_rows(file, read.layout, form);
    ASSERT_EQ(whole.size(), std::size_t{kHeight});
    for (std::size_t r = 1; r < whole.size(); ++r) ASSERT_NE(whole[r], whole[r - 1]);
    if (!readable_in_parts(form)) continue;
    for (std::uint32_t first = 1; first < kHeight; ++first) {
      PixelLayout part = read.layout;
      part.data_offset += first * stored_row_bytes(form, kWidth);
      part.height = kHeight - first;
      const auto rows = stored_rows(file, part, form);
      EXPECT_EQ(rows, decltype(whole)(whole.begin() + first, whole.end())) << "from row " << first;
    }
  }
}

}  // namespace
}  // namespace lumeter
