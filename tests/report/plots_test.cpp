#include "report/plots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace lumeter
