#include "report/summary_columns.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "measure/physical.h"
#include "report/summary_lines.h"

namespace lumeter {
namespace {

// A summary whose every number differs from every other.
Summary distinct_summary() {
  Summary s;
  s.width = 40;
  s.height = 30;
  s.total = 123456;
  s.peak = 250;
  s.peak_x = 17;
  s.peak_y = 12;
  s.saturated = 3;
  double next = 1.25;
  Beam& b = s.beam;
  for (double* field : {&b.background,
                        &b.noise,
                        &b.centroid_x,
                        &b.centroid_y,
                        &b.d4sigma,
                        &b.d4sigma_x,
                        &b.d4sigma_y,
                        &b.centroid_x_err,
                        &b.centroid_y_err,
                        &b.d4sigma_err,
                        &b.d4sigma_x_err,
                        &b.d4sigma_y_err,
                        &b.azimuth,
                        &b.ellipticity,
                        &b.fwhm_x,
                        &b.fwhm_y,
                        &s.fringes.spacing,
                        &s.fringes.angle,
                        &s.fringes.period_x,
                        &s.fringes.period_y,
                        &s.fringes.visibility,
                        &s.fringes.phase}) {
    *field = next;
    next += 1.5;
  }
  return s;
}

// The table says which columns are lengths, the conversion to micrometres
// says which it converts: the two must agree, or a header says _um over a
// number in pixels (or the reverse).
TEST(SummaryColumns, TheLengthsAreWhatTheMicrometreFormConverts) {
  const Summary pixels = distinct_summary();
  const Summary microns = in_micrometres(pixels, PixelSize{2e-6, 2e-6});
  for (const SummaryColumn& column : summary_columns()) {
    if (column.type != ColumnType::number) continue;
    const double before = column.number(pixels), after = column.number(microns);
    if (column.unit == ColumnUnit::length) {
      // A centroid is measured from the picture's corner, half a pixel out.
      EXPECT_TRUE(after == 2 * before || after == 2 * (before - 0.5))
          << column.name << ": " << before << " px, " << after << " µm";
      EXPECT_EQ(column_heading(column, true), std::string(column.name) + "_um");
    } else {
      EXPECT_EQ(after, before) << column.name;
      EXPECT_EQ(column_heading(column, true), column.name);
    }
  }
}

// Each column is found by its name, which no other column has, and the
// header is the table's names in order.
TEST(SummaryColumns, TheHeaderIsTheTablesNamesEachOnce) {
  std::set<std::string> names;
  std::string expected;
  for (const SummaryColumn& column : summary_columns()) {
    EXPECT_TRUE(names.insert(std::string(column.name)).second) << column.name;
    EXPECT_EQ(summary_column(column.name), &column);
    if (!expected.empty()) expected += ',';
    expected += column_heading(column, true);
  }
  EXPECT_EQ(summary_column("no_such_column"), nullptr);
  TextOut out;
  write_summary_header(out, true, true);
  EXPECT_EQ(out.text(), expected + "\n");
}

}  // namespace
}  // namespace lumeter
