#include "measure/summary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <kissfft.hh>
#include <limits>

#include "bmp/cpu_clones.h"
#include "measure/half_maximum.h"

namespace lumeter {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Sums of x·f(x) are kept exactly: up to 2^32 times a 64-bit total.
__extension__ typedef __int128 Wide;

using Complex = std::complex<double>;
using ComplexArray = WorkingArray<Complex>;

// What one pass over a row gathers besides the column totals it adds to.
struct RowTally {
  std::int64_t total;
  std::int32_t low, high;
};

// Each of these loops does one thing so that it vectorises: adding a row into
// 64-bit column totals, with the row's total, minimum and maximum on the way.
LUMETER_AVX2_CLONES
RowTally tally_row(const std::int32_t* v, std::int64_t* columns, std::size_t width) {
  std::int64_t total = 0;
  std::int32_t low = v[0], high = v[0];
  for (std::size_t x = 0; x < width; ++x) {
    // Conditional moves, not std::min and std::max, which GCC 12 does not
    // vectorise here.
    const std::int32_t e = v[x];
    columns[x] += e;
    total += e;
    low = e < low ? e : low;
    high = e > high ? e : high;
  }
  return {total, low, high};
}

LUMETER_AVX2_CLONES
void add_scaled_into(const std::int32_t* v, std::int64_t* columns, std::size_t width,
                     std::int64_t rows) {
  for (std::size_t x = 0; x < width; ++x) columns[x] += rows * v[x];
}

LUMETER_AVX2_CLONES
void add_into(const std::int32_t* v, std::int64_t* columns, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) columns[x] += v[x];
}

LUMETER_AVX2_CLONES
std::int64_t sum_of_range(const std::int32_t* v, std::size_t count) {
  std::int64_t total = 0;
  for (std::size_t x = 0; x < count; ++x) total += v[x];
  return total;
}

// A sum of doubles with Neumaier's compensation.
class CompensatedSum {
 public:
  void add(double value) {
    const double t = sum_ + value;
    if (std::fabs(sum_) >= std::fabs(value)) {
      compensation_ += (sum_ - t) + value;
    } else {
      compensation_ += (value - t) + sum_;
    }
    sum_ = t;
  }
  double value() const { return sum_ + compensation_; }

 private:
  double sum_ = 0;
  double compensation_ = 0;
};

std::int64_t sum_of(std::span<const std::int64_t> f, std::int64_t shift) {
  std::int64_t sum = 0;
  for (std::int64_t v : f) sum += v - shift;
  return sum;
}

// KissFFT's butterflies for the radices 2, 3, 4 and 5 are specialised; a
// prime factor p above 5 costs N·p operations in a generic one. A length whose
// generic factors add up to more than this goes through Bluestein's method.
constexpr std::uint64_t kMostGenericCost = 1000;

bool direct_transform_is_cheap(std::uint64_t n) {
  std::uint64_t generic = 0;
  for (std::uint64_t p : {2, 3, 5}) {
    while (n % p == 0) n /= p;
  }
  for (std::uint64_t p = 7; p * p <= n; p += 2) {
    while (n % p == 0) {
      n /= p;
      generic += p;
      if (generic > kMostGenericCost) return false;
    }
  }
  if (n > 1) generic += n;
  return generic <= kMostGenericCost;
}

std::uint64_t bluestein_length(std::uint64_t n) {
  std::uint64_t m = 1;
  while (m < 2 * n - 1) m *= 2;
  return m;
}

// The transform of `in` into `out` (both fft's length) by KissFFT.
void kiss_transform(const kissfft<double>& fft, const ComplexArray& in, ComplexArray& out) {
  fft.transform(in.data(), out.data());
}

// Bluestein's method: with w(n) = e^(−iπ·n²/N), nk = (n² + k² − (k − n)²)/2
// makes X(k) = w(k)·Σ x(n)·w(n)·conj(w(k − n)), a convolution, done by
// transforms of a power-of-two length M ≥ 2N − 1.
void bluestein_transform(std::span<const Complex> x, ComplexArray& out) {
  const std::uint64_t n = x.size();
  const std::uint64_t m = bluestein_length(n);
  // n² mod 2N, kept exact, so that the chirp's angle stays small and accurate.
  ComplexArray chirp(n);
  const double pi = std::acos(-1.0);
  std::uint64_t square = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    chirp[i] = std::polar(1.0, -pi * static_cast<double>(square) / static_cast<double>(n));
    square += 2 * i + 1;
    if (square >= 2 * n) square -= 2 * n;
  }

  const kissfft<double> fft(m, false);
  ComplexArray work(m, Complex{}), a(m), b(m);
  for (std::uint64_t i = 0; i < n; ++i) work[i] = x[i] * chirp[i];
  kiss_transform(fft, work, a);
  std::fill(work.begin(), work.end(), Complex{});
  work[0] = std::conj(chirp[0]);
  for (std::uint64_t i = 1; i < n; ++i) work[i] = work[m - i] = std::conj(chirp[i]);
  kiss_transform(fft, work, b);
  // The inverse transform as conj(FFT(conj(·))) / M.
  for (std::uint64_t i = 0; i < m; ++i) a[i] = std::conj(a[i] * b[i]);
  kiss_transform(fft, a, work);
  const double scale = 1.0 / static_cast<double>(m);
  for (std::uint64_t k = 0; k < n; ++k) out[k] = chirp[k] * std::conj(work[k]) * scale;
}

}  // namespace

SummaryBuilder::SummaryBuilder(std::uint32_t width, std::uint32_t height)
    : width_(width),
      height_(height),
      band_rows_first_(0),
      band_rows_end_(height),
      band_columns_first_(0),
      band_columns_end_(width),
      column_totals_(width, 0),
      band_column_totals_(width, 0),
      row_totals_(height, 0),
      band_row_totals_(height, 0) {}

void SummaryBuilder::set_column_band(std::uint32_t first_row, std::uint32_t last_row) {
  band_rows_first_ = std::min(first_row, height_);
  band_rows_end_ = std::max(band_rows_first_, last_row < height_ ? last_row + 1 : height_);
}

void SummaryBuilder::set_row_band(std::uint32_t first_column, std::uint32_t last_column) {
  band_columns_first_ = std::min(first_column, width_);
  band_columns_end_ =
      std::max(band_columns_first_, last_column < width_ ? last_column + 1 : width_);
}

void SummaryBuilder::add_row(std::uint32_t picture_row, std::span<const std::int32_t> intensities,
                             std::uint32_t saturated) {
  if (picture_row >= height_) return;
  saturated_ += saturated;
  const std::size_t width = std::min<std::size_t>(intensities.size(), width_);
  if (width == 0) return;

  const std::int32_t* v = intensities.data();
  const RowTally tally = tally_row(v, column_totals_.data(), width);
  // A band of every row is the column totals themselves (see finish).
  if (picture_row >= band_rows_first_ && picture_row < band_rows_end_ && !column_band_whole()) {
    add_into(v, band_column_totals_.data(), width);
  }
  const std::size_t band_first = std::min<std::size_t>(band_columns_first_, width);
  const std::size_t band_end = std::min<std::size_t>(band_columns_end_, width);
  row_totals_[picture_row] = tally.total;
  band_row_totals_[picture_row] = band_first == 0 && band_end == width
                                      ? tally.total
                                      : sum_of_range(v + band_first, band_end - band_first);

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
  const std::uint32_t end_row = first_row + rows;
  saturated_ += std::uint64_t{saturated} * rows;
  const std::size_t width = std::min<std::size_t>(intensities.size(), width_);
  if (width == 0) return;

  const std::int32_t* v = intensities.data();
  // Runs of rows alike come once a pass at most: no vector kernel of their own.
  add_scaled_into(v, column_totals_.data(), width, rows);
  const auto [low, high] = std::minmax_element(v, v + width);
  const RowTally tally{sum_of_range(v, width), *low, *high};
  const std::uint32_t in_band_first = std::max(first_row, band_rows_first_);
  const std::uint32_t in_band_end = std::min(end_row, band_rows_end_);
  if (in_band_first < in_band_end && !column_band_whole()) {
    add_scaled_into(v, band_column_totals_.data(), width, in_band_end - in_band_first);
  }
  const std::size_t band_first = std::min<std::size_t>(band_columns_first_, width);
  const std::size_t band_end = std::min<std::size_t>(band_columns_end_, width);
  const std::int64_t band_total = band_first == 0 && band_end == width
                                      ? tally.total
                                      : sum_of_range(v + band_first, band_end - band_first);
  std::fill(row_totals_.begin() + first_row, row_totals_.begin() + end_row, tally.total);
  std::fill(band_row_totals_.begin() + first_row, band_row_totals_.begin() + end_row, band_total);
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
  const auto add = [](WorkingArray<std::int64_t>& to, const WorkingArray<std::int64_t>& from) {
    for (std::size_t i = 0; i < to.size(); ++i) to[i] += from[i];
  };
  // Rows not given to a builder hold 0 in its row totals.
  add(column_totals_, other.column_totals_);
  add(band_column_totals_, other.band_column_totals_);
  add(row_totals_, other.row_totals_);
  add(band_row_totals_, other.band_row_totals_);
  saturated_ += other.saturated_;
  if (!other.any_pixel_) return;
  if (!any_pixel_ || brighter(other.peak_, peak_)) peak_ = other.peak_;
  minimum_ = any_pixel_ ? std::min(minimum_, other.minimum_) : other.minimum_;
  any_pixel_ = true;
}

Summary SummaryBuilder::finish(bool zero_min) const {
  const std::int64_t m = zero_min && any_pixel_ ? minimum_ : 0;
  const std::int64_t band_rows = band_rows_end_ - band_rows_first_;
  const std::int64_t band_columns = band_columns_end_ - band_columns_first_;
  const std::int64_t column_shift = std::int64_t{height_} * m;
  const std::int64_t row_shift = std::int64_t{width_} * m;

  Summary s;
  s.width = width_;
  s.height = height_;
  s.total = sum_of(column_totals_, column_shift);
  s.peak = static_cast<std::int32_t>(peak_.intensity - m);
  s.peak_x = any_pixel_ ? peak_.column + 1 : 0;
  s.peak_y = any_pixel_ ? peak_.row + 1 : 0;
  s.saturated = saturated_;
  s.centroid_x = profile_centroid(column_totals_, column_shift);
  s.centroid_y = profile_centroid(row_totals_, row_shift);
  s.d4sigma_x = profile_d4sigma(column_totals_, column_shift);
  s.d4sigma_y = profile_d4sigma(row_totals_, row_shift);
  const auto& band_columns_totals = column_band_whole() ? column_totals_ : band_column_totals_;
  s.fwhm_x = profile_fwhm(band_columns_totals, band_rows * m);
  s.fwhm_y = profile_fwhm(band_row_totals_, band_columns * m);
  s.visibility_x = profile_visibility(band_columns_totals, band_rows * m);
  s.period_x = profile_period(band_columns_totals);
  return s;
}

std::uint64_t summary_bytes(std::uint32_t width, std::uint32_t height) {
  return 2 * sizeof(std::int64_t) * (std::uint64_t{width} + height);
}

std::uint64_t summary_finish_bytes(std::uint32_t width) {
  // The profile less its mean and its transform, and at most Bluestein's
  // chirp, three arrays of its length M and KissFFT's twiddle factors of M,
  // with the generic butterfly's scratch.
  const std::uint64_t n = width;
  const std::uint64_t m = n == 0 ? 0 : bluestein_length(n);
  return sizeof(Complex) * (3 * n + 4 * m + kMostGenericCost + 1) + 1024;
}

double profile_centroid(std::span<const std::int64_t> f, std::int64_t shift) {
  const std::int64_t sum = sum_of(f, shift);
  if (sum == 0) return kNan;
  Wide moment = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    moment += static_cast<Wide>(i + 1) * (f[i] - shift);
  }
  return static_cast<double>(moment) / static_cast<double>(sum);
}

double profile_d4sigma(std::span<const std::int64_t> f, std::int64_t shift) {
  const double centroid = profile_centroid(f, shift);
  if (std::isnan(centroid)) return kNan;
  CompensatedSum moment;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const double d = static_cast<double>(i + 1) - centroid;
    moment.add(d * d * static_cast<double>(f[i] - shift));
  }
  return 4 * std::sqrt(moment.value() / static_cast<double>(sum_of(f, shift)));
}

double profile_fwhm(std::span<const std::int64_t> f, std::int64_t shift) {
  return half_maximum_width(f.size(),
                            [&](std::size_t i) { return static_cast<double>(f[i] - shift); });
}

double profile_visibility(std::span<const std::int64_t> f, std::int64_t shift) {
  if (f.empty()) return kNan;
  const auto [low, high] = std::minmax_element(f.begin(), f.end());
  const std::int64_t sum = (*high - shift) + (*low - shift);
  if (sum == 0) return kNan;
  return static_cast<double>(*high - *low) / static_cast<double>(sum);
}

double profile_period(std::span<const std::int64_t> f) {
  const std::size_t n = f.size();
  if (n < 4) return kNan;
  const auto [low, high] = std::minmax_element(f.begin(), f.end());
  if (*low == *high) return kNan;
  // Less the mean, taken from the smallest value so that the sum stays small.
  const std::int64_t base = *low;
  const double mean = static_cast<double>(sum_of(f, base)) / static_cast<double>(n);
  ComplexArray x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<double>(f[i] - base) - mean;
  const ComplexArray spectrum = fourier_transform(x);
  x = ComplexArray();

  std::size_t best = 1;
  double best_norm = std::norm(spectrum[1]);
  for (std::size_t k = 2; k <= n / 2 - 1; ++k) {
    const double norm = std::norm(spectrum[k]);
    if (norm > best_norm) {
      best = k;
      best_norm = norm;
    }
  }
  // Jacobsen's estimator of the peak's offset from the bin.
  const Complex before = spectrum[best - 1], at = spectrum[best], after = spectrum[best + 1];
  const Complex denominator = 2.0 * at - before - after;
  const double delta = denominator == Complex{} ? 0.0 : ((before - after) / denominator).real();
  const double frequency = static_cast<double>(best) + delta;
  if (frequency == 0) return kNan;
  return static_cast<double>(n) / frequency;
}

ComplexArray fourier_transform(std::span<const Complex> x) {
  const std::size_t n = x.size();
  ComplexArray out(n);
  if (n == 0) return out;
  if (direct_transform_is_cheap(n)) {
    const kissfft<double> fft(n, false);
    fft.transform(x.data(), out.data());
  } else {
    bluestein_transform(x, out);
  }
  return out;
}

}  // namespace lumeter
