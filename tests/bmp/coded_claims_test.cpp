// Compressed pictures whose headers claim more rows than their coded bytes
// can hold are refused as cut short when their form is read, before
// anything is allocated for the rows; a claim the bytes can hold is read.
#include "support/coded_claims.h"

#include <gtest/gtest.h>

#include <string>

#include "bmp/pixel_form.h"

namespace lumeter {
namespace {

using testing::png_claim;
using testing::rle8_claim;
using testing::stored_zlib;
using testing::tiff_one_strip;

std::string rows_of_runs(int rows) {
  std::string codes;
  for (int i = 0; i < rows; ++i) codes += std::string("\x35\xc8\0\0", 4);
  return codes;
}

TEST(CodedClaims, ClaimsTheCodedBytesCannotHoldAreRefusedAsCutShort) {
  const struct {
    const char* name;
    std::string bytes;
    bool png_tiff;
    // Empty: the form is read.
    std::string refusal;
  } cases[] = {
      // 9,746 coded bytes: at most 9746 * 1032 + 258 bytes, and 1 MiB.
      {"Deflate TIFF, 100000 x 100000 in one strip",
       tiff_one_strip(100000, 100000, 8, stored_zlib(9735)), true,
       claim_cut_short((9746ull * 1032 + 258 + (1 << 20)) / 100000, 100000)},
      {"LZW TIFF, 100000 x 100000 in one strip",
       tiff_one_strip(100000, 100000, 5, std::string(9746, '\x80')), true,
       claim_cut_short((9746ull * 3641 + 4096 + (1 << 20)) / 100000, 100000)},
      {"Deflate TIFF whose strip holds its rows", tiff_one_strip(1000, 1070, 8, stored_zlib(10)),
       true, ""},
      {"Deflate TIFF one row past what its strip holds",
       tiff_one_strip(1000, 1071, 8, stored_zlib(10)), true, claim_cut_short(1070, 1071)},
      // The picture data lies after the head (the IDAT's header included):
      // its data, its CRC and the IEND chunk.
      {"PNG, 100000 x 100000", png_claim(100000, 100000, stored_zlib(960)), true,
       claim_cut_short(((971ull + 4 + 12) * 1032 + 258 + (1 << 20)) / 100001, 100000)},
      {"PNG whose data holds its rows", png_claim(1000, 1047, stored_zlib(0)), true, ""},
      {"RLE8, 53 x 301989925", rle8_claim(53, 301989925, rows_of_runs(800)), false,
       claim_cut_short(2 + 800 * 255 + (1 << 20) / 56, 301989925)},
      {"RLE8, 16 x 500000000, ended after one row",
       rle8_claim(16, 500000000, std::string("\x10\x64\0\x01", 4)), false,
       claim_cut_short(2 + 255 + (1 << 20) / 16, 500000000)},
      {"RLE8 whose codes reach its rows", rle8_claim(16, 65793, std::string("\x10\x64\0\x01", 4)),
       false, ""},
  };
  for (const auto& test : cases) {
#if !defined(LUMETER_PNG_TIFF)
    if (test.png_tiff) continue;
#endif
    BitmapFile file = BitmapFile::from_bytes(test.bytes);
    const FormResult form = read_bitmap_form(file);
    EXPECT_EQ(form.refusal, test.refusal) << test.name;
    EXPECT_EQ(form.form.has_value(), test.refusal.empty()) << test.name;
  }
}

// The bounds of what a stream decodes to at most: Deflate's 258 bytes from
// two bits, LZW's 4096 from a 9-bit code, PackBits' 128 from a run's two
// bytes.
TEST(CodedClaims, MostDecodedBytes) {
  EXPECT_EQ(most_decoded_bytes(Coding::none, 1000), 1000u);
  EXPECT_EQ(most_decoded_bytes(Coding::packbits, 1000), 64000u + 128);
  EXPECT_EQ(most_decoded_bytes(Coding::deflate, 1000), 1032000u + 258);
  EXPECT_GE(most_decoded_bytes(Coding::lzw, 9), 8u * 4096);
  EXPECT_GE(most_decoded_bytes(Coding::lzw, 9000), 8000u * 4096);
  EXPECT_EQ(most_run_length_rows(4), 257u);
  EXPECT_EQ(most_run_length_rows(0), 2u);
}

}  // namespace
}  // namespace lumeter
