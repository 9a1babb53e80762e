#include "bmp/pixel_scanner.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bmp/cpu_clones.h"

namespace lumeter {

namespace {

// Rows at least kSparseRowBytes long, scanned over at most an eighth of
// their bytes, are read a range at a time.
bool sparse_scan(const PixelLayout& layout, std::uint32_t pixel_count) {
  return layout.row_bytes() >= PixelScanner::kSparseRowBytes &&
         std::uint64_t{bmp::kBytesPerPixel} * pixel_count * 8 <= layout.row_bytes();
}

}  // namespace

PixelScanner::PixelScanner(BitmapFile& file, const PixelLayout& layout, std::uint32_t first_pixel,
                           std::uint32_t pixel_count, std::size_t block_bytes)
    : layout_(layout),
      first_pixel_(first_pixel),
      end_pixel_(first_pixel + pixel_count),
      pixel_(first_pixel),
      window_(file, block_bytes, sparse_scan(layout, pixel_count)) {
  if (pixel_count == 0) row_ = layout.height;
}

bool PixelScanner::next(PixelPiece& piece) {
  if (row_ >= layout_.height) return false;
  const std::uint64_t offset = layout_.data_offset + std::uint64_t{row_} * layout_.row_bytes() +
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
  const std::uint64_t stride = layout_.row_bytes();
  const std::uint64_t at_hand = window_.at_hand(offset);
  const std::uint64_t whole = 1 + (at_hand - want) / stride;
  const auto rows = static_cast<std::uint32_t>(
      std::min<std::uint64_t>({whole, join_rows_, layout_.height - row_}));
  if (rows < 2) return false;
  piece.rows = rows;
  piece.pixels = end_pixel_ - first_pixel_;
  piece.present = want;
  piece.stride = stride;
  row_ += rows;
  return true;
}

std::uint64_t saturated_bgr_pixels(const std::uint8_t* bytes, std::uint64_t pixels) {
  const std::uint64_t size = pixels * bmp::kBytesPerPixel;
  std::uint64_t count = 0;
  std::uint64_t at = 0;
  while (at < size) {
    const void* found = std::memchr(bytes + at, 255, size - at);
    if (found == nullptr) break;
    // Count the pixel holding it and go on after that pixel.
    const std::uint64_t pixel =
        static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(found) - bytes) /
        bmp::kBytesPerPixel;
    ++count;
    at = (pixel + 1) * bmp::kBytesPerPixel;
  }
  return count;
}

std::uint64_t saturated_pixels(const PixelPiece& piece) {
  const std::uint8_t* p = piece.bytes;
  const std::uint64_t whole = piece.present / bmp::kBytesPerPixel;
  const std::uint64_t count = saturated_bgr_pixels(p, whole);
  bool cut = false;
  for (std::uint64_t b = 3 * whole; b < piece.present; ++b) cut |= p[b] == 255;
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

namespace {

#if defined(__x86_64__) && !defined(LUMETER_NO_CPU_CLONES)
// Sums and their greatest, sixteen pixels an iteration, for as many pixels
// as leave four bytes to read past the last of them; returns how many it did.
// The four pixels of each 12 bytes are spread to four bytes each (the fourth
// 0) by a shuffle within each 128-bit half, then summed in two multiply-adds
// by ones; packing to 16 bits and one permutation put them back in order.
__attribute__((target("avx2"))) std::uint64_t intensities_greatest_avx2(const std::uint8_t* p,
                                                                        std::uint64_t whole,
                                                                        std::int16_t* out,
                                                                        std::int16_t& greatest) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                          1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i ones8 = _mm256_set1_epi8(1);
  const __m256i ones16 = _mm256_set1_epi16(1);
  __m256i top = _mm256_set1_epi16(greatest);
  std::uint64_t i = 0;
  for (; 3 * i + 52 <= 3 * whole; i += 16) {
    const std::uint8_t* q = p + 3 * i;
    const __m256i a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
    const __m256i b = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 24))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 36)), 1);
    const __m256i sa =
        _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a, spread), ones8), ones16);
    const __m256i sb =
        _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(b, spread), ones8), ones16);
    const __m256i sums = _mm256_permute4x64_epi64(_mm256_packs_epi32(sa, sb), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sums);
    top = _mm256_max_epi16(top, sums);
  }
  alignas(32) std::int16_t lanes[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), top);
  for (const std::int16_t lane : lanes) greatest = std::max(greatest, lane);
  return i;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

LUMETER_AVX2_CLONES
std::int32_t piece_intensities_greatest(const PixelPiece& piece, std::int16_t* out) {
  // The whole pixels' sums and their greatest in one loop; the few pixels
  // the end of the file cuts or leaves out after it.
  const std::uint64_t whole = piece.present / bmp::kBytesPerPixel;
  const std::uint8_t* p = piece.bytes;
  std::int16_t greatest = static_cast<std::int16_t>(bmp::kMissingPixel);
  std::uint64_t i = 0;
#if defined(__x86_64__) && !defined(LUMETER_NO_CPU_CLONES)
  if (kHasAvx2) i = intensities_greatest_avx2(p, whole, out, greatest);
#endif
  for (; i < whole; ++i) {
    const auto value = static_cast<std::int16_t>(p[3 * i] + p[3 * i + 1] + p[3 * i + 2]);
    out[i] = value;
    greatest = std::max(greatest, value);
  }
  if (whole == piece.pixels) return greatest;
  intensities_of(piece, out);
  return std::max<std::int32_t>(greatest, out[whole]);
}

namespace {

#if defined(__x86_64__)
// The sum of `count` bytes: SSE2's psadbw adds eight bytes into a 64-bit lane
// an instruction, with no widening.
std::uint64_t byte_sum(const std::uint8_t* p, std::uint64_t count) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, b = zero;
  std::uint64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    a = _mm_add_epi64(a, _mm_sad_epu8(x, zero));
    b = _mm_add_epi64(b, _mm_sad_epu8(y, zero));
  }
  a = _mm_add_epi64(a, b);
  std::uint64_t sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(a)) +
                      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a)));
  for (; i < count; ++i) sum += p[i];
  return sum;
}
#else
// Sixteen 16-bit lanes take 256 bytes each (at most 65,280) before they are
// added up: a plain vector add, where a direct 64-bit sum would widen every byte.
std::uint64_t byte_sum(const std::uint8_t* p, std::uint64_t count) {
  constexpr std::uint64_t kLanes = 16;
  constexpr std::uint64_t kChunk = kLanes * 256;
  std::uint64_t sum = 0;
  std::uint64_t i = 0;
  for (; i + kChunk <= count; i += kChunk) {
    std::uint16_t lanes[kLanes] = {};
    for (std::uint64_t k = 0; k < kChunk; k += kLanes) {
      for (std::uint64_t l = 0; l < kLanes; ++l) {
        lanes[l] = static_cast<std::uint16_t>(lanes[l] + p[i + k + l]);
      }
    }
    std::uint32_t chunk = 0;
    for (std::uint16_t lane : lanes) chunk += lane;
    sum += chunk;
  }
  for (; i < count; ++i) sum += p[i];
  return sum;
}
#endif

}  // namespace

std::int64_t piece_total(const PixelPiece& piece) {
  const auto sum = static_cast<std::int64_t>(byte_sum(piece.bytes, piece.present));
  const std::uint64_t missing = std::uint64_t{bmp::kBytesPerPixel} * piece.pixels - piece.present;
  return sum + static_cast<std::int64_t>(missing) * bmp::kMissingByte;
}

}  // namespace lumeter
