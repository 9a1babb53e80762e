#include "bmp/pixel_scanner.h"

#include <algorithm>
#include <cstring>

#include "bmp/cpu_clones.h"

namespace lumeter {

namespace {

// Rows at least kSparseRowBytes long, scanned over at most an eighth of
// their bytes, are read a range at a time.
bool sparse_scan(std::uint64_t row_bytes, std::uint32_t pixel_count) {
  return row_bytes >= PixelScanner::kSparseRowBytes &&
         std::uint64_t{bmp::kBytesPerPixel} * pixel_count * 8 <= row_bytes;
}

}  // namespace

PixelScanner::PixelScanner(BitmapFile& file, const PixelLayout& layout, std::uint32_t first_pixel,
                           std::uint32_t pixel_count, std::size_t block_bytes)
    : layout_(layout),
      row_bytes_(bmp::stored_row_bytes(bmp::kSupportedBitCount, layout.width)),
      first_pixel_(first_pixel),
      end_pixel_(first_pixel + pixel_count),
      pixel_(first_pixel),
      window_(file, block_bytes, sparse_scan(row_bytes_, pixel_count)) {
  if (pixel_count == 0) row_ = layout.height;
}

bool PixelScanner::next(PixelPiece& piece) {
  if (row_ >= layout_.height) return false;
  const std::uint64_t offset = layout_.data_offset + std::uint64_t{row_} * row_bytes_ +
                               std::uint64_t{bmp::kBytesPerPixel} * pixel_;
  const std::uint32_t remaining = end_pixel_ - pixel_;
  const std::uint64_t want = std::uint64_t{bmp::kBytesPerPixel} * remaining;

  piece.stored_row = row_;
  piece.rows = 1;
  piece.first_pixel = pixel_;
  piece.bytes = nullptr;
  piece.present = 0;
  piece.stride = 0;

  // A read that finds no byte at `offset` learns where the file ends.
  const std::size_t available = past_end(offset) ? 0 : window_.bytes_at(offset, want, piece.bytes);
  if (available == 0) {
    next_past_end(piece);
  } else if (join_rows_ > 1 && pixel_ == first_pixel_ && available == want &&
             join_in_file(piece, offset, want)) {
    if (saturated_ != nullptr) {
      for (std::uint32_t r = 0; r < piece.rows; ++r) {
        *saturated_ += saturated_bgr_pixels(piece.bytes + r * piece.stride, piece.pixels);
      }
    }
  } else {
    next_in_file(piece, offset, available);
    if (saturated_ != nullptr) *saturated_ += saturated_pixels(piece);
  }
  return true;
}

bool PixelScanner::join_in_file(PixelPiece& piece, std::uint64_t offset, std::uint64_t want) {
  const std::uint64_t at_hand = window_.at_hand(offset);
  const std::uint64_t whole = 1 + (at_hand - want) / row_bytes_;
  const auto rows = static_cast<std::uint32_t>(
      std::min<std::uint64_t>({whole, join_rows_, layout_.height - row_}));
  if (rows < 2) return false;
  piece.rows = rows;
  piece.pixels = end_pixel_ - first_pixel_;
  piece.present = want;
  piece.stride = row_bytes_;
  row_ += rows;
  return true;
}

std::uint64_t rows_past_end(const BitmapFile& file, const PixelLayout& layout) {
  const std::optional<std::uint64_t> size = file.known_size();
  if (!size || layout.width == 0 || layout.height == 0) return 0;
  const std::uint64_t pixel_bytes = std::uint64_t{bmp::kBytesPerPixel} * layout.width;
  const std::uint64_t row_bytes = bmp::stored_row_bytes(24, layout.width);
  if (*size < layout.data_offset + pixel_bytes) return layout.height;
  const std::uint64_t whole = (*size - layout.data_offset - pixel_bytes) / row_bytes + 1;
  return layout.height - std::min<std::uint64_t>(whole, layout.height);
}

std::uint64_t saturated_bgr_pixels(const std::uint8_t* bytes, std::uint64_t pixels) {
  std::uint64_t count = 0;
  for_each_saturated_bgr_pixel(bytes, pixels, [&count](std::uint64_t) { ++count; });
  return count;
}

std::uint64_t saturated_pixels(const PixelPiece& piece) {
  const std::uint8_t* p = piece.bytes;
  const std::uint64_t whole = piece.present / bmp::kBytesPerPixel;
  const std::uint64_t count = saturated_bgr_pixels(p, whole);
  const bool cut = bmp::cut_pixel_saturated(p + 3 * whole, piece.present - 3 * whole);
  return count + cut;
}

void PixelScanner::next_past_end(PixelPiece& piece) {
  piece.bytes = nullptr;
  if (pixel_ == first_pixel_) {
    // This row and all after it lie past the end of the file.
    piece.rows = layout_.height - row_;
    piece.pixels = end_pixel_ - first_pixel_;
    row_ = layout_.height;
    return;
  }
  // The file ended right where an earlier piece of this row stopped.
  piece.pixels = end_pixel_ - pixel_;
  ++row_;
  pixel_ = first_pixel_;
}

void PixelScanner::next_in_file(PixelPiece& piece, std::uint64_t offset, std::size_t available) {
  const std::uint32_t remaining = end_pixel_ - pixel_;
  if (available == std::uint64_t{bmp::kBytesPerPixel} * remaining || past_end(offset + available)) {
    // The rest of the row, whole or cut by the end of the file.
    piece.pixels = remaining;
    piece.present = available;
    ++row_;
    pixel_ = first_pixel_;
    return;
  }
  // The row goes on beyond the block: hand out the whole pixels it holds.
  piece.pixels = static_cast<std::uint32_t>(available / bmp::kBytesPerPixel);
  piece.present = std::uint64_t{piece.pixels} * bmp::kBytesPerPixel;
  pixel_ += piece.pixels;
}

namespace {

// Inlined into each clone below, so that it is compiled for each machine.
template <class T>
[[gnu::always_inline]] inline void intensities_of(const PixelPiece& piece, T* out) {
  const std::uint64_t whole = piece.present / bmp::kBytesPerPixel;
  const std::uint8_t* p = piece.bytes;
  for (std::uint64_t i = 0; i < whole; ++i) {
    out[i] = static_cast<T>(p[3 * i] + p[3 * i + 1] + p[3 * i + 2]);
  }
  std::uint64_t i = whole;
  if (const std::uint64_t cut = piece.present % bmp::kBytesPerPixel; cut != 0) {
    out[i++] = static_cast<T>(bmp::cut_pixel_intensity(p + 3 * whole, cut));
  }
  std::fill(out + i, out + piece.pixels, static_cast<T>(bmp::kMissingPixel));
}

}  // namespace

// Regrouping the bytes of pixels three at a time vectorises only with AVX2's
// shuffles; the plain clone serves machines without it.
LUMETER_AVX2_CLONES
void piece_intensities(const PixelPiece& piece, std::int32_t* out) { intensities_of(piece, out); }

LUMETER_AVX2_CLONES
void piece_intensities(const PixelPiece& piece, std::int16_t* out) { intensities_of(piece, out); }

namespace {}  // namespace

LUMETER_AVX2_CLONES
std::int32_t piece_intensities_greatest(const PixelPiece& piece, std::int16_t* out) {
  // The whole pixels' sums and their greatest in one loop; the few pixels
  // the end of the file cuts or leaves out after it.
  const std::uint64_t whole = piece.present / bmp::kBytesPerPixel;
  const std::uint8_t* p = piece.bytes;
  std::int16_t greatest = static_cast<std::int16_t>(bmp::kMissingPixel);
  std::uint64_t i = 0;
  i = cpu::intensities_greatest(p, whole, out, greatest);
  for (; i < whole; ++i) {
    const auto value = static_cast<std::int16_t>(p[3 * i] + p[3 * i + 1] + p[3 * i + 2]);
    out[i] = value;
    greatest = std::max(greatest, value);
  }
  if (whole == piece.pixels) return greatest;
  intensities_of(piece, out);
  return std::max<std::int32_t>(greatest, out[whole]);
}

namespace {}  // namespace

std::int64_t piece_total(const PixelPiece& piece) {
  const auto sum = static_cast<std::int64_t>(cpu::byte_sum(piece.bytes, piece.present));
  const std::uint64_t missing = std::uint64_t{bmp::kBytesPerPixel} * piece.pixels - piece.present;
  return sum + static_cast<std::int64_t>(missing) * bmp::kMissingByte;
}

}  // namespace lumeter
