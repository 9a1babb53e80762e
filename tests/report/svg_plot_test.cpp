// The plots' axes: round ticks 1, 2 or 5 times a power of ten apart, the
// step the smallest of those that gives at most the count asked for, at
// every multiple of the step inside the range; and the labels the SVG
// writes of them.
#include "report/svg_plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace lumeter {
namespace {

TEST(SvgPlot, TicksAreRoundStepsInsideTheRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double low, high;
    int count;
    std::vector<double> ticks;
  } cases[] = {
      // Each step's cut-off: the range over the count just at a step and
      // just past it.
      {0, 6, 6, {0, 1, 2, 3, 4, 5, 6}},
      {0, 6.6, 6, {0, 2, 4, 6}},
      {0, 12, 6, {0, 2, 4, 6, 8, 10, 12}},
      {0, 12.6, 6, {0, 5, 10}},
      {0, 30, 6, {0, 5, 10, 15, 20, 25, 30}},
      {0, 30.6, 6, {0, 10, 20, 30}},
      {0, 10, 3, {0, 5, 10}},
      {0, 10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      // Ranges that begin and end between ticks, below zero, across it,
      // small and large.
      {1, 640, 6, {200, 400, 600}},
      {-0.37, 0.52, 6, {-0.2, 0, 0.2, 0.4}},
      {-1, 1, 6, {-1, -0.5, 0, 0.5, 1}},
      // Steps of 0.2 from -0.6 add up to a few 1e-17 short of zero.
      {-0.65, 0.3, 6, {-0.6, -0.4, -0.2, 0, 0.2}},
      {-250, -10, 6, {-250, -200, -150, -100, -50}},
      {0.0012, 0.0071, 6, {0.002, 0.003, 0.004, 0.005, 0.006, 0.007}},
      {98700, 101300, 6, {99000, 99500, 100000, 100500, 101000}},
      {1e-7, 9e-7, 6, {2e-7, 4e-7, 6e-7, 8e-7}},
      // Nothing to tick.
      {5, 5, 6, {}},
      {2, 1, 6, {}},
      {nan, 1, 6, {}},
      {0, std::numeric_limits<double>::infinity(), 6, {}},
  };
  for (const auto& c : cases) {
    std::string context = "[";
    context += std::to_string(c.low);
    context += ", ";
    context += std::to_string(c.high);
    context += "] in ";
    context += std::to_string(c.count);
    const std::vector<double> ticks = nice_ticks(c.low, c.high, c.count);
    ASSERT_EQ(ticks.size(), c.ticks.size()) << context;
    const double step = ticks.size() > 1 ? c.ticks[1] - c.ticks[0] : 1;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      EXPECT_NEAR(ticks[i], c.ticks[i], 1e-9 * step) << context << ", tick " << i;
      // Zero is written as 0, never -0.
      if (c.ticks[i] == 0) {
        EXPECT_FALSE(std::signbit(ticks[i])) << context;
      }
    }
  }
}

// The labels of the ticks in an SVG document: those under the x axis
// (centred), beside the y axis (right-aligned) and beside the second y
// axis, in the order written.
struct Labels {
  std::vector<std::string> x, y, y2;
};

Labels tick_labels(const std::string& svg) {
  Labels labels;
  // Each <text ATTRIBUTES>LABEL</text>, LABEL without markup.
  for (std::size_t at = svg.find("<text "); at != std::string::npos;
       at = svg.find("<text ", at + 1)) {
    const std::size_t close = svg.find('>', at);
    const std::size_t end = svg.find("</text>", close);
    if (close == std::string::npos || end == std::string::npos) break;
    const std::string_view whole(svg);
    const std::string_view attributes = whole.substr(at + 6, close - at - 6);
    const std::string label(whole.substr(close + 1, end - close - 1));
    if (label.find('<') != std::string::npos) continue;
    if (attributes.find("font-size=\"12\"") == std::string::npos ||
        attributes.find("class=") != std::string::npos) {
      continue;
    }
    if (attributes.find("text-anchor=\"middle\"") != std::string::npos) {
      labels.x.push_back(label);
    } else if (attributes.find("text-anchor=\"end\"") != std::string::npos) {
      labels.y.push_back(label);
    } else {
      labels.y2.push_back(label);
    }
  }
  return labels;
}

using Texts = std::vector<std::string>;

// A plot's axes: x over the curves' range, y over theirs with a twentieth
// of it added at each end, the second y axis over the same mapped, each
// label with the decimals its step needs.
TEST(SvgPlot, TheAxesLabelTheirTicks) {
  const struct {
    std::vector<double> x, y;
    double y2_scale;
    Texts x_labels, y_labels, y2_labels;
  } cases[] = {
      {{1, 640},
       {0, 1000},
       1e-3,
       {"200", "400", "600"},
       {"0", "200", "400", "600", "800", "1000"},
       {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
      {{-0.37, 0.52},
       {0, 0.9},
       100,
       {"-0.2", "0.0", "0.2", "0.4"},
       {"0.0", "0.2", "0.4", "0.6", "0.8"},
       {"0", "20", "40", "60", "80"}},
      {{0, 12},
       {-250, -10},
       1,
       {"0", "2", "4", "6", "8", "10", "12"},
       {"-250", "-200", "-150", "-100", "-50", "0"},
       {"-250", "-200", "-150", "-100", "-50", "0"}},
      {{0.0012, 0.0071},
       {0.05, 0.0595},
       1,
       {"0.002", "0.003", "0.004", "0.005", "0.006", "0.007"},
       {"0.050", "0.052", "0.054", "0.056", "0.058"},
       {"0.050", "0.052", "0.054", "0.056", "0.058"}},
  };
  for (const auto& c : cases) {
    PlotPanel panel;
    panel.title = "a panel";
    panel.x_label = "x";
    panel.y_label = "y";
    panel.y2_label = "y2";
    panel.y2_scale = c.y2_scale;
    PlotCurve curve;
    curve.label = "curve";
    curve.x = c.x;
    curve.y = c.y;
    panel.curves.push_back(curve);
    const Labels labels = tick_labels(svg_document({panel}));
    EXPECT_EQ(labels.x, c.x_labels) << c.x_labels.front();
    EXPECT_EQ(labels.y, c.y_labels) << c.x_labels.front();
    EXPECT_EQ(labels.y2, c.y2_labels) << c.x_labels.front();
  }
}

// Names in a plot: XML's own characters escaped, control characters left
// out, and every byte that is not part of a UTF-8 character shown as U+FFFD
// (one for each longest start of a sequence that goes wrong), so that the
// plot is UTF-8 whatever the file system's names are.
TEST(SvgPlot, TextIsEscapedAndMadeUtf8) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string what, text, escaped;
  } cases[] = {
      {"XML's characters", "a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
      {"control characters", "a\tb\nc\x01\x7f", "a\tbc\x7f"},
      {"UTF-8 of 2, 3 and 4 bytes", "Messung-\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Messung-\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"the greatest characters", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
      {"a Latin-1 name", "Messung-\xE4.png", "Messung-" + r + ".png"},
      {"Latin-1 letters in a row", "\xE4\xF6\xFC", r + r + r},
      {"a lone continuation byte", "a\x80z", "a" + r + "z"},
      {"cut short before a letter", "a\xE2\x82z\xC3", "a" + r + "z" + r},
      {"cut short by the end", "\xF0\x9F\x98", r},
      {"overlong of 2 bytes", "\xC0\xAF\xC1\xBF", r + r + r + r},
      {"overlong of 3 bytes", "\xE0\x80\xAF", r + r + r},
      {"overlong of 4 bytes", "\xF0\x8F\xBF\xBF", r + r + r + r},
      {"a surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", r + r + r + r + r + r},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", r + r},
      {"a lead byte and XML's own", "\xC3<", r + "&lt;"},
  };
  for (const auto& c : cases) EXPECT_EQ(svg_escaped(c.text), c.escaped) << c.what;
}

}  // namespace
}  // namespace lumeter
