#include "report/plots.h"

#include <algorithm>
#include <cmath>

namespace lumeter {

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
    if (low != first.intensity.end() && *high != *low) {
      const std::size_t l = static_cast<std::size_t>(low - first.intensity.begin());
      const std::size_t h = static_cast<std::size_t>(high - first.intensity.begin());
      p.y2_scale = (first.normalised[h] - first.normalised[l]) / (*high - *low);
      p.y2_offset = first.normalised[l] - p.y2_scale * *low;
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

PlotCurve series_of(const std::vector<std::pair<std::string, Summary>>& summaries,
                    std::string label, double (*value)(const Summary&)) {
  PlotCurve c;
  c.label = std::move(label);
  c.points = summaries.size() < 2;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    c.x.push_back(static_cast<double>(i + 1));
    c.y.push_back(value(summaries[i].second));
  }
  return c;
}

}  // namespace

std::vector<PlotPanel> summary_panels(const std::vector<std::pair<std::string, Summary>>& summaries,
                                      bool micrometres) {
  const std::string unit = micrometres ? "µm" : "pixels";
  const bool one = summaries.size() == 1;
  PlotPanel centroid;
  centroid.title = "Centroid";
  centroid.x_label = "bitmap (in the command line's order)";
  centroid.y_label = "centroid (" + unit + ")";
  centroid.curves.push_back(
      series_of(summaries, "centroid_x", [](const Summary& s) { return s.beam.centroid_x; }));
  centroid.curves.push_back(
      series_of(summaries, "centroid_y", [](const Summary& s) { return s.beam.centroid_y; }));
  PlotPanel widths;
  widths.title = "Beam widths (second moments)";
  widths.x_label = centroid.x_label;
  widths.y_label = "width (" + unit + ")";
  widths.curves.push_back(
      series_of(summaries, "d4sigma", [](const Summary& s) { return s.beam.d4sigma; }));
  widths.curves.push_back(
      series_of(summaries, "d4sigma_x", [](const Summary& s) { return s.beam.d4sigma_x; }));
  widths.curves.push_back(
      series_of(summaries, "d4sigma_y", [](const Summary& s) { return s.beam.d4sigma_y; }));
  if (one) {
    const Summary& s = summaries.front().second;
    const std::string u = micrometres ? "_um" : "";
    centroid.notes = {summaries.front().first, "centroid_x" + u + " " + shortest(s.beam.centroid_x),
                      "centroid_y" + u + " " + shortest(s.beam.centroid_y)};
    widths.notes = {"d4sigma" + u + " " + shortest(s.beam.d4sigma),
                    "d4sigma_x" + u + " " + shortest(s.beam.d4sigma_x),
                    "d4sigma_y" + u + " " + shortest(s.beam.d4sigma_y),
                    "azimuth " + shortest(s.beam.azimuth),
                    "ellipticity " + shortest(s.beam.ellipticity)};
  }
  std::vector<PlotPanel> panels{centroid, widths};
  const bool fringes = std::any_of(summaries.begin(), summaries.end(), [](const auto& s) {
    return std::isfinite(s.second.fringes.spacing);
  });
  if (fringes) {
    PlotPanel f;
    f.title = "Fringes";
    f.x_label = centroid.x_label;
    f.y_label = "spacing (" + unit + ")";
    f.y2_label = "phase (rad)";
    f.curves.push_back(
        series_of(summaries, "fringe_spacing", [](const Summary& s) { return s.fringes.spacing; }));
    // The phase on the second axis: its values drawn where the first axis
    // has them, through the axis's own map.
    double low = INFINITY, high = -INFINITY;
    for (const auto& s : summaries) {
      if (std::isfinite(s.second.fringes.spacing)) {
        low = std::min(low, s.second.fringes.spacing);
        high = std::max(high, s.second.fringes.spacing);
      }
    }
    const double span = high > low ? high - low : std::max(std::abs(high), 1.0);
    f.y2_scale = 2 * std::acos(-1.0) / span;
    f.y2_offset = -std::acos(-1.0) - f.y2_scale * (high > low ? low : high - span / 2);
    PlotCurve phase =
        series_of(summaries, "fringe_phase", [](const Summary& s) { return s.fringes.phase; });
    phase.right = true;
    f.curves.push_back(std::move(phase));
    if (one) {
      const Summary& s = summaries.front().second;
      const std::string u = micrometres ? "_um" : "";
      f.notes = {"fringe_spacing" + u + " " + shortest(s.fringes.spacing),
                 "visibility " + shortest(s.fringes.visibility),
                 "fringe_phase " + shortest(s.fringes.phase)};
    }
    panels.push_back(std::move(f));
  }
  return panels;
}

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
    for (const auto& [name, value] : {std::pair<const char*, double>{"m2", f.m2},
                                      {"d0_um", f.d0},
                                      {"z0_mm", f.z0},
                                      {"zr_mm", f.zr}}) {
      p.notes.push_back(f.axis + " " + name + " " + shortest(value));
    }
    if (!std::isfinite(f.d0) || !(high >= low)) continue;
    PlotCurve fit;
    fit.colour_of = static_cast<int>(k);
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
    p.notes.push_back(f.axis + " m2 " + shortest(f.m2));
    p.notes.push_back(f.axis + " d0_um " + shortest(f.d0));
  }
  return {p};
}

}  // namespace lumeter
