/*
 * Turns measurements into things to draw. Three functions build lists of PlotPanel (curves,
 * labels, notes, marks) and leave the drawing to their caller, while beam_picture_svg writes a
 * whole SVG document as a string. A series plot takes two steps: series_point cuts each Summary
 * down to a few numbers, and summary_panels later picks them out by index, both relying on the
 * column order of series_columns. A second axis has no data range of its own; it is an affine map
 * of the first, y2_scale * y + y2_offset.
 */
#include "report/plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/png_image.h"
#include "report/summary_columns.h"

namespace lumeter {

// Gives one panel with a curve for each profile. With no profiles the panel has labels but neither
// curves nor a second axis. Each profile's `normalised` has to be as long as its `intensity`,
// since the positions found in one are used in the other.
std::vector<PlotPanel> profile_panels(const std::vector<PlottedProfile>& profiles, bool rows,
                                      std::size_t bitmaps) {
  PlotPanel p;
  p.title = rows ? "Row profiles" : "Column profiles";
  p.x_label = rows ? "row" : "column";
  p.y_label = "intensity";
  for (const PlottedProfile& profile : profiles) {
    PlotCurve c;
    c.label = profile.name;
    for (std::size_t i = 0; i < profile.intensity.size(); ++i) {
      // With first = 10, the entry i = 2 is drawn at x = 12, so the profile of a region keeps the
      // numbers of its own columns or rows.
      c.x.push_back(static_cast<double>(profile.first + i));
      c.y.push_back(profile.intensity[i]);
    }
    p.curves.push_back(std::move(c));
  }
  if (!profiles.empty()) {
    // The normalised values are an affine map of the intensities: found
    // from the first profile's least and greatest entries.
    const PlottedProfile& first = profiles.front();
    const auto [low, high] = std::minmax_element(first.intensity.begin(), first.intensity.end());
    // minmax_element gives the end iterator for an empty profile, which must not be dereferenced,
    // and a flat profile would divide by zero below. Both leave the panel without a second axis.
    if (low != first.intensity.end() && *high != *low) {
      const std::size_t l = static_cast<std::size_t>(low - first.intensity.begin());
      const std::size_t h = static_cast<std::size_t>(high - first.intensity.begin());
      // Two points fix the map. If intensity 100 is normalised to 0 and 300 to 1, the scale is 1 /
      // 200 = 0.005 and the offset 0 - 0.005 * 100 = -0.5, so 200 reads 0.5 on the second axis.
      p.y2_scale = (first.normalised[h] - first.normalised[l]) / (*high - *low);
      p.y2_offset = first.normalised[l] - p.y2_scale * *low;
      // The axis gets its label only for a finite, rising map, which NaN or infinite normalised
      // entries do not give. With several profiles the label names the one whose normalisation it
      // shows.
      if (std::isfinite(p.y2_scale) && p.y2_scale > 0) {
        p.y2_label = profiles.size() > 1 ? "normalised (" + first.name + ")" : "normalised";
      }
    }
  }
  if (bitmaps > profiles.size()) {
    p.notes.push_back("the first " + std::to_string(profiles.size()) + " of " +
                      std::to_string(bitmaps) + " bitmaps");
  }
  return {p};
}

namespace {

PlotCurve series_of(const std::vector<SeriesPoint>& summaries, std::string label,
                    std::size_t value) {
  PlotCurve c;
  c.label = std::move(label);
  // A line needs two points, so a series of one bitmap is marked as a point instead.
  c.points = summaries.size() < 2;
  c.x.reserve(summaries.size());
  c.y.reserve(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    c.x.push_back(static_cast<double>(i + 1));
    c.y.push_back(summaries[i].values[value]);
  }
  return c;
}

// The columns a panel of the series plot draws, in the table's order: a
// SeriesPoint's values.
const std::vector<const SummaryColumn*>& series_columns() {
  // Built once, at the first call. The pointers lead into the table summary_columns() gives, so
  // that table has to stay where it is for as long as the program draws.
  static const std::vector<const SummaryColumn*> columns = [] {
    std::vector<const SummaryColumn*> placed;
    for (const SummaryColumn& column : summary_columns()) {
      if (column.panel != SeriesPanel::none) placed.push_back(&column);
    }
    return placed;
  }();
  return columns;
}

// A curve a column of the series plot draws in `panel`, each labelled with
// its column's name.
void add_curves(PlotPanel& to, SeriesPanel panel, const std::vector<SeriesPoint>& summaries,
                bool right = false) {
  const std::vector<const SummaryColumn*>& columns = series_columns();
  for (std::size_t k = 0; k < columns.size(); ++k) {
    // k counts the columns of the other panels too, because it is also the index into
    // SeriesPoint::values. If the first two placed columns belong to the centroid and the third to
    // the widths, the widths' curve reads values[2].
    if (columns[k]->panel != panel) continue;
    to.curves.push_back(series_of(summaries, std::string(columns[k]->name), k));
    to.curves.back().right = right;
  }
}

}  // namespace

// Slot k takes the number of the k-th placed column, the same k by which add_curves reads it back.
// Slots past the last column keep the zero they start with.
SeriesPoint series_point(const Summary& summary) {
  const std::vector<const SummaryColumn*>& columns = series_columns();
  SeriesPoint point;
  for (std::size_t k = 0; k < columns.size() && k < kMostSeriesColumns; ++k) {
    point.values[k] = columns[k]->number(summary);
  }
  return point;
}

// `micrometres` changes only the unit in the labels. The values are drawn as they are held, so the
// points must already come from summaries in that unit.
std::vector<PlotPanel> summary_panels(const std::vector<SeriesPoint>& summaries, bool micrometres) {
  const std::string unit = micrometres ? "µm" : "pixels";
  PlotPanel centroid;
  centroid.title = "Centroid";
  centroid.x_label = "bitmap (in the command line's order)";
  centroid.y_label = "centroid (" + unit + ")";
  add_curves(centroid, SeriesPanel::centroid, summaries);
  PlotPanel widths;
  widths.title = "Beam widths (second moments)";
  widths.x_label = centroid.x_label;
  widths.y_label = "width (" + unit + ")";
  add_curves(widths, SeriesPanel::widths, summaries);
  // Moved, not copied: a series of a million frames draws megabytes.
  const std::string x_label = centroid.x_label;
  std::vector<PlotPanel> panels;
  // From here `centroid` is moved from, which is why the fringes' panel below uses the copy of its
  // x label.
  panels.push_back(std::move(centroid));
  panels.push_back(std::move(widths));
  PlotPanel f;
  add_curves(f, SeriesPanel::fringe_spacing, summaries);
  // The fringes' panel only where a bitmap has fringes; the phase on its
  // second axis, its values drawn where the first axis has them, through
  // the axis's own map.
  double low = INFINITY, high = -INFINITY;
  for (const PlotCurve& spacing : f.curves) {
    for (const double y : spacing.y) {
      if (std::isfinite(y)) {
        low = std::min(low, y);
        high = std::max(high, y);
      }
    }
  }
  // low and high start at plus and minus infinity, so this holds only once a finite spacing has
  // been seen. Bitmaps whose spacing is not finite do not count towards the range.
  if (low <= high) {
    f.title = "Fringes";
    f.x_label = x_label;
    f.y_label = "spacing (" + unit + ")";
    f.y2_label = "phase (rad)";
    // When all the spacings are equal there is no range to divide by, so their own size, at least
    // 1, stands in for it.
    const double span = high > low ? high - low : std::max(std::abs(high), 1.0);
    f.y2_scale = 2 * std::acos(-1.0) / span;
    // The least spacing is mapped to -π and the greatest to π: for 10 to 14 the scale is 2π / 4 ≈
    // 1.571 and the offset -π - 15.71 ≈ -18.85, so 12 reads phase 0. A single spacing of 12 gets
    // span 12 and is placed in the middle, with -π at 6 and π at 18.
    f.y2_offset = -std::acos(-1.0) - f.y2_scale * (high > low ? low : high - span / 2);
    // Added after the loop over f.curves, so that the phases do not enter the range of the
    // spacings.
    add_curves(f, SeriesPanel::fringe_phase, summaries, true);
    panels.push_back(std::move(f));
  }
  return panels;
}

namespace {

// "AXIS NAME VALUE" for the caustic table's column of that name, the value
// as the table writes it.
std::string fit_note(const CausticFit& fit, std::string_view name) {
  // The result is dereferenced unchecked, so `name` must be a column of the caustic table.
  // Renaming a column there means changing the lists of names in caustic_panels as well.
  const CausticColumn& column = *caustic_column(name);
  std::string note = fit.axis;
  note += ' ';
  note += column.name;
  note += ' ';
  note += shortest(column.number(fit));
  return note;
}

}  // namespace

// The order of `fits` matters: the first belongs to the widths along the azimuth and the second to
// those across it, and both get a curve and marks. A third adds only notes, and further ones are
// ignored.
std::vector<PlotPanel> caustic_panels(const std::vector<CausticFrame>& frames,
                                      const std::vector<CausticFit>& fits) {
  const CausticWidths w = caustic_widths(frames);
  PlotPanel p;
  p.title = "Caustic";
  p.x_label = "z (mm)";
  p.y_label = "beam width d (µm)";
  PlotCurve along, across;
  along.label = "x: along the series' azimuth";
  across.label = "y: across it";
  along.points = across.points = true;
  along.x = across.x = w.z;
  along.y = w.along;
  across.y = w.across;
  p.curves.push_back(std::move(along));
  p.curves.push_back(std::move(across));
  double low = INFINITY, high = -INFINITY;
  for (const double z : w.z) {
    low = std::min(low, z);
    high = std::max(high, z);
  }
  for (std::size_t k = 0; k < fits.size() && k < 2; ++k) {
    const CausticFit& f = fits[k];
    for (const char* name : {"m2", "d0_um", "z0_mm", "zr_mm"}) p.notes.push_back(fit_note(f, name));
    // The notes are already in, so a fit without a finite d0 still shows its numbers. The second
    // test, written this way round, holds when there are no frames and low and high are still
    // infinite.
    if (!std::isfinite(f.d0) || !(high >= low)) continue;
    PlotCurve fit;
    // Ties the hyperbola to the colour of the curve with the same index, so fit 0 goes with
    // `along` and fit 1 with `across`. The measured curves therefore have to be pushed before the
    // fits, in that order.
    fit.colour_of = static_cast<int>(k);
    // 201 samples include both ends of the measured z range; from 0 to 50 mm they are 0.25 mm
    // apart. A fit with d0 = 100 gives 100 at z0 and 100 * √2 ≈ 141.4 at one zr to either side.
    for (int i = 0; i <= 200; ++i) {
      const double z = low + (high - low) * i / 200;
      fit.x.push_back(z);
      fit.y.push_back(f.d0 * std::sqrt(1 + std::pow((z - f.z0) / f.zr, 2)));
    }
    p.curves.push_back(std::move(fit));
    p.marks.push_back({f.z0, f.axis + " waist"});
    p.marks.push_back({f.z0 - f.zr, f.axis + " -zR"});
    p.marks.push_back({f.z0 + f.zr, f.axis + " +zR"});
  }
  if (fits.size() > 2) {
    const CausticFit& f = fits[2];
    for (const char* name : {"m2", "d0_um"}) p.notes.push_back(fit_note(f, name));
  }
  return {p};
}

namespace {

// Two decimals and no exponent, enough for coordinates in a drawing about a thousand units wide.
// The legend's numbers go through shortest() instead, which does not round them to this form.
std::string num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// The summary's beam and fringe numbers as its line writes them.
std::vector<std::string> summary_notes(const Summary& s, bool micrometres) {
  // A finite spacing is the sign that the bitmap has fringes; without it the columns meant for
  // fringes stay out of the legend.
  const bool fringes = std::isfinite(s.fringes.spacing);
  std::vector<std::string> notes;
  for (const SummaryColumn& column : summary_columns()) {
    if (column.legend == BeamLegend::always ||
        (column.legend == BeamLegend::with_fringes && fringes)) {
      notes.push_back(column_heading(column, micrometres) + " " + shortest(column.number(s)));
    }
  }
  const std::string flags = beam_flags(s.beam);
  if (!flags.empty()) notes.push_back("flags " + flags);
  return notes;
}

// A path through `values` drawn along one side of a box: across it from
// `from` to `to` (x, or y with `down`), their height out from `base` by up
// to `reach`.
std::string projection_path(const std::vector<double>& values, double from, double to, double base,
                            double reach, bool down) {
  double low = INFINITY, high = -INFINITY;
  for (const double v : values) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // A flat profile gets span 1 instead of a division by zero, and its path runs straight along
  // `base`.
  const double span = high > low ? high - low : 1;
  std::string d;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The half step puts each value in the middle of its cell, in line with the picture's pixels:
    // four values from 0 to 600 land at 75, 225, 375 and 525.
    const double along =
        from + (to - from) * (static_cast<double>(i) + 0.5) / static_cast<double>(values.size());
    // The least value lies on `base` and the greatest at base + reach. A negative reach draws
    // upwards, as y grows downwards in SVG.
    const double out = base + reach * (values[i] - low) / span;
    d += i == 0 ? 'M' : 'L';
    d += down ? num(out) + " " + num(along) : num(along) + " " + num(out);
  }
  return d;
}

}  // namespace

// Lays out the picture at the top left, the projections below and beside it, and the legend at the
// right. `in_pixels` places the overlays, because the sketch's coordinates are pixels, while
// `shown` gives only the legend's text.
std::string beam_picture_svg(const std::string& name, const PictureSketch& sketch,
                             const Summary& in_pixels, const Summary& shown, bool micrometres) {
  const double side = 600, gap = 12, reach = 140, legend = 330;
  // The longer side of the picture becomes 600 units. A sketch of 400 × 300 cells with bin 2
  // covers 800 × 600 pixels, so scale is 0.75, pw 600 and ph 450. The lower bound of 1 keeps an
  // empty sketch from dividing by zero.
  const double scale =
      side /
      std::max<double>(std::max(sketch.width, sketch.height) * static_cast<double>(sketch.bin), 1);
  const double pw = sketch.width * static_cast<double>(sketch.bin) * scale;
  const double ph = sketch.height * static_cast<double>(sketch.bin) * scale;
  const double x0 = 20, y0 = 40;
  const double width = x0 + pw + gap + reach + 40 + legend, height = y0 + ph + gap + reach + 40;
  // Black at the beam's background, white at the greatest mean.
  double high = 0;
  for (const double v : sketch.values) high = std::max(high, v);
  // Without a finite background, black falls back to 0.
  const double black = std::isfinite(in_pixels.beam.background) ? in_pixels.beam.background : 0;
  std::vector<std::uint8_t> grey(sketch.values.size());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    // Means below the background are clamped to black. With black 10 and high 210, a mean of 60
    // gives t = 0.25 and grey 64. If nothing exceeds the background, the whole picture is black.
    const double t = high > black ? (sketch.values[i] - black) / (high - black) : 0;
    grey[i] = static_cast<std::uint8_t>(std::lround(255 * std::clamp(t, 0.0, 1.0)));
  }
  const std::string png = grey_png(grey, sketch.width, sketch.height);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "version=\"1.1\" width=\"" +
      num(width) + "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " +
      num(height) +
      "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
  out += "<text class=\"title\" x=\"" + num(x0) +
         "\" y=\"24\" font-size=\"15\">Beam: " + svg_escaped(name) + "</text>\n";
  // Without libpng the PNG is empty; the frame, overlays, projections and legend are still drawn.
  if (!png.empty()) {
    out += "<image class=\"picture\" x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" +
           num(pw) + "\" height=\"" + num(ph) +
           "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" "
           "xlink:href=\"data:image/png;base64," +
           base64(png) + "\"/>\n";
  }
  out += "<rect x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" + num(pw) + "\" height=\"" +
         num(ph) + "\" fill=\"none\" stroke=\"#000\"/>\n";
  // Picture coordinates (pixel centres 1, 2, … from the sketch's origin) on
  // the drawing.
  const auto dx = [&](double x) {
    // The half pixel is there because x names a pixel's centre while x0 is the picture's edge.
    // With x_origin 1 and scale 0.75, x = 1 lands at 20 + 0.5 * 0.75 = 20.375.
    return x0 + (x - static_cast<double>(sketch.x_origin) + 0.5) * scale;
  };
  const auto dy = [&](double y) {
    return y0 + (y - static_cast<double>(sketch.y_origin) + 0.5) * scale;
  };
  const Beam& b = in_pixels.beam;
  // The overlays are cut at the picture's edges: an area reaching past them
  // is flagged clipped.
  out += "<clipPath id=\"picture\"><rect x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" +
         num(pw) + "\" height=\"" + num(ph) + "\"/></clipPath>\n<g clip-path=\"url(#picture)\">\n";
  // Without a finite centroid no overlay is drawn, but the clipped group is still closed below, so
  // the document stays well formed.
  if (std::isfinite(b.centroid_x) && std::isfinite(b.centroid_y)) {
    const double cx = dx(b.centroid_x), cy = dy(b.centroid_y);
    const double pi = std::acos(-1.0);
    // An azimuth that is not finite would put "nan" into the transform, so the ellipse is left
    // unturned. SVG's rotate takes degrees: the azimuth is passed as it is, whereas area_phi is in
    // radians and is converted below.
    const double azimuth = std::isfinite(b.azimuth) ? b.azimuth : 0;
    const std::string turn = "rotate(" + num(azimuth) + " " + num(cx) + " " + num(cy) + ")";
    // The d4sigma values are full widths and rx and ry half axes, hence the halving: 80 pixels at
    // scale 0.75 give rx 30.
    out += "<ellipse class=\"ellipse\" cx=\"" + num(cx) + "\" cy=\"" + num(cy) + "\" rx=\"" +
           num(b.d4sigma_x / 2 * scale) + "\" ry=\"" + num(b.d4sigma_y / 2 * scale) +
           "\" transform=\"" + turn + "\" fill=\"none\" stroke=\"#d55e00\" stroke-width=\"2\"/>\n";
    const double ax = dx(b.area_x), ay = dy(b.area_y);
    // area_hu and area_hv are half sides. The rectangle is laid square to the axes about the
    // area's centre and then turned about that same point.
    out += "<rect class=\"area\" x=\"" + num(ax - b.area_hu * scale) + "\" y=\"" +
           num(ay - b.area_hv * scale) + "\" width=\"" + num(2 * b.area_hu * scale) +
           "\" height=\"" + num(2 * b.area_hv * scale) + "\" transform=\"rotate(" +
           num(b.area_phi * 180 / pi) + " " + num(ax) + " " + num(ay) +
           ")\" fill=\"none\" stroke=\"#56b4e9\" stroke-dasharray=\"6 4\" stroke-width=\"1.5\"/>\n";
    // The cross is 16 drawing units wide and high whatever the scale, so it stays visible on a
    // large picture.
    out += "<path class=\"centroid\" d=\"M" + num(cx - 8) + " " + num(cy) + "h16M" + num(cx) + " " +
           num(cy - 8) + "v16\" stroke=\"#d55e00\" stroke-width=\"2\"/>\n";
  }
  out += "</g>\n";
  // The projections: column totals below, row totals beside.
  const double below = y0 + ph + gap, beside = x0 + pw + gap;
  out += "<rect x=\"" + num(x0) + "\" y=\"" + num(below) + "\" width=\"" + num(pw) +
         "\" height=\"" + num(reach) + "\" fill=\"none\" stroke=\"#000\"/>\n";
  out += "<rect x=\"" + num(beside) + "\" y=\"" + num(y0) + "\" width=\"" + num(reach) +
         "\" height=\"" + num(ph) + "\" fill=\"none\" stroke=\"#000\"/>\n";
  out +=
      "<path class=\"curve\" d=\"" +
      projection_path(sketch.column_totals, x0, x0 + pw, below + reach - 4, -(reach - 8), false) +
      "\" fill=\"none\" stroke=\"#0072b2\" stroke-width=\"1.4\"/>\n";
  // With `down` the curve follows the rows from top to bottom and grows to the right, from 4 units
  // inside the box's left edge to 4 inside its right one. The column totals above keep the same
  // margins.
  out += "<path class=\"curve\" d=\"" +
         projection_path(sketch.row_totals, y0, y0 + ph, beside + 4, reach - 8, true) +
         "\" fill=\"none\" stroke=\"#0072b2\" stroke-width=\"1.4\"/>\n";
  out += "<text x=\"" + num(x0) + "\" y=\"" + num(below + reach + 18) +
         "\" font-size=\"12\">column totals</text>\n";
  // Moved first and then turned, so the text starts level with the picture's top and reads
  // downwards.
  out += "<text transform=\"translate(" + num(beside + reach + 16) + "," + num(y0) +
         ") rotate(90)\" font-size=\"12\">row totals</text>\n";
  // The legend.
  const double lx = beside + reach + 40;
  double ly = y0 + 12;
  // These texts go into the document unescaped, unlike the name and the notes, so they must not
  // contain characters such as & or <.
  const char* keys[][2] = {{"#d55e00", "centroid and 1/e\u00b2 ellipse (d4sigma_x, d4sigma_y)"},
                           {"#56b4e9", "integration area"}};
  for (const auto& key : keys) {
    out += "<rect x=\"" + num(lx) + "\" y=\"" + num(ly - 9) +
           "\" width=\"14\" height=\"4\" fill=\"" + key[0] + "\"/>\n";
    out += "<text class=\"key\" x=\"" + num(lx + 20) + "\" y=\"" + num(ly - 3) +
           "\" font-size=\"12\">" + key[1] + "</text>\n";
    ly += 16;
  }
  ly += 8;
  // ly carries on from the colour keys, so another key moves the notes down by itself.
  for (const std::string& note : summary_notes(shown, micrometres)) {
    out += "<text class=\"legend\" x=\"" + num(lx) + "\" y=\"" + num(ly) + "\" font-size=\"12\">" +
           svg_escaped(note) + "</text>\n";
    ly += 16;
  }
  out += "</svg>\n";
  return out;
}

}  // namespace lumeter
