// The beam's propagation through a focus from the widths of frames taken
// along it: the waist, its place, the Rayleigh length, the divergence and
// the beam quality factor M², as ISO 11146-1 (section 9) fits them.
#pragma once

#include <string>
#include <vector>

namespace lumeter {

// One frame of the series: where it was taken and its beam's second
// moments about the centroid, σx², σy², σxy, on the sensor, its azimuth
// (degrees) and ellipticity, and the summary's flags of it. Lengths in
// micrometres, the place in millimetres.
struct CausticFrame {
  double z_mm = 0;
  double sxx = 0, syy = 0, sxy = 0;
  double azimuth = 0, ellipticity = 1;
  std::string flags;
};

// A fit of d²(z) = a + b·z + c·z² to one axis's widths d (micrometres) at
// places z (millimetres), unweighted least squares: the waist diameter d0
// (µm), its place z0 (mm), the Rayleigh length zR (mm), the full divergence
// angle θ (mrad), M², the root mean square of the fitted widths less the
// measured (µm), the frames fitted, and the flags: those of the frames,
// then few-points, not-iso-spread, astigmatic and no-waist as they apply.
// With no-waist (c ≤ 0 or 4ac − b² ≤ 0, or fewer than 3 frames) every
// number but n is NaN.
struct CausticFit {
  std::string axis;
  double d0 = 0, z0 = 0, zr = 0, theta = 0, m2 = 0, residual = 0;
  std::size_t n = 0;
  std::vector<std::string> flags;
};

// The series' azimuth φs in degrees: the median of the frames' azimuths,
// each weighted by 1 − ε (a round beam's azimuth, or none, weighs nothing);
// 0 when no frame has weight.
double series_azimuth(const std::vector<CausticFrame>& frames);

// Each frame's place (mm) and its widths (µm) along φs, across it, and the
// generalised diameter dσ, in the frames' order.
struct CausticWidths {
  std::vector<double> z, along, across, round;
};
CausticWidths caustic_widths(const std::vector<CausticFrame>& frames);

// The fits along φs (axis "x") and across it ("y"), with the generalised
// diameter dσ ("circular") after them when the two waists are within 13 %
// of each other, for light of `wavelength_m` metres.
std::vector<CausticFit> fit_caustic(const std::vector<CausticFrame>& frames, double wavelength_m);

}  // namespace lumeter
