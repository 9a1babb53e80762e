#include "measure/profile.h"

#include <algorithm>
#include <vector>

#include "bmp/bmp_format.h"
#include "bmp/cpu_clones.h"
#include "measure/pass_parts.h"
#include "measure/working_array.h"

namespace lumeter {
namespace {

using bmp::kMissingPixel;

// The intensities of one picture row.
using RowIntensities = WorkingArray<std::int16_t>;
// A picture kept whole, 16 bits a pixel.
using HeldPicture = WorkingArray<std::int16_t>;
static_assert(bmp::kLeastIntensity >= INT16_MIN && bmp::kGreatestIntensity <= INT16_MAX);

// sums[j] += bytes[j]: AVX2 adds twice the bytes an instruction that SSE2 does.
LUMETER_AVX2_CLONES
void add_bytes(std::uint16_t* __restrict sums, const std::uint8_t* __restrict bytes,
               std::uint64_t count) {
  for (std::uint64_t j = 0; j < count; ++j)
    sums[j] = static_cast<std::uint16_t>(sums[j] + bytes[j]);
}

// sums[j] += the bytes j of four rows, `stride` bytes apart: the sums are
// loaded and stored once for four rows.
LUMETER_AVX2_CLONES
void add_four_rows(std::uint16_t* __restrict sums, const std::uint8_t* __restrict bytes,
                   std::uint64_t stride, std::uint64_t count) {
  const std::uint8_t* __restrict a = bytes;
  const std::uint8_t* __restrict b = bytes + stride;
  const std::uint8_t* __restrict c = bytes + 2 * stride;
  const std::uint8_t* __restrict d = bytes + 3 * stride;
  for (std::uint64_t j = 0; j < count; ++j) {
    sums[j] = static_cast<std::uint16_t>(sums[j] + a[j] + b[j] + c[j] + d[j]);
  }
}

// Column totals are summed per byte position of the row first: adding the
// bytes of a row into the same positions of an array of 16-bit sums is a
// plain vector add, with no regrouping of the three bytes of each pixel, and
// four rows at a time where the scanner hands them out together. 257 rows of
// 255 fit 16 bits, and 16,843,009 rows fit the 32-bit sums they are gathered
// into; the signed 64-bit totals take those.
class ColumnSums {
 public:
  // Three byte positions a column, each with a 16- and a 32-bit sum.
  static constexpr std::uint64_t kBytesPerColumn =
      bmp::kBytesPerPixel * (sizeof(std::uint16_t) + sizeof(std::uint32_t));
  // Rows the scanner is asked to join into one piece.
  static constexpr std::uint32_t kJoinedRows = 64;

  explicit ColumnSums(std::span<std::int64_t> totals)
      : totals_(totals), sums16_(3 * totals.size(), 0), sums32_(3 * totals.size(), 0) {}

  void add(const PixelPiece& piece) {
    std::uint16_t* const sums =
        sums16_.data() + std::uint64_t{bmp::kBytesPerPixel} * piece.first_pixel;
    if (piece.rows > 1 && piece.bytes != nullptr) {
      // Whole rows in the file, four at a time, then one at a time.
      std::uint32_t r = 0;
      for (; r + 4 <= piece.rows; r += 4) {
        make_room(4);
        add_four_rows(sums, piece.bytes + r * piece.stride, piece.stride, piece.present);
        end_rows(4);
      }
      for (; r < piece.rows; ++r) {
        make_room(1);
        add_bytes(sums, piece.bytes + r * piece.stride, piece.present);
        end_rows(1);
      }
      return;
    }
    if (piece.first_pixel == 0) make_room(1);
    const std::uint64_t whole = piece.present / bmp::kBytesPerPixel;
    const std::uint64_t bytes = whole * bmp::kBytesPerPixel;
    add_bytes(sums, piece.bytes, bytes);
    if (whole != piece.pixels) add_cut(piece, whole);
    if (piece.first_pixel + piece.pixels == totals_.size()) end_rows(1);
  }

  // Adds what is still held in the partial sums to the totals.
  void finish() {
    fold16();
    fold32();
  }

 private:
  static constexpr std::uint32_t kRowsPer16 = 257;
  static constexpr std::uint32_t kRowsPer32 = 16'843'009;

  // The end of the file: a cut pixel and pixels past it go straight into the
  // signed totals, once for every row the piece covers.
  void add_cut(const PixelPiece& piece, std::uint64_t whole) {
    std::int64_t* t = totals_.data() + piece.first_pixel;
    std::uint64_t i = whole;
    if (const std::uint64_t cut = piece.present % bmp::kBytesPerPixel; cut != 0) {
      t[i++] += bmp::cut_pixel_intensity(piece.bytes + 3 * whole, cut);
    }
    const std::int64_t missing = std::int64_t{kMissingPixel} * piece.rows;
    for (; i < piece.pixels; ++i) t[i] += missing;
  }

  // Folds the 16-bit sums first when `rows` more rows would not fit them.
  void make_room(std::uint32_t rows) {
    if (rows16_ + rows > kRowsPer16) fold16();
  }

  void end_rows(std::uint32_t rows) {
    rows16_ += rows;
    if (rows16_ == kRowsPer16) fold16();
  }

  void fold16() {
    for (std::size_t j = 0; j < sums16_.size(); ++j) sums32_[j] += sums16_[j];
    std::fill(sums16_.begin(), sums16_.end(), 0);
    rows32_ += rows16_;
    rows16_ = 0;
    if (rows32_ > kRowsPer32 - kRowsPer16) fold32();
  }

  void fold32() {
    for (std::size_t c = 0; c < totals_.size(); ++c) {
      totals_[c] += std::int64_t{sums32_[3 * c]} + sums32_[3 * c + 1] + sums32_[3 * c + 2];
    }
    std::fill(sums32_.begin(), sums32_.end(), 0);
    rows32_ = 0;
  }

  std::span<std::int64_t> totals_;
  WorkingArray<std::uint16_t> sums16_;
  WorkingArray<std::uint32_t> sums32_;
  std::uint32_t rows16_ = 0;
  std::uint32_t rows32_ = 0;
};

// Follows the brightest-pixel rule over whole picture rows, in any order.
class BrightestSearch {
 public:
  // Offers the picture row `first_row` holding `row`, whose greatest
  // intensity is `value` (for rows past the end of the file, the first of
  // them). True when it holds the brightest pixel so far, or is row 0 while
  // no pixel is above 0: the row the rule picks as things stand.
  bool offer(std::uint32_t first_row, const RowIntensities& row, std::int32_t value) {
    if (row_holds_brighter(best_, value, first_row)) {
      const std::size_t top = first_of(row.data(), row.size(), static_cast<std::int16_t>(value));
      best_ = {value, first_row, static_cast<std::uint32_t>(top)};
      return true;
    }
    return best_.intensity == 0 && first_row == 0;
  }
  const BrightestPixel& best() const { return best_; }

 private:
  BrightestPixel best_;
};

// The saturated pixels each part of a pass counts apart, added to the
// pass's count (when it keeps one) once every part has ended.
class PartSaturated {
 public:
  PartSaturated(unsigned parts, std::uint64_t* total) : counts_(parts, 0), total_(total) {}
  std::uint64_t* of(unsigned part) { return total_ != nullptr ? &counts_[part] : nullptr; }
  void add_up() const {
    if (total_ != nullptr)
      for (std::uint64_t n : counts_) *total_ += n;
  }

 private:
  std::vector<std::uint64_t> counts_;
  std::uint64_t* total_;
};

// What row `first` of `sub`, the part of `layout` after `before` stored
// rows, is as the whole picture counts its rows: add this.
std::uint32_t picture_row_offset(const PixelLayout& layout, std::uint32_t before,
                                 const PixelLayout& sub) {
  return layout.top_down ? before : layout.height - before - sub.height;
}

// The part whose search holds the brightest pixel of the whole picture. With
// no pixel above 0 every search still holds its start, and the part that
// holds picture row 0 is kept, as its search holds that row.
std::size_t winning_part(const std::vector<BrightestSearch>& parts, bool top_down) {
  std::size_t win = top_down ? 0 : parts.size() - 1;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (brighter(parts[i].best(), parts[win].best())) win = i;
  }
  return win;
}

// Calls visit(first_picture_row, rows, row, greatest) for every picture row,
// in file order, with the row's intensities and the greatest of them; rows
// past the end of the file come as one call for all `rows` of them, `row`
// holding their intensities, read into `row` (width entries; each is
// written before the row is visited). The visitor may swap `row` for
// another of its size.
template <class Visit>
void for_each_picture_row(BitmapFile& file, const PixelLayout& layout, std::uint64_t* saturated,
                          RowIntensities& row, Visit visit) {
  PixelScanner scanner(file, layout);
  scanner.count_saturated(saturated);
  PixelPiece piece;
  std::int32_t greatest = kMissingPixel;
  while (scanner.next(piece)) {
    if (piece.rows > 1) {
      std::fill(row.begin(), row.end(), kMissingPixel);
      greatest = kMissingPixel;
    } else {
      greatest =
          std::max(greatest, piece_intensities_greatest(piece, row.data() + piece.first_pixel));
      if (piece.first_pixel + piece.pixels != layout.width) continue;
    }
    visit(piece.first_picture_row(layout), piece.rows, row, greatest);
    greatest = kMissingPixel;
  }
}

}  // namespace

void column_totals(BitmapFile& file, const PixelLayout& layout, std::span<std::int64_t> totals,
                   std::uint64_t* saturated) {
  scan_whole(file, saturated, [&] {
    const unsigned parts = reading_parts(file, layout);
    // Every part's totals and sums are made here, before any thread starts.
    std::vector<WorkingArray<std::int64_t>> part_totals;
    part_totals.reserve(parts);
    for (unsigned i = 1; i < parts; ++i) part_totals.emplace_back(totals.size(), 0);
    std::fill(totals.begin(), totals.end(), 0);
    std::vector<ColumnSums> part_sums;
    part_sums.reserve(parts);
    part_sums.emplace_back(totals);
    for (auto& part : part_totals) part_sums.emplace_back(part);
    PartSaturated part_saturated(parts, saturated);
    in_parts(parts, layout, [&](unsigned i, std::uint32_t, const PixelLayout& sub) {
      ColumnSums& sums = part_sums[i];
      PixelScanner scanner(file, sub);
      scanner.count_saturated(part_saturated.of(i));
      scanner.join_rows(ColumnSums::kJoinedRows);
      PixelPiece piece;
      while (scanner.next(piece)) sums.add(piece);
      sums.finish();
    });
    for (const auto& part : part_totals)
      for (std::size_t c = 0; c < totals.size(); ++c) totals[c] += part[c];
    part_saturated.add_up();
  });
}

void row_totals(BitmapFile& file, const PixelLayout& layout, std::span<std::int64_t> totals,
                std::uint64_t* saturated) {
  scan_whole(file, saturated, [&] {
    const unsigned parts = reading_parts(file, layout);
    PartSaturated part_saturated(parts, saturated);
    std::fill(totals.begin(), totals.end(), 0);
    in_parts(parts, layout, [&](unsigned i, std::uint32_t before, const PixelLayout& sub) {
      PixelScanner scanner(file, sub);
      scanner.count_saturated(part_saturated.of(i));
      PixelPiece piece;
      while (scanner.next(piece)) {
        const std::int64_t total = piece_total(piece);
        // Picture rows as the whole picture counts them.
        piece.stored_row += before;
        const std::uint32_t first = piece.first_picture_row(layout);
        for (std::uint32_t r = first; r < first + piece.rows; ++r) totals[r] += total;
      }
    });
    part_saturated.add_up();
  });
}

BrightestPixel row_through_brightest(BitmapFile& file, const PixelLayout& layout,
                                     std::span<std::int64_t> line, std::uint64_t* saturated) {
  return scan_whole(file, saturated, [&] {
    // Each part searches its rows and keeps the row that wins there.
    const unsigned parts = reading_parts(file, layout);
    std::vector<BrightestSearch> searches(parts);
    // Every part's rows are made here, before any thread starts.
    std::vector<RowIntensities> kept, rows;
    kept.reserve(parts);
    rows.reserve(parts);
    for (unsigned i = 0; i < parts; ++i) {
      kept.emplace_back(layout.width, 0);
      rows.emplace_back(layout.width);
    }
    PartSaturated part_saturated(parts, saturated);
    in_parts(parts, layout, [&](unsigned i, std::uint32_t before, const PixelLayout& sub) {
      const std::uint32_t offset = picture_row_offset(layout, before, sub);
      // The row that wins is kept by trading buffers, not by copying it.
      for_each_picture_row(
          file, sub, part_saturated.of(i), rows[i],
          [&](std::uint32_t first_row, std::uint32_t, RowIntensities& row, std::int32_t greatest) {
            if (searches[i].offer(first_row + offset, row, greatest)) kept[i].swap(row);
          });
    });
    part_saturated.add_up();
    const std::size_t win = winning_part(searches, layout.top_down);
    std::copy(kept[win].begin(), kept[win].end(), line.begin());
    return searches[win].best();
  });
}

namespace {

BrightestPixel column_through_brightest_once(BitmapFile& file, const PixelLayout& layout,
                                             std::span<std::int64_t> line,
                                             std::uint64_t* saturated) {
  if (!file.seekable()) {
    // A pipe cannot be read twice: the picture is kept as it goes by and
    // the column is taken from it.
    BrightestSearch search;
    const std::uint64_t width = layout.width;
    // Rows past the end of the file come as one call: they keep the
    // intensity of a pixel whose bytes are all missing.
    HeldPicture picture(width * layout.height, kMissingPixel);
    RowIntensities buffer(layout.width);
    for_each_picture_row(file, layout, saturated, buffer,
                         [&](std::uint32_t first_row, std::uint32_t, const RowIntensities& row,
                             std::int32_t greatest) {
                           search.offer(first_row, row, greatest);
                           std::int16_t* to = picture.data() + first_row * width;
                           std::copy(row.begin(), row.end(), to);
                         });
    const BrightestPixel best = search.best();
    for (std::uint32_t r = 0; r < layout.height; ++r) {
      line[r] = picture[r * width + best.column];
    }
    return best;
  }
  // Each row's entry in the column of the brightest pixel so far is kept as
  // the row goes by. The rows from the one where that column last changed
  // on, in file order, then hold the winning column already, and a second
  // reading, of that one column, covers only the stored rows before it.
  // Cut into parts, each part keeps the entries in the column of its own
  // brightest pixel, and a part that ends on another column than the whole
  // picture's is read again whole.
  const unsigned parts = reading_parts(file, layout);
  std::vector<BrightestSearch> searches(parts);
  std::vector<std::uint32_t> column_from(parts, 0);
  PartSaturated part_saturated(parts, saturated);
  std::vector<RowIntensities> rows;
  rows.reserve(parts);
  for (unsigned i = 0; i < parts; ++i) rows.emplace_back(layout.width);
  in_parts(parts, layout, [&](unsigned i, std::uint32_t before, const PixelLayout& sub) {
    const std::uint32_t offset = picture_row_offset(layout, before, sub);
    BrightestSearch& search = searches[i];
    std::uint32_t stored = 0;
    for_each_picture_row(file, sub, part_saturated.of(i), rows[i],
                         [&](std::uint32_t first_row, std::uint32_t count,
                             const RowIntensities& row, std::int32_t greatest) {
                           const std::uint32_t column = search.best().column;
                           search.offer(first_row + offset, row, greatest);
                           if (search.best().column != column) column_from[i] = stored;
                           const auto at = line.begin() + first_row + offset;
                           std::fill(at, at + count, std::int64_t{row[search.best().column]});
                           stored += count;
                         });
  });
  part_saturated.add_up();
  const BrightestPixel best = searches[winning_part(searches, layout.top_down)].best();
  // The second reading takes a few bytes a row: mapped where the file lies
  // in large folios (see PixelScanner), not copied as the first.
  file.read_by_copying(false);
  in_parts(parts, layout, [&](unsigned i, std::uint32_t before, const PixelLayout& sub) {
    PixelLayout again = sub;
    again.height = searches[i].best().column == best.column ? column_from[i] : sub.height;
    std::int32_t intensity = 0;
    PixelScanner scanner(file, again, best.column, 1);
    PixelPiece piece;
    while (scanner.next(piece)) {
      piece_intensities(piece, &intensity);
      // Picture rows as the whole picture counts them.
      piece.stored_row += before;
      const std::uint32_t first = piece.first_picture_row(layout);
      std::fill(line.begin() + first, line.begin() + first + piece.rows, std::int64_t{intensity});
    }
  });
  return best;
}

}  // namespace

BrightestPixel column_through_brightest(BitmapFile& file, const PixelLayout& layout,
                                        std::span<std::int64_t> line, std::uint64_t* saturated) {
  return scan_whole(file, saturated,
                    [&] { return column_through_brightest_once(file, layout, line, saturated); });
}

std::uint64_t column_totals_scratch_bytes(std::uint32_t width, unsigned parts) {
  // Each part's sums, and the totals of every part but the first.
  return (ColumnSums::kBytesPerColumn * parts + sizeof(std::int64_t) * (parts - 1)) * width;
}

std::uint64_t row_totals_scratch_bytes() { return 0; }

std::uint64_t row_through_brightest_scratch_bytes(std::uint32_t width, unsigned parts) {
  // Each part's row being read and brightest row so far.
  return 2 * sizeof(RowIntensities::value_type) * std::uint64_t{width} * parts;
}

std::optional<std::uint64_t> column_through_brightest_scratch_bytes(std::uint32_t width,
                                                                    std::uint32_t height,
                                                                    bool seekable, unsigned parts) {
  const std::uint64_t row = sizeof(RowIntensities::value_type) * std::uint64_t{width};
  // Each part's row being read; a pipe is read in one part.
  if (seekable) return row * parts;
  std::uint64_t picture;
  if (__builtin_mul_overflow(std::uint64_t{width} * height, sizeof(HeldPicture::value_type),
                             &picture) ||
      __builtin_add_overflow(picture, row, &picture)) {
    return std::nullopt;
  }
  return picture;
}

}  // namespace lumeter
