/*
 * Turns the first bytes of a bitmap file into a BitmapHeader and answers what a caller must know
 * before it reads pixels. A short file is no error here: each absent byte goes into the field
 * arithmetic as -1, and the odd values that result are left for the signature and size checks to
 * judge. Those checks come before pixel_layout_of, which takes a positive width and a height above
 * the 32-bit minimum for granted.
 */
#include "bmp/header.h"

#include <array>
#include <limits>

#include "bmp/bmp_format.h"

namespace lumeter {
namespace {

std::uint32_t little_endian_sum(const std::array<int, bmp::kHeaderBytes>& bytes,
                                std::uint64_t offset) {
  // Each read is added with its place value; a -1 wraps like any 32-bit sum.
  std::uint32_t value = 0;
  // From the most significant byte down, so that each step moves the earlier ones up a place:
  // bytes 16, 1, 0, 0 give 1 * 256 + 16 = 272.
  for (int i = 3; i >= 0; --i) {
    value = value * 256u + static_cast<std::uint32_t>(bytes[offset + i]);
  }
  return value;
}

}  // namespace

BitmapHeader read_bitmap_header(BitmapFile& file) {
  std::array<std::uint8_t, bmp::kHeaderBytes> raw{};
  std::size_t have = file.read_at(0, raw.data(), raw.size());
  std::array<int, bmp::kHeaderBytes> bytes{};
  // Widened to int, so that a missing byte stays distinct from a stored 255.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = i < have ? raw[i] : bmp::kMissingByte;

  BitmapHeader header;
  header.signature_first = bytes[0];
  header.signature_second = bytes[1];
  header.width = static_cast<std::int32_t>(little_endian_sum(bytes, bmp::kWidthField));
  header.height = static_cast<std::int32_t>(little_endian_sum(bytes, bmp::kHeightField));
  header.bit_count = static_cast<std::int8_t>(bytes[bmp::kBitCountField]);
  header.pixel_offset_field = little_endian_sum(bytes, bmp::kPixelOffsetField);
  header.info_header_size = little_endian_sum(bytes, bmp::kInfoHeaderSizeField);
  // A field cut short by the end of the file would sum to a nonzero value and pass for a
  // compression, so it counts only when all four bytes are there.
  if (have >= bmp::kCompressionField + 4) {
    header.compression = little_endian_sum(bytes, bmp::kCompressionField);
  }
  return header;
}

BitmapHeader read_any_bitmap_header(BitmapFile& file) {
  BitmapHeader header = read_bitmap_header(file);
  if (header.info_header_size != bmp::kCoreHeaderBytes) return header;
  std::uint8_t core[bmp::kCoreHeaderBytes - 4];
  // Eight bytes, from the width to the end of the 12-byte header; the bit count is at index 6.
  const std::size_t have = file.read_at(bmp::kWidthField, core, sizeof core);
  const auto byte = [&](std::size_t at) { return at < have ? int{core[at]} : bmp::kMissingByte; };
  // Missing bytes read -1 here as in the longer headers' fields.
  header.width = static_cast<std::int32_t>(byte(0) + 256 * byte(1));
  header.height = static_cast<std::int32_t>(byte(2) + 256 * byte(3));
  header.bit_count = static_cast<std::int8_t>(byte(6));
  // The first read took this field from beyond the 12-byte header, where other data lies.
  header.compression = 0;
  return header;
}

bool has_bitmap_signature(const BitmapHeader& header) {
  return header.signature_first == bmp::kSignatureFirst &&
         header.signature_second == bmp::kSignatureSecond;
}

bool is_compressed(const BitmapHeader& header) {
  return header.info_header_size >= bmp::kMinInfoHeaderWithCompression && header.compression != 0;
}

bool size_supported(std::int32_t width, std::int32_t height) {
  return width >= 1 && height != 0 && height != std::numeric_limits<std::int32_t>::min();
}

std::uint64_t pixel_data_offset(std::uint32_t pixel_offset_field) {
  return pixel_offset_field >= bmp::kMinPixelDataOffset ? pixel_offset_field
                                                        : bmp::kMinPixelDataOffset;
}

PixelLayout pixel_layout_of(const BitmapHeader& header) {
  PixelLayout layout;
  layout.data_offset = pixel_data_offset(header.pixel_offset_field);
  layout.width = static_cast<std::uint32_t>(header.width);
  // The magnitude of a top-down file's negative height (never INT_MIN here).
  layout.height = header.height < 0 ? static_cast<std::uint32_t>(-std::int64_t{header.height})
                                    : static_cast<std::uint32_t>(header.height);
  layout.top_down = header.height < 0;
  return layout;
}

}  // namespace lumeter
