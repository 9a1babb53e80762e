// The few BMP header fields the program reads, taken from the file as bytes
// that read -1 past its end.
#pragma once

#include <cstdint>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_scanner.h"

namespace lumeter {

struct BitmapHeader {
  int signature_first = -1;
  int signature_second = -1;
  // Little-endian sums of four byte reads in wrapping 32-bit arithmetic, so a
  // file that ends inside a field shows the -1 reads in its value.
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Low byte of the bit count as a signed 8-bit value (-1 when missing).
  std::int8_t bit_count = 0;
  std::uint32_t pixel_offset_field = 0;
  std::uint32_t info_header_size = 0;
  // 0 also when the file ends inside the field.
  std::uint32_t compression = 0;
};

BitmapHeader read_bitmap_header(BitmapFile& file);

// The same, reading the 12-byte information header of OS/2 1.x where its
// fields are: a 16-bit width and height at offsets 18 and 20 (unsigned, so
// always bottom-up), the bit count at 24, no compression. The command-line
// mode reads headers so; the dialogue reads every header as a 40-byte one.
BitmapHeader read_any_bitmap_header(BitmapFile& file);

bool has_bitmap_signature(const BitmapHeader& header);

// Whether the pixels are run-length or otherwise encoded, which the reader
// cannot take: an information header of 40 bytes or more with a compression
// field other than 0.
bool is_compressed(const BitmapHeader& header);

// Sizes the reader can handle: a width of at least 1 and a height other than 0
// (negative means top-down) whose magnitude fits a signed 32-bit value.
bool size_supported(std::int32_t width, std::int32_t height);

// Where the pixel data starts: bfOffBits, or 54 when the field holds less.
std::uint64_t pixel_data_offset(std::uint32_t pixel_offset_field);

// The layout of an accepted header's pixel data.
PixelLayout pixel_layout_of(const BitmapHeader& header);

}  // namespace lumeter
