// The summary quantities of a picture (totals, peak, centroid, second-moment
// diameters, half-maximum widths, fringe visibility and period), gathered a
// picture row at a time in memory proportional to width + height, and their
// report lines.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

#include "measure/beam.h"
#include "measure/brightest.h"
#include "measure/fringes.h"
#include "measure/working_array.h"

namespace lumeter {

// x is the column number 1 … width from the left, y the row number 1 … height
// from the top. A quantity whose denominator is 0 is NaN.
struct Summary {
  std::uint32_t width = 0, height = 0;
  std::int64_t total = 0;
  std::int32_t peak = 0;
  std::uint32_t peak_x = 0, peak_y = 0;  // 1-based; 0 for a picture without pixels
  std::uint64_t saturated = 0;
  double centroid_x = 0, centroid_y = 0;
  double d4sigma_x = 0, d4sigma_y = 0;
  double fwhm_x = 0, fwhm_y = 0;
  double visibility_x = 0;
  double period_x = 0;
  // The beam quantities, from the intensities less a background over an
  // integration area.
  Beam beam;
  // The fringes' carrier, visibility and phase.
  Fringes fringes;
};

class SummaryBuilder {
 public:
  SummaryBuilder(std::uint32_t width, std::uint32_t height);

  // Columns band: fwhm_x, visibility_x and period_x come from the column
  // totals over the picture rows [first_row, last_row] only (0-based,
  // inclusive); rows band: fwhm_y from the row totals over columns
  // [first_column, last_column]. Every other quantity uses the whole picture.
  // A band is the part of that range inside the picture (it may be empty);
  // without one it is the whole picture. Set before the first row.
  void set_column_band(std::uint32_t first_row, std::uint32_t last_row);
  void set_row_band(std::uint32_t first_column, std::uint32_t last_column);

  // One picture row (0 = top) with its width intensities and its count of
  // saturated pixels; rows may come in any order, each once.
  void add_row(std::uint32_t picture_row, std::span<const std::int32_t> intensities,
               std::uint32_t saturated);
  // `count` picture rows from `first_row` on that are all alike, each with
  // these intensities and `saturated` saturated pixels (rows of a picture
  // that lie past the end of its file): the same as adding them one by one,
  // in time proportional to width + count.
  void add_rows(std::uint32_t first_row, std::uint32_t count,
                std::span<const std::int32_t> intensities, std::uint32_t saturated);

  // Takes in the rows another builder of the same picture and bands was
  // given, none of them given to this one: parts of a picture read apart.
  void merge(const SummaryBuilder& other);

  // With zero_min, the smallest pixel intensity of the picture is first
  // subtracted from every pixel.
  Summary finish(bool zero_min) const;

 private:
  bool column_band_whole() const { return band_rows_first_ == 0 && band_rows_end_ == height_; }
  // Takes the peak and the minimum of rows from `first_row` on whose
  // greatest intensity is `high` and least `low`.
  void take_extremes(std::uint32_t first_row, const std::int32_t* v, std::size_t width,
                     std::int32_t low, std::int32_t high);

  std::uint32_t width_, height_;
  std::uint32_t band_rows_first_, band_rows_end_;                  // the columns band's rows
  std::uint32_t band_columns_first_, band_columns_end_;            // the rows band's columns
  WorkingArray<std::int64_t> column_totals_, band_column_totals_;  // width entries
  WorkingArray<std::int64_t> row_totals_, band_row_totals_;        // height entries
  std::uint64_t saturated_ = 0;
  bool any_pixel_ = false;
  std::int32_t minimum_ = 0;
  BrightestPixel peak_;
};

// The bytes a SummaryBuilder of a width × height picture holds, and the most
// its finish() takes beside them.
std::uint64_t summary_bytes(std::uint32_t width, std::uint32_t height);
std::uint64_t summary_finish_bytes(std::uint32_t width);

// The quantities of one profile f(1) … f(N), as the summary defines them:
// Σ i·f(i) / Σ f; 4·√(Σ (i − centroid)²·f(i) / Σ f); the full width at half
// the maximum, linearly interpolated, NaN unless f falls below half its
// maximum on both sides of it; (max − min) / (max + min); the period in
// entries of the strongest spatial frequency by Jacobsen's estimator, NaN
// when N < 4 or f is constant. Every value of f is taken less `shift` (which
// leaves the period as it is).
double profile_centroid(std::span<const std::int64_t> f, std::int64_t shift = 0);
double profile_d4sigma(std::span<const std::int64_t> f, std::int64_t shift = 0);
double profile_fwhm(std::span<const std::int64_t> f, std::int64_t shift = 0);
double profile_visibility(std::span<const std::int64_t> f, std::int64_t shift = 0);
double profile_period(std::span<const std::int64_t> f);

// The discrete Fourier transform X(k) = Σ x(n)·e^(−2πi·nk/N) of any length N
// in O(N log N): KissFFT, with Bluestein's method for lengths whose prime
// factors would make KissFFT's generic butterflies slow.
WorkingArray<std::complex<double>> fourier_transform(std::span<const std::complex<double>> x);

}  // namespace lumeter
