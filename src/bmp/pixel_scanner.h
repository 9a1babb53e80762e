// Streams the pixel area of a bitmap in file order, a large block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bmp/bitmap_file.h"
#include "bmp/bmp_format.h"
#include "bmp/file_window.h"

namespace lumeter {

// Where the pixel rows sit in the file and how they map onto the picture.
// How long a stored row is depends on the bits a pixel, which the layout
// leaves to its reader: bmp::stored_row_bytes of them and the width.
struct PixelLayout {
  std::uint64_t data_offset = bmp::kMinPixelDataOffset;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Top-down files store the top row first; ordinary ones the bottom row first.
  bool top_down = false;
};

// A run of pixels of one stored row, or of several stored rows that lie wholly
// past the end of the file. The first `present` bytes are in `bytes`, three a
// pixel; every later byte of the piece reads as -1.
//
// A scanner asked to join rows also hands out several whole rows in the file
// as one piece: then `bytes` is set, each row has all its `present` bytes,
// and row i of the piece (in file order) begins at bytes + i * stride.
struct PixelPiece {
  std::uint32_t stored_row = 0;
  std::uint32_t rows = 1;
  std::uint32_t first_pixel = 0;
  std::uint32_t pixels = 0;
  const std::uint8_t* bytes = nullptr;
  std::uint64_t present = 0;
  std::uint64_t stride = 0;

  // Lowest picture row among the rows covered (they are consecutive).
  std::uint32_t first_picture_row(const PixelLayout& layout) const {
    return layout.top_down ? stored_row : layout.height - stored_row - rows;
  }
};

class PixelScanner {
 public:
  // Scans columns [first_pixel, first_pixel + pixel_count) of every stored row,
  // 24 bits a pixel, reading `block_bytes` at a time.
  PixelScanner(BitmapFile& file, const PixelLayout& layout, std::uint32_t first_pixel,
               std::uint32_t pixel_count, std::size_t block_bytes = kBlockBytes);
  PixelScanner(BitmapFile& file, const PixelLayout& layout)
      : PixelScanner(file, layout, 0, layout.width) {}

  // The next piece in file order; false once every row has been covered.
  bool next(PixelPiece& piece);

  // Adds to `*count` the pixels of every later piece with a byte of 255 (a
  // saturated channel); bytes past the end of the file never count.
  void count_saturated(std::uint64_t* count) { saturated_ = count; }

  // Hands out up to `rows` whole rows in the file as one piece, where the
  // bytes at hand hold them (see PixelPiece).
  void join_rows(std::uint32_t rows) { join_rows_ = rows; }

  // Bytes read at a time. Rows at least kSparseRowBytes long, scanned over at
  // most an eighth of their bytes, are read a range at a time instead: a read
  // call costs less than copying the rest.
#ifdef LUMETER_FUZZ_SMALL_BLOCKS
  // Fuzz builds read in small blocks, so that inputs of a few kilobytes have
  // rows and files longer than a block and rows wide enough to be read
  // sparsely. 5 KiB is not a whole number of pixels, so blocks end inside a
  // pixel, and holds more than the 4 KiB piece_total sums at a time.
  static constexpr std::size_t kBlockBytes = std::size_t{5} << 10;
  static constexpr std::uint64_t kSparseRowBytes = 256;
#else
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::uint64_t kSparseRowBytes = std::uint64_t{16} << 10;
#endif

 private:
  bool past_end(std::uint64_t offset) const { return window_.past_end(offset); }
  // A piece wholly past the end of the file: the rest of the row, or all the
  // rows left when the row has not been started.
  void next_past_end(PixelPiece& piece);
  // A piece of `available` bytes in the file: the rest of the row, or as many
  // whole pixels as the block holds when the row goes on beyond it.
  void next_in_file(PixelPiece& piece, std::uint64_t offset, std::size_t available);
  // Several whole rows from `offset` on, each `want` bytes, when the bytes at
  // hand hold two or more of them; false otherwise.
  bool join_in_file(PixelPiece& piece, std::uint64_t offset, std::uint64_t want);

  PixelLayout layout_;
  // A stored row, padding included: the distance from one row to the next.
  std::uint64_t row_bytes_;
  std::uint32_t first_pixel_;
  std::uint32_t end_pixel_;
  std::uint32_t row_ = 0;
  std::uint32_t pixel_;
  FileWindow window_;
  std::uint64_t* saturated_ = nullptr;
  std::uint32_t join_rows_ = 1;
};

// read_whole (see bitmap_file.h) for a pass that adds the saturated pixels
// it finds to `*saturated` (when not null): that count is put back as it was
// before the pass is made again.
template <class Pass>
auto scan_whole(BitmapFile& file, std::uint64_t* saturated, Pass pass) -> decltype(pass()) {
  const std::uint64_t before = saturated != nullptr ? *saturated : 0;
  return read_whole(file, [&] {
    if (saturated != nullptr) *saturated = before;
    return pass();
  });
}

// The stored rows of a 24-bit bitmap laid out as `layout` that the file
// does not hold all the pixel bytes of, as its size says once a pass has
// read it (a pipe's once it has ended; none where no end was met).
std::uint64_t rows_past_end(const BitmapFile& file, const PixelLayout& layout);

// The pixels of a piece with a byte of 255 among its present bytes.
std::uint64_t saturated_pixels(const PixelPiece& piece);

// Calls visit(i), in order, for each pixel i among `pixels` whole three-byte
// pixels at `bytes` with a byte of 255 (bmp::kTopByte): the saturated ones.
// Searched with memchr, so a picture without saturation costs little more
// than a look at its bytes.
template <class Visit>
void for_each_saturated_bgr_pixel(const std::uint8_t* bytes, std::uint64_t pixels, Visit visit) {
  const std::uint64_t size = pixels * bmp::kBytesPerPixel;
  std::uint64_t at = 0;
  while (at < size) {
    const void* found = std::memchr(bytes + at, bmp::kTopByte, size - at);
    if (found == nullptr) break;
    // Visit the pixel holding it and go on after that pixel.
    const std::uint64_t pixel =
        static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(found) - bytes) /
        bmp::kBytesPerPixel;
    visit(pixel);
    at = (pixel + 1) * bmp::kBytesPerPixel;
  }
}

// How many of them there are.
std::uint64_t saturated_bgr_pixels(const std::uint8_t* bytes, std::uint64_t pixels);

// Intensities (sum of the three bytes, -1 for each byte past the end of the
// file) of the pixels of a one-row piece, into out[0 .. piece.pixels).
void piece_intensities(const PixelPiece& piece, std::int32_t* out);
void piece_intensities(const PixelPiece& piece, std::int16_t* out);
// The same, returning the greatest of the intensities written.
std::int32_t piece_intensities_greatest(const PixelPiece& piece, std::int16_t* out);

// Sum of the intensities of a one-row piece.
std::int64_t piece_total(const PixelPiece& piece);

}  // namespace lumeter
