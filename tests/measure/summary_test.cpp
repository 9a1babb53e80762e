/*
 * Checks the summaries that SummaryBuilder makes and the text lines written from them. Small
 * pictures go row by row into a builder, whose finish gives the summary; that is compared with
 * fields worked out by hand, or with a second summary of the same pixels reached by another route:
 * rows shuffled, parts merged, or runs of equal rows added at once. Later tests fill a Summary by
 * hand to pin down the header, quoting, number format and flags. The tests share no pictures, but
 * the memory test reads the common working_memory counters.
 */
#include "measure/summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "measure/working_array.h"
#include "report/summary_lines.h"

namespace lumeter {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The pixels are width × height intensities, row after row. The saturated list has a count for
// each row, or is empty when no row has any.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::int32_t> pixels;  // top row first
  std::vector<std::uint32_t> saturated = {};
};

// Adds the rows in `order` (every row, top first, when empty).
Summary summarise(const Picture& p, bool zero_min, std::vector<std::uint32_t> order = {}) {
  SummaryBuilder builder(p.width, p.height);
  // Empty stands for every row, so an order cannot ask for no rows at all; only a picture of
  // height 0 does that.
  if (order.empty()) {
    order.resize(p.height);
    std::iota(order.begin(), order.end(), 0u);
  }
  for (std::uint32_t y : order) {
    // The offset is widened before it is multiplied. Rows are found by their number in the
    // picture, so add_row gets the true y whatever the order.
    const std::span<const std::int32_t> row(p.pixels.data() + std::size_t{y} * p.width, p.width);
    builder.add_row(y, row, p.saturated.empty() ? 0 : p.saturated[y]);
  }
  return builder.finish(zero_min);
}

// Compares the fields that expected() fills in and no others; the beam, the fringes and the
// missing rows are left out.
void expect_summary(const Summary& a, const Summary& e, const std::string& label) {
  EXPECT_EQ(a.width, e.width) << label;
  EXPECT_EQ(a.height, e.height) << label;
  EXPECT_EQ(a.total, e.total) << label;
  EXPECT_EQ(a.peak, e.peak) << label;
  EXPECT_EQ(a.peak_x, e.peak_x) << label;
  EXPECT_EQ(a.peak_y, e.peak_y) << label;
  EXPECT_EQ(a.saturated, e.saturated) << label;
}

// P = [2, 4, 19, 18] (column totals), Q = [19, 5, 19] (row totals): rows of
// different least pixels.
Picture rows_of_different_minima(std::int32_t plus) {
  // Both sets of totals add up to 43. Adding 2 to each of the 12 pixels makes 67, and zero_min
  // takes the 24 off again, which is why the two cases that use this picture expect the same
  // numbers.
  Picture p{4, 3, {1, 0, 9, 9, 0, 4, 1, 0, 1, 0, 9, 9}};
  for (auto& v : p.pixels) v += plus;
  return p;
}

struct SummaryCase {
  const char* name;
  Picture picture;
  bool zero_min;
  Summary expected;
};

// Positions count from 1, so the top left pixel is (1, 1), and 0 for both marks a picture without
// pixels. What is not set here keeps its default.
Summary expected(std::uint32_t w, std::uint32_t h, std::int64_t total, std::int32_t peak,
                 std::uint32_t px, std::uint32_t py, std::uint64_t saturated) {
  Summary s;
  s.width = w;
  s.height = h;
  s.total = total;
  s.peak = peak;
  s.peak_x = px;
  s.peak_y = py;
  s.saturated = saturated;
  return s;
}

TEST(Summary, EveryColumnOfSmallPictures) {
  // Worked for zero_min: 5, 7, 5 twice is 34 in all; less 5 for each of 6 pixels leaves a total of
  // 4 and a peak of 2. The saturated count is the sum over rows, 1 + 2 = 3 in the second case.
  // Equal peaks go to the first pixel, so an all-zero picture has its peak at (1, 1).
  const SummaryCase cases[] = {
      {"one pixel", {1, 1, {7}}, false, expected(1, 1, 7, 7, 1, 1, 0)},
      {"a peak in the middle column",
       {3, 2, {1, 3, 1, 1, 3, 1}, {1, 2}},
       false,
       expected(3, 2, 10, 3, 2, 1, 3)},
      {"all zero", {2, 1, {0, 0}}, false, expected(2, 1, 0, 0, 1, 1, 0)},
      {"a total of 0 from +1 and -1", {2, 1, {1, -1}}, false, expected(2, 1, 0, 1, 1, 1, 0)},
      {"no pixels", {0, 0, {}}, true, expected(0, 0, 0, 0, 0, 0, 0)},
      {"columns without rows", {3, 0, {}}, false, expected(3, 0, 0, 0, 0, 0, 0)},
      {"zero_min subtracts the least pixel",
       {3, 2, {5, 7, 5, 5, 7, 5}},
       true,
       expected(3, 2, 4, 2, 2, 1, 0)},
      {"the same without zero_min",
       {3, 2, {5, 7, 5, 5, 7, 5}},
       false,
       expected(3, 2, 34, 7, 2, 1, 0)},
      {"rows of different minima", rows_of_different_minima(0), false,
       expected(4, 3, 43, 9, 3, 1, 0)},
      {"every pixel 2 more, zero_min", rows_of_different_minima(2), true,
       expected(4, 3, 43, 9, 3, 1, 0)},
  };
  for (const auto& c : cases) expect_summary(summarise(c.picture, c.zero_min), c.expected, c.name);
}

TEST(Summary, PeakIsTheFirstPixelFromTheTopInAnyRowOrder) {
  // 9 at (3, 2), (1, 3) and (2, 3); 8 above them.
  const Picture p{3, 3, {8, 1, 8, 0, 1, 9, 9, 9, 0}};
  // Must start in ascending order: next_permutation stops after the last arrangement, so only from
  // here does the loop see all six. The higher row wins a tie before the column does, hence (3, 2)
  // over (1, 3), even when the lower rows are added first.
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
  // Intensities from 0 to 765, the range of a sum of three 8-bit samples.
  for (auto& v : p.pixels) v = static_cast<std::int32_t>(random() % 766);
  for (auto& n : p.saturated) n = random() % 5;
  std::vector<std::uint32_t> order(p.height);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), random);
  for (bool zero_min : {false, true}) {
    // The same picture from the top down and in the shuffled order. The lines are compared as
    // text, so every printed column counts.
    const Summary a = summarise(p, zero_min), b = summarise(p, zero_min, order);
    TextOut ta, tb;
    write_summary_line(ta, "f", a, false);
    write_summary_line(tb, "f", b, false);
    EXPECT_EQ(ta.text(), tb.text()) << zero_min;
  }
}

TEST(Summary, PartsReadApartAndMergedAreTheWhole) {
  // A noisy picture whose brightest pixel (999) lies in its 16th row, with
  // an equal one below it, and saturated pixels in some rows; and the same
  // less 1000, every pixel below 0 (as a dark frame can leave it).
  std::mt19937 random(23);
  Picture noisy{29, 31, std::vector<std::int32_t>(29 * 31), std::vector<std::uint32_t>(31)};
  // Values from 3 to 702, so the two pixels set to 999 below are the only ones at the peak.
  for (auto& v : noisy.pixels) v = 3 + static_cast<std::int32_t>(random() % 700);
  for (auto& n : noisy.saturated) n = random() % 3;
  // Column 8 of row 16 and column 3 of row 28, counted from 1. The lower one lies further left and
  // in a later part for most splits, so a merge that settled ties by column or by the last part
  // would show.
  noisy.pixels[15 * 29 + 7] = noisy.pixels[27 * 29 + 2] = 999;
  Picture below_zero = noisy;
  // The peak becomes -1 and the rest lie below it. A part that had seen no rows must not bring in
  // a peak of 0, which would beat every pixel here.
  for (auto& v : below_zero.pixels) v -= 1000;
  // The first row of each part; a part of no rows adds nothing.
  const std::vector<std::uint32_t> splits[] = {{0, 16}, {0, 15, 16}, {0, 0, 31}, {0, 10, 20, 30}};
  // The splits put row 16 at the end of a part, in a part of its own, or inside one. In 0, 0, 31
  // the middle part holds all 31 rows and its neighbours hold none.
  for (const auto& [p, zero_min] :
       {std::pair{noisy, false}, std::pair{noisy, true}, std::pair{below_zero, false}}) {
    const Summary whole = summarise(p, zero_min);
    // Guards the set-up: unless the peak is in the 16th row, the splits around it test nothing.
    ASSERT_EQ(whole.peak_y, 16u);
    for (const auto& firsts : splits) {
      // Every part is a builder for the whole picture and gets its rows under their numbers there,
      // so merging needs no offsets.
      std::vector<SummaryBuilder> parts(firsts.size(), SummaryBuilder(p.width, p.height));
      for (std::size_t i = 0; i < firsts.size(); ++i) {
        const std::uint32_t end = i + 1 < firsts.size() ? firsts[i + 1] : p.height;
        for (std::uint32_t y = firsts[i]; y < end; ++y) {
          parts[i].add_row(y, std::span(p.pixels).subspan(std::size_t{y} * p.width, p.width),
                           p.saturated[y]);
        }
      }
      // Merged from the last part up, as well as from the first down.
      for (bool backwards : {false, true}) {
        // With three parts, backwards begins with the last and then merges the middle and the
        // first, so ties must be settled by position and not by which builder came first.
        SummaryBuilder merged = backwards ? parts.back() : parts.front();
        for (std::size_t i = 1; i < parts.size(); ++i)
          merged.merge(backwards ? parts[parts.size() - 1 - i] : parts[i]);
        // Only below_zero has a negative first pixel, as the noisy one starts at 3 or more.
        std::string label = p.pixels[0] < 0 ? "below zero, " : zero_min ? "zero_min, " : "";
        label.append("rows from");
        for (std::uint32_t f : firsts) label.append(" ").append(std::to_string(f));
        if (backwards) label.append(", backwards");
        expect_summary(merged.finish(zero_min), whole, label);
      }
    }
  }
}

TEST(Summary, RowsAlikeAtOnceAreTheRowsOneByOne) {
  // `count` rows from `first` on, each `row` with `saturated` saturated pixels.
  struct Rows {
    // The count applies to each row of the run: 3 rows with 2 saturated pixels add 6 to the total.
    std::uint32_t first, count;
    std::vector<std::int32_t> row;
    std::uint32_t saturated;
  };
  const std::vector<std::int32_t> missing(4, -3);
  // In the case where the peak is taken over, 5 in the top row beats the 4 of rows added earlier
  // and the 5s of the bottom row only tie it; the saturated pixels come to 0 + 6 + 2 + 4 = 12. In
  // the case past the bottom, 9 rows from row 3 overrun a picture of 5, and the 9s belong to runs
  // of no rows or wholly below the picture.
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::vector<Rows> parts;
  } cases[] = {
      // The peak of a constant picture is its top left pixel.
      {"all alike", 4, 6, {{0, 6, missing, 0}}},
      {"the bottom row, then the rest above it", 4, 6, {{5, 1, missing, 0}, {0, 5, missing, 0}}},
      {"rows on top, the rest alike",
       4,
       6,
       {{0, 1, {1, 5, 0, 2}, 1}, {1, 1, {0, 9, 9, 3}, 2}, {2, 4, {-1, -1, -1, -1}, 0}}},
      {"rows at the bottom, the rest alike above them",
       4,
       6,
       {{5, 1, {3, 0, 7, 7}, 1}, {4, 1, {-1, 2, -1, -1}, 0}, {0, 4, {-1, -1, -1, -1}, 0}}},
      {"rows alike that take the peak over, and that tie it lower down",
       4,
       7,
       {{2, 1, {1, 2, 3, 4}, 0},
        {3, 3, {0, 4, 4, 1}, 2},
        {0, 2, {5, 0, 5, 0}, 1},
        {6, 1, {5, 5, 5, 5}, 4}}},
      {"rows past the bottom and no rows",
       3,
       5,
       {{3, 9, {2, 0, 2}, 1}, {0, 0, {9, 9, 9}, 3}, {7, 2, {9, 9, 9}, 3}, {0, 3, {1, 1, 1}, 0}}},
      {"no columns", 0, 3, {{0, 3, {}, 2}}},
  };
  for (const auto& c : cases) {
    for (bool zero_min : {false, true}) {
      SummaryBuilder at_once(c.width, c.height), one_by_one(c.width, c.height);
      for (const Rows& part : c.parts) {
        at_once.add_rows(part.first, part.count, part.row, part.saturated);
        // The plain reading of a run, one add_row for each row. A run of no rows makes no call
        // here, so add_rows must then leave the peak and the counts alone.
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

TEST(Summary, BuilderHoldsNoWorkingMemory) {
  // Its summarise_bytes share is none: a builder of any picture holds no
  // arrays, and its finish takes none.
  for (auto [width, height] :
       {std::pair<std::uint32_t, std::uint32_t>{64, 48}, {2003, 5}, {5, 300}}) {
    // The counters are shared, so the test looks for no change from this value and does not expect
    // 0.
    const std::size_t before = working_memory.in_use.load();
    SummaryBuilder builder(width, height);
    EXPECT_EQ(working_memory.in_use.load(), before) << width;
    const std::vector<std::int32_t> row(width, 3);
    for (std::uint32_t y = 0; y < height; ++y) builder.add_row(y, row, 0);
    // Reset after the rows are in, so that the peak read below is that of finish alone.
    working_memory.reset_peak();
    builder.finish(false);
    EXPECT_EQ(working_memory.peak.load(), before) << width;
  }
}

// The beam fields of a summary line from a list: background, noise,
// centroid_x, centroid_y, d4sigma, d4sigma_x, d4sigma_y, centroid_x_err,
// centroid_y_err, d4sigma_err, d4sigma_x_err, d4sigma_y_err, azimuth,
// ellipticity, fwhm_x, fwhm_y.
void set_beam(Summary& s, const std::vector<double>& d) {
  // Takes sixteen values by position without checking the length; a shorter list would be read
  // past its end.
  Beam& b = s.beam;
  b.background = d[0], b.noise = d[1], b.centroid_x = d[2], b.centroid_y = d[3];
  b.d4sigma = d[4], b.d4sigma_x = d[5], b.d4sigma_y = d[6];
  b.centroid_x_err = d[7], b.centroid_y_err = d[8], b.d4sigma_err = d[9];
  b.d4sigma_x_err = d[10], b.d4sigma_y_err = d[11], b.azimuth = d[12];
  b.ellipticity = d[13], b.fwhm_x = d[14], b.fwhm_y = d[15];
}

TEST(Summary, Lines) {
  Summary s = expected(640, 480, -5, -1, 1, 480, 12);
  // The values cover the number format: 2/3 prints with as many digits as it takes to read it
  // back, a NaN loses its sign while an infinity keeps it, and 1e-7 has a two-digit exponent.
  set_beam(
      s, {2.5, 0.25, 0.1, 2.0 / 3, -kNan, kInf, -kInf, 0.03, 0, 0.5, kNan, 1e-7, -45, 1, 17, 320});
  s.beam.clipped = s.beam.low_signal = true;
  // In the order of their columns: spacing, angle, the two periods, visibility and phase. 5e-324
  // is the smallest double above 0.
  s.fringes = {1e21, 5e-324, kInf, 40, 0.75, -0.5};
  // In CSV a name with a comma or a quote is put in quotes and its own quotes are doubled, while a
  // plain name stays bare. Tab-separated lines leave spaces and commas as they are.
  const struct {
    bool csv;
    const char* file;
    const char* header;
    const char* line;
  } cases[] = {
      {false, "a b,c.bmp",
       "file\twidth\theight\ttotal\tpeak\tpeak_x\tpeak_y\tsaturated\tbackground\tnoise\t"
       "centroid_x\tcentroid_y\td4sigma\td4sigma_x\td4sigma_y\tcentroid_x_err\tcentroid_y_err\t"
       "d4sigma_err\td4sigma_x_err\td4sigma_y_err\tazimuth\tellipticity\tfwhm_x\t"
       "fwhm_y\tfringe_spacing\tfringe_angle\tperiod_x\tperiod_y\tvisibility\tfringe_phase\t"
       "flags\n",
       "a b,c.bmp\t640\t480\t-5\t-1\t1\t480\t12\t2.5\t0.25\t0.1\t0.6666666666666666\tnan\tinf\t-"
       "inf\t0.03\t0\t0.5\tnan\t1e-07\t-45\t1\t17\t320\t1e+21\t5e-324\tinf\t40\t0.75\t-0."
       "5\tclipped;low-signal\n"},
      {true, "a \"b\",c.bmp",
       "file,width,height,total,peak,peak_x,peak_y,saturated,background,noise,centroid_x,"
       "centroid_y,d4sigma,d4sigma_x,d4sigma_y,centroid_x_err,centroid_y_err,d4sigma_err,"
       "d4sigma_x_err,d4sigma_y_err,azimuth,ellipticity,fwhm_x,fwhm_y,fringe_spacing,"
       "fringe_angle,period_x,period_y,visibility,fringe_phase,flags\n",
       "\"a \"\"b\"\",c.bmp\",640,480,-5,-1,1,480,12,2.5,0.25,0.1,0.6666666666666666,nan,inf,-inf,"
       "0.03,0,0.5,nan,1e-07,-45,1,17,320,1e+21,5e-324,inf,40,0.75,-0.5,clipped;low-signal\n"},
      {true, "plain.bmp", nullptr,
       "plain.bmp,640,480,-5,-1,1,480,12,2.5,0.25,0.1,0.6666666666666666,nan,inf,-inf,0.03,0,0.5,"
       "nan,1e-07,-45,1,17,"
       "320,1e+21,5e-324,inf,40,0.75,-0.5,clipped;low-signal\n"},
  };
  for (const auto& c : cases) {
    TextOut out;
    if (c.header != nullptr) {
      write_summary_header(out, c.csv);
      EXPECT_EQ(out.text(), c.header) << c.file;
      // Drops the header just checked, so that the next comparison sees the line alone.
      out.discard();
    }
    write_summary_line(out, c.file, s, c.csv);
    EXPECT_EQ(out.text(), c.line) << c.file;
  }
  // The largest fields all fit; no flag leaves the last field empty.
  s = expected(4294967295u, 4294967295u, INT64_MIN, INT32_MIN, 4294967295u, 4294967295u,
               UINT64_MAX);
  // Written out this double takes 24 characters: a sign, 17 digits, a point and a three-digit
  // exponent with its own sign.
  set_beam(s, std::vector<double>(16, -2.2250738585072014e-308));
  s.fringes = {-2.2250738585072014e-308, -2.2250738585072014e-308, -2.2250738585072014e-308,
               -2.2250738585072014e-308, -2.2250738585072014e-308, -2.2250738585072014e-308};
  std::string want =
      ",4294967295,4294967295,-9223372036854775808,-2147483648,4294967295,4294967295,"
      "18446744073709551615";
  // Sixteen beam fields and six of the fringes.
  for (int i = 0; i < 22; ++i) want += ",-2.2250738585072014e-308";
  TextOut out;
  write_summary_line(out, "", s, true);
  // The name is empty, so the line opens with a comma, and the comma at its end comes before the
  // empty flags field.
  EXPECT_EQ(out.text(), want + ",\n");
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// The flags' words: the beam's in their order, then no-dark-level of the
// fringes; bright bands of fringes found are not several beams.
TEST(Summary, FlagsOfTheBeamAndTheFringes) {
  // The last member is no_dark_level; here the six quantities before it are all NaN, the state of
  // no fringes found.
  const Fringes none = {kNan, kNan, kNan, kNan, kNan, kNan, false};
  const Fringes found = {12.5, 0, 12.5, kInf, 0.8, 0.1, false};
  Fringes over_0 = found;
  over_0.no_dark_level = true;
  // The second case has several beams and fringes but no flag, because found fringes drop
  // multiple-beams; the fourth drops it too and keeps the others.
  const struct {
    bool clipped, multiple_beams, lit_corner;
    Fringes fringes;
    const char* flags;
  } cases[] = {
      {false, true, false, none, "multiple-beams"},
      {false, true, false, found, ""},
      {true, true, true, none, "clipped;multiple-beams;lit-corner"},
      {true, true, true, over_0, "clipped;lit-corner;no-dark-level"},
      {false, false, false, over_0, "no-dark-level"},
  };
  for (const auto& c : cases) {
    Summary s = expected(8, 8, 0, 0, 1, 1, 0);
    s.beam.clipped = c.clipped;
    s.beam.multiple_beams = c.multiple_beams;
    s.beam.lit_corner = c.lit_corner;
    s.fringes = c.fringes;
    TextOut out;
    write_summary_line(out, "f", s, true);
    const std::string line(out.text());
    // Flags are joined by semicolons, so what follows the last comma is the whole field and the
    // line's end.
    EXPECT_EQ(line.substr(line.rfind(',') + 1), std::string(c.flags) + "\n") << c.flags;
  }
}

}  // namespace
}  // namespace lumeter
