// Where the fields this program reads sit in a BMP file. Offsets count bytes
// from the start of the file; multi-byte fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumeter::bmp {

// "BM": the two signature bytes at offsets 0 and 1.
inline constexpr int kSignatureFirst = 'B';
inline constexpr int kSignatureSecond = 'M';

// bfOffBits: unsigned 32-bit offset of the pixel data.
inline constexpr std::uint64_t kPixelOffsetField = 10;
// Size of the information header: 40 (BITMAPINFOHEADER) or longer.
inline constexpr std::uint64_t kInfoHeaderSizeField = 14;
inline constexpr std::uint32_t kMinInfoHeaderWithCompression = 40;
// biWidth and biHeight: signed 32-bit; a negative height marks a top-down file.
inline constexpr std::uint64_t kWidthField = 18;
inline constexpr std::uint64_t kHeightField = 22;
// Low byte of biBitCount. The dialogue and PixelScanner read 24 bits per
// pixel only (the command-line mode reads every form: see pixel_form.h).
inline constexpr std::uint64_t kBitCountField = 28;
inline constexpr int kSupportedBitCount = 24;
// biCompression: 0 (BI_RGB) for raw pixels; anything else is encoded.
inline constexpr std::uint64_t kCompressionField = 30;

// biCompression values read besides 0 (BI_RGB): bit fields, and bit fields
// with alpha.
inline constexpr std::uint32_t kBitFields = 3;
inline constexpr std::uint32_t kAlphaBitFields = 6;
// biClrUsed, and where the masks of an information header of 52 bytes or
// more sit.
inline constexpr std::uint64_t kColoursUsedField = 46;
inline constexpr std::uint64_t kMasksInHeader = 54;
inline constexpr std::uint32_t kMinInfoHeaderWithMasks = 52;
// The information headers of OS/2: 12 bytes (1.x, with 3-byte colour table
// entries), 16 bytes (2.x cut short after the bit count) and 64 bytes (2.x,
// where compression 3 is Huffman coding and 4 run-length coded 24 bits).
inline constexpr std::uint32_t kCoreHeaderBytes = 12;
inline constexpr std::uint32_t kShortOs2HeaderBytes = 16;
inline constexpr std::uint32_t kOs2HeaderBytes = 64;
inline constexpr std::uint64_t kCoreTableEntryBytes = 3;
inline constexpr std::uint32_t kOs2Huffman = 3;
inline constexpr std::uint32_t kOs2RunLength24 = 4;
// Run-length coded 8- and 4-bit pixels.
inline constexpr std::uint32_t kRunLength8 = 1;
inline constexpr std::uint32_t kRunLength4 = 2;
// The file header before the information header, and a colour table's
// entries (blue, green, red, reserved).
inline constexpr std::uint64_t kFileHeaderBytes = 14;
inline constexpr std::uint64_t kTableEntryBytes = 4;

// The 14-byte file header plus the 40-byte BITMAPINFOHEADER. Pixel data never
// starts earlier; writers that leave bfOffBits at 0 mean this offset.
inline constexpr int kHeaderBytes = 54;
inline constexpr std::uint64_t kMinPixelDataOffset = kHeaderBytes;

// The bytes of a stored row of `width` pixels of `bits_per_pixel` bits: its
// bits rounded up to a whole number of 32-bit words, as every row is padded
// to a multiple of 4 bytes. Counted in 64 bits, so that no pair of values
// overflows: 2^32 - 1 pixels of 32 bits take 2^34 - 4 bytes.
inline constexpr std::uint64_t stored_row_bytes(std::uint32_t bits_per_pixel, std::uint32_t width) {
  return (std::uint64_t{bits_per_pixel} * width + 31) / 32 * 4;
}

// The little-endian 32-bit value of the four bytes at `bytes`.
inline std::uint32_t little_endian(const std::uint8_t* bytes) {
  return bytes[0] | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Three bytes (blue, green, red) per pixel in a 24-bit row.
inline constexpr int kBytesPerPixel = 3;

// A byte the file does not have reads as -1, and is summed like any other:
// a pixel wholly past the end of the file has the intensity -3, one the end
// cuts the sum of its present bytes less one for each missing byte. Every
// reader derives what it gives past the end from these.
inline constexpr int kMissingByte = -1;
inline constexpr std::int32_t kMissingPixel = kBytesPerPixel * kMissingByte;
// The least and greatest intensity a pixel can have.
inline constexpr std::int32_t kLeastIntensity = kMissingPixel;
inline constexpr std::int32_t kGreatestIntensity = kBytesPerPixel * 255;

// The intensity of a pixel of which only the first `present` bytes (fewer
// than three) are in the file.
inline std::int32_t cut_pixel_intensity(const std::uint8_t* bytes, std::size_t present) {
  std::int32_t sum = 0;
  for (std::size_t b = 0; b < present; ++b) sum += bytes[b];
  return sum + static_cast<std::int32_t>(kBytesPerPixel - present) * kMissingByte;
}

// The top code of a byte: a channel of a 24-bit pixel or of a colour table
// entry that reaches it is saturated. A byte past the end (kMissingByte)
// never does.
inline constexpr int kTopByte = 255;
inline constexpr bool top_byte(int value) { return value == kTopByte; }

// Whether a pixel of which only the first `present` bytes (fewer than three)
// are in the file is saturated: one of those bytes is at the top code.
inline bool cut_pixel_saturated(const std::uint8_t* bytes, std::size_t present) {
  bool top = false;
  for (std::size_t b = 0; b < present; ++b) top |= top_byte(bytes[b]);
  return top;
}

}  // namespace lumeter::bmp
