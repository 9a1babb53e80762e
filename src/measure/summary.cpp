#include "measure/summary.h"

#include <algorithm>
#include <cstddef>

#include "bmp/cpu_clones.h"

namespace lumeter {
namespace {

// What one pass over a row gathers.
struct RowTally {
  std::int64_t total;
  std::int32_t low, high;
};

// A loop that does one thing so that it vectorises: a row's total, minimum
// and maximum.
LUMETER_AVX2_CLONES
RowTally tally_row(const std::int32_t* v, std::size_t width) {
  std::int64_t total = 0;
  std::int32_t low = v[0], high = v[0];
  for (std::size_t x = 0; x < width; ++x) {
    // Conditional moves, not std::min and std::max, which GCC 12 does not
    // vectorise here.
    const std::int32_t e = v[x];
    total += e;
    low = e < low ? e : low;
    high = e > high ? e : high;
  }
  return {total, low, high};
}

}  // namespace

SummaryBuilder::SummaryBuilder(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height) {}

void SummaryBuilder::add_row(std::uint32_t picture_row, std::span<const std::int32_t> intensities,
                             std::uint32_t saturated) {
  if (picture_row >= height_) return;
  saturated_ += saturated;
  const std::size_t width = std::min<std::size_t>(intensities.size(), width_);
  if (width == 0) return;

  const std::int32_t* v = intensities.data();
  const RowTally tally = tally_row(v, width);
  total_ += tally.total;
  take_extremes(picture_row, v, width, tally.low, tally.high);
}

void SummaryBuilder::add_rows(std::uint32_t first_row, std::uint32_t count,
                              std::span<const std::int32_t> intensities, std::uint32_t saturated) {
  if (count == 1) {
    add_row(first_row, intensities, saturated);
    return;
  }
  // Rows below the picture are left out, as add_row leaves them.
  if (first_row >= height_ || count == 0) return;
  const std::uint32_t rows = std::min(count, height_ - first_row);
  saturated_ += std::uint64_t{saturated} * rows;
  const std::size_t width = std::min<std::size_t>(intensities.size(), width_);
  if (width == 0) return;

  const std::int32_t* v = intensities.data();
  const RowTally tally = tally_row(v, width);
  total_ += std::int64_t{rows} * tally.total;
  // Of rows alike the top one would take the peak over, if any does.
  take_extremes(first_row, v, width, tally.low, tally.high);
}

void SummaryBuilder::take_extremes(std::uint32_t first_row, const std::int32_t* v,
                                   std::size_t width, std::int32_t low, std::int32_t high) {
  // The brightest pixel, starting from the first one: the peak of a picture
  // whose pixels are all missing is theirs. Its column is looked for only in
  // a row that takes the peak over.
  if (!any_pixel_ || row_holds_brighter(peak_, high, first_row)) {
    peak_ = {high, first_row, static_cast<std::uint32_t>(first_of(v, width, high))};
  }
  minimum_ = any_pixel_ ? std::min(minimum_, low) : low;
  any_pixel_ = true;
}

void SummaryBuilder::merge(const SummaryBuilder& other) {
  total_ += other.total_;
  saturated_ += other.saturated_;
  if (!other.any_pixel_) return;
  if (!any_pixel_ || brighter(other.peak_, peak_)) peak_ = other.peak_;
  minimum_ = any_pixel_ ? std::min(minimum_, other.minimum_) : other.minimum_;
  any_pixel_ = true;
}

Summary SummaryBuilder::finish(bool zero_min) const {
  const std::int64_t m = zero_min && any_pixel_ ? minimum_ : 0;
  Summary s;
  s.width = width_;
  s.height = height_;
  // m off each of the width × height pixels, in unsigned arithmetic, where a
  // product out of range wraps rather than overflows.
  s.total =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(total_) -
                                std::uint64_t{width_} * height_ * static_cast<std::uint64_t>(m));
  s.peak = static_cast<std::int32_t>(peak_.intensity - m);
  s.peak_x = any_pixel_ ? peak_.column + 1 : 0;
  s.peak_y = any_pixel_ ? peak_.row + 1 : 0;
  s.saturated = saturated_;
  return s;
}

}  // namespace lumeter
