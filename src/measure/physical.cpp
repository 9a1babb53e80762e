#include "measure/physical.h"

#include <array>
#include <cmath>
#include <limits>

namespace lumeter {

Summary in_micrometres(const Summary& summary, const PixelSize& size) {
  Summary s = summary;
  const double w = size.width * 1e6, h = size.height * 1e6;
  Beam& b = s.beam;
  // Pixel centres are 1, 2, … from the left and the top: the picture's
  // corner lies at 0.5.
  b.centroid_x = (b.centroid_x - 0.5) * w;
  b.centroid_y = (b.centroid_y - 0.5) * h;
  b.centroid_x_err *= w;
  b.centroid_y_err *= h;
  b.fwhm_x *= w;
  b.fwhm_y *= h;
  b.sxx *= w * w;
  b.syy *= h * h;
  b.sxy *= w * h;
  // The covariances of σx², σy² and σxy in the same units.
  std::array<double, 6>& c = b.moment_covariance;
  c[0] *= w * w * w * w;
  c[1] *= h * h * h * h;
  c[2] *= w * w * h * h;
  c[3] *= w * w * h * h;
  c[4] *= w * w * w * h;
  c[5] *= w * h * h * h;
  if (size.square()) {
    b.d4sigma *= w;
    b.d4sigma_x *= w;
    b.d4sigma_y *= w;
    b.d4sigma_err *= w;
    b.d4sigma_x_err *= w;
    b.d4sigma_y_err *= w;
  } else if (!std::isnan(b.d4sigma)) {
    set_principal_widths(b, principal_widths(b.sxx, b.syy, b.sxy));
    set_width_errors(b, width_errors(b.sxx, b.syy, b.sxy, c));
  }
  Fringes& f = s.fringes;
  if (!std::isnan(f.spacing)) {
    // The carrier in cycles a micrometre, from its cycles a pixel.
    const double pi = std::acos(-1.0);
    const double kx = std::cos(f.angle * pi / 180) / f.spacing / w;
    const double ky = std::sin(f.angle * pi / 180) / f.spacing / h;
    const double inf = std::numeric_limits<double>::infinity();
    if (size.square()) {
      f.spacing *= w;
      f.period_x *= w;
      f.period_y *= w;
    } else {
      f.spacing = 1 / std::hypot(kx, ky);
      f.angle = std::atan2(ky, kx) * 180 / pi;
      f.period_x = kx == 0 ? inf : 1 / std::abs(kx);
      f.period_y = ky == 0 ? inf : 1 / std::abs(ky);
    }
  }
  return s;
}

}  // namespace lumeter
