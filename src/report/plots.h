// What each plot shows: the panels of the profiles, of a series of
// summaries, and of a caustic, for svg_document.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "measure/caustic.h"
#include "measure/row_measure.h"
#include "measure/summary.h"
#include "report/svg_plot.h"

namespace lumeter {

// The most bitmaps whose profiles one plot overlays.
inline constexpr std::size_t kMostPlotted = 8;

struct PlottedProfile {
  std::string name;
  std::uint32_t first = 1;  // the number of its first column or row
  std::vector<double> intensity, normalised;
};

// The profiles overlaid, intensity against the column (or, with `rows`, the
// row) number, the normalised values on the second axis (those of the first
// bitmap when several are plotted); `bitmaps` says how many were measured,
// of which the first kMostPlotted are shown, the legend saying so.
std::vector<PlotPanel> profile_panels(const std::vector<PlottedProfile>& profiles, bool rows,
                                      std::size_t bitmaps);

// What the plot of a series of summaries draws of each: the values of the
// columns the summary's table places in a panel, in the table's order, so
// that a series of a million frames keeps a few numbers of each, not its
// summary.
inline constexpr std::size_t kMostSeriesColumns = 8;
struct SeriesPoint {
  std::array<double, kMostSeriesColumns> values{};
};
SeriesPoint series_point(const Summary& summary);

// The summaries against the bitmaps' order: the centroid, the principal
// widths and dσ, and, where any bitmap has fringes, their spacing and
// phase. Lengths in micrometres with `micrometres`, else pixels.
std::vector<PlotPanel> summary_panels(const std::vector<SeriesPoint>& summaries, bool micrometres);

// One bitmap's summary drawn on its picture: the sketch in grey (black at
// the beam's background, white at the sketch's greatest mean), embedded as
// a PNG, with the centroid, the integration area and the 1/e² ellipse of the
// principal widths (from `in_pixels`, the summary in pixels) on it, the
// column totals below it and the row totals beside it, and the legend's
// numbers those of `shown` as the summary line writes them (in micrometres
// with `micrometres`).
std::string beam_picture_svg(const std::string& name, const PictureSketch& sketch,
                             const Summary& in_pixels, const Summary& shown, bool micrometres);

// The caustic: each frame's widths along and across the series' azimuth
// against z, the fitted hyperbolae d0·√(1 + ((z − z0)/zR)²), and each
// waist and its Rayleigh lengths marked; the legend holds the fits'
// numbers as the table writes them.
std::vector<PlotPanel> caustic_panels(const std::vector<CausticFrame>& frames,
                                      const std::vector<CausticFit>& fits);

}  // namespace lumeter
