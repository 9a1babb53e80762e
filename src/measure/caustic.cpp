#include "measure/caustic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace lumeter {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
const double kPi = std::acos(-1.0);

// ISO 11146-1 asks for ten frames at least.
constexpr std::size_t kLeastFrames = 10;
// ... about half of them within one Rayleigh length of the waist and about
// half beyond two: taken here as at least 40 % of them each.
constexpr double kLeastShare = 0.4;
// A beam whose principal waists differ by less than 13 % is taken as round.
constexpr double kRoundWaists = 0.87;

struct Quadratic {
  double a = kNan, b = kNan, c = kNan;
};

// d² = a + b·z + c·z² by least squares, the places taken about their mean
// so that the normal equations stay well conditioned.
Quadratic fit_squares(const std::vector<double>& z, const std::vector<double>& d) {
  const std::size_t n = z.size();
  Quadratic q;
  if (n < 3) return q;
  const double mean = std::accumulate(z.begin(), z.end(), 0.0) / static_cast<double>(n);
  double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const double u = z[i] - mean, y = d[i] * d[i];
    double p = 1;
    for (int k = 0; k < 5; ++k, p *= u) {
      s[k] += p;
      if (k < 3) t[k] += p * y;
    }
  }
  // The 3 × 3 normal equations by Cramer's rule.
  const double m[3][3] = {{s[0], s[1], s[2]}, {s[1], s[2], s[3]}, {s[2], s[3], s[4]}};
  const auto det = [](const double(&x)[3][3]) {
    return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) -
           x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
           x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
  };
  const double whole = det(m);
  if (!(std::abs(whole) > 0)) return q;
  double coefficient[3];
  for (int k = 0; k < 3; ++k) {
    double r[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r[i][j] = j == k ? t[i] : m[i][j];
    coefficient[k] = det(r) / whole;
  }
  const double A = coefficient[0], B = coefficient[1], C = coefficient[2];
  q.c = C;
  q.b = B - 2 * C * mean;
  q.a = A - B * mean + C * mean * mean;
  return q;
}

CausticFit fit_axis(std::string axis, const std::vector<double>& z, const std::vector<double>& d,
                    double wavelength_m) {
  CausticFit f;
  f.axis = std::move(axis);
  f.n = z.size();
  const Quadratic q = fit_squares(z, d);
  const double root = 4 * q.a * q.c - q.b * q.b;
  if (!(q.c > 0) || !(root > 0)) {
    f.d0 = f.z0 = f.zr = f.theta = f.m2 = f.residual = kNan;
    f.flags.push_back("no-waist");
    return f;
  }
  const double r = std::sqrt(root);
  f.d0 = r / (2 * std::sqrt(q.c));  // µm
  f.z0 = -q.b / (2 * q.c);          // mm
  f.zr = r / (2 * q.c);             // mm
  f.theta = std::sqrt(q.c);         // µm a mm: mrad
  // √(4ac − b²) is in µm² a mm, 1e-9 m.
  f.m2 = kPi / (8 * wavelength_m) * r * 1e-9;
  double squares = 0;
  std::size_t within = 0, beyond = 0;
  for (std::size_t i = 0; i < z.size(); ++i) {
    const double fitted = std::sqrt(std::max(q.a + q.b * z[i] + q.c * z[i] * z[i], 0.0));
    squares += (fitted - d[i]) * (fitted - d[i]);
    const double from_waist = std::abs(z[i] - f.z0);
    within += from_waist <= f.zr;
    beyond += from_waist > 2 * f.zr;
  }
  f.residual = std::sqrt(squares / static_cast<double>(z.size()));
  const double least = kLeastShare * static_cast<double>(z.size());
  if (static_cast<double>(within) < least || static_cast<double>(beyond) < least) {
    f.flags.push_back("not-iso-spread");
  }
  return f;
}

}  // namespace

double series_azimuth(const std::vector<CausticFrame>& frames) {
  std::vector<std::pair<double, double>> weighted;
  double total = 0;
  for (const CausticFrame& f : frames) {
    const double weight = 1 - f.ellipticity;
    if (!std::isfinite(f.azimuth) || !(weight > 0)) continue;
    weighted.emplace_back(f.azimuth, weight);
    total += weight;
  }
  if (weighted.empty()) return 0;
  std::sort(weighted.begin(), weighted.end());
  double below = 0;
  for (const auto& [azimuth, weight] : weighted) {
    below += weight;
    if (below >= total / 2) return azimuth;
  }
  return weighted.back().first;
}

CausticWidths caustic_widths(const std::vector<CausticFrame>& frames) {
  const double phi = series_azimuth(frames) * kPi / 180;
  const double c = std::cos(phi), s = std::sin(phi);
  CausticWidths w;
  for (const CausticFrame& f : frames) {
    w.z.push_back(f.z_mm);
    // The widths along φs and across it: the axes stay put through the
    // series, and do not swap where the beam is nearly round.
    w.along.push_back(4 *
                      std::sqrt(std::max(f.sxx * c * c + 2 * f.sxy * s * c + f.syy * s * s, 0.0)));
    w.across.push_back(4 *
                       std::sqrt(std::max(f.sxx * s * s - 2 * f.sxy * s * c + f.syy * c * c, 0.0)));
    w.round.push_back(2 * std::sqrt(2.0) * std::sqrt(std::max(f.sxx + f.syy, 0.0)));
  }
  return w;
}

std::vector<CausticFit> fit_caustic(const std::vector<CausticFrame>& frames, double wavelength_m) {
  const CausticWidths w = caustic_widths(frames);
  // The frames' flags, each once, in the order they first come.
  std::vector<std::string> frame_flags;
  for (const CausticFrame& f : frames) {
    std::size_t start = 0;
    while (start < f.flags.size()) {
      std::size_t end = f.flags.find(';', start);
      if (end == std::string::npos) end = f.flags.size();
      const std::string flag = f.flags.substr(start, end - start);
      if (!flag.empty() &&
          std::find(frame_flags.begin(), frame_flags.end(), flag) == frame_flags.end()) {
        frame_flags.push_back(flag);
      }
      start = end + 1;
    }
  }
  std::vector<CausticFit> fits;
  fits.push_back(fit_axis("x", w.z, w.along, wavelength_m));
  fits.push_back(fit_axis("y", w.z, w.across, wavelength_m));
  const bool both = std::isfinite(fits[0].d0) && std::isfinite(fits[1].d0);
  if (both && std::abs(fits[0].z0 - fits[1].z0) > 0.25 * (fits[0].zr + fits[1].zr)) {
    fits[0].flags.push_back("astigmatic");
    fits[1].flags.push_back("astigmatic");
  }
  if (both && std::min(fits[0].d0, fits[1].d0) >= kRoundWaists * std::max(fits[0].d0, fits[1].d0)) {
    fits.push_back(fit_axis("circular", w.z, w.round, wavelength_m));
  }
  for (CausticFit& f : fits) {
    std::vector<std::string> flags = frame_flags;
    if (f.n < kLeastFrames) flags.push_back("few-points");
    flags.insert(flags.end(), f.flags.begin(), f.flags.end());
    f.flags = std::move(flags);
  }
  return fits;
}

}  // namespace lumeter
