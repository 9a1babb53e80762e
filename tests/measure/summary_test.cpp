/*
 * Holds SummaryBuilder, the profile functions and the printed summary lines to values worked out
 * by hand, to a literal Fourier transform and to each other. Most pictures go through the local
 * summarise, which sets the bands, adds the rows in a chosen order and finishes; expect_summary
 * then compares field by field. Where two ways of adding rows must agree, their printed lines are
 * compared instead. Widths, periods and the transform are also tried directly, without a builder.
 * Positions in a summary count from 1, bands and row numbers from 0, and NaN stands for a quantity
 * that the picture does not define.
 */
#include "measure/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "report/summary_lines.h"

namespace lumeter {
namespace {

// An expected NaN has to be tested with isnan, as it equals nothing, itself included;
// expect_same_double does so.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Lines from first to last, both included, counted from 0. A band may reach past the picture, lie
// wholly outside it or have first above last.
struct Band {
  std::uint32_t first, last;
};

// The pixels are width × height values, row after row. saturated is either empty, which counts as
// 0 for every row, or has one count a row.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::int32_t> pixels;  // top row first
  std::vector<std::uint32_t> saturated = {};
  // column_band picks the rows that make up the profile of columns, P; row_band picks the columns
  // that make up the profile of rows, Q.
  std::optional<Band> column_band = {}, row_band = {};
};

// Adds the rows in `order` (every row, top first, when empty).
Summary summarise(const Picture& p, bool zero_min, std::vector<std::uint32_t> order = {}) {
  // The bands are set before the first row goes in, as add_row is given each row just once.
  SummaryBuilder builder(p.width, p.height);
  if (p.column_band) builder.set_column_band(p.column_band->first, p.column_band->last);
  if (p.row_band) builder.set_row_band(p.row_band->first, p.row_band->last);
  // An empty order stands for all rows, top first. For a picture of height 0 it stays empty, and
  // the builder is finished without a row.
  if (order.empty()) {
    order.resize(p.height);
    std::iota(order.begin(), order.end(), 0u);
  }
  for (std::uint32_t y : order) {
    const std::span<const std::int32_t> row(p.pixels.data() + std::size_t{y} * p.width, p.width);
    // The row goes in under its own number y, not under its place in order, which is what lets the
    // tests shuffle the rows.
    builder.add_row(y, row, p.saturated.empty() ? 0 : p.saturated[y]);
  }
  return builder.finish(zero_min);
}

// The tolerance is relative above 1 and absolute below: an expected 40 may be off by 4e-11, an
// expected 0.5 by 1e-12. An expected NaN accepts only NaN.
void expect_same_double(double actual, double expected, const char* what,
                        const std::string& label) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << label << ": " << what << " is " << actual;
  } else {
    EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected)))
        << label << ": " << what;
  }
}

// Whole numbers must match exactly, the doubles within expect_same_double's tolerance. The beam
// and the fringes of the summary are not compared here.
void expect_summary(const Summary& a, const Summary& e, const std::string& label) {
  EXPECT_EQ(a.width, e.width) << label;
  EXPECT_EQ(a.height, e.height) << label;
  EXPECT_EQ(a.total, e.total) << label;
  EXPECT_EQ(a.peak, e.peak) << label;
  EXPECT_EQ(a.peak_x, e.peak_x) << label;
  EXPECT_EQ(a.peak_y, e.peak_y) << label;
  EXPECT_EQ(a.saturated, e.saturated) << label;
  expect_same_double(a.centroid_x, e.centroid_x, "centroid_x", label);
  expect_same_double(a.centroid_y, e.centroid_y, "centroid_y", label);
  expect_same_double(a.d4sigma_x, e.d4sigma_x, "d4sigma_x", label);
  expect_same_double(a.d4sigma_y, e.d4sigma_y, "d4sigma_y", label);
  expect_same_double(a.fwhm_x, e.fwhm_x, "fwhm_x", label);
  expect_same_double(a.fwhm_y, e.fwhm_y, "fwhm_y", label);
  expect_same_double(a.visibility_x, e.visibility_x, "visibility_x", label);
  expect_same_double(a.period_x, e.period_x, "period_x", label);
}

// The picture of the band cases: P = [2, 4, 19, 18], Q = [19, 5, 19]; the
// columns band (row 1) has P = [0, 4, 1, 0], the rows band (columns 0 and 1)
// Q = [1, 4, 1].
Picture band_picture(std::int32_t plus) {
  // The least pixel is 0, so with plus = 2 and zero_min the summary has to be that of the picture
  // with plus = 0.
  Picture p{4, 3, {1, 0, 9, 9, 0, 4, 1, 0, 1, 0, 9, 9}, {}, Band{1, 1}, Band{0, 1}};
  for (auto& v : p.pixels) v += plus;
  return p;
}

// The size, total, peak, centroid and D4σ belong to the whole picture; the half-maximum widths,
// visibility and period belong to the bands. The cases with other bands start from this summary
// and replace only those last four.
Summary band_summary() {
  Summary s;
  s.width = 4;
  s.height = 3;
  s.total = 43;
  s.peak = 9;
  // The four 9s are in columns 3 and 4 of rows 1 and 3; the topmost row wins, then the leftmost
  // column.
  s.peak_x = 3;
  s.peak_y = 1;
  // (1·2 + 2·4 + 3·19 + 4·18) / 43, over P of the whole picture.
  s.centroid_x = 139.0 / 43;
  s.centroid_y = 2;
  // Four times the square root of the variance: Σx²P = 477, and 477/43 − (139/43)² = 1190/1849.
  // For y, the two outer rows of 19 lie 1 from the centre: 38/43.
  s.d4sigma_x = 4 * std::sqrt(1190.0 / 1849);
  s.d4sigma_y = 4 * std::sqrt(38.0 / 43);
  // xl = 1 + (2 − 0)/(4 − 0), xr = 2 + (4 − 2)/(4 − 1).
  s.fwhm_x = 2 + 2.0 / 3 - 1.5;
  // xl = 1 + (2 − 1)/(4 − 1), xr = 2 + (4 − 2)/(4 − 1).
  s.fwhm_y = 4.0 / 3;
  // Greatest less least over their sum, in the banded P: (4 − 0) / (4 + 0).
  s.visibility_x = 1;
  // P − mean = [−1.25, 2.75, −0.25, −1.25]: X(0) = 0, X(1) = −1 − 4i, X(2) = −3,
  // δ = Re[3 / (1 − 8i)] = 3/65.
  s.period_x = 4 / (1 + 3.0 / 65);
  return s;
}

struct SummaryCase {
  const char* name;
  Picture picture;
  bool zero_min;
  Summary expected;
};

// Fills a summary from a plain list, so that a case fits on a line or two. d must have eight
// entries, in the order in which they are assigned below; the beam and the fringes keep their
// defaults.
Summary expected(std::uint32_t w, std::uint32_t h, std::int64_t total, std::int32_t peak,
                 std::uint32_t px, std::uint32_t py, std::uint64_t saturated,
                 std::vector<double> d) {
  Summary s;
  s.width = w;
  s.height = h;
  s.total = total;
  s.peak = peak;
  s.peak_x = px;
  s.peak_y = py;
  s.saturated = saturated;
  s.centroid_x = d[0];
  s.centroid_y = d[1];
  s.d4sigma_x = d[2];
  s.d4sigma_y = d[3];
  s.fwhm_x = d[4];
  s.fwhm_y = d[5];
  s.visibility_x = d[6];
  s.period_x = d[7];
  return s;
}

TEST(Summary, EveryColumnOfSmallPictures) {
  // The D4σ of P = [2, 6, 2]: the outer columns lie 1 from the centre, which gives a variance of
  // 4/10.
  const double r04 = 4 * std::sqrt(0.4);
  Picture whole_band = band_picture(0);
  whole_band.column_band.reset();
  whole_band.row_band.reset();
  Picture wide_band = band_picture(0);
  wide_band.column_band = Band{1, 1000};  // rows 1 and 2: P = [1, 4, 10, 9]
  Picture empty_band = band_picture(0);
  // Two ways for a band to hold no line: first above last, and a start past the 4 columns there
  // are.
  empty_band.column_band = Band{2, 1};
  empty_band.row_band = Band{7, 9};
  Summary whole = band_summary();
  whole.fwhm_x = kNan;  // P = [2, 4, 19, 18] never falls below 9.5 on the right
  whole.fwhm_y = kNan;  // Q = [19, 5, 19]: the maximum at y = 1
  // (19 − 2) / (19 + 2) over the whole P.
  whole.visibility_x = 17.0 / 21;
  // P − mean = [−8.75, −6.75, 8.25, 7.25]: X(1) = −17 + 14i, X(0) = 0, X(2) = −1;
  // δ = Re[1 / (−33 + 28i)].
  whole.period_x = 4 / (1 - 33.0 / (33 * 33 + 28 * 28));
  // Only the columns band differs from the band case, so fwhm_y, which comes from the rows band,
  // keeps its value.
  Summary wide = band_summary();
  wide.fwhm_x = kNan;
  wide.visibility_x = 9.0 / 11;
  // P − mean = [−5, −2, 4, 3]: X(1) = −9 + 5i, X(0) = 0, X(2) = −2; δ = Re[2 / (−16 + 10i)].
  wide.period_x = 4 / (1 - 32.0 / (16 * 16 + 10 * 10));
  Summary empty = band_summary();
  // Bands without a line leave the four banded quantities undefined, while the total, centroid and
  // D4σ stay those of the whole picture.
  empty.fwhm_x = empty.fwhm_y = empty.visibility_x = empty.period_x = kNan;

  // To trace one pair: 5, 7, 5 twice less 5 gives P = [0, 4, 0], total 4, a width of 1 and
  // visibility 1. Without zero_min P = [10, 14, 10] never falls below 7, so the width is NaN, and
  // the visibility is 4/24. A picture without pixels has its peak at 0, 0, which no real pixel can
  // have.
  const SummaryCase cases[] = {
      {"one pixel",
       {1, 1, {7}},
       false,
       expected(1, 1, 7, 7, 1, 1, 0, {1, 1, 0, 0, kNan, kNan, 0, kNan})},
      {"a peak in the middle column",
       {3, 2, {1, 3, 1, 1, 3, 1}, {1, 2}},
       false,
       expected(3, 2, 10, 3, 2, 1, 3, {2, 1.5, r04, 2, 1.5, kNan, 0.5, kNan})},
      {"all zero",
       {2, 1, {0, 0}},
       false,
       expected(2, 1, 0, 0, 1, 1, 0, {kNan, kNan, kNan, kNan, kNan, kNan, kNan, kNan})},
      {"totals of 0 from +1 and -1 are nan, not infinite",
       {2, 1, {1, -1}},
       false,
       expected(2, 1, 0, 1, 1, 1, 0, {kNan, kNan, kNan, kNan, kNan, kNan, kNan, kNan})},
      {"no pixels",
       {0, 0, {}},
       true,
       expected(0, 0, 0, 0, 0, 0, 0, {kNan, kNan, kNan, kNan, kNan, kNan, kNan, kNan})},
      {"columns without rows",
       {3, 0, {}},
       false,
       expected(3, 0, 0, 0, 0, 0, 0, {kNan, kNan, kNan, kNan, kNan, kNan, kNan, kNan})},
      {"fringes of period 4, exactly on a bin",
       {8, 1, {2, 1, 0, 1, 2, 1, 0, 1}},
       false,
       expected(8, 1, 8, 2, 1, 1, 0, {4, 1, 4 * std::sqrt(5.5), 0, kNan, kNan, 1, 4})},
      {"four entries: only k = 1, Jacobsen pulls it to 2",
       {4, 1, {1, 0, 1, 0}},
       false,
       expected(4, 1, 2, 1, 1, 1, 0, {2, 1, 4, 0, kNan, kNan, 1, 2})},
      {"three entries have no period",
       {3, 1, {0, 5, 1}},
       false,
       expected(3, 1, 6, 5, 2, 1, 0,
                {13.0 / 6, 1, 4 * std::sqrt(5.0 / 36), 0, 2 + 2.5 / 4 - 1.5, kNan, 1, kNan})},
      {"zero_min subtracts the least pixel",
       {3, 2, {5, 7, 5, 5, 7, 5}},
       true,
       expected(3, 2, 4, 2, 2, 1, 0, {2, 1.5, 0, 2, 1, kNan, 1, kNan})},
      {"the same without zero_min",
       {3, 2, {5, 7, 5, 5, 7, 5}},
       false,
       expected(3, 2, 34, 7, 2, 1, 0,
                {2, 1.5, 4 * std::sqrt(20.0 / 34), 2, kNan, kNan, 1.0 / 6, kNan})},
      {"bands", band_picture(0), false, band_summary()},
      {"bands, every pixel 2 more, zero_min", band_picture(2), true, band_summary()},
      {"no bands", whole_band, false, whole},
      {"a columns band past the bottom ends there", wide_band, false, wide},
      {"empty bands", empty_band, false, empty},
  };
  for (const auto& c : cases) expect_summary(summarise(c.picture, c.zero_min), c.expected, c.name);
}

// When the bottom row is added first, its 9s are met before the one above them, so a tie has to be
// settled by position and not by arrival.
TEST(Summary, PeakIsTheFirstPixelFromTheTopInAnyRowOrder) {
  // 9 at (3, 2), (1, 3) and (2, 3); 8 above them.
  const Picture p{3, 3, {8, 1, 8, 0, 1, 9, 9, 9, 0}};
  // next_permutation visits all 6 orders only when it starts from the sorted one.
  std::vector<std::uint32_t> order = {0, 1, 2};
  do {
    const Summary s = summarise(p, false, order);
    const std::string label =
        std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]);
    EXPECT_EQ(s.peak, 9) << label;
    EXPECT_EQ(s.peak_x, 3u) << label;
    EXPECT_EQ(s.peak_y, 2u) << label;
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Summary, RowOrderChangesNothing) {
  std::mt19937 random(11);
  Picture p{37, 23, std::vector<std::int32_t>(37 * 23), std::vector<std::uint32_t>(23)};
  // Intensities from 0 to 765, which is 3 · 255.
  for (auto& v : p.pixels) v = static_cast<std::int32_t>(random() % 766);
  // The counts have nothing to do with the pixels; the builder takes them as it is told.
  for (auto& n : p.saturated) n = random() % 5;
  p.column_band = Band{3, 17};
  p.row_band = Band{5, 30};
  std::vector<std::uint32_t> order(p.height);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), random);
  for (bool zero_min : {false, true}) {
    // Two builders see the same rows, one from the top and one shuffled, and have to print the
    // same line.
    const Summary a = summarise(p, zero_min), b = summarise(p, zero_min, order);
    TextOut ta, tb;
    write_summary_line(ta, "f", a, false);
    write_summary_line(tb, "f", b, false);
    EXPECT_EQ(ta.text(), tb.text()) << zero_min;
  }
}

TEST(Summary, RowsAlikeAtOnceAreTheRowsOneByOne) {
  // `count` rows from `first` on, each `row` with `saturated` saturated pixels.
  struct Rows {
    // The rows first to first + count − 1; count may be 0, and the range may run past the bottom
    // of the picture.
    std::uint32_t first, count;
    std::vector<std::int32_t> row;
    std::uint32_t saturated;
  };
  // Below 0, so that the peak has to come from the rows themselves and not from a starting value
  // of 0.
  const std::vector<std::int32_t> missing(4, -3);
  // The parts are added in the order listed. In the case that takes the peak over, it goes from 4
  // in row 3 (the 4s in rows 4 to 6 tie it lower down) to 5 in row 1, which the 5s of row 7 only
  // tie. In the case past the bottom, 9 rows from 3 on are given to a picture of 5, so only two of
  // them lie inside it.
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::vector<Rows> parts;
    std::optional<Band> column_band, row_band;
  } cases[] = {
      // The peak of a constant picture is its top left pixel.
      {"all alike", 4, 6, {{0, 6, missing, 0}}, {}, {}},
      {"the bottom row, then the rest above it",
       4,
       6,
       {{5, 1, missing, 0}, {0, 5, missing, 0}},
       Band{1, 4},
       Band{1, 2}},
      {"rows on top, the rest alike, bands across them",
       4,
       6,
       {{0, 1, {1, 5, 0, 2}, 1}, {1, 1, {0, 9, 9, 3}, 2}, {2, 4, {-1, -1, -1, -1}, 0}},
       Band{1, 3},
       Band{1, 2}},
      {"rows at the bottom, the rest alike above them",
       4,
       6,
       {{5, 1, {3, 0, 7, 7}, 1}, {4, 1, {-1, 2, -1, -1}, 0}, {0, 4, {-1, -1, -1, -1}, 0}},
       Band{2, 5},
       Band{0, 0}},
      {"rows alike that take the peak over, and that tie it lower down",
       4,
       7,
       {{2, 1, {1, 2, 3, 4}, 0},
        {3, 3, {0, 4, 4, 1}, 2},
        {0, 2, {5, 0, 5, 0}, 1},
        {6, 1, {5, 5, 5, 5}, 4}},
       Band{0, 2},
       Band{3, 9}},
      {"rows past the bottom and no rows",
       3,
       5,
       {{3, 9, {2, 0, 2}, 1}, {0, 0, {9, 9, 9}, 3}, {7, 2, {9, 9, 9}, 3}, {0, 3, {1, 1, 1}, 0}},
       Band{2, 9},
       Band{1, 1}},
      {"no columns", 0, 3, {{0, 3, {}, 2}}, {}, {}},
  };
  for (const auto& c : cases) {
    for (bool zero_min : {false, true}) {
      // New builders for each zero_min, so that no result rests on a builder that has been
      // finished before.
      SummaryBuilder at_once(c.width, c.height), one_by_one(c.width, c.height);
      for (SummaryBuilder* builder : {&at_once, &one_by_one}) {
        if (c.column_band) builder->set_column_band(c.column_band->first, c.column_band->last);
        if (c.row_band) builder->set_row_band(c.row_band->first, c.row_band->last);
      }
      for (const Rows& part : c.parts) {
        at_once.add_rows(part.first, part.count, part.row, part.saturated);
        // Runs past the bottom as well and does nothing for a count of 0, so add_rows and add_row
        // have to treat such rows alike.
        for (std::uint32_t y = part.first; y < part.first + part.count; ++y) {
          one_by_one.add_row(y, part.row, part.saturated);
        }
      }
      TextOut ta, tb;
      write_summary_line(ta, "f", at_once.finish(zero_min), false);
      write_summary_line(tb, "f", one_by_one.finish(zero_min), false);
      EXPECT_EQ(ta.text(), tb.text()) << c.name << (zero_min ? ", zero_min" : "");
    }
  }
}

// The definition read literally: X(k) = Σ x(n)·e^(−2πi·nk/N), with the
// factor of each nk mod N worked out once in long double.
std::vector<std::complex<double>> literal_dft(const std::vector<std::complex<double>>& x) {
  const std::size_t n = x.size();
  // In long double, so that the factors are rounded to double only once, at the end.
  const long double pi = std::acos(-1.0L);
  std::vector<std::complex<double>> factors(n), out(n);
  for (std::size_t i = 0; i < n; ++i) {
    factors[i] = std::complex<double>(std::polar(1.0L, -2 * pi * static_cast<long double>(i) / n));
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += x[i] * factors[i * k % n];
    // e^(−2πi·m/N) repeats every N, so the remainder picks the right factor: for N = 4, i = k = 3
    // gives 9 mod 4 = 1. The work grows with N², which the lengths used here still allow.
    out[k] = sum;
  }
  return out;
}

// Where the rules have edges: a value at exactly half the maximum is not yet
// below it, so the width runs on to where the profile falls below; and the
// Nyquist bin, whose period of 2 says nothing of fringes, is never taken.
TEST(Summary, HalfMaximumAndPeriodAtTheirEdges) {
  // Half the maximum is 5, exactly the third entry. Going left from the 10 the search must pass it
  // and stop between 6 and 0; stopping at it would put the left edge at 3.
  const std::vector<std::int64_t> plateau = {0, 6, 5, 10, 0};
  // Left: between 0 and 6, at 1 + 5/6; right: between 10 and 0, at 4.5.
  EXPECT_DOUBLE_EQ(profile_fwhm(plateau), 4.5 - (1.0 + 5.0 / 6.0));

  // The alternation reaches 3200 in bin 32 and the wave about 320 in bin 3, so a search that took
  // in the Nyquist bin would answer 2.
  constexpr std::size_t kLength = 64;
  std::vector<std::int64_t> fringes(kLength);
  for (std::size_t i = 0; i < kLength; ++i) {
    // Alternating columns (the Nyquist bin) and a weaker wave of 3 periods.
    fringes[i] =
        100 * static_cast<std::int64_t>(i % 2) +
        std::llround(1000 + 10 * std::cos(2 * std::numbers::pi * 3.0 * static_cast<double>(i) /
                                          static_cast<double>(kLength)));
  }
  // Rounding the wave adds only odd multiples of its frequency, which fall on odd bins. Bins 2 and
  // 4 therefore stay at 0 and don't pull the period away from 64/3.
  EXPECT_NEAR(profile_period(fringes), static_cast<double>(kLength) / 3.0, 1e-6);
}

// Compares the fast transform with the literal sum on complex input, so nothing that holds for
// real values only can hide an error.
TEST(Summary, FourierTransformOfAnyLength) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(-1, 1);
  // Powers of small primes, KissFFT's generic butterflies (7, 997), and
  // Bluestein's method (1009 and 2003 prime, 2026 = 2·1013, 997·7).
  for (std::size_t n : {1, 2, 3, 12, 7, 60, 997, 1009, 2003, 2026, 6979}) {
    std::vector<std::complex<double>> x(n);
    double size = 0;
    for (auto& v : x) {
      v = {value(random), value(random)};
      // The sum of the magnitudes is the most that any output can reach, so it sets the scale of
      // the error allowed below.
      size += std::abs(v);
    }
    const auto fast = fourier_transform(x);
    const auto slow = literal_dft(x);
    // Checked with ASSERT, because the loop below reads fast[k] for every k up to n.
    ASSERT_EQ(fast.size(), n);
    double worst = 0;
    for (std::size_t k = 0; k < n; ++k) worst = std::max(worst, std::abs(fast[k] - slow[k]));
    EXPECT_LT(worst, 1e-12 * size) << n;
  }
}

// Works out the period a second time from the slow transform: the strongest bin, moved by a
// fraction δ that its two neighbours give, then N / (k + δ).
TEST(Summary, PeriodByJacobsenFromTheLiteralTransform) {
  for (const std::vector<std::int64_t>& f :
       {std::vector<std::int64_t>{3, 1, 4, 1, 5, 9, 2, 6}, std::vector<std::int64_t>{0, 0, 0, 7, 0},
        std::vector<std::int64_t>{10, 30, 50, 30, 10, 31, 49, 29, 11, 30, 50}}) {
    const std::size_t n = f.size();
    const double mean = std::accumulate(f.begin(), f.end(), 0.0) / static_cast<double>(n);
    std::vector<std::complex<double>> x;
    // Without the mean taken off, X(0) would be the whole sum and would pull δ whenever bin 1 is
    // the strongest.
    for (auto v : f) x.emplace_back(static_cast<double>(v) - mean);
    const auto X = literal_dft(x);
    std::size_t best = 1;
    // n / 2 is a whole-number division: bins 1 to 3 for 8 entries, 1 to 4 for 11, and bin 1 alone
    // for 5. The bound also keeps best + 1 inside X.
    for (std::size_t k = 2; k < n / 2; ++k)
      if (std::abs(X[k]) > std::abs(X[best])) best = k;
    const double delta =
        ((X[best - 1] - X[best + 1]) / (2.0 * X[best] - X[best - 1] - X[best + 1])).real();
    EXPECT_NEAR(profile_period(f), static_cast<double>(n) / (static_cast<double>(best) + delta),
                1e-12)
        << n;
  }
}

// working_memory is a count shared by the whole program, so the test looks at differences and
// relies on nothing else using it meanwhile.
TEST(Summary, HoldsWhatItsMemoryFunctionsSay) {
  // A wide, a narrow and an ordinary picture; 2003 is prime, so its transform takes Bluestein's
  // method.
  for (auto [width, height] :
       {std::pair<std::uint32_t, std::uint32_t>{64, 48}, {2003, 5}, {5, 300}}) {
    const std::size_t before = working_memory.in_use.load();
    SummaryBuilder builder(width, height);
    // What the builder holds must match exactly, while the need of finish, tested below, is only a
    // limit from above.
    EXPECT_EQ(working_memory.in_use.load() - before, summary_bytes(width, height)) << width;
    const std::vector<std::int32_t> row(width, 3);
    for (std::uint32_t y = 0; y < height; ++y) builder.add_row(y, row, 0);
    // Reset after the rows are in, so that the peak read below is that of finish alone.
    working_memory.reset_peak();
    builder.finish(false);
    EXPECT_LE(working_memory.peak.load() - working_memory.in_use.load(),
              summary_finish_bytes(width))
        << width;
  }
}

// The beam fields of a summary line from a list: background, noise,
// centroid_x, centroid_y, d4sigma, d4sigma_x, d4sigma_y, azimuth,
// ellipticity, fwhm_x, fwhm_y.
void set_beam(Summary& s, const std::vector<double>& d) {
  // d must have at least the eleven entries listed. The flags clipped and low_signal are left as
  // they are.
  Beam& b = s.beam;
  b.background = d[0], b.noise = d[1], b.centroid_x = d[2], b.centroid_y = d[3];
  b.d4sigma = d[4], b.d4sigma_x = d[5], b.d4sigma_y = d[6], b.azimuth = d[7];
  b.ellipticity = d[8], b.fwhm_x = d[9], b.fwhm_y = d[10];
}

TEST(Summary, Lines) {
  // The eight doubles at the end are not printed: the line takes its centroid, widths, period and
  // visibility from the beam and the fringes set below.
  Summary s = expected(640, 480, -5, -1, 1, 480, 12, {0, 0, 0, 0, 0, 0, 1e21, 5e-324});
  set_beam(s, {2.5, 0.25, 0.1, 2.0 / 3, -kNan, kInf, -kInf, -45, 1, 17, 320});
  s.beam.clipped = s.beam.low_signal = true;
  // In the order of the columns: spacing, angle, period_x, period_y, visibility, phase.
  s.fringes = {1e21, 5e-324, kInf, 40, 0.75, -0.5};
  // With tabs the name goes out as it is; in CSV a name with a comma or a quote is put in quotes
  // and its own quotes are doubled. A negative NaN prints as nan, and two flags are joined by a
  // semicolon. A header of nullptr skips the header check.
  const struct {
    bool csv;
    const char* file;
    const char* header;
    const char* line;
  } cases[] = {
      {false, "a b,c.bmp",
       "file\twidth\theight\ttotal\tpeak\tpeak_x\tpeak_y\tsaturated\tbackground\tnoise\t"
       "centroid_x\tcentroid_y\td4sigma\td4sigma_x\td4sigma_y\tazimuth\tellipticity\tfwhm_x\t"
       "fwhm_y\tfringe_spacing\tfringe_angle\tperiod_x\tperiod_y\tvisibility\tfringe_phase\t"
       "flags\n",
       "a b,c.bmp\t640\t480\t-5\t-1\t1\t480\t12\t2.5\t0.25\t0.1\t0.6666666666666666\tnan\tinf\t-"
       "inf\t-45\t1\t17\t320\t1e+21\t5e-324\tinf\t40\t0.75\t-0.5\tclipped;low-signal\n"},
      {true, "a \"b\",c.bmp",
       "file,width,height,total,peak,peak_x,peak_y,saturated,background,noise,centroid_x,"
       "centroid_y,d4sigma,d4sigma_x,d4sigma_y,azimuth,ellipticity,fwhm_x,fwhm_y,fringe_spacing,"
       "fringe_angle,period_x,period_y,visibility,fringe_phase,flags\n",
       "\"a \"\"b\"\",c.bmp\",640,480,-5,-1,1,480,12,2.5,0.25,0.1,0.6666666666666666,nan,inf,-inf,"
       "-45,1,17,320,1e+21,5e-324,inf,40,0.75,-0.5,clipped;low-signal\n"},
      {true, "plain.bmp", nullptr,
       "plain.bmp,640,480,-5,-1,1,480,12,2.5,0.25,0.1,0.6666666666666666,nan,inf,-inf,-45,1,17,"
       "320,1e+21,5e-324,inf,40,0.75,-0.5,clipped;low-signal\n"},
  };
  for (const auto& c : cases) {
    TextOut out;
    if (c.header != nullptr) {
      write_summary_header(out, c.csv);
      EXPECT_EQ(out.text(), c.header) << c.file;
      // text() would otherwise still begin with the header when the line is compared.
      out.discard();
    }
    write_summary_line(out, c.file, s, c.csv);
    EXPECT_EQ(out.text(), c.line) << c.file;
  }
  // The largest fields all fit; no flag leaves the last field empty.
  s = expected(4294967295u, 4294967295u, INT64_MIN, INT32_MIN, 4294967295u, 4294967295u, UINT64_MAX,
               std::vector<double>(8, -2.2250738585072014e-308));
  // The smallest normal double, negative: 24 characters, as long as a double gets in its shortest
  // exact form. s was assigned anew, so the flags set above are gone.
  set_beam(s, std::vector<double>(11, -2.2250738585072014e-308));
  s.fringes = {-2.2250738585072014e-308, -2.2250738585072014e-308, -2.2250738585072014e-308,
               -2.2250738585072014e-308, -2.2250738585072014e-308, -2.2250738585072014e-308};
  std::string want =
      ",4294967295,4294967295,-9223372036854775808,-2147483648,4294967295,4294967295,"
      "18446744073709551615";
  // 11 beam fields and 6 fringe fields.
  for (int i = 0; i < 17; ++i) want += ",-2.2250738585072014e-308";
  TextOut out;
  write_summary_line(out, "", s, true);
  // The empty file name makes the line start with a comma, and the empty flags make it end with
  // one.
  EXPECT_EQ(out.text(), want + ",\n");
}

}  // namespace
}  // namespace lumeter
