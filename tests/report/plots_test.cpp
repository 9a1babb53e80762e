#include "report/plots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/summary_columns.h"

namespace lumeter {
namespace {

// The legend lines of a beam plot, in order.
std::vector<std::string> legend_of(const std::string& svg) {
  std::vector<std::string> lines;
  const std::string open = "font-size=\"12\">";
  for (std::size_t at = svg.find("class=\"legend\""); at != std::string::npos;
       at = svg.find("class=\"legend\"", at + 1)) {
    const std::size_t text = svg.find(open, at) + open.size();
    lines.push_back(svg.substr(text, svg.find("</text>", text) - text));
  }
  return lines;
}

// The beam plot's legend gives the beam's numbers under the summary's
// column names (in micrometres with _um), and the fringes' only where there
// are fringes.
TEST(BeamPlot, TheLegendNamesTheBeamsNumbersAsTheTableDoes) {
  PictureSketch sketch;
  sketch.width = sketch.height = 2;
  sketch.values = {0, 1, 2, 3};
  sketch.column_totals = {1, 5};
  sketch.row_totals = {2, 4};
  Summary s;
  s.width = s.height = 2;
  Beam& b = s.beam;
  b.centroid_x = 1.5;
  b.centroid_y = 1.25;
  b.d4sigma = 2;
  b.d4sigma_x = 2.5;
  b.d4sigma_y = 1.5;
  b.azimuth = 30;
  b.ellipticity = 0.6;
  b.fwhm_x = 1.75;
  b.fwhm_y = 1;
  s.fringes.spacing = NAN;
  s.fringes.visibility = NAN;
  EXPECT_EQ(legend_of(beam_picture_svg("f.bmp", sketch, s, s, true)),
            (std::vector<std::string>{"centroid_x_um 1.5", "centroid_y_um 1.25", "d4sigma_um 2",
                                      "d4sigma_x_um 2.5", "d4sigma_y_um 1.5", "azimuth 30",
                                      "ellipticity 0.6", "fwhm_x_um 1.75", "fwhm_y_um 1"}));
  s.fringes.spacing = 7.5;
  s.fringes.visibility = 0.8;
  b.clipped = true;
  const std::vector<std::string> fringes =
      legend_of(beam_picture_svg("f.bmp", sketch, s, s, false));
  ASSERT_EQ(fringes.size(), 12u);
  EXPECT_EQ(fringes[0], "centroid_x 1.5");
  EXPECT_EQ(fringes[9], "fringe_spacing 7.5");
  EXPECT_EQ(fringes[10], "visibility 0.8");
  EXPECT_EQ(fringes[11], "flags clipped");
}

// The caustic's legend: each axis's M², waist, its place and the Rayleigh
// length under the table's names, as the table writes them; the circular
// fit's M² and waist.
TEST(CausticPlot, TheLegendGivesEachFitsNumbersUnderTheTablesNames) {
  std::vector<CausticFit> fits(3);
  const char* axes[] = {"x", "y", "circular"};
  for (std::size_t k = 0; k < fits.size(); ++k) {
    fits[k].axis = axes[k];
    fits[k].d0 = 250.5 + static_cast<double>(k);
    fits[k].z0 = -10;
    fits[k].zr = 120.25;
    fits[k].m2 = 1.25 + 0.5 * static_cast<double>(k);
  }
  const std::vector<PlotPanel> panels = caustic_panels({}, fits);
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].notes,
            (std::vector<std::string>{"x m2 1.25", "x d0_um 250.5", "x z0_mm -10", "x zr_mm 120.25",
                                      "y m2 1.75", "y d0_um 251.5", "y z0_mm -10", "y zr_mm 120.25",
                                      "circular m2 2.25", "circular d0_um 252.5"}));
}

// The series plot draws every column the summary's table places in a
// panel, under the column's name, with the values of each frame; the
// fringes' panel only where a frame has fringes.
TEST(SeriesPlot, EachPlacedColumnIsACurveOfItsValues) {
  std::size_t placed = 0;
  for (const SummaryColumn& column : summary_columns()) placed += column.panel != SeriesPanel::none;
  ASSERT_LE(placed, kMostSeriesColumns) << "a series point holds too few values";

  Summary first, second;
  first.beam.centroid_x = 3.5;
  second.beam.centroid_x = 4.5;
  first.beam.d4sigma_y = 7;
  second.beam.d4sigma_y = 8;
  first.fringes.spacing = second.fringes.spacing = NAN;
  const std::vector<SeriesPoint> spots = {series_point(first), series_point(second)};
  std::vector<std::string> labels;
  for (const PlotPanel& panel : summary_panels(spots, false)) {
    for (const PlotCurve& curve : panel.curves) labels.push_back(curve.label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"centroid_x", "centroid_y", "d4sigma", "d4sigma_x",
                                              "d4sigma_y"}));
  EXPECT_EQ(summary_panels(spots, false)[0].curves[0].y, (std::vector<double>{3.5, 4.5}));
  EXPECT_EQ(summary_panels(spots, false)[1].curves[2].y, (std::vector<double>{7, 8}));

  second.fringes.spacing = 12.5;
  second.fringes.phase = 1.25;
  const std::vector<PlotPanel> fringes =
      summary_panels({series_point(first), series_point(second)}, true);
  ASSERT_EQ(fringes.size(), 3u);
  ASSERT_EQ(fringes[2].curves.size(), 2u);
  EXPECT_EQ(fringes[2].curves[0].label, "fringe_spacing");
  EXPECT_EQ(fringes[2].curves[1].label, "fringe_phase");
  EXPECT_TRUE(fringes[2].curves[1].right);
  EXPECT_EQ(fringes[2].curves[1].y[1], 1.25);
}

}  // namespace
}  // namespace lumeter
