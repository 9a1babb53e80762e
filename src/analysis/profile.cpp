#include "analysis/profile.h"

#include <algorithm>
#include <vector>

#include "bitmap/bmp_format.h"

namespace lumeter {
namespace {

constexpr std::int32_t kMissingPixel = -bmp::kBytesPerPixel;

// Column sums of up to kRowsPerFlush rows fit 32 unsigned bits (765 a pixel);
// adding into 32-bit lanes lets the compiler use twice the vector width.
constexpr std::uint32_t kRowsPerFlush = 5'000'000;

void add_piece_to_columns(const PixelPiece& piece, std::uint32_t* sums,
                          std::span<std::int64_t> totals) {
  const std::uint64_t whole = piece.present / bmp::kBytesPerPixel;
  const std::uint8_t* p = piece.bytes;
  std::uint32_t* s = sums + piece.first_pixel;
  for (std::uint64_t i = 0; i < whole; ++i) {
    s[i] += static_cast<std::uint32_t>(p[3 * i]) + p[3 * i + 1] + p[3 * i + 2];
  }
  if (whole == piece.pixels) return;
  // The end of the file: a cut pixel and pixels read as -1 a byte go straight
  // into the signed totals, once for every row the piece covers.
  std::int64_t* t = totals.data() + piece.first_pixel;
  std::uint64_t i = whole;
  if (std::uint64_t cut = piece.present % bmp::kBytesPerPixel; cut != 0) {
    std::int64_t sum = 0;
    for (std::uint64_t b = 0; b < cut; ++b) sum += p[3 * whole + b];
    t[i++] += sum - static_cast<std::int64_t>(bmp::kBytesPerPixel - cut);
  }
  const std::int64_t missing = std::int64_t{kMissingPixel} * piece.rows;
  for (; i < piece.pixels; ++i) t[i] += missing;
}

// Follows the brightest-pixel rule over whole picture rows, in any order.
class BrightestSearch {
 public:
  // Offers `count` consecutive picture rows from `first_row` on, all holding
  // `row` (more than one only for rows past the end of the file). True when
  // the first of them holds the brightest pixel so far, or is row 0 while no
  // pixel is above 0: the row the rule picks as things stand.
  bool offer(std::uint32_t first_row, std::uint32_t count, const std::int32_t* row,
             std::uint32_t width) {
    (void)count;
    const std::int32_t* top = std::max_element(row, row + width);
    const std::int32_t value = *top;
    if (value > best_.intensity ||
        (value == best_.intensity && value > 0 && first_row < best_.row)) {
      best_ = {value, first_row, static_cast<std::uint32_t>(top - row)};
      return true;
    }
    return best_.intensity == 0 && first_row == 0;
  }
  const BrightestPixel& best() const { return best_; }

 private:
  BrightestPixel best_;
};

// Calls visit(first_picture_row, count, row) for every picture row, in file
// order, with the row's intensities; rows past the end of the file come as
// one call for all of them.
template <class Visit>
void for_each_picture_row(BitmapFile& file, const PixelLayout& layout, Visit visit) {
  std::vector<std::int32_t> row(layout.width);
  PixelScanner scanner(file, layout);
  PixelPiece piece;
  while (scanner.next(piece)) {
    if (piece.rows > 1) {
      std::fill(row.begin(), row.end(), kMissingPixel);
    } else {
      piece_intensities(piece, row.data() + piece.first_pixel);
      if (piece.first_pixel + piece.pixels != layout.width) continue;
    }
    visit(piece.first_picture_row(layout), piece.rows, row.data());
  }
}

}  // namespace

void column_totals(BitmapFile& file, const PixelLayout& layout, std::span<std::int64_t> totals) {
  std::fill(totals.begin(), totals.end(), 0);
  std::vector<std::uint32_t> sums(layout.width, 0);
  std::uint32_t rows_in_sums = 0;
  auto flush = [&] {
    for (std::uint32_t c = 0; c < layout.width; ++c) totals[c] += sums[c];
    std::fill(sums.begin(), sums.end(), 0);
    rows_in_sums = 0;
  };
  PixelScanner scanner(file, layout);
  PixelPiece piece;
  while (scanner.next(piece)) {
    add_piece_to_columns(piece, sums.data(), totals);
    if (piece.first_pixel + piece.pixels == layout.width && ++rows_in_sums == kRowsPerFlush) {
      flush();
    }
  }
  flush();
}

void row_totals(BitmapFile& file, const PixelLayout& layout, std::span<std::int64_t> totals) {
  std::fill(totals.begin(), totals.end(), 0);
  PixelScanner scanner(file, layout);
  PixelPiece piece;
  while (scanner.next(piece)) {
    const std::int64_t total = piece_total(piece);
    const std::uint32_t first = piece.first_picture_row(layout);
    for (std::uint32_t r = first; r < first + piece.rows; ++r) totals[r] += total;
  }
}

BrightestPixel row_through_brightest(BitmapFile& file, const PixelLayout& layout,
                                     std::span<std::int64_t> line) {
  BrightestSearch search;
  for_each_picture_row(file, layout,
                       [&](std::uint32_t first_row, std::uint32_t count, const std::int32_t* row) {
                         if (search.offer(first_row, count, row, layout.width)) {
                           std::copy(row, row + layout.width, line.begin());
                         }
                       });
  return search.best();
}

BrightestPixel column_through_brightest(BitmapFile& file, const PixelLayout& layout,
                                        std::span<std::int64_t> line) {
  BrightestSearch search;
  for_each_picture_row(file, layout,
                       [&](std::uint32_t first_row, std::uint32_t count, const std::int32_t* row) {
                         search.offer(first_row, count, row, layout.width);
                       });
  // A second reading, of the one column only.
  const BrightestPixel best = search.best();
  std::int32_t intensity = 0;
  PixelScanner scanner(file, layout, best.column, 1);
  PixelPiece piece;
  while (scanner.next(piece)) {
    piece_intensities(piece, &intensity);
    const std::uint32_t first = piece.first_picture_row(layout);
    std::fill(line.begin() + first, line.begin() + first + piece.rows, std::int64_t{intensity});
  }
  return best;
}

}  // namespace lumeter
