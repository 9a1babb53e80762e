#include "measure/beam.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "bmp/cpu_clones.h"
#include "measure/brightest.h"
#include "measure/half_maximum.h"
#include "measure/pass_parts.h"

namespace lumeter {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Sums of coordinates times values are kept exactly.
__extension__ typedef __int128 Wide;

// Pixels of 16 bits signed, whose products of two fit 32 bits; the others
// (16 bits unsigned, 32 bits) take them in 64.
template <class Pixel>
constexpr bool kSmallPixel = std::is_same_v<Pixel, std::int16_t>;
template <class Pixel>
using Product = std::conditional_t<kSmallPixel<Pixel>, std::int32_t, std::int64_t>;
using Real = long double;

constexpr int kMostAreaSteps = 50;
constexpr int kMostBackgroundRounds = 10;
// The area's sides are this many times the beam's widths.
constexpr double kAreaWidths = 3.0;
// No step may grow a side by more than this.
constexpr double kMostGrowth = 1.5;
// A side never shrinks below three pixels.
constexpr double kLeastHalfSide = 1.5;
constexpr double kRoundEllipticity = 0.87;
// A width whose standard deviation is more than this share of it is off by
// more than 10 % in more than 1 picture in 100 (10 % is 2.58 deviations of
// 3.9 %), with room for the deviation's own error.
constexpr double kMostRelativeError = 0.03;

// Σ t and Σ t² for t from a to b, any integers with a <= b + 1.
Wide sum_of_range(std::int64_t a, std::int64_t b) {
  return (Wide{b} * (b + 1) - Wide{a - 1} * a) / 2;
}
Wide sum_of_squares(std::int64_t a, std::int64_t b) {
  const auto p = [](Wide k) { return k * (k + 1) * (2 * k + 1) / 6; };
  return p(b) - p(Wide{a} - 1);
}

// Σ t³ and Σ t⁴ for t from a to b: exact while |a| and |b| are below 2^24,
// where the products of the closed forms fit 127 bits; farther out (a side
// of more than 16 million pixels) from long doubles.
Wide sum_of_cubes(std::int64_t a, std::int64_t b) {
  const auto p = [](Wide k) {
    const Wide half = k * (k + 1) / 2;
    return half * half;
  };
  constexpr std::int64_t kExact = std::int64_t{1} << 24;
  if (std::abs(a) < kExact && std::abs(b) < kExact) return p(b) - p(Wide{a} - 1);
  const auto q = [](long double k) { return k * k * (k + 1) * (k + 1) / 4; };
  return static_cast<Wide>(q(static_cast<long double>(b)) - q(static_cast<long double>(a - 1)));
}
Wide sum_of_fourths(std::int64_t a, std::int64_t b) {
  const auto p = [](Wide k) { return k * (k + 1) * (2 * k + 1) * (3 * k * k + 3 * k - 1) / 30; };
  constexpr std::int64_t kExact = std::int64_t{1} << 24;
  if (std::abs(a) < kExact && std::abs(b) < kExact) return p(b) - p(Wide{a} - 1);
  const auto q = [](long double k) {
    return k * (k + 1) * (2 * k + 1) * (3 * k * k + 3 * k - 1) / 30;
  };
  return static_cast<Wide>(q(static_cast<long double>(b)) - q(static_cast<long double>(a - 1)));
}

// A rectangle in the picture's column and row indices: centred on (cx, cy),
// its u axis at angle phi from the columns' direction (towards increasing
// rows), half sides hu along u and hv across. A pixel belongs to it when its
// centre does.
struct Area {
  double cx = 0, cy = 0;
  double hu = 0, hv = 0;
  double phi = 0;
  bool whole = false;
};

// The columns [first, last] of row r inside the area, unclipped; empty when
// first > last.
struct Span {
  std::int64_t first = 0, last = -1;
};

Span span_of(const Area& a, std::int64_t r, std::uint32_t width) {
  if (a.whole) return {0, std::int64_t{width} - 1};
  const double c = std::cos(a.phi), s = std::sin(a.phi);
  const double dy = static_cast<double>(r) - a.cy;
  // |dx·c + dy·s| <= hu with c > 0, and |dy·c − dx·s| <= hv.
  double lo = (-a.hu - dy * s) / c, hi = (a.hu - dy * s) / c;
  if (s > 0) {
    lo = std::max(lo, (dy * c - a.hv) / s);
    hi = std::min(hi, (dy * c + a.hv) / s);
  } else if (s < 0) {
    lo = std::max(lo, (dy * c + a.hv) / s);
    hi = std::min(hi, (dy * c - a.hv) / s);
  } else if (std::abs(dy) > a.hv) {
    return {};
  }
  if (!(lo <= hi)) return {};
  return {static_cast<std::int64_t>(std::ceil(a.cx + lo)),
          static_cast<std::int64_t>(std::floor(a.cx + hi))};
}

// The rows the area can reach.
void rows_of(const Area& a, std::uint32_t height, std::int64_t& first, std::int64_t& last) {
  if (a.whole) {
    first = 0;
    last = std::int64_t{height} - 1;
    return;
  }
  const double reach = std::abs(a.hu * std::sin(a.phi)) + std::abs(a.hv * std::cos(a.phi));
  first = static_cast<std::int64_t>(std::floor(a.cy - reach)) - 1;
  last = static_cast<std::int64_t>(std::ceil(a.cy + reach)) + 1;
}

bool reaches_past_an_edge(const Area& a, std::uint32_t width, std::uint32_t height) {
  if (a.whole) return false;
  const double c = std::abs(std::cos(a.phi)), s = std::abs(std::sin(a.phi));
  const double x_reach = a.hu * c + a.hv * s, y_reach = a.hu * s + a.hv * c;
  return a.cx - x_reach < -0.5 || a.cx + x_reach > width - 0.5 || a.cy - y_reach < -0.5 ||
         a.cy + y_reach > height - 0.5;
}

// What the pixels of an area add up to, coordinates taken from (c0, r0).
struct Sums {
  Wide n = 0, x = 0, y = 0, xx = 0, yy = 0, xy = 0;  // the pixels' own
  // and their products of three and four, for the moments' errors
  Wide xxx = 0, xxy = 0, xyy = 0, yyy = 0, xxxx = 0, xxxy = 0, xxyy = 0, xyyy = 0, yyyy = 0;
  Wide v = 0, xv = 0, yv = 0, xxv = 0, yyv = 0, xyv = 0;
  Wide vv = 0;
  std::uint64_t zeros = 0;
  std::int64_t first_row = 0, last_row = -1;
  std::int64_t first_column = 0, last_column = -1;
  bool saturated = false;
};

// Row sums of v, dc·v, dc²·v and v², and the zeros. Where every dc is below
// 46341, dc² fits 31 bits, and each product is one of 32 bits: dc² in its
// upper and lower 16 bits, each times v, added up apart in 64 bits. A loop
// that vectorises without 64-bit products. Farther from c0 they are summed in
// 128 bits.
template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES void add_narrow_span(const Pixel* row, std::int32_t first,
                                                  std::int32_t last, std::int32_t c0,
                                                  std::int64_t& v, std::int64_t& xv,
                                                  std::int64_t& xxv, std::int64_t& vv,
                                                  std::uint64_t& zeros) {
  if constexpr (!kSmallPixel<Pixel>) {
    // 16-bit unsigned values: every sum fits 64 bits (|dc| < 46341, so
    // Σ dc²·v < 46341 · 2^31 · 2^16).
    std::int64_t sum = 0, x_sum = 0, xx_sum = 0, squares = 0;
    std::uint64_t zero = 0;
    for (std::int32_t c = first; c <= last; ++c) {
      const std::int64_t value = row[c];
      const std::int64_t dc = c - c0;
      sum += value;
      zero += value == 0;
      x_sum += dc * value;
      xx_sum += dc * dc * value;
      squares += value * value;
    }
    v += sum, xv += x_sum, xxv += xx_sum, vv += squares, zeros += zero;
    return;
  }
  // A row of fewer than 46341 values of 16 bits sums in 32.
  std::int32_t sum = 0, zero = 0;
  std::int64_t x_sum = 0, upper_sum = 0, lower_sum = 0, squares = 0;
  for (std::int32_t c = first; c <= last; ++c) {
    const std::int32_t value = row[c];
    const std::int32_t dc = c - c0;
    const std::int32_t dc2 = dc * dc;
    sum += value;
    zero += value == 0;
    x_sum += dc * value;
    upper_sum += (dc2 >> 16) * value;
    lower_sum += (dc2 & 0xffff) * value;
    squares += value * value;
  }
  v += sum, xv += x_sum, xxv += upper_sum * 65536 + lower_sum, vv += squares;
  zeros += static_cast<std::uint64_t>(zero);
}

template <class Pixel>
void add_wide_span(const Pixel* row, std::int64_t first, std::int64_t last, std::int64_t c0,
                   Wide& v, Wide& xv, Wide& xxv, Wide& vv, std::uint64_t& zeros) {
  for (std::int64_t c = first; c <= last; ++c) {
    const Wide value = row[c];
    const Wide dc = c - c0;
    v += value;
    xv += dc * value;
    xxv += dc * dc * value;
    vv += value * value;
    zeros += row[c] == 0;
  }
}

// The sums of the area's rows from r_first to r_last.
template <class Pixel>
Sums sums_of_rows(const BeamPictureOf<Pixel>& p, const Area& a, std::int64_t c0, std::int64_t r0,
                  std::int64_t r_first, std::int64_t r_last) {
  Sums s;
  s.first_column = p.width;
  for (std::int64_t r = r_first; r <= r_last; ++r) {
    Span span = span_of(a, r, p.width);
    span.first = std::max<std::int64_t>(span.first, 0);
    span.last = std::min<std::int64_t>(span.last, std::int64_t{p.width} - 1);
    if (span.first > span.last) continue;
    if (s.first_row > s.last_row) s.first_row = r;
    s.last_row = r;
    s.first_column = std::min(s.first_column, span.first);
    s.last_column = std::max(s.last_column, span.last);
    const Pixel* row = p.values.data() + static_cast<std::size_t>(r) * p.width;
    Wide v, xv, xxv, vv;
    // Values of 32 bits are summed in 128 bits.
    if (sizeof(Pixel) == 2 && std::int64_t{p.width} + std::abs(c0) < 46341) {
      std::int64_t v64 = 0, xv64 = 0, xxv64 = 0, vv64 = 0;
      add_narrow_span(row, static_cast<std::int32_t>(span.first),
                      static_cast<std::int32_t>(span.last), static_cast<std::int32_t>(c0), v64,
                      xv64, xxv64, vv64, s.zeros);
      v = v64, xv = xv64, xxv = xxv64, vv = vv64;
    } else {
      v = xv = xxv = vv = 0;
      add_wide_span(row, span.first, span.last, c0, v, xv, xxv, vv, s.zeros);
    }
    const Wide dr = r - r0;
    const Wide n = span.last - span.first + 1;
    const Wide x = sum_of_range(span.first - c0, span.last - c0);
    s.n += n;
    s.x += x;
    s.y += dr * n;
    s.xx += sum_of_squares(span.first - c0, span.last - c0);
    s.yy += dr * dr * n;
    s.xy += dr * x;
    {
      const Wide xx = sum_of_squares(span.first - c0, span.last - c0);
      const Wide xxx = sum_of_cubes(span.first - c0, span.last - c0);
      const Wide dr2 = dr * dr;
      s.xxx += xxx;
      s.xxy += dr * xx;
      s.xyy += dr2 * x;
      s.yyy += dr2 * dr * n;
      s.xxxx += sum_of_fourths(span.first - c0, span.last - c0);
      s.xxxy += dr * xxx;
      s.xxyy += dr2 * xx;
      s.xyyy += dr2 * dr * x;
      s.yyyy += dr2 * dr2 * n;
    }
    s.v += v;
    s.xv += xv;
    s.yv += dr * v;
    s.xxv += xxv;
    s.yyv += dr * dr * v;
    s.xyv += dr * xv;
    s.vv += vv;
    if (!p.saturated.empty() && !s.saturated) {
      const std::uint8_t* marks =
          p.saturated.data() + static_cast<std::uint64_t>(r) * saturated_row_bytes(p.width);
      for (std::int64_t c = span.first; c <= span.last; ++c) {
        if ((marks[c / 8] >> (c % 8)) & 1) {
          s.saturated = true;
          break;
        }
      }
    }
  }
  return s;
}

// Adds the sums of rows below those of `s`.
void add_sums(Sums& s, const Sums& below) {
  s.n += below.n, s.x += below.x, s.y += below.y, s.xx += below.xx, s.yy += below.yy;
  s.xy += below.xy, s.v += below.v, s.xv += below.xv, s.yv += below.yv, s.xxv += below.xxv;
  s.yyv += below.yyv, s.xyv += below.xyv, s.vv += below.vv, s.zeros += below.zeros;
  s.xxx += below.xxx, s.xxy += below.xxy, s.xyy += below.xyy, s.yyy += below.yyy;
  s.xxxx += below.xxxx, s.xxxy += below.xxxy, s.xxyy += below.xxyy, s.xyyy += below.xyyy;
  s.yyyy += below.yyyy;
  s.saturated = s.saturated || below.saturated;
  if (below.first_row > below.last_row) return;
  if (s.first_row > s.last_row) s.first_row = below.first_row;
  s.last_row = below.last_row;
  s.first_column = std::min(s.first_column, below.first_column);
  s.last_column = std::max(s.last_column, below.last_column);
}

// The sums of an area, coordinates taken from (c0, r0); a large one in bands
// of rows at once. Integers all: the same for any number of bands.
template <class Pixel>
Sums sums_over(const BeamPictureOf<Pixel>& p, const Area& a, std::int64_t c0, std::int64_t r0) {
  std::int64_t r_first, r_last;
  rows_of(a, p.height, r_first, r_last);
  r_first = std::max<std::int64_t>(r_first, 0);
  r_last = std::min<std::int64_t>(r_last, std::int64_t{p.height} - 1);
  if (r_first > r_last) {
    Sums none;
    none.first_column = p.width;
    return none;
  }
  const std::uint64_t rows = static_cast<std::uint64_t>(r_last - r_first + 1);
  // A band of a quarter of a million pixels at least.
  const std::uint64_t least_band_rows = (std::uint64_t{1} << 18) / std::max(p.width, 1u) + 1;
  const auto parts =
      static_cast<unsigned>(std::clamp<std::uint64_t>(rows / least_band_rows, 1, pass_threads()));
  std::vector<Sums> bands(parts);
  run_parts(parts, [&](unsigned i) {
    const std::int64_t first = r_first + static_cast<std::int64_t>(part_start(rows, i, parts));
    const std::int64_t end = r_first + static_cast<std::int64_t>(part_start(rows, i + 1, parts));
    bands[i] = sums_of_rows(p, a, c0, r0, first, end - 1);
  });
  Sums s = bands[0];
  for (unsigned i = 1; i < parts; ++i) add_sums(s, bands[i]);
  return s;
}

// The sums of the whole picture that the pixels outside an area need: their
// count, Σ v, Σ v² and the zeros; 64 bits hold a row's.
template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES void add_row_totals(const Pixel* row, std::uint32_t width,
                                                 std::int64_t& v, std::int64_t& vv,
                                                 std::int64_t& zeros) {
  std::int64_t sum = 0, squares = 0, zero = 0;
  for (std::uint32_t c = 0; c < width; ++c) {
    const Product<Pixel> value = row[c];
    sum += value;
    squares += value * value;
    zero += value == 0;
  }
  v += sum, vv += squares, zeros += zero;
}

// The moments of an area with the background b taken off every pixel.
struct Moments {
  // P > 0: there is light in the area; beam: and neither σx² nor σy² is
  // below 0 (a beam of one pixel has no width).
  bool light = false;
  bool beam = false;
  double cx = 0, cy = 0;  // the centroid in column and row indices
  double sxx = 0, syy = 0, sxy = 0;
  // The widths, with no azimuth until there is a beam.
  PrincipalWidths w{0, 0, 0, kNan, 0, 0};
};

}  // namespace

PrincipalWidths principal_widths(double sxx, double syy, double sxy) {
  PrincipalWidths w;
  const double sum = sxx + syy;
  const double diff = sxx - syy;
  const double root = std::sqrt(diff * diff + 4 * sxy * sxy);
  const double two_root_two = 2 * std::sqrt(2.0);
  const double major = two_root_two * std::sqrt(sum + root);
  const double minor = two_root_two * std::sqrt(sum - root);
  w.d4sigma = two_root_two * std::sqrt(sum);
  w.ellipticity = minor / major;
  const double pi = std::acos(-1.0);
  double theta = 0.5 * std::atan2(2 * sxy, diff);
  w.dx = major;
  w.dy = minor;
  if (std::abs(theta) > pi / 4) {
    theta += theta > 0 ? -pi / 2 : pi / 2;
    w.dx = minor;
    w.dy = major;
  }
  w.azimuth = kNan;
  if (root > 0) {
    w.phi = theta;
    w.azimuth = theta * 180 / pi;
  }
  return w;
}

void set_principal_widths(Beam& beam, const PrincipalWidths& w) {
  beam.d4sigma = w.d4sigma;
  beam.d4sigma_x = w.dx;
  beam.d4sigma_y = w.dy;
  beam.azimuth = w.azimuth;
  beam.ellipticity = w.ellipticity;
}

void set_width_errors(Beam& beam, const WidthErrors& e) {
  beam.d4sigma_err = e.d4sigma;
  beam.d4sigma_x_err = e.dx;
  beam.d4sigma_y_err = e.dy;
}

WidthErrors width_errors(double sxx, double syy, double sxy,
                         const std::array<double, 6>& covariance) {
  WidthErrors e;
  if (std::all_of(covariance.begin(), covariance.end(), [](double c) { return c == 0; })) {
    return e;
  }
  const PrincipalWidths w = principal_widths(sxx, syy, sxy);
  const double diff = sxx - syy;
  const double root = std::sqrt(diff * diff + 4 * sxy * sxy);
  // The changes of dσ, of the major and of the minor width with σx², σy²,
  // σxy; a round beam's root has no slope, and is taken as flat.
  using Gradient = std::array<double, 3>;
  const Gradient root_slope =
      root > 0 ? Gradient{diff / root, -diff / root, 4 * sxy / root} : Gradient{0, 0, 0};
  const double major = std::max(w.dx, w.dy), minor = std::min(w.dx, w.dy);
  const Gradient d = {4 / w.d4sigma, 4 / w.d4sigma, 0};
  Gradient to_major, to_minor;
  for (int i = 0; i < 3; ++i) {
    to_major[i] = 4 * ((i < 2) + root_slope[i]) / major;
    to_minor[i] = 4 * ((i < 2) - root_slope[i]) / minor;
  }
  const double c[3][3] = {{covariance[0], covariance[3], covariance[4]},
                          {covariance[3], covariance[1], covariance[5]},
                          {covariance[4], covariance[5], covariance[2]}};
  const auto deviation = [&](const Gradient& g) {
    double variance = 0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) variance += g[i] * c[i][j] * g[j];
    }
    return std::sqrt(std::max(variance, 0.0));
  };
  e.d4sigma = deviation(d);
  const double major_error = deviation(to_major), minor_error = deviation(to_minor);
  // dσx is the major width unless the major axis lies nearer to y.
  const bool x_is_major = std::abs(0.5 * std::atan2(2 * sxy, diff)) <= std::acos(-1.0) / 4;
  e.dx = x_is_major ? major_error : minor_error;
  e.dy = x_is_major ? minor_error : major_error;
  return e;
}

namespace {

Moments moments_of(const Sums& s, double b, std::int64_t c0, std::int64_t r0) {
  Moments m;
  const Real bg = b;
  const Real p = static_cast<Real>(s.v) - bg * static_cast<Real>(s.n);
  if (!(p > 0)) return m;
  m.light = true;
  const Real mx = (static_cast<Real>(s.xv) - bg * static_cast<Real>(s.x)) / p;
  const Real my = (static_cast<Real>(s.yv) - bg * static_cast<Real>(s.y)) / p;
  const Real sxx = (static_cast<Real>(s.xxv) - bg * static_cast<Real>(s.xx)) / p - mx * mx;
  const Real syy = (static_cast<Real>(s.yyv) - bg * static_cast<Real>(s.yy)) / p - my * my;
  const Real sxy = (static_cast<Real>(s.xyv) - bg * static_cast<Real>(s.xy)) / p - mx * my;
  m.cx = static_cast<double>(c0 + mx);
  m.cy = static_cast<double>(r0 + my);
  m.sxx = static_cast<double>(sxx);
  m.syy = static_cast<double>(syy);
  m.sxy = static_cast<double>(sxy);
  // Noise can leave the moments of a small beam in a large area without a
  // minor axis (σxy² > σx²·σy²): its widths are NaN, and the next area is
  // taken from σx and σy alone.
  if (!(m.sxx >= 0) || !(m.syy >= 0)) return m;
  m.beam = true;
  m.w = principal_widths(m.sxx, m.syy, m.sxy);
  return m;
}

// The standard deviations of the centroid and the covariances of the second
// moments that pixel noise of `variance` gives the moments of an area with
// the background b taken off, b itself the mean of `background_pixels`
// pixels of that noise (0: a level given, without error). Each moment is a
// ratio of the area's sums, linearised: its change with one pixel's value is
// a polynomial of degree 2 in the pixel's coordinates over P, c·m(x, y) / P
// with m = (1, x, y, x², xy, y²), and with the background the negative sum
// of those over the area. The covariance of two moments is then
// variance · (cᵀ G c' + (c·M)(c'·M) / background_pixels) / P², where G sums
// m mᵀ over the area's pixels and M sums m: sums of the coordinates'
// products up to the fourth, which the area's sums keep.
struct MomentErrors {
  double cx = kNan, cy = kNan;
  std::array<double, 6> covariance{kNan, kNan, kNan, kNan, kNan, kNan};
};

MomentErrors moment_errors(const Sums& s, double b, double variance, Wide background_pixels) {
  MomentErrors e;
  const Real bg = b;
  const Real p = static_cast<Real>(s.v) - bg * static_cast<Real>(s.n);
  if (!(p > 0) || std::isnan(variance)) return e;
  const auto r = [](Wide w) { return static_cast<Real>(w); };
  const Real mx = (r(s.xv) - bg * r(s.x)) / p, my = (r(s.yv) - bg * r(s.y)) / p;
  const Real sxx = (r(s.xxv) - bg * r(s.xx)) / p - mx * mx;
  const Real syy = (r(s.yyv) - bg * r(s.yy)) / p - my * my;
  const Real sxy = (r(s.xyv) - bg * r(s.xy)) / p - mx * my;
  // G over m = (1, x, y, x², xy, y²).
  const Real g[6][6] = {
      {r(s.n), r(s.x), r(s.y), r(s.xx), r(s.xy), r(s.yy)},
      {r(s.x), r(s.xx), r(s.xy), r(s.xxx), r(s.xxy), r(s.xyy)},
      {r(s.y), r(s.xy), r(s.yy), r(s.xxy), r(s.xyy), r(s.yyy)},
      {r(s.xx), r(s.xxx), r(s.xxy), r(s.xxxx), r(s.xxxy), r(s.xxyy)},
      {r(s.xy), r(s.xxy), r(s.xyy), r(s.xxxy), r(s.xxyy), r(s.xyyy)},
      {r(s.yy), r(s.xyy), r(s.yyy), r(s.xxyy), r(s.xyyy), r(s.yyyy)},
  };
  using Gradient = std::array<Real, 6>;
  const Gradient cx = {-mx, 1, 0, 0, 0, 0}, cy = {-my, 0, 1, 0, 0, 0};
  const Gradient xx = {mx * mx - sxx, -2 * mx, 0, 1, 0, 0};
  const Gradient yy = {my * my - syy, 0, -2 * my, 0, 0, 1};
  const Gradient xy = {mx * my - sxy, -my, -mx, 0, 1, 0};
  const Real scale = static_cast<Real>(variance) / (p * p);
  const auto covariance = [&](const Gradient& a, const Gradient& c) {
    Real pixels = 0, along_a = 0, along_c = 0;
    for (int i = 0; i < 6; ++i) {
      along_a += a[i] * g[0][i];
      along_c += c[i] * g[0][i];
      for (int j = 0; j < 6; ++j) pixels += a[i] * g[i][j] * c[j];
    }
    const Real background =
        background_pixels > 0 ? along_a * along_c / static_cast<Real>(background_pixels) : 0;
    return static_cast<double>(scale * (pixels + background));
  };
  e.cx = std::sqrt(std::max(covariance(cx, cx), 0.0));
  e.cy = std::sqrt(std::max(covariance(cy, cy), 0.0));
  e.covariance = {covariance(xx, xx), covariance(yy, yy), covariance(xy, xy),
                  covariance(xx, yy), covariance(xx, xy), covariance(yy, xy)};
  return e;
}

// The next area from the moments of this one.
Area next_area(const Area& area, const Moments& m) {
  Area next;
  next.cx = m.cx;
  next.cy = m.cy;
  double hu, hv;
  if (!(m.w.ellipticity < kRoundEllipticity) || std::isnan(m.w.azimuth)) {
    // A round beam's azimuth is noise: the area lies along x and y.
    next.phi = 0;
    hu = kAreaWidths / 2 * 4 * std::sqrt(std::max(m.sxx, 0.0));
    hv = kAreaWidths / 2 * 4 * std::sqrt(std::max(m.syy, 0.0));
  } else {
    next.phi = m.w.phi;
    hu = kAreaWidths / 2 * m.w.dx;
    hv = kAreaWidths / 2 * m.w.dy;
  }
  next.hu = std::max(kLeastHalfSide, std::min(hu, kMostGrowth * area.hu));
  next.hv = std::max(kLeastHalfSide, std::min(hv, kMostGrowth * area.hv));
  return next;
}

// A rectangle of the picture's pixels, [c0, c1] × [r0, r1], inclusive.
struct Box {
  std::int64_t c0, c1, r0, r1;
};

struct Level {
  double mean = 0, deviation = 0, zero_share = 0;
  Wide n = 0;  // the pixels it was measured on
};

Level level_of(Wide n, Wide v, Wide vv, std::uint64_t zeros) {
  Level l;
  l.n = std::max<Wide>(n, 0);
  if (n <= 0) return l;
  const Real count = static_cast<Real>(n);
  const Real mean = static_cast<Real>(v) / count;
  const Real variance = static_cast<Real>(vv) / count - mean * mean;
  l.mean = static_cast<double>(mean);
  l.deviation = variance > 0 ? static_cast<double>(std::sqrt(variance)) : 0;
  l.zero_share = static_cast<double>(zeros) / static_cast<double>(count);
  return l;
}

// The four corner rectangles, less any whose level stands out above the
// others' by more than their noise allows: light from a beam or from
// elsewhere in that corner, which `lit` is given the rectangles of. The
// two darkest corners are the reference; a corner is lit where its mean
// exceeds theirs by more than the deviation of their pixels and by more than
// 5 standard errors of the difference. Where the rectangles overlap, a pixel
// counts in each.
template <class Pixel>
Level corners_of(const BeamPictureOf<Pixel>& p, std::vector<Box>* lit = nullptr) {
  const std::uint32_t cw = std::min(corner_side(p.width), p.width);
  const std::uint32_t ch = std::min(corner_side(p.height), p.height);
  struct Corner {
    Box box;
    Wide n = 0, v = 0, vv = 0;
    std::uint64_t zeros = 0;
    double mean = 0, variance = 0;
  };
  if (p.width == 0 || p.height == 0) return {};
  // Of a picture one corner wide or high, each corner once.
  std::vector<Corner> corners;
  std::vector<std::uint32_t> rows = {0}, columns = {0};
  if (p.height - ch >= ch) rows.push_back(p.height - ch);
  if (p.width - cw >= cw) columns.push_back(p.width - cw);
  for (const std::uint32_t r0 : rows) {
    for (const std::uint32_t c0 : columns) {
      Corner& corner = corners.emplace_back();
      corner.box = {c0, std::int64_t{c0} + cw - 1, r0, std::int64_t{r0} + ch - 1};
      for (std::uint32_t r = r0; r < r0 + ch; ++r) {
        const Pixel* row = p.values.data() + std::size_t{r} * p.width;
        for (std::uint32_t c = c0; c < c0 + cw; ++c) {
          const std::int64_t value = row[c];
          ++corner.n, corner.v += value, corner.vv += value * value, corner.zeros += value == 0;
        }
      }
      if (corner.n > 0) {
        const Level l = level_of(corner.n, corner.v, corner.vv, corner.zeros);
        corner.mean = l.mean, corner.variance = l.deviation * l.deviation;
      }
    }
  }
  std::vector<std::size_t> order(corners.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return corners[a].mean < corners[b].mean; });
  const Corner& a = corners[order[0]];
  const Corner& b = corners[order[std::min<std::size_t>(1, order.size() - 1)]];
  const double reference = (a.mean + b.mean) / 2, variance = (a.variance + b.variance) / 2;
  Wide n = 0, v = 0, vv = 0;
  std::uint64_t zeros = 0;
  for (const Corner& corner : corners) {
    const double error = std::sqrt(corner.variance / static_cast<double>(corner.n) +
                                   variance / (2 * static_cast<double>(a.n)));
    const double excess = corner.mean - reference;
    if (excess > std::sqrt(variance) && excess > 5 * error) {
      if (lit != nullptr) lit->push_back(corner.box);
      continue;
    }
    n += corner.n, v += corner.v, vv += corner.vv, zeros += corner.zeros;
  }
  return level_of(n, v, vv, zeros);
}

// The loops of the smoothing, each one thing so that it vectorises.
// sums[c] = v[c − 2] + … + v[c + 2], of the values there are.
LUMETER_AVX2_CLONES
void five_wide_sums(const std::int32_t* v, std::uint32_t w, std::int32_t* sums) {
  if (w < 5) {
    for (std::uint32_t c = 0; c < w; ++c) {
      std::int32_t total = 0;
      for (std::uint32_t k = c >= 2 ? c - 2 : 0; k <= std::min(c + 2, w - 1); ++k) total += v[k];
      sums[c] = total;
    }
    return;
  }
  for (std::uint32_t c = 2; c + 2 < w; ++c)
    sums[c] = v[c - 2] + v[c - 1] + v[c] + v[c + 1] + v[c + 2];
  sums[0] = v[0] + v[1] + v[2];
  sums[1] = sums[0] + v[3];
  sums[w - 1] = v[w - 1] + v[w - 2] + v[w - 3];
  sums[w - 2] = sums[w - 1] + v[w - 4];
}

// down[c] += row[c].
template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES void add_row_down(std::int32_t* down, const Pixel* row,
                                               std::uint32_t w) {
  for (std::uint32_t c = 0; c < w; ++c) down[c] += row[c];
}

// down[c] −= row[c].
template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES void take_row_down(std::int32_t* down, const Pixel* row,
                                                std::uint32_t w) {
  for (std::uint32_t c = 0; c < w; ++c) down[c] -= row[c];
}

// down[c] += in[c] − out[c]: one row enters the boxes' rows, another leaves.
template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES void slide_down(std::int32_t* down, const Pixel* in, const Pixel* out,
                                             std::uint32_t w) {
  for (std::uint32_t c = 0; c < w; ++c) down[c] += std::int32_t{in[c]} - out[c];
}

// The same two with Σ in, Σ in² and in's zeros on the way: a row the
// reading holds, for the beam's first look.
template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES void add_and_tally(std::int32_t* down, const Pixel* in,
                                                std::uint32_t w, std::int64_t& sum,
                                                std::int64_t& squares, std::int64_t& zeros) {
  std::int64_t s = 0, q = 0, z = 0;
  for (std::uint32_t c = 0; c < w; ++c) {
    const Product<Pixel> value = in[c];
    down[c] += static_cast<std::int32_t>(value);
    s += value, q += value * value, z += value == 0;
  }
  sum += s, squares += q, zeros += z;
}

template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES void slide_and_tally(std::int32_t* down, const Pixel* in,
                                                  const Pixel* out, std::uint32_t w,
                                                  std::int64_t& sum, std::int64_t& squares,
                                                  std::int64_t& zeros) {
  std::int64_t s = 0, q = 0, z = 0;
  for (std::uint32_t c = 0; c < w; ++c) {
    const Product<Pixel> value = in[c];
    down[c] += static_cast<std::int32_t>(value - out[c]);
    s += value, q += value * value, z += value == 0;
  }
  sum += s, squares += q, zeros += z;
}

// The greatest total of the full boxes, columns 2 to w − 3, over the column
// sums `down` of their rows (w >= 5).
LUMETER_AVX2_CLONES
std::int32_t greatest_box_total(const std::int32_t* down, std::uint32_t w) {
  std::int32_t greatest = INT32_MIN;
  for (std::uint32_t c = 2; c + 2 < w; ++c) {
    const std::int32_t total = down[c - 2] + down[c - 1] + down[c] + down[c + 1] + down[c + 2];
    greatest = total > greatest ? total : greatest;
  }
  return greatest;
}

LUMETER_AVX2_CLONES
std::int32_t greatest_of(const std::int32_t* v, std::uint32_t count) {
  std::int32_t greatest = INT32_MIN;
  for (std::uint32_t c = 0; c < count; ++c) greatest = std::max(greatest, v[c]);
  return greatest;
}

LUMETER_AVX2_CLONES
std::uint32_t count_at_least(const std::int32_t* v, std::uint32_t count, std::int32_t least) {
  std::uint32_t n = 0;
  for (std::uint32_t c = 0; c < count; ++c) n += v[c] >= least;
  return n;
}

// mask[c] = 1 where v[c] >= least, else 0.
LUMETER_AVX2_CLONES
void mark_at_least(const std::int32_t* v, std::uint32_t count, std::int32_t least,
                   std::uint8_t* mask) {
  for (std::uint32_t c = 0; c < count; ++c) mask[c] = v[c] >= least;
}

// The first place from `from` on where a mask of 0s and 1s is 0, or
// `count`: eight bytes at a time.
std::uint32_t first_zero(const std::uint8_t* mask, std::uint32_t from, std::uint32_t count) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  std::uint32_t c = from;
  for (; c + 8 <= count; c += 8) {
    std::uint64_t word;
    std::memcpy(&word, mask + c, 8);
    const std::uint64_t zeros = (word ^ kOnes) & kOnes;
    if (zeros != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return c + static_cast<std::uint32_t>(std::countr_zero(zeros) / 8);
      } else {
        return c + static_cast<std::uint32_t>(std::countl_zero(zeros) / 8);
      }
    }
  }
  while (c < count && mask[c] != 0) ++c;
  return c;
}

// The totals of the 5 × 5 boxes of a run of successive rows: each column's
// sum over the box's rows, kept as the rows go by, then five of those side by
// side.
template <class Pixel>
class BoxRows {
 public:
  explicit BoxRows(const BeamPictureOf<Pixel>& p) : BoxRows(p, 0, p.width) {}
  // The boxes of `count` columns from column `first` on only: those of
  // them two columns or more from either end are the picture's own.
  BoxRows(const BeamPictureOf<Pixel>& p, std::uint32_t first, std::uint32_t count)
      : p_(p), column_(first), count_(count), down_(count), boxes_(count) {}

  // Ready for the boxes of row r, the first of a run.
  void start(std::uint32_t r) {
    std::fill(down_.begin(), down_.end(), 0);
    first_ = r >= 2 ? r - 2 : 0;
    for (std::uint32_t k = first_; k < std::min(p_.height, r + 2); ++k) {
      add_row_down(down_.data(), row(k), count_);
    }
    next_ = r;
  }

  // The totals of the boxes of the run's next row, by column (less the
  // first column).
  const std::int32_t* next() {
    // The box of row r holds rows r − 2 to r + 2 of the picture.
    const std::uint32_t r = next_++;
    const bool leaves = r >= 3 && r - 3 >= first_, enters = r + 2 < p_.height;
    if (leaves && enters) {
      slide_down(down_.data(), row(r + 2), row(r - 3), count_);
    } else if (enters) {
      add_row_down(down_.data(), row(r + 2), count_);
    } else if (leaves) {
      take_row_down(down_.data(), row(r - 3), count_);
    }
    five_wide_sums(down_.data(), count_, boxes_.data());
    return boxes_.data();
  }

 private:
  const Pixel* row(std::uint32_t r) const {
    return p_.values.data() + std::size_t{r} * p_.width + column_;
  }

  const BeamPictureOf<Pixel>& p_;
  std::uint32_t column_, count_;
  std::vector<std::int32_t> down_, boxes_;
  std::uint32_t first_ = 0, next_ = 0;
};

// The parts the rows of `count` successive rows' boxes go in: a quarter of
// a million pixels each at least.
template <class Pixel>
unsigned box_parts(const BeamPictureOf<Pixel>& p, std::size_t count, unsigned most) {
  return static_cast<unsigned>(std::clamp<std::size_t>(
      count * p.width >> 18, 1, std::max<std::size_t>(std::min<std::size_t>(most, count), 1)));
}

// Calls each(part, r, totals) for every row r of `rows` (ascending), totals
// the totals of row r's boxes by column: in `parts` bands of the list at
// once, each band through its runs of successive rows with a BoxRows.
template <class Pixel, class Each>
void over_box_rows(const BeamPictureOf<Pixel>& p, const std::vector<std::uint32_t>& rows,
                   unsigned parts, Each each) {
  if (rows.empty()) return;
  run_parts(parts, [&](unsigned i) {
    BoxRows boxes(p);
    const std::size_t first = part_start(rows.size(), i, parts);
    const std::size_t end = part_start(rows.size(), i + 1, parts);
    for (std::size_t k = first; k < end; ++k) {
      if (k == first || rows[k] != rows[k - 1] + 1) boxes.start(rows[k]);
      each(i, rows[k], boxes.next());
    }
  });
}

// What the beam's start needs of the picture smoothed by a 5 × 5 box (each
// pixel's mean of the pixels the box holds there, fewer at the edges), and
// the whole picture's totals, for the pixels outside an area. Of the boxes
// of 25 pixels it keeps the greatest total of each row, which is all that a
// count above a threshold needs to find the rows worth counting again; the
// boxes cut by an edge are kept by their means. What the reading gathered
// is taken as it is; the rest, in bands of rows at once, gives the same for
// any number of parts.
template <class Pixel>
class Smoothed {
 public:
  Smoothed(const BeamPictureOf<Pixel>& p, unsigned parts) : p_(p), parts_(std::max(parts, 1u)) {
    const std::uint32_t w = p.width, h = p.height;
    totals_.n = Wide{w} * h;
    if (w == 0 || h == 0) return;
    const bool full = w >= 5 && h >= 5;
    if (p.rows != nullptr) {
      row_greatest_ = p.rows->greatest_box;
      totals_.v = p.rows->v, totals_.vv = p.rows->vv, totals_.zeros = p.rows->zeros;
    } else {
      row_greatest_.assign(h, BeamRows::kUnknown);
      add_totals();
    }
    // The rows of full boxes the reading did not see whole.
    std::vector<std::uint32_t> unknown;
    for (std::uint32_t r = 2; full && r + 2 < h; ++r) {
      if (row_greatest_[r] == BeamRows::kUnknown) unknown.push_back(r);
    }
    over_box_rows(p, unknown, box_parts(p, unknown.size(), parts_),
                  [&](unsigned, std::uint32_t r, const std::int32_t* totals) {
                    row_greatest_[r] = greatest_of(totals + 2, w - 4);
                  });
    add_cut_boxes();
    // The best full box: the greatest total, then the top row, then the left
    // column, as the brightest-pixel rule.
    for (std::uint32_t r = 2; full && r + 2 < h; ++r) {
      if (!any_full_ || row_greatest_[r] > best_total_) {
        any_full_ = true;
        best_total_ = row_greatest_[r];
        peak_row_ = r;
      }
    }
    if (any_full_) {
      BoxRows boxes(p);
      boxes.start(peak_row_);
      const std::int32_t* totals = boxes.next();
      peak_column_ =
          static_cast<std::uint32_t>(std::find(totals + 2, totals + w - 2, best_total_) - totals);
      peak_ = best_total_ / 25.0;
    }
    // The brightest of all: the best full box against the cut ones.
    bool any = any_full_;
    for (const Cut& cut : cut_) {
      const bool brighter =
          cut.mean > peak_ ||
          (cut.mean == peak_ &&
           (cut.row < peak_row_ || (cut.row == peak_row_ && cut.column < peak_column_)));
      if (!any || brighter) {
        peak_ = cut.mean;
        peak_row_ = cut.row;
        peak_column_ = cut.column;
        any = true;
      }
    }
    any_ = any;
  }

  // The whole picture's count of pixels, Σ v, Σ v² and zeros.
  const Sums& totals() const { return totals_; }

  // The greatest smoothed value less b (−∞ for a picture without pixels),
  // and where it is.
  double peak(double b) const {
    return any_ ? peak_ - b : -std::numeric_limits<double>::infinity();
  }
  std::uint32_t peak_row() const { return peak_row_; }
  std::uint32_t peak_column() const { return peak_column_; }

  // The least total of a full box whose mean less b is above `threshold`
  // (the mean, rounded as it is, holds from some least total on), or
  // kNoTotal where none can be.
  static constexpr std::int32_t kNoTotal = INT32_MAX;
  std::int32_t least_total_above(double b, double threshold) const {
    const auto holds = [&](std::int32_t t) { return t / 25.0 - b > threshold; };
    std::int32_t no = 25 * std::int32_t{INT16_MIN} - 1, yes = 25 * std::int32_t{INT16_MAX};
    if (!holds(yes)) return kNoTotal;
    while (yes - no > 1) {
      const std::int32_t mid = no + (yes - no) / 2;
      (holds(mid) ? yes : no) = mid;
    }
    return yes;
  }

  // The rows of full boxes whose greatest box total reaches `total`.
  std::vector<std::uint32_t> rows_reaching(std::int32_t total) const {
    std::vector<std::uint32_t> rows;
    for (std::uint32_t r = 2; any_full_ && r + 2 < p_.height; ++r) {
      if (row_greatest_[r] >= total) rows.push_back(r);
    }
    return rows;
  }

  const BeamPictureOf<Pixel>& picture() const { return p_; }
  unsigned parts() const { return parts_; }

  // How many smoothed values less b are above `threshold`.
  std::uint64_t above(double b, double threshold) const {
    std::uint64_t n = 0;
    for (const Cut& cut : cut_) n += cut.mean - b > threshold;
    if (!any_full_) return n;
    const std::int32_t yes = least_total_above(b, threshold);
    if (yes == kNoTotal) return n;
    // Only the rows whose greatest box reaches it are counted again.
    const std::vector<std::uint32_t> rows = rows_reaching(yes);
    const unsigned parts = box_parts(p_, rows.size(), parts_);
    std::vector<std::uint64_t> counts(parts, 0);
    over_box_rows(p_, rows, parts, [&](unsigned i, std::uint32_t, const std::int32_t* totals) {
      counts[i] += count_at_least(totals + 2, p_.width - 4, yes);
    });
    for (const std::uint64_t c : counts) n += c;
    return n;
  }

 private:
  struct Cut {
    double mean;
    std::uint32_t row, column;
  };

  // Σ v, Σ v² and the zeros of every row, in bands.
  void add_totals() {
    const std::uint32_t h = p_.height;
    const unsigned parts = box_parts(p_, h, parts_);
    std::vector<Sums> bands(parts);
    run_parts(parts, [&](unsigned i) {
      const auto end = static_cast<std::uint32_t>(part_start(h, i + 1, parts));
      for (auto r = static_cast<std::uint32_t>(part_start(h, i, parts)); r < end; ++r) {
        std::int64_t v = 0, vv = 0, zeros = 0;
        add_row_totals(p_.values.data() + std::size_t{r} * p_.width, p_.width, v, vv, zeros);
        bands[i].v += v, bands[i].vv += vv, bands[i].zeros += static_cast<std::uint64_t>(zeros);
      }
    });
    for (const Sums& band : bands) {
      totals_.v += band.v, totals_.vv += band.vv, totals_.zeros += band.zeros;
    }
  }

  // The boxes an edge cuts: every box of the two rows at the top and at the
  // bottom, and of the two columns at each side; every box of a picture
  // narrower or lower than a box.
  void add_cut_boxes() {
    const std::uint32_t w = p_.width, h = p_.height;
    const auto cut = [&](std::uint32_t r, std::uint32_t c, std::int64_t total) {
      const std::uint32_t rows = std::min(r + 2, h - 1) - (r >= 2 ? r - 2 : 0) + 1;
      const std::uint32_t columns = std::min(c + 2, w - 1) - (c >= 2 ? c - 2 : 0) + 1;
      cut_.push_back({static_cast<double>(total) / (rows * columns), r, c});
    };
    const auto whole_rows = [&](std::uint32_t first, std::uint32_t end) {
      BoxRows boxes(p_);
      boxes.start(first);
      for (std::uint32_t r = first; r < end; ++r) {
        const std::int32_t* totals = boxes.next();
        for (std::uint32_t c = 0; c < w; ++c) cut(r, c, totals[c]);
      }
    };
    if (w < 5 || h < 5) {
      whole_rows(0, h);
      return;
    }
    whole_rows(0, 2);
    whole_rows(h - 2, h);
    for (std::uint32_t r = 2; r + 2 < h; ++r) {
      for (const std::uint32_t c : {0u, 1u, w - 2, w - 1}) {
        std::int64_t total = 0;
        for (std::uint32_t k = r - 2; k <= r + 2; ++k) {
          const Pixel* row = p_.values.data() + std::size_t{k} * w;
          for (std::uint32_t j = c >= 2 ? c - 2 : 0; j <= std::min(c + 2, w - 1); ++j) {
            total += row[j];
          }
        }
        cut(r, c, total);
      }
    }
  }

  const BeamPictureOf<Pixel>& p_;
  unsigned parts_;
  Sums totals_;
  std::vector<std::int32_t> row_greatest_;  // of each row's full boxes
  std::vector<Cut> cut_;
  bool any_full_ = false, any_ = false;
  std::int32_t best_total_ = 0;
  double peak_ = 0;
  std::uint32_t peak_row_ = 0, peak_column_ = 0;
};

// The connected regions (pixels touching at a side or a corner) of the
// smoothed picture's full boxes whose mean less b is above a threshold: each
// region's pixels, its greatest box and where that is (the first from the
// top, then from the left). Found a row of runs at a time, in parts, the
// runs joined after.
struct Region {
  std::uint64_t pixels = 0;
  std::int32_t peak_total = 0;
  std::uint32_t row = 0, column = 0;
  std::int64_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;  // the rectangle it spans
};

// The most runs a search for regions holds: one for every kPixelsARun
// pixels, and no fewer than kFewestRuns where the picture can have them (a
// row has a run for every two pixels at most).
constexpr std::uint64_t kPixelsARun = 256, kFewestRuns = 1 << 16;
constexpr std::uint64_t most_runs(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  return std::max(pixels / kPixelsARun, std::min(pixels / 2 + 1, kFewestRuns));
}

class Regions {
 public:
  // Within the window of full boxes [c0, c1] × [r0, r1] (clipped to the
  // picture's full boxes): a region the window cuts is cut there too, which
  // `cut` says.
  template <class Pixel>
  Regions(const Smoothed<Pixel>& smoothed, double b, double threshold, Box window = kEverywhere) {
    const BeamPictureOf<Pixel>& p = smoothed.picture();
    const std::int32_t least = smoothed.least_total_above(b, threshold);
    if (least == Smoothed<Pixel>::kNoTotal || p.width < 5 || p.height < 5) return;
    const auto c0 = static_cast<std::uint32_t>(std::max<std::int64_t>(window.c0, 2));
    const auto c1 = static_cast<std::uint32_t>(std::min<std::int64_t>(window.c1, p.width - 3));
    const auto r0 = std::max<std::int64_t>(window.r0, 2);
    const auto r1 = std::min<std::int64_t>(window.r1, std::int64_t{p.height} - 3);
    if (c0 > c1 || r0 > r1) return;
    window_ = {c0, c1, r0, r1};
    for (const std::uint32_t r : smoothed.rows_reaching(least)) {
      if (r >= r0 && r <= r1) rows_.push_back(r);
    }
    runs_.resize(rows_.size());
    // Beyond a run for every kPixelsARun pixels of the picture the regions
    // are not looked for: so many bright bands apart are no few beams, and
    // their runs would take more memory than the picture.
    const std::uint64_t most = most_runs(p.width, p.height);
    std::atomic<std::uint64_t> held{0};
    // The boxes of columns c0 to c1 need the picture's columns c0 − 2 to
    // c1 + 2; totals[c − c0 + 2] is column c's.
    const std::uint32_t columns = c1 - c0 + 5;
    const unsigned parts = box_parts(p, rows_.size(), smoothed.parts());
    run_parts(parts, [&](unsigned i) {
      BoxRows boxes(p, c0 - 2, columns);
      std::vector<std::uint8_t> mask(c1 - c0 + 1);
      const std::size_t first = part_start(rows_.size(), i, parts);
      const std::size_t end = part_start(rows_.size(), i + 1, parts);
      for (std::size_t k = first; k < end; ++k) {
        if (k == first || rows_[k] != rows_[k - 1] + 1) boxes.start(rows_[k]);
        const std::int32_t* totals = boxes.next() + 2;
        std::vector<Run>& runs = runs_[k];
        const std::uint32_t n = c1 - c0 + 1;
        mark_at_least(totals, n, least, mask.data());
        for (std::uint32_t c = 0; c < n;) {
          const void* one = std::memchr(mask.data() + c, 1, n - c);
          if (one == nullptr) break;
          c = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(one) - mask.data());
          const std::uint32_t run_end = first_zero(mask.data(), c, n);
          const std::int32_t peak = greatest_of(totals + c, run_end - c);
          const auto at =
              static_cast<std::uint32_t>(std::find(totals + c, totals + run_end, peak) - totals);
          runs.push_back({c0 + c, c0 + run_end - 1, peak, c0 + at});
          c = run_end;
        }
        if (held.fetch_add(runs.size()) + runs.size() > most) break;
      }
    });
    if (held.load() > most) {
      overflow_ = true;
      runs_.clear();
      rows_.clear();
      return;
    }
    // Union-find over the runs, those of successive rows joined where they
    // touch.
    std::size_t count = 0;
    for (auto& runs : runs_) {
      for (Run& run : runs) run.label = count++;
    }
    parent_.resize(count);
    for (std::size_t i = 0; i < count; ++i) parent_[i] = i;
    for (std::size_t k = 0; k + 1 < rows_.size(); ++k) {
      if (rows_[k + 1] != rows_[k] + 1) continue;
      const std::vector<Run>& above = runs_[k];
      const std::vector<Run>& below = runs_[k + 1];
      std::size_t i = 0, j = 0;
      while (i < above.size() && j < below.size()) {
        if (below[j].first <= above[i].last + 1 && above[i].first <= below[j].last + 1) {
          join(above[i].label, below[j].label);
        }
        (above[i].last < below[j].last ? i : j) += 1;
      }
    }
    std::vector<std::size_t> index(count, SIZE_MAX);
    for (std::size_t k = 0; k < rows_.size(); ++k) {
      for (const Run& run : runs_[k]) {
        const std::size_t root = find(run.label);
        if (index[root] == SIZE_MAX) {
          index[root] = regions_.size();
          regions_.push_back(
              {0, run.peak_total, rows_[k], run.peak, run.first, run.last, rows_[k], rows_[k]});
        }
        Region& region = regions_[index[root]];
        region.pixels += run.last - run.first + 1;
        region.c0 = std::min<std::int64_t>(region.c0, run.first);
        region.c1 = std::max<std::int64_t>(region.c1, run.last);
        region.r1 = rows_[k];
        if (run.peak_total > region.peak_total) {
          region.peak_total = run.peak_total, region.row = rows_[k], region.column = run.peak;
        }
      }
    }
    for (auto& runs : runs_) {
      for (Run& run : runs) run.label = index[find(run.label)];
    }
  }

  // Whether there were too many runs to look for the regions.
  bool overflow() const { return overflow_; }

  static constexpr Box kEverywhere = {INT64_MIN / 2, INT64_MAX / 2, INT64_MIN / 2, INT64_MAX / 2};

  const std::vector<Region>& all() const { return regions_; }

  // Whether a region reaches an edge of the window that is not an edge of
  // the picture's full boxes.
  template <class Pixel>
  bool cut(std::size_t label, const Smoothed<Pixel>& smoothed) const {
    const BeamPictureOf<Pixel>& p = smoothed.picture();
    const Region& g = regions_[label];
    return (g.c0 == window_.c0 && window_.c0 > 2) ||
           (g.c1 == window_.c1 && window_.c1 < std::int64_t{p.width} - 3) ||
           (g.r0 == window_.r0 && window_.r0 > 2) ||
           (g.r1 == window_.r1 && window_.r1 < std::int64_t{p.height} - 3);
  }

  // Whether region `label` touches region `other_label` of `other` (a
  // pixel of one beside or on a pixel of the other, in the same row).
  bool touches(std::size_t label, const Regions& other, std::size_t other_label) const {
    for (std::size_t k = 0; k < rows_.size(); ++k) {
      const auto j =
          std::lower_bound(other.rows_.begin(), other.rows_.end(), rows_[k]) - other.rows_.begin();
      if (j == static_cast<std::ptrdiff_t>(other.rows_.size()) ||
          other.rows_[static_cast<std::size_t>(j)] != rows_[k]) {
        continue;
      }
      for (const Run& run : runs_[k]) {
        if (run.label != label) continue;
        for (const Run& o : other.runs_[static_cast<std::size_t>(j)]) {
          if (o.label == other_label && o.first <= run.last + 1 && run.first <= o.last + 1) {
            return true;
          }
        }
      }
    }
    return false;
  }

  // The region the pixel at (row, column) belongs to, or SIZE_MAX.
  std::size_t at(std::uint32_t row, std::uint32_t column) const {
    const auto k = std::lower_bound(rows_.begin(), rows_.end(), row) - rows_.begin();
    if (k == static_cast<std::ptrdiff_t>(rows_.size()) ||
        rows_[static_cast<std::size_t>(k)] != row) {
      return SIZE_MAX;
    }
    for (const Run& run : runs_[static_cast<std::size_t>(k)]) {
      if (run.first <= column && column <= run.last) return run.label;
    }
    return SIZE_MAX;
  }

 private:
  struct Run {
    std::uint32_t first, last;
    std::int32_t peak_total;
    std::uint32_t peak;
    std::size_t label = 0;
  };
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) {
    a = find(a), b = find(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }

  Box window_{0, -1, 0, -1};
  bool overflow_ = false;
  std::vector<std::uint32_t> rows_;
  std::vector<std::vector<Run>> runs_;
  std::vector<std::size_t> parent_;
  std::vector<Region> regions_;
};

// The other beams of a picture beside its brightest: regions of the
// smoothed picture above 1/e² of their own peak, apart from the brightest's
// region there, of at least kLeastBeamPixels pixels, with a peak above 1/e²
// of the brightest's and above kLeastBeamNoises smoothed noises (`noise`).
// Each is given by the rectangle the beam's own first area would be: three
// diameters of its region a side, on its peak. At most kMostOtherBeams are
// sought, the brightest first.
constexpr std::uint64_t kLeastBeamPixels = 9;
constexpr double kLeastBeamNoises = 6;
constexpr std::size_t kMostOtherBeams = 3;

template <class Pixel>
std::vector<Box> other_beams(const Smoothed<Pixel>& smoothed, double b, double noise) {
  std::vector<Box> found;
  const double peak = smoothed.peak(b);
  if (!(peak > 0)) return found;
  const double e2 = std::exp(-2.0);
  const Regions brightest(smoothed, b, peak * e2);
  if (brightest.overflow()) return found;
  const std::vector<Region>& regions = brightest.all();
  if (regions.size() < 2) return found;
  const auto top = static_cast<std::size_t>(std::max_element(regions.begin(), regions.end(),
                                                             [](const Region& a, const Region& c) {
                                                               return a.peak_total < c.peak_total;
                                                             }) -
                                            regions.begin());
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (i != top && regions[i].peak_total / 25.0 - b > kLeastBeamNoises * noise) {
      candidates.push_back(i);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t c) {
    return regions[a].peak_total > regions[c].peak_total;
  });
  if (candidates.size() > kMostOtherBeams) candidates.resize(kMostOtherBeams);
  for (const std::size_t i : candidates) {
    const Region& other = regions[i];
    // Its own region, at 1/e² of its own peak: a beam where it does not
    // reach the brightest's region, which lies above that level too. Looked
    // for in a window of twice the span of its region above the brightest's
    // 1/e² (and 8 pixels more each way), grown twice as much each time the
    // window cuts it.
    std::int64_t grow_x = (other.c1 - other.c0) / 2 + 8, grow_y = (other.r1 - other.r0) / 2 + 8;
    std::size_t label = SIZE_MAX;
    std::uint64_t pixels = 0;
    for (;;) {
      const Regions own(
          smoothed, b, (other.peak_total / 25.0 - b) * e2,
          {other.c0 - grow_x, other.c1 + grow_x, other.r0 - grow_y, other.r1 + grow_y});
      label = own.overflow() ? SIZE_MAX : own.at(other.row, other.column);
      if (label == SIZE_MAX || own.touches(label, brightest, top)) {
        label = SIZE_MAX;
        break;
      }
      if (!own.cut(label, smoothed)) {
        pixels = own.all()[label].pixels;
        break;
      }
      grow_x *= 2, grow_y *= 2;
    }
    if (label == SIZE_MAX) continue;
    if (pixels < kLeastBeamPixels) continue;
    const double half =
        kAreaWidths / 2 * 2 * std::sqrt(static_cast<double>(pixels) / std::acos(-1.0));
    const auto reach = static_cast<std::int64_t>(std::ceil(half));
    found.push_back({std::int64_t{other.column} - reach, std::int64_t{other.column} + reach,
                     std::int64_t{other.row} - reach, std::int64_t{other.row} + reach});
  }
  return found;
}

// Σ v, Σ v², the zeros and the count of the pixels inside any of `boxes`
// and outside the area.
template <class Pixel>
Sums sums_in_boxes_outside(const BeamPictureOf<Pixel>& p, const std::vector<Box>& boxes,
                           const Area& area) {
  Sums s;
  if (boxes.empty()) return s;
  std::int64_t first = INT64_MAX, last = INT64_MIN;
  for (const Box& box : boxes) first = std::min(first, box.r0), last = std::max(last, box.r1);
  first = std::max<std::int64_t>(first, 0);
  last = std::min<std::int64_t>(last, std::int64_t{p.height} - 1);
  std::int64_t area_first = 0, area_last = -1;
  if (!area.whole) rows_of(area, p.height, area_first, area_last);
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  for (std::int64_t r = first; r <= last; ++r) {
    spans.clear();
    for (const Box& box : boxes) {
      if (r < box.r0 || r > box.r1) continue;
      const std::int64_t c0 = std::max<std::int64_t>(box.c0, 0);
      const std::int64_t c1 = std::min<std::int64_t>(box.c1, std::int64_t{p.width} - 1);
      if (c0 <= c1) spans.push_back({c0, c1});
    }
    std::sort(spans.begin(), spans.end());
    Span inside{};
    if (area.whole) {
      inside = {0, std::int64_t{p.width} - 1};
    } else if (r >= area_first && r <= area_last) {
      inside = span_of(area, r, p.width);
    }
    const Pixel* row = p.values.data() + r * std::int64_t{p.width};
    std::int64_t done = -1;  // the columns up to here are taken
    for (const auto& [c0, c1] : spans) {
      for (std::int64_t c = std::max(c0, done + 1); c <= c1; ++c) {
        if (c >= inside.first && c <= inside.last) continue;
        const std::int64_t v = row[c];
        ++s.n, s.v += v, s.vv += v * v, s.zeros += v == 0;
      }
      done = std::max(done, c1);
    }
  }
  return s;
}

// The first area: on the brightest pixel of the smoothed picture, its sides
// three times the diameter of the smoothed picture's part above 1/e² of
// that pixel.
template <class Pixel>
Area start_area(const Smoothed<Pixel>& smoothed, double b) {
  const double peak = smoothed.peak(b);
  const std::uint64_t above = smoothed.above(b, peak * std::exp(-2.0));
  const double diameter = 2 * std::sqrt(static_cast<double>(above) / std::acos(-1.0));
  Area a;
  a.cx = smoothed.peak_column();
  a.cy = smoothed.peak_row();
  a.hu = a.hv = std::max(kLeastHalfSide, kAreaWidths / 2 * diameter);
  return a;
}

bool same_moments(const Moments& a, const Moments& b) {
  return a.cx == b.cx && a.cy == b.cy && a.sxx == b.sxx && a.syy == b.syy && a.sxy == b.sxy;
}

// Converged when the centroid and both widths move by at most 0.1 % of the
// widths, or, where noise makes each area's pixels move them by more than
// that, by at most a quarter of their standard deviations.
bool converged(const Moments& before, const Moments& now, const MomentErrors& errors) {
  const WidthErrors e = width_errors(now.sxx, now.syy, now.sxy, errors.covariance);
  const auto tolerance = [](double width, double error) {
    const double least = 1e-3 * width;
    return error / 4 > least ? error / 4 : least;
  };
  return std::abs(now.cx - before.cx) <= tolerance(now.w.dx, errors.cx) &&
         std::abs(now.cy - before.cy) <= tolerance(now.w.dy, errors.cy) &&
         std::abs(now.w.dx - before.w.dx) <= tolerance(now.w.dx, e.dx) &&
         std::abs(now.w.dy - before.w.dy) <= tolerance(now.w.dy, e.dy);
}

template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES void add_row_into(const Pixel* row, std::uint32_t width,
                                               std::int64_t* totals) {
  for (std::uint32_t c = 0; c < width; ++c) totals[c] += row[c];
}

template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES std::int64_t row_total(const Pixel* row, std::int64_t first,
                                                    std::int64_t last) {
  std::int64_t total = 0;
  for (std::int64_t c = first; c <= last; ++c) total += row[c];
  return total;
}

template <class Pixel>
double projection_fwhm(const BeamPictureOf<Pixel>& p, double b, bool along_x, std::int64_t first,
                       std::int64_t last) {
  if (first > last) return kNan;
  const std::uint32_t n = along_x ? p.width : p.height;
  std::vector<std::int64_t> totals(n, 0);
  // Bands of a quarter of a million pixels at least, one thread each.
  const std::uint64_t rows = along_x ? static_cast<std::uint64_t>(last - first + 1) : p.height;
  const std::uint64_t across = along_x ? p.width : static_cast<std::uint64_t>(last - first + 1);
  const auto parts = static_cast<unsigned>(std::clamp<std::uint64_t>(
      rows * across >> 18, 1, std::min<std::uint64_t>(pass_threads(), rows)));
  if (along_x) {
    // Each column's total over the rows `first` to `last`, a band's apart.
    std::vector<std::vector<std::int64_t>> bands(parts);
    run_parts(parts, [&](unsigned i) {
      std::vector<std::int64_t>& band = i == 0 ? totals : bands[i];
      band.assign(n, 0);
      const auto end = first + static_cast<std::int64_t>(part_start(rows, i + 1, parts));
      for (auto line = first + static_cast<std::int64_t>(part_start(rows, i, parts)); line < end;
           ++line) {
        add_row_into(p.values.data() + static_cast<std::size_t>(line) * p.width, p.width,
                     band.data());
      }
    });
    for (unsigned i = 1; i < parts; ++i) {
      for (std::uint32_t c = 0; c < n; ++c) totals[c] += bands[i][c];
    }
  } else {
    // Each row's total over the columns `first` to `last`, side by side.
    run_parts(parts, [&](unsigned i) {
      const auto end = static_cast<std::uint32_t>(part_start(rows, i + 1, parts));
      for (auto r = static_cast<std::uint32_t>(part_start(rows, i, parts)); r < end; ++r) {
        totals[r] = row_total(p.values.data() + std::size_t{r} * p.width, first, last);
      }
    });
  }
  const double lines = static_cast<double>(last - first + 1);
  return half_maximum_width(
      n, [&](std::size_t i) { return static_cast<double>(totals[i]) - b * lines; });
}

}  // namespace

template <class Pixel>
BeamRowScanOf<Pixel>::BeamRowScanOf(std::span<const Pixel> values, std::uint32_t width,
                                    std::uint32_t height, BeamRows& rows)
    : values_(values),
      width_(width),
      height_(height),
      greatest_(rows.greatest_box.data()),
      down_(width >= 5 && height >= 5 ? width : 0) {}

template <class Pixel>
void BeamRowScanOf<Pixel>::held(std::uint32_t r) {
  std::int64_t v = 0, vv = 0, zeros = 0;
  if (down_.empty()) {
    add_row_totals(row(r), width_, v, vv, zeros);
  } else {
    // The column sums of the last five rows held, when they are five rows
    // one after another.
    const bool follows = count_ == 1 ? r == last_ + 1 || r + 1 == last_
                                     : count_ > 1 && r == (up_ ? last_ + 1 : last_ - 1);
    if (!follows) {
      std::fill(down_.begin(), down_.end(), 0);
      count_ = 0;
    }
    if (count_ == 1) up_ = r > last_;
    if (count_ == 5) {
      slide_and_tally(down_.data(), row(r), row(up_ ? r - 5 : r + 5), width_, v, vv, zeros);
    } else {
      add_and_tally(down_.data(), row(r), width_, v, vv, zeros);
      ++count_;
    }
    last_ = r;
    if (count_ == 5) greatest_[up_ ? r - 2 : r + 2] = greatest_box_total(down_.data(), width_);
  }
  v_ += v, vv_ += vv, zeros_ += static_cast<std::uint64_t>(zeros);
}

template <class Pixel>
void BeamRowScanOf<Pixel>::add_sums_to(BeamRows& rows) const {
  rows.v += v_;
  rows.vv += vv_;
  rows.zeros += zeros_;
}

namespace {

template <class Pixel>
Beam measure_in(const BeamPictureOf<Pixel>& p, const BeamSettings& settings) {
  Beam beam;
  const bool automatic = settings.background == BeamSettings::Background::automatic;
  Level level;
  // The corners that light stands out in, left out of the background.
  std::vector<Box> lit;
  if (automatic) {
    level = corners_of(p, &lit);
  } else if (settings.background == BeamSettings::Background::level) {
    level.mean = settings.level;
  } else if (settings.background == BeamSettings::Background::minimum && !p.values.empty()) {
    level.mean = *std::min_element(p.values.begin(), p.values.end());
  }
  Area whole;
  whole.whole = true;
  const Smoothed smoothed(p, pass_threads());
  // The whole picture's sums, for the pixels outside an area.
  const Sums& all = smoothed.totals();
  Area area = whole;
  // The other beams found beside the brightest, on the first background,
  // and with the lit corners what the background outside an area leaves out.
  std::vector<Box> left_out = lit;
  if (!p.values.empty()) {
    const std::vector<Box> others = other_beams(smoothed, level.mean, level.deviation / 5);
    beam.multiple_beams = !others.empty();
    left_out.insert(left_out.end(), others.begin(), others.end());
  }
  beam.lit_corner = !lit.empty();
  // The background outside an area and what is left out, when at least 5 %
  // of the picture is.
  const auto outside_level = [&](const Area& in_area, const Sums& in, Level& out) {
    const Sums away = sums_in_boxes_outside(p, left_out, in_area);
    const Wide outside = all.n - in.n - away.n;
    if (static_cast<Real>(outside) < 0.05L * static_cast<Real>(all.n)) return false;
    out = level_of(outside, all.v - in.v - away.v, all.vv - in.vv - away.vv,
                   all.zeros - in.zeros - away.zeros);
    return true;
  };
  if (!settings.whole_aperture) {
    area = start_area(smoothed, level.mean);
    // The corners alone are few pixels: a background a little off them
    // lets a large area grow without end on a small beam. The iteration
    // starts with the background outside the first area instead.
    if (automatic) {
      outside_level(area,
                    sums_over(p, area, static_cast<std::int64_t>(std::llround(area.cx)),
                              static_cast<std::int64_t>(std::llround(area.cy))),
                    level);
    }
  }
  Moments m;
  Sums inside;
  // The area `inside` and `m` were taken over; when the steps ran out,
  // `area` is already the next one.
  Area measured;
  bool converged_all = true;
  bool settled = false;
  // The noise the iteration judges its steps by with a background given:
  // the corners'.
  double step_variance = 0;
  if (!automatic) {
    const Level corners = corners_of(p);
    step_variance = corners.deviation * corners.deviation;
  }
  for (int round = 0; round < kMostBackgroundRounds; ++round) {
    bool steady = settings.whole_aperture;
    // The areas so far with their sums and moments, for the settling test
    // and for an iteration that comes round to an area it had.
    struct Step {
      Area area;
      Sums sums;
      Moments moments;
    };
    std::vector<Step> steps;
    for (int step = 0; step < (settings.whole_aperture ? 1 : kMostAreaSteps); ++step) {
      const auto c0 = static_cast<std::int64_t>(std::llround(area.cx));
      const auto r0 = static_cast<std::int64_t>(std::llround(area.cy));
      inside = sums_over(p, area, area.whole ? 0 : c0, area.whole ? 0 : r0);
      measured = area;
      m = moments_of(inside, level.mean, area.whole ? 0 : c0, area.whole ? 0 : r0);
      if (settings.whole_aperture || !m.light) break;
      if (!m.beam) {
        // The area holds so much more noise than beam that the background's
        // error outweighs the beam's moments: a smaller one, on the same
        // centre.
        area.hu = std::max(kLeastHalfSide, area.hu / kMostGrowth);
        area.hv = std::max(kLeastHalfSide, area.hv / kMostGrowth);
        if (area.hu == kLeastHalfSide && area.hv == kLeastHalfSide) break;
        continue;
      }
      if (!steps.empty() &&
          converged(steps.back().moments, m,
                    moment_errors(inside, level.mean,
                                  automatic ? level.deviation * level.deviation : step_variance,
                                  automatic ? level.n : Wide{0}))) {
        steady = true;
        break;
      }
      const auto again = std::find_if(steps.begin(), steps.end(), [&](const Step& earlier) {
        return same_moments(earlier.moments, m);
      });
      if (again != steps.end()) {
        // Back at the pixels of an earlier step: the iteration goes round
        // the same few areas for ever. It has settled, on the largest of them.
        steady = true;
        for (auto k = again; k != steps.end(); ++k) {
          if (k->sums.n > inside.n) {
            area = measured = k->area;
            inside = k->sums;
            m = k->moments;
          }
        }
        break;
      }
      steps.push_back({area, inside, m});
      area = next_area(area, m);
    }
    if (!m.beam) break;
    if (!steady) converged_all = false;
    // The beam is measured with the last background measured: none is
    // measured after the last round, nor after one that changed it little.
    if (!automatic || settings.whole_aperture || settled || round + 1 == kMostBackgroundRounds) {
      break;
    }
    // Once the area has settled, the background is measured again on the
    // pixels outside it, when there are enough of them, and the area
    // iterated again with it.
    Level again;
    if (!outside_level(measured, inside, again)) break;
    settled = std::abs(again.mean - level.mean) < level.deviation / 100;
    level = again;
  }

  beam.background = level.mean;
  beam.noise = level.deviation;
  // The noise the errors are measured with: that of the pixels the
  // automatic background is measured on, whatever background was taken off.
  Level noise = level;
  if (!automatic) {
    noise = corners_of(p, nullptr);
    if (!settings.whole_aperture && m.beam) outside_level(measured, inside, noise);
  }
  const double variance = noise.n >= 2 ? noise.deviation * noise.deviation : kNan;
  // Noise clipped at 0 by the camera: its own pixels, before a dark frame.
  const double zero_share = p.raw_zero_share >= 0 ? p.raw_zero_share : level.zero_share;
  beam.black_level = automatic && zero_share > 0.01;
  // The smoothed peak above the background the beam was measured with; it
  // may lie below 0.
  const double peak = smoothed.peak(level.mean);
  const double smoothed_noise = level.deviation / 5;
  beam.no_beam = !m.beam || peak < 5 * smoothed_noise;
  beam.low_signal = peak < 10 * (noise.deviation / 5);
  beam.centroid_x_err = beam.centroid_y_err = kNan;
  beam.d4sigma_err = beam.d4sigma_x_err = beam.d4sigma_y_err = kNan;
  beam.moment_covariance.fill(kNan);
  if (beam.no_beam) {
    beam.multiple_beams = false;
    beam.centroid_x = beam.centroid_y = beam.d4sigma = beam.d4sigma_x = beam.d4sigma_y = kNan;
    beam.azimuth = beam.ellipticity = beam.fwhm_x = beam.fwhm_y = kNan;
    beam.sxx = beam.syy = beam.sxy = kNan;
    return beam;
  }
  beam.not_converged = !converged_all;
  beam.saturated = inside.saturated;
  beam.clipped = reaches_past_an_edge(measured, p.width, p.height);
  beam.centroid_x = m.cx + static_cast<double>(p.x_origin);
  beam.centroid_y = m.cy + static_cast<double>(p.y_origin);
  set_principal_widths(beam, m.w);
  beam.sxx = m.sxx;
  beam.syy = m.syy;
  beam.sxy = m.sxy;
  const MomentErrors errors =
      moment_errors(inside, level.mean, variance, automatic ? level.n : Wide{0});
  beam.centroid_x_err = errors.cx;
  beam.centroid_y_err = errors.cy;
  beam.moment_covariance = errors.covariance;
  set_width_errors(beam, width_errors(m.sxx, m.syy, m.sxy, errors.covariance));
  // Noise that can move the width by more than a tenth of it in more than
  // one picture in a hundred.
  beam.low_signal = beam.low_signal || beam.d4sigma_err > kMostRelativeError * beam.d4sigma;
  if (measured.whole) {
    beam.area_x = (static_cast<double>(p.width) - 1) / 2 + static_cast<double>(p.x_origin);
    beam.area_y = (static_cast<double>(p.height) - 1) / 2 + static_cast<double>(p.y_origin);
    beam.area_hu = static_cast<double>(p.width) / 2;
    beam.area_hv = static_cast<double>(p.height) / 2;
  } else {
    beam.area_x = measured.cx + static_cast<double>(p.x_origin);
    beam.area_y = measured.cy + static_cast<double>(p.y_origin);
    beam.area_hu = measured.hu;
    beam.area_hv = measured.hv;
    beam.area_phi = measured.phi;
  }
  const bool row_band = settings.fwhm_rows_first <= settings.fwhm_rows_last;
  const bool column_band = settings.fwhm_columns_first <= settings.fwhm_columns_last;
  beam.fwhm_x =
      projection_fwhm(p, level.mean, true, row_band ? settings.fwhm_rows_first : inside.first_row,
                      row_band ? settings.fwhm_rows_last : inside.last_row);
  beam.fwhm_y = projection_fwhm(p, level.mean, false,
                                column_band ? settings.fwhm_columns_first : inside.first_column,
                                column_band ? settings.fwhm_columns_last : inside.last_column);
  return beam;
}

}  // namespace

template <class Pixel>
Beam measure_beam(const BeamPictureOf<Pixel>& p, const BeamSettings& settings) {
  return measure_in(p, settings);
}

std::uint64_t beam_bytes(std::uint32_t width, std::uint32_t height) {
  // A band of the smoothing holds its columns' sums down the box and its
  // boxes' totals; the smoothing keeps each row's greatest box and the boxes
  // cut by an edge, and the rows a count goes over again; a band of a
  // projection holds its totals. Up to kMostPassThreads bands at once.
  const std::uint64_t edge_boxes = 4 * (std::uint64_t{width} + height);
  const std::uint64_t band = std::uint64_t{width} * 2 * sizeof(std::int32_t) +
                             sizeof(std::int64_t) * std::max<std::uint64_t>(width, height);
  // The search for other beams holds two sets of regions at once, each of
  // at most most_runs runs (in vectors that may be twice as long as they
  // are full) with their union-find's and labels' words, a list of its rows
  // and a band's mask of the row.
  const std::uint64_t run = 24 + 2 * sizeof(std::size_t);
  const std::uint64_t regions = 2 * most_runs(width, height) * run +
                                std::uint64_t{height} * (24 + sizeof(std::uint32_t)) +
                                kMostPassThreads * std::uint64_t{width};
  return kMostPassThreads * band + edge_boxes * 16 + std::uint64_t{height} * 12 + 2 * regions +
         1024;
}

std::string beam_flags(const Beam& beam) {
  std::string flags;
  const auto add = [&](bool on, const char* word) {
    if (!on) return;
    if (!flags.empty()) flags += ';';
    flags += word;
  };
  add(beam.saturated, "saturated");
  add(beam.clipped, "clipped");
  add(beam.black_level, "black-level");
  add(beam.low_signal, "low-signal");
  add(beam.not_converged, "not-converged");
  add(beam.no_beam, "no-beam");
  add(beam.multiple_beams, "multiple-beams");
  add(beam.lit_corner, "lit-corner");
  return flags;
}

template class BeamRowScanOf<std::int16_t>;
template class BeamRowScanOf<std::uint16_t>;
template class BeamRowScanOf<std::int32_t>;
template Beam measure_beam(const BeamPictureOf<std::int16_t>&, const BeamSettings&);
template Beam measure_beam(const BeamPictureOf<std::uint16_t>&, const BeamSettings&);
template Beam measure_beam(const BeamPictureOf<std::int32_t>&, const BeamSettings&);

}  // namespace lumeter
