/*
 * Builds an SVG drawing as one string, from panels stacked from top to bottom. svg_document writes
 * the root element and hands panel_svg the top edge of each panel; panel_svg settles the axis
 * ranges, then appends frame, ticks, marks, curves and legend through two mappings from data to
 * pixels. Later elements are painted over earlier ones, so the curves lie on top of the grid.
 * Titles, labels and notes pass through svg_escaped, which keeps the document well-formed whatever
 * bytes they hold.
 */
#include "report/svg_plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "report/text_out.h"

namespace lumeter {
namespace {

// Taken from the panel's width before the plot frame gets its share. With the margins in
// panel_svg, a panel must be wider than 410 pixels, or 460 with a second axis, for the frame to
// have any width.
constexpr double kLegendWidth = 300;

// Eight colours told apart also in grey and by most colour-blind eyes.
constexpr const char* kColours[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7",
                                    "#e69f00", "#56b4e9", "#000000", "#f0e442"};

}  // namespace

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The bytes of the UTF-8 sequence that starts `text` at `at`, or 0 where
// none does: a byte that starts none, a sequence cut short, an overlong one,
// a surrogate's, one past U+10FFFF, and U+FFFE and U+FFFF, which XML does
// not allow. Where there is none, `bad` is how many bytes one U+FFFD stands
// for: the lead and the continuation bytes that could follow it.
std::size_t utf8_sequence(const std::string& text, std::size_t at, std::size_t& bad) {
  // Reads 0 past the end of the text. As 0 is no continuation byte, a sequence cut short fails the
  // range test below without a length check of its own.
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned lead = byte(at);
  bad = 1;
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) return 1;
  // Starting at C2 leaves out C0 and C1, which could only begin overlong forms of ASCII
  // characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed second byte shuts out overlong forms after E0 and F0, surrogates after ED, and
    // values past U+10FFFF after F4; the later bytes keep the full range.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned b = byte(at + i);
    if (i == 1 ? b < low || b > high : b < 0x80 || b > 0xBF) return 0;
    // Counts the bytes accepted so far. For E2 82 followed by the letter A it ends at 2, so the
    // two bytes become one U+FFFD and the A is read again as a character of its own.
    bad = i + 1;
  }
  if (lead == 0xEF && byte(at + 1) == 0xBF && byte(at + 2) >= 0xBE) return 0;
  return length;
}

}  // namespace

// Each turn consumes at least one byte, since bad starts at 1, so the loop ends on any input.
// Longer sequences are copied whole; single bytes are escaped, kept, or dropped when they are
// control characters other than tab, line ends included.
std::string svg_escaped(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t bad = 1;
    const std::size_t length = utf8_sequence(text, at, bad);
    if (length == 0) {
      out += kReplacement;
      at += bad;
      continue;
    }
    if (length > 1) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    const char c = text[at++];
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters have no place in XML 1.0.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
    }
  }
  return out;
}

namespace {

// A coordinate of the drawing, to a hundredth of a pixel.
std::string at(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// A tick's label: as few digits as tell it from its neighbours.
std::string tick_label(double v, double step) {
  // Snaps a rounding residue to 0, which would otherwise be under 1e-4 and be printed with an
  // exponent.
  if (std::abs(v) < step * 1e-9) v = 0;
  char buffer[32];
  // The decimals follow the step's power of ten: 0.05 gives 2, 0.2 gives 1, and 20 gives 0. The
  // small addend keeps a step that rounding left just under 0.1 from gaining a second decimal.
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  if (std::abs(v) >= 1e6 || (v != 0 && std::abs(v) < 1e-4)) {
    std::snprintf(buffer, sizeof buffer, "%g", v);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.*f", std::min(decimals, 9), v);
  }
  return buffer;
}

// Starts out inverted, with low above high, so the first finite value taken sets both ends and an
// untouched range can be recognised as empty.
struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void take(double v) {
    if (!std::isfinite(v)) return;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // A range to draw: some room when it is a single value, 0 to 1 when empty.
  Range settled() const {
    Range r = *this;
    if (!(r.low <= r.high)) return {0, 1};
    if (r.low == r.high) {
      // A single value of 5 gives 4.5 to 5.5, and 0 gives -1 to 1. The mappings to pixels divide
      // by the range's width, so it must not be zero.
      const double pad = r.low == 0 ? 1 : std::abs(r.low) * 0.1;
      r.low -= pad;
      r.high += pad;
    }
    return r;
  }
};

// Appends one panel to the document, placed between top and top + height. The ranges must be
// settled and padded before the first use of px or py, because both lambdas read them by
// reference.
void panel_svg(std::string& out, const PlotPanel& p, double top, int width, int height) {
  // The legend takes a column of its own on the right.
  const double legend = kLegendWidth;
  const double left = 80, right = width - legend - (p.y2_label.empty() ? 30 : 80);
  const double upper = top + 36, lower = top + height - 50;
  Range xr, yr;
  for (const PlotCurve& c : p.curves) {
    for (std::size_t i = 0; i < c.x.size() && i < c.y.size(); ++i) {
      // A point counts only when both coordinates are finite, the same test as when drawing;
      // otherwise a point that is never drawn could stretch the other axis.
      if (!std::isfinite(c.x[i]) || !std::isfinite(c.y[i])) continue;
      xr.take(c.x[i]);
      yr.take(c.y[i]);
    }
  }
  // Marks widen the x range too, so that a mark beyond the curves' ends still falls within the
  // frame.
  for (const PlotMark& m : p.marks) xr.take(m.x);
  xr = xr.settled();
  yr = yr.settled();
  // Five per cent of room at each end keeps extremes off the frame's edge: 0 to 100 is drawn as -5
  // to 105.
  const double ypad = (yr.high - yr.low) * 0.05;
  yr.low -= ypad;
  yr.high += ypad;
  const auto px = [&](double x) {
    return left + (x - xr.low) / (xr.high - xr.low) * (right - left);
  };
  // Subtracts from the lower edge because y grows downwards in SVG, while larger values belong
  // higher up.
  const auto py = [&](double y) {
    return lower - (y - yr.low) / (yr.high - yr.low) * (lower - upper);
  };
  out += "<g class=\"panel\">\n";
  out += "<text class=\"title\" x=\"" + at((left + right) / 2) + "\" y=\"" + at(top + 20) +
         "\" text-anchor=\"middle\" font-size=\"15\">" + svg_escaped(p.title) + "</text>\n";
  out += "<rect x=\"" + at(left) + "\" y=\"" + at(upper) + "\" width=\"" + at(right - left) +
         "\" height=\"" + at(lower - upper) + "\" fill=\"none\" stroke=\"#000\"/>\n";
  // The axes' ticks, their labels and the grid.
  std::vector<double> xt = nice_ticks(xr.low, xr.high), yt = nice_ticks(yr.low, yr.high);
  // With fewer than two ticks there is no step to measure; 1 stands in, since tick_label takes the
  // step's logarithm and needs it positive.
  const double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1, ystep = yt.size() > 1 ? yt[1] - yt[0] : 1;
  for (const double t : xt) {
    out += "<line class=\"tick\" x1=\"" + at(px(t)) + "\" y1=\"" + at(lower) + "\" x2=\"" +
           at(px(t)) + "\" y2=\"" + at(lower + 5) + "\" stroke=\"#000\"/>\n";
    out += "<text x=\"" + at(px(t)) + "\" y=\"" + at(lower + 18) +
           "\" text-anchor=\"middle\" font-size=\"12\">" + tick_label(t, xstep) + "</text>\n";
  }
  for (const double t : yt) {
    out += "<line class=\"tick\" x1=\"" + at(left - 5) + "\" y1=\"" + at(py(t)) + "\" x2=\"" +
           at(left) + "\" y2=\"" + at(py(t)) + "\" stroke=\"#000\"/>\n";
    out += "<line x1=\"" + at(left) + "\" y1=\"" + at(py(t)) + "\" x2=\"" + at(right) + "\" y2=\"" +
           at(py(t)) + "\" stroke=\"#ddd\"/>\n";
    out += "<text x=\"" + at(left - 8) + "\" y=\"" + at(py(t) + 4) +
           "\" text-anchor=\"end\" font-size=\"12\">" + tick_label(t, ystep) + "</text>\n";
  }
  if (!p.y2_label.empty()) {
    // The second axis's own round values, mapped back onto the first.
    const double a = p.y2_scale, b = p.y2_offset;
    // A value y on the left axis reads a * y + b on the right one. A negative scale turns the ends
    // round, hence the min and max: nice_ticks gives nothing for a reversed range.
    const double l2 = std::min(a * yr.low + b, a * yr.high + b);
    const double h2 = std::max(a * yr.low + b, a * yr.high + b);
    const std::vector<double> t2 = nice_ticks(l2, h2);
    const double step2 = t2.size() > 1 ? t2[1] - t2[0] : 1;
    for (const double t : t2) {
      const double y = py((t - b) / a);
      out += "<line class=\"tick\" x1=\"" + at(right) + "\" y1=\"" + at(y) + "\" x2=\"" +
             at(right + 5) + "\" y2=\"" + at(y) + "\" stroke=\"#000\"/>\n";
      out += "<text x=\"" + at(right + 8) + "\" y=\"" + at(y + 4) + "\" font-size=\"12\">" +
             tick_label(t, step2) + "</text>\n";
    }
    out += "<text class=\"axis\" transform=\"translate(" + at(right + 66) + "," +
           at((upper + lower) / 2) + ") rotate(90)\" text-anchor=\"middle\" font-size=\"13\">" +
           svg_escaped(p.y2_label) + "</text>\n";
  }
  out += "<text class=\"axis\" x=\"" + at((left + right) / 2) + "\" y=\"" + at(lower + 38) +
         "\" text-anchor=\"middle\" font-size=\"13\">" + svg_escaped(p.x_label) + "</text>\n";
  out += "<text class=\"axis\" transform=\"translate(" + at(18) + "," + at((upper + lower) / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-size=\"13\">" + svg_escaped(p.y_label) +
         "</text>\n";
  // Label heights repeat after four marks, at 12, 24, 36 and 48 pixels below the frame's top, so
  // the fifth label is level with the first.
  for (std::size_t k = 0; k < p.marks.size(); ++k) {
    const PlotMark& m = p.marks[k];
    out += "<line class=\"mark\" x1=\"" + at(px(m.x)) + "\" y1=\"" + at(upper) + "\" x2=\"" +
           at(px(m.x)) + "\" y2=\"" + at(lower) + "\" stroke=\"#666\" stroke-dasharray=\"4 3\"/>\n";
    // Labels a line apart, so that those of nearby marks do not overlap.
    out += "<text x=\"" + at(px(m.x) + 3) + "\" y=\"" +
           at(upper + 12 + 12 * static_cast<double>(k % 4)) + "\" font-size=\"11\">" +
           svg_escaped(m.label) + "</text>\n";
  }
  // The curves, clipped to the frame.
  const std::string clip = "clip" + std::to_string(static_cast<long>(top));
  // An id has to be unique in the whole document, so it carries the panel's top edge: with panels
  // 400 pixels high, the second one's is clip400.
  out += "<clipPath id=\"" + clip + "\"><rect x=\"" + at(left) + "\" y=\"" + at(upper) +
         "\" width=\"" + at(right - left) + "\" height=\"" + at(lower - upper) +
         "\"/></clipPath>\n";
  for (std::size_t k = 0; k < p.curves.size(); ++k) {
    const PlotCurve& c = p.curves[k];
    // A curve takes the colour of the index in colour_of, or of its own place when that is
    // negative. The palette wraps round after eight, so curve 8 has the colour of curve 0.
    const std::size_t colour = c.colour_of >= 0 ? static_cast<std::size_t>(c.colour_of) : k;
    std::string d;
    bool pen = false;
    for (std::size_t i = 0; i < c.x.size() && i < c.y.size(); ++i) {
      if (!std::isfinite(c.x[i]) || !std::isfinite(c.y[i])) {
        // Lifts the pen, so the next finite point starts a new subpath and the line shows a gap
        // instead of bridging the missing value.
        pen = false;
        continue;
      }
      // Undoes the second axis's scale and offset, as py knows just the left axis: with scale 2
      // and offset 10, a value of 30 is drawn at 10.
      const double y = c.right ? (c.y[i] - p.y2_offset) / p.y2_scale : c.y[i];
      d += c.points || !pen ? 'M' : 'L';
      d += at(px(c.x[i]));
      d += ' ';
      d += at(py(y));
      // A stroke of no length; with the round caps set below it shows as a dot as wide as the
      // stroke.
      if (c.points) d += "h0";
      pen = true;
    }
    // For points the inserted text closes the stroke-width attribute after the 7 and opens
    // stroke-linecap, whose closing quote is the one that ends the element.
    out += "<path class=\"curve\" clip-path=\"url(#" + clip + ")\" d=\"" + d +
           "\" fill=\"none\" stroke=\"" + kColours[colour % std::size(kColours)] +
           "\" stroke-width=\"" + (c.points ? "7\" stroke-linecap=\"round" : "1.6") + "\"/>\n";
  }
  // The legend, in its column.
  std::vector<std::pair<std::string, int>> lines;
  // Curves without a label get no legend line but still count in k, so the swatches below match
  // the colours of the drawn curves.
  for (std::size_t k = 0; k < p.curves.size(); ++k) {
    if (!p.curves[k].label.empty()) lines.emplace_back(p.curves[k].label, static_cast<int>(k));
  }
  // An index of -1 marks a note, which is written without a swatch.
  for (const std::string& note : p.notes) lines.emplace_back(note, -1);
  double y = upper + 10;
  const double column = width - legend;
  for (const auto& [text, k] : lines) {
    if (k >= 0) {
      const PlotCurve& c = p.curves[static_cast<std::size_t>(k)];
      const std::size_t colour =
          c.colour_of >= 0 ? static_cast<std::size_t>(c.colour_of) : static_cast<std::size_t>(k);
      out += "<rect x=\"" + at(column) + "\" y=\"" + at(y - 9) +
             "\" width=\"14\" height=\"4\" fill=\"" + kColours[colour % std::size(kColours)] +
             "\"/>\n";
    }
    out += "<text class=\"legend\" x=\"" + at(column + 20) + "\" y=\"" + at(y - 3) +
           "\" font-size=\"12\">" + svg_escaped(text) + "</text>\n";
    y += 16;
  }
  out += "</g>\n";
}

}  // namespace

// Picks the first step of 1, 2, 5 or 10 times a power of ten that is at least the range divided by
// count. For 3 to 17 and a count of 5 the raw step is 2.8, the step becomes 5 and the ticks are 5,
// 10 and 15. An empty, reversed or infinite range has no ticks.
std::vector<double> nice_ticks(double low, double high, int count) {
  std::vector<double> ticks;
  if (!std::isfinite(low) || !std::isfinite(high) || !(high > low)) return ticks;
  const double raw = (high - low) / std::max(count, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw) break;
  }
  // Begins at the first multiple of the step not below low. The slack at the end keeps a last tick
  // that the repeated additions have pushed just past high.
  for (double t = std::ceil(low / step) * step; t <= high + step * 1e-9; t += step) {
    ticks.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
    // Also ends the loop where the step is too small to change t, as in a very narrow range around
    // a huge value.
    if (ticks.size() > 50) break;
  }
  return ticks;
}

// Built from a pointer pair because format_shortest returns the end of what it wrote; no
// terminating zero is relied on.
std::string shortest(double value) {
  char buffer[32];
  return std::string(buffer, format_shortest(buffer, value));
}

// The height is that of all panels together, and of one when there are none, so an empty list
// still gives a valid blank picture. Three panels of 400 make 1200, with tops at 0, 400 and 800.
std::string svg_document(const std::vector<PlotPanel>& panels, int width, int panel_height) {
  const int height = std::max<int>(1, static_cast<int>(panels.size())) * panel_height;
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " +
      std::to_string(width) + " " + std::to_string(height) +
      "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
  for (std::size_t i = 0; i < panels.size(); ++i) {
    panel_svg(out, panels[i], static_cast<double>(i) * panel_height, width, panel_height);
  }
  out += "</svg>\n";
  return out;
}

}  // namespace lumeter
