// Plots as SVG 1.1 files, with no library: panels of curves against an x
// axis, each with its ticks, its units and a legend, the text kept as text.
#pragma once

#include <string>
#include <vector>

namespace lumeter {

struct PlotCurve {
  std::string label;
  std::vector<double> x, y;
  // Against the panel's second y axis, on its right.
  bool right = false;
  // Points, each a dot, instead of a line through them.
  bool points = false;
  // The colour of another curve (its index in the panel), for a fit drawn
  // beside its points; -1: a colour of its own.
  int colour_of = -1;
};

// A dashed vertical line at x, named at its top.
struct PlotMark {
  double x = 0;
  std::string label;
};

struct PlotPanel {
  std::string title;
  std::string x_label, y_label;
  // The second y axis: its label, and the affine map y2 = scale·y + offset
  // from the first that its ticks show; none when the label is empty.
  std::string y2_label;
  double y2_scale = 1, y2_offset = 0;
  std::vector<PlotCurve> curves;
  std::vector<PlotMark> marks;
  // Lines of the legend after the curves' labels.
  std::vector<std::string> notes;
};

// An SVG document of the panels one above the other, `width` pixels wide
// (the legend a column of 300 on the right) and `panel_height` a panel. Each curve is one <path
// class="curve">, each legend line one <text class="legend">. Values that are not finite are left
// out of a curve, which breaks there.
std::string svg_document(const std::vector<PlotPanel>& panels, int width = 1100,
                         int panel_height = 420);

// Ticks for the range [low, high]: about `count` round values (1, 2 or 5
// times a power of ten apart) inside it.
std::vector<double> nice_ticks(double low, double high, int count = 6);

// `text` with the characters XML gives a meaning escaped, control
// characters left out, and bytes that are no UTF-8 character (nor one XML
// allows) shown as U+FFFD: a name from the file system may be in any
// encoding, the plot is UTF-8.
std::string svg_escaped(const std::string& text);

// A number as the tables write it: the shortest form that reads back as the
// same double, nan and inf as words.
std::string shortest(double value);

}  // namespace lumeter
