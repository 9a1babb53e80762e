#include "measure/fringes.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <kissfft.hh>
#include <limits>
#include <queue>
#include <vector>

#include "bmp/cpu_clones.h"
#include "measure/beam.h"
#include "measure/pass_parts.h"

namespace lumeter {
namespace {

using Complex = std::complex<double>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kPi = std::acos(-1.0);

// The coarse search looks at grids of at most kGridSide × kGridSide samples,
// in a spectrum of as many frequencies.
constexpr std::uint32_t kGridSide = 256;
constexpr std::uint32_t kSpectrumSide = kGridSide;
// With this many fringes across, and the fringes within 10° of the columns,
// the blocks' carrier is polished on every pixel at once.
constexpr double kPolishedCycles = 16;
constexpr double kNearlyParallel = 0.18;
// Fringes of less visibility are not told from the picture's own structure.
constexpr double kLeastVisibility = 1e-3;
// The least amplitude of the fringe term anywhere, in the picture's levels:
// half of one whole-number step from crest to trough.
constexpr double kLeastAmplitude = 0.5;
// Estimates up to this are fringes of visibility 1 measured in noise.
constexpr double kMostVisibility = 1.05;
// A carrier's power stands this many times above the spectrum's median.
constexpr double kClearlyAboveNoise = 30;
// Fringes explain at least this share of what the smooth illumination leaves
// (see explained_share).
constexpr double kLeastShare = 0.5;
// Fringes are at least this many periods across the region, unless a range
// of spacings is asked for.
constexpr double kLeastCycles = 3;
// Below this many fringes across, the profile fit looks for them anywhere
// from 3 to this many across.
constexpr double kFewCycles = 12;
// Gamma(4, 1) exceeds this once in about 300000 draws.
constexpr double kCornerEvidence = 20;

// The measured rectangle, its values less the background.
template <class Pixel>
struct Region {
  const Pixel* values;  // its top left value
  std::size_t stride;
  std::uint32_t width, height;
  double background;
  double at(std::uint32_t x, std::uint32_t y) const { return values[y * stride + x] - background; }
};

// Samples of the region: the means of bin_x × bin_y pixels, from pixel
// (x0, y0) of the region on.
struct Grid {
  std::uint32_t width = 0, height = 0;
  std::uint32_t bin_x = 1, bin_y = 1;
  std::vector<double> v;
};

// The middle kGridSide × kGridSide pixels (or fewer) as they are.
template <class Pixel>
Grid middle_grid(const Region<Pixel>& r) {
  Grid g;
  g.width = std::min(r.width, kGridSide);
  g.height = std::min(r.height, kGridSide);
  const std::uint32_t x0 = (r.width - g.width) / 2, y0 = (r.height - g.height) / 2;
  g.v.resize(std::size_t{g.width} * g.height);
  for (std::uint32_t y = 0; y < g.height; ++y) {
    for (std::uint32_t x = 0; x < g.width; ++x)
      g.v[std::size_t{y} * g.width + x] = r.at(x0 + x, y0 + y);
  }
  return g;
}

template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES void add_into(const Pixel* row, std::size_t count,
                                           std::int64_t* down) {
  for (std::size_t x = 0; x < count; ++x) down[x] += row[x];
}

// The whole region in bins of as many pixels as keep it to kGridSide a side:
// the means of their pixels across, of two of their rows down.
template <class Pixel>
Grid binned_grid(const Region<Pixel>& r) {
  Grid g;
  g.bin_x = (r.width + kGridSide - 1) / kGridSide;
  g.bin_y = (r.height + kGridSide - 1) / kGridSide;
  g.width = r.width / g.bin_x;
  g.height = r.height / g.bin_y;
  const std::uint32_t x0 = (r.width - g.width * g.bin_x) / 2;
  const std::uint32_t y0 = (r.height - g.height * g.bin_y) / 2;
  g.v.assign(std::size_t{g.width} * g.height, 0.0);
  // Of each bin's rows the middle two (or its one): the long periods this
  // grid is for lie far below the frequencies the rows left out would alias.
  const std::uint32_t rows = std::min(g.bin_y, 2u), skip = (g.bin_y - rows) / 2;
  const double scale = 1.0 / (double{1} * g.bin_x * rows);
  // Each bin's rows summed down in integers first, then across; a band of
  // the grid's rows a thread.
  const unsigned parts = std::clamp<unsigned>(pass_threads(), 1, g.height);
  run_parts(parts, [&](unsigned part) {
    std::vector<std::int64_t> down(std::size_t{g.width} * g.bin_x);
    for (auto gy = static_cast<std::uint32_t>(part_start(g.height, part, parts));
         gy < part_start(g.height, part + 1, parts); ++gy) {
      std::fill(down.begin(), down.end(), 0);
      for (std::uint32_t t = skip; t < skip + rows; ++t) {
        add_into(r.values + (y0 + gy * g.bin_y + t) * r.stride + x0, down.size(), down.data());
      }
      double* row = &g.v[std::size_t{gy} * g.width];
      for (std::uint32_t gx = 0; gx < g.width; ++gx) {
        std::int64_t total = 0;
        for (std::uint32_t u = 0; u < g.bin_x; ++u) total += down[std::size_t{gx} * g.bin_x + u];
        row[gx] = static_cast<double>(total) * scale - r.background;
      }
    }
  });
  return g;
}

// The power spectrum of a grid, its mean taken off and a Hann window over
// it, for the half plane of non-negative x frequencies: power[j · (N/2 + 1) +
// i] at fx = i / N, fy = j / N (j − N above N/2), in cycles a sample.
struct Spectrum {
  std::uint32_t n = kSpectrumSide;
  std::vector<double> power;
  double window_sum = 0;
  double at(std::uint32_t i, std::uint32_t j) const {
    return power[std::size_t{j} * (n / 2 + 1) + i];
  }
};

Spectrum spectrum_of(const Grid& g) {
  Spectrum s;
  const std::uint32_t n = s.n, half = n / 2 + 1;
  double mean = 0;
  for (const double v : g.v) mean += v;
  mean /= static_cast<double>(g.v.size());
  std::vector<double> wx(g.width), wy(g.height);
  for (std::uint32_t x = 0; x < g.width; ++x)
    wx[x] = std::pow(std::sin(kPi * (x + 0.5) / g.width), 2);
  for (std::uint32_t y = 0; y < g.height; ++y)
    wy[y] = std::pow(std::sin(kPi * (y + 0.5) / g.height), 2);
  double wsx = 0, wsy = 0;
  for (const double w : wx) wsx += w;
  for (const double w : wy) wsy += w;
  s.window_sum = wsx * wsy;
  // Along x, the grid's rows; then down each kept column of frequencies.
  const kissfft<double> fft(n, false);
  std::vector<Complex> in(n), out(n), columns(std::size_t{half} * n, Complex{});
  for (std::uint32_t y = 0; y < g.height; ++y) {
    std::fill(in.begin(), in.end(), Complex{});
    for (std::uint32_t x = 0; x < g.width; ++x) {
      in[x] = (g.v[std::size_t{y} * g.width + x] - mean) * wx[x] * wy[y];
    }
    fft.transform(in.data(), out.data());
    for (std::uint32_t i = 0; i < half; ++i) columns[std::size_t{i} * n + y] = out[i];
  }
  s.power.resize(std::size_t{half} * n);
  for (std::uint32_t i = 0; i < half; ++i) {
    fft.transform(&columns[std::size_t{i} * n], out.data());
    for (std::uint32_t j = 0; j < n; ++j) s.power[std::size_t{j} * half + i] = std::norm(out[j]);
  }
  return s;
}

// A carrier found in a spectrum, in cycles a pixel, with the amplitude of
// the cosine it stands for (from the window's sum and the bins' averaging).
struct Candidate {
  bool found = false;
  double kx = 0, ky = 0;
  double amplitude = 0;
};

double signed_index(std::uint32_t j, std::uint32_t n) {
  return j < n / 2 ? static_cast<double>(j) : static_cast<double>(j) - n;
}

// The offset of a peak from its bin, from the logarithms of the powers about
// it (a Gaussian through three points).
double peak_offset(double before, double at, double after) {
  if (!(before > 0 && at > 0 && after > 0)) return 0;
  const double a = std::log(before), b = std::log(at), c = std::log(after);
  const double d = a - 2 * b + c;
  return d < 0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
}

// At the Nyquist frequency of the pixels, or within half a frequency of the
// spectrum of it, fringes cannot be told apart from their own alias.
bool beyond_nyquist(double kx, double ky) {
  const double limit = 0.5 - 0.5 / kSpectrumSide;
  return !(std::abs(kx) < limit && std::abs(ky) < limit);
}

// Whether the picture's corners, where an automatic background is first
// measured, hold fringes of carrier (kx, ky): the fringe term's amplitude in
// each corner, against what noise of deviation `noise` gives it.
template <class Pixel>
bool corners_hold_fringes(const FringePictureOf<Pixel>& p, double kx, double ky, double noise) {
  const std::uint32_t cw = corner_side(p.width), ch = corner_side(p.height);
  const double deviation = std::max(noise, 0.5);
  double evidence = 0;
  for (const std::uint32_t x0 : {0u, p.width - cw}) {
    for (const std::uint32_t y0 : {0u, p.height - ch}) {
      double mean = 0;
      for (std::uint32_t y = y0; y < y0 + ch; ++y) {
        for (std::uint32_t x = x0; x < x0 + cw; ++x) mean += p.values[std::size_t{y} * p.width + x];
      }
      const double count = double{1} * cw * ch;
      mean /= count;
      Complex sum{};
      for (std::uint32_t y = y0; y < y0 + ch; ++y) {
        for (std::uint32_t x = x0; x < x0 + cw; ++x) {
          sum += (p.values[std::size_t{y} * p.width + x] - mean) *
                 std::polar(1.0, -2 * kPi * (kx * x + ky * y));
        }
      }
      // |2·sum / count|² / (4σ² / count): 1 on average for noise alone.
      evidence += std::norm(sum) / (count * deviation * deviation);
    }
  }
  // Four corners of noise alone pass this once in some 300000 pictures.
  return evidence > kCornerEvidence;
}

// The strongest peak of the spectrum of `g` among the frequencies `allowed`
// (in cycles a pixel) takes, beyond the low frequencies of the illumination
// unless `beyond_lobe` is false.
template <class Allowed>
Candidate search(const Grid& g, bool beyond_lobe, Allowed allowed) {
  Candidate c;
  if (g.width < 4 || g.height < 1) return c;
  const Spectrum s = spectrum_of(g);
  const std::uint32_t n = s.n, half = n / 2 + 1;
  // Each frequency's distance from 0, in frequencies.
  std::vector<float> distance(std::size_t{half} * n);
  for (std::uint32_t j = 0; j < n; ++j) {
    const double fy = signed_index(j, n);
    for (std::uint32_t i = 0; i < half; ++i) {
      distance[std::size_t{j} * half + i] =
          static_cast<float>(std::sqrt(double{1} * i * i + fy * fy));
    }
  }
  const auto radius = [&](std::uint32_t i, std::uint32_t j) -> double {
    return distance[std::size_t{j} * half + i];
  };
  // The illumination's lobe: out to the first local minimum of the mean
  // power at each distance from frequency 0 (a ring's mean, which one
  // carrier on the ring hardly moves, falls with the illumination's spectrum
  // down to the noise).
  double lobe = -1;
  if (beyond_lobe) {
    std::vector<double> ring(n, 0.0), count(n, 0.0);
    for (std::uint32_t j = 0; j < n; ++j) {
      for (std::uint32_t i = 0; i < half; ++i) {
        const auto r = static_cast<std::size_t>(std::lround(radius(i, j)));
        if (r < ring.size()) ring[r] += s.at(i, j), count[r] += 1;
      }
    }
    for (std::size_t r = 0; r < ring.size(); ++r) {
      if (count[r] > 0) ring[r] /= count[r];
    }
    // From the edge of the window's own main lobe, two frequencies out: the
    // mean taken off leaves a dip inside it.
    lobe = static_cast<double>(n);
    for (std::size_t r = 2; r + 1 < ring.size(); ++r) {
      if (ring[r] <= ring[r + 1]) {
        lobe = static_cast<double>(r);
        break;
      }
    }
  }
  // The noise floor: the median of the whole half plane.
  std::vector<double> floor_of(s.power);
  std::nth_element(floor_of.begin(), floor_of.begin() + floor_of.size() / 2, floor_of.end());
  const double median = floor_of[floor_of.size() / 2];
  bool searched = false;
  double best = -1;
  std::uint32_t bi = 0, bj = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    for (std::uint32_t i = 0; i < half; ++i) {
      if (i == 0 && j >= n / 2) continue;  // the other half of the x = 0 line
      if (radius(i, j) <= lobe + 0.5) continue;
      const double kx = i / (double{1} * n * g.bin_x),
                   ky = signed_index(j, n) / (double{1} * n * g.bin_y);
      if (!allowed(kx, ky)) continue;
      const double p = s.at(i, j);
      searched = true;
      if (p > best) best = p, bi = i, bj = j;
    }
  }
  if (!searched || !(best > kClearlyAboveNoise * median) || best <= 0) return c;
  // Fringes put their power in one direction; the tail of a round spot or of
  // an envelope spreads it round the ring: the peak stands above the median
  // of its own ring too, where the ring is long enough to have one and the
  // grid wide and high enough that the window keeps the fringes' own power
  // to a few frequencies.
  if (const double at = radius(bi, bj); at >= 8 && std::min(g.width, g.height) >= kGridSide / 4) {
    std::vector<double> ring;
    for (std::uint32_t j = 0; j < n; ++j) {
      for (std::uint32_t i = 0; i < half; ++i) {
        if (std::abs(radius(i, j) - at) < 0.5) ring.push_back(s.at(i, j));
      }
    }
    std::nth_element(ring.begin(), ring.begin() + ring.size() / 2, ring.end());
    if (!(best > kClearlyAboveNoise * ring[ring.size() / 2])) return c;
  }
  c.found = true;
  const bool at_x_nyquist = bi == n / 2;
  const double dx = at_x_nyquist ? 0.0
                                 : peak_offset(bi > 0 ? s.at(bi - 1, bj) : s.at(1, (n - bj) % n),
                                               best, s.at(bi + 1, bj));
  const double dy = peak_offset(s.at(bi, (bj + n - 1) % n), best, s.at(bi, (bj + 1) % n));
  const double fx = (bi + dx) / n, fy = (signed_index(bj, n) + dy) / n;
  c.kx = fx / g.bin_x;
  c.ky = fy / g.bin_y;
  // A cosine of amplitude A gives A/2 times the window's sum at its peak; a
  // bin's mean damps it by the sinc of its frequency times the bin.
  const auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t); };
  const double damping = std::abs(sinc(fx) * sinc(fy));
  c.amplitude = 2 * std::sqrt(best) / s.window_sum / std::max(damping, 1e-9);
  return c;
}

// down_re[x] += wr·E, down_im[x] += wi·E and down_sum[x] += w·E for the row's
// values less the background, in single precision: a block's few dozen rows
// lose nothing the noise of the values would keep.
template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES void add_row_down(const Pixel* __restrict row, std::uint32_t width,
                                               float background, float wr, float wi, float w,
                                               float* __restrict down_re, float* __restrict down_im,
                                               float* __restrict down_sum) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const float e = static_cast<float>(row[x]) - background;
    down_re[x] += wr * e;
    down_im[x] += wi * e;
    down_sum[x] += w * e;
  }
}

// The sums of one block of the refinement: with w the block's window and θ
// the carrier's phase at each pixel, Σ w, Σ w·E, Σ w·E·e^(−iθ), Σ w·e^(−iθ).
struct Block {
  double x = 0, y = 0;  // its middle, from the region's middle
  double weights = 0, values = 0;
  Complex wave{}, carrier{};
  Complex demodulated() const { return wave - values / weights * carrier; }
};

struct Refined {
  bool ok = false;
  double kx = 0, ky = 0, phase = 0;
  std::vector<FringeLocal> local;
};

// The visibility over `dark`: the median of the local visibilities 2|c| /
// (a − dark) where the mean a − dark is at least half its greatest; NaN
// where it is nowhere above 0.
double visibility_over(const std::vector<FringeLocal>& local, double dark) {
  double greatest = 0;
  for (const FringeLocal& l : local) greatest = std::max(greatest, l.level - dark);
  std::vector<double> ratios;
  for (const FringeLocal& l : local) {
    if (l.level - dark >= greatest / 2 && l.level - dark > 0) {
      ratios.push_back(l.amplitude / (l.level - dark));
    }
  }
  if (ratios.empty()) return kNan;
  std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
  double v = ratios[ratios.size() / 2];
  if (ratios.size() % 2 == 0) {
    v = (v + *std::max_element(ratios.begin(), ratios.begin() + ratios.size() / 2)) / 2;
  }
  return v;
}

// Takeda's method in blocks: the fringes demodulated by the carrier k0 in
// overlapping blocks of a few periods under a Hann window, each block's own
// mean taken off; the phases of the blocks, unwrapped, fitted by a plane
// weighted by their power give the carrier's correction and the phase at the
// middle; the blocks' visibilities 2|c|/a, where a is at least half its
// greatest, give the visibility.
template <class Pixel>
Refined refine_in_blocks(const Region<Pixel>& r, double kx0, double ky0) {
  Refined out;
  const double k = std::hypot(kx0, ky0);
  const double cycles = std::abs(kx0) * r.width + std::abs(ky0) * r.height;
  const double per_block = cycles >= 32 ? 6 : cycles >= 16 ? 4 : 2;
  const auto side = static_cast<std::uint32_t>(std::lround(per_block / k));
  const std::uint32_t lx = std::min(std::max(side, 4u), r.width);
  const std::uint32_t ly = std::min(std::max(side, 4u), r.height);
  const std::uint32_t sx = std::max(lx / 2, 1u), sy = std::max(ly / 2, 1u);
  const std::uint32_t nx = (r.width - lx) / sx + 1, ny = (r.height - ly) / sy + 1;
  // At least three blocks along the carrier, half a block apart.
  const double extent = (std::abs(kx0) * (nx - 1) * sx + std::abs(ky0) * (ny - 1) * sy) / k;
  if (extent / std::max(1.0, side / 2.0) + 1 < 3 || nx * ny < 3) return out;
  const std::uint32_t ox = (r.width - (lx + (nx - 1) * sx)) / 2;
  const std::uint32_t oy = (r.height - (ly + (ny - 1) * sy)) / 2;
  const double xc = (r.width - 1) / 2.0, yc = (r.height - 1) / 2.0;
  std::vector<double> wx(lx), wy(ly);
  for (std::uint32_t t = 0; t < lx; ++t) wx[t] = std::pow(std::sin(kPi * (t + 0.5) / lx), 2);
  for (std::uint32_t t = 0; t < ly; ++t) wy[t] = std::pow(std::sin(kPi * (t + 0.5) / ly), 2);

  double kx = kx0, ky = ky0;
  std::vector<Block> blocks(std::size_t{nx} * ny);
  // A second pass on the first one's carrier leaks less; where the carrier
  // is polished on every pixel after, one is enough.
  const bool polished = std::abs(kx0) * r.width >= kPolishedCycles &&
                        std::abs(ky0) <= kNearlyParallel * std::abs(kx0);
  const int passes = polished ? 1 : 2;
  for (int pass = 0; pass < passes; ++pass) {
    // e^(−iθ) along a row and down a column, θ from the region's middle.
    std::vector<double> cx(r.width), sn(r.width);
    for (std::uint32_t x = 0; x < r.width; ++x) {
      const double a = 2 * kPi * kx * (x - xc);
      cx[x] = std::cos(a), sn[x] = -std::sin(a);
    }
    // The window times e^(−iθ) summed along each block's columns.
    std::vector<Complex> along_x(nx);
    double window_x = 0;
    for (const double w : wx) window_x += w;
    for (std::uint32_t bx = 0; bx < nx; ++bx) {
      for (std::uint32_t u = 0; u < lx; ++u) {
        const std::uint32_t x = ox + bx * sx + u;
        along_x[bx] += wx[u] * Complex(cx[x], sn[x]);
      }
    }
    const unsigned parts = std::clamp<unsigned>(pass_threads(), 1, ny);
    run_parts(parts, [&](unsigned part) {
      std::vector<float> down_re(r.width), down_im(r.width), down_sum(r.width);
      for (auto by = static_cast<std::uint32_t>(part_start(ny, part, parts));
           by < part_start(ny, part + 1, parts); ++by) {
        for (std::uint32_t bx = 0; bx < nx; ++bx) {
          Block& b = blocks[std::size_t{by} * nx + bx];
          b = Block{};
          b.x = ox + bx * sx + (lx - 1) / 2.0 - xc;
          b.y = oy + by * sy + (ly - 1) / 2.0 - yc;
        }
        // Down each column of the block row: Σ wy·E·e^(−iθy) and Σ wy·E, a
        // loop over the columns that vectorises; then each block's columns
        // times wx·e^(−iθx).
        std::fill(down_re.begin(), down_re.end(), 0.0f);
        std::fill(down_im.begin(), down_im.end(), 0.0f);
        std::fill(down_sum.begin(), down_sum.end(), 0.0f);
        Complex carrier_y{};
        double window_y = 0;
        for (std::uint32_t t = 0; t < ly; ++t) {
          const std::uint32_t y = oy + by * sy + t;
          const double a = 2 * kPi * ky * (y - yc);
          const double wr = wy[t] * std::cos(a), wi = -wy[t] * std::sin(a), w = wy[t];
          carrier_y += Complex(wr, wi);
          window_y += w;
          add_row_down(r.values + y * r.stride, r.width, static_cast<float>(r.background),
                       static_cast<float>(wr), static_cast<float>(wi), static_cast<float>(w),
                       down_re.data(), down_im.data(), down_sum.data());
        }
        for (std::uint32_t bx = 0; bx < nx; ++bx) {
          const std::uint32_t x0 = ox + bx * sx;
          double sr = 0, si = 0, sm = 0;
          for (std::uint32_t u = 0; u < lx; ++u) {
            // (down_re + i·down_im)·(cx + i·sn), times wx.
            const std::uint32_t x = x0 + u;
            sr += wx[u] * (down_re[x] * cx[x] - down_im[x] * sn[x]);
            si += wx[u] * (down_re[x] * sn[x] + down_im[x] * cx[x]);
            sm += wx[u] * down_sum[x];
          }
          Block& b = blocks[std::size_t{by} * nx + bx];
          b.weights = window_y * window_x;
          b.values = sm;
          b.wave = Complex(sr, si);
          b.carrier = carrier_y * along_x[bx];
        }
      }
    });

    // The phases, unwrapped from the strongest block outwards.
    const std::size_t count = blocks.size();
    std::vector<double> phase(count), weight(count);
    for (std::size_t i = 0; i < count; ++i) {
      const Complex z = blocks[i].demodulated();
      phase[i] = std::arg(z);
      weight[i] = std::norm(z);
    }
    const auto strongest =
        static_cast<std::size_t>(std::max_element(weight.begin(), weight.end()) - weight.begin());
    if (!(weight[strongest] > 0)) return out;
    std::vector<bool> done(count, false);
    std::queue<std::size_t> next;
    next.push(strongest);
    done[strongest] = true;
    while (!next.empty()) {
      const std::size_t i = next.front();
      next.pop();
      const std::uint32_t bx = static_cast<std::uint32_t>(i % nx),
                          by = static_cast<std::uint32_t>(i / nx);
      const std::size_t around[] = {bx > 0 ? i - 1 : count, bx + 1 < nx ? i + 1 : count,
                                    by > 0 ? i - nx : count, by + 1 < ny ? i + nx : count};
      for (const std::size_t j : around) {
        if (j == count || done[j]) continue;
        phase[j] += 2 * kPi * std::round((phase[i] - phase[j]) / (2 * kPi));
        done[j] = true;
        next.push(j);
      }
    }
    // φ = c + gx·x + gy·y by weighted least squares (gy = 0 for one row of
    // blocks, gx = 0 for one column).
    double s[3][3] = {}, t[3] = {};
    for (std::size_t i = 0; i < count; ++i) {
      const double f[3] = {1, nx > 1 ? blocks[i].x : 0, ny > 1 ? blocks[i].y : 0};
      for (int a = 0; a < 3; ++a) {
        t[a] += weight[i] * f[a] * phase[i];
        for (int b = 0; b < 3; ++b) s[a][b] += weight[i] * f[a] * f[b];
      }
    }
    for (int a = 1; a < 3; ++a) {
      if (s[a][a] == 0) s[a][a] = 1;  // an unused slope stays 0
    }
    // Gaussian elimination of the 3 × 3 system.
    for (int a = 0; a < 3; ++a) {
      for (int b = a + 1; b < 3; ++b) {
        const double f = s[b][a] / s[a][a];
        for (int c = a; c < 3; ++c) s[b][c] -= f * s[a][c];
        t[b] -= f * t[a];
      }
    }
    double p[3];
    for (int a = 2; a >= 0; --a) {
      double v = t[a];
      for (int c = a + 1; c < 3; ++c) v -= s[a][c] * p[c];
      p[a] = v / s[a][a];
    }
    kx += p[1] / (2 * kPi);
    ky += p[2] / (2 * kPi);
    out.phase = std::remainder(p[0], 2 * kPi);
    if (pass == passes - 1) {
      for (const Block& b : blocks) {
        out.local.push_back(
            {2 * std::abs(b.demodulated()) / b.weights, b.values / b.weights + r.background});
      }
    }
  }
  out.ok = true;
  out.kx = kx;
  out.ky = ky;
  return out;
}

template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES std::int64_t row_sum(const Pixel* row, std::uint32_t width) {
  std::int64_t total = 0;
  for (std::uint32_t x = 0; x < width; ++x) total += row[x];
  return total;
}

// down[x] += e^(−iθy)·(E − mean) in three weights: 1, y and y² (θy the
// carrier's phase down the column). Single precision: the sums over a column
// carry far more digits than the noise of the values leaves them. The arrays
// never overlap, which lets the loop vectorise.
template <class Pixel>
LUMETER_AVX2_TEMPLATE_CLONES void add_moments_down(const Pixel* __restrict row, std::uint32_t width,
                                                   float offset, float cr, float ci, float y,
                                                   float* __restrict c0r, float* __restrict c0i,
                                                   float* __restrict c1r, float* __restrict c1i,
                                                   float* __restrict c2r, float* __restrict c2i) {
  const float yr = y * cr, yi = y * ci, y2r = y * yr, y2i = y * yi;
  for (std::uint32_t x = 0; x < width; ++x) {
    const float e = static_cast<float>(row[x]) - offset;
    c0r[x] += cr * e;
    c0i[x] += ci * e;
    c1r[x] += yr * e;
    c1i[x] += yi * e;
    c2r[x] += y2r * e;
    c2i[x] += y2i * e;
  }
}

// Σ e^(−iα(t − (n − 1)/2)) over t = 0 … n − 1: real, sin(nα/2) / sin(α/2).
double centred_wave_sum(double alpha, std::uint32_t n) {
  const double half = std::sin(alpha / 2);
  if (std::abs(half) < 1e-300) return std::cos(alpha * (n - 1) / 2) * n;
  return std::sin(n * alpha / 2) / half;
}

// Many fringes across: the carrier where the least-squares fit of 1, cos θ
// and sin θ to every pixel, less their mean, explains most (θ = 2π(kx·x +
// ky·y)), by Newton's steps from the blocks' carrier. On flat fringes in
// white noise this is the maximum likelihood the blocks' windows fall short
// of.
template <class Pixel>
void polish(const Region<Pixel>& r, double& kx, double& ky) {
  const std::uint32_t w = r.width, h = r.height;
  const double xc = (w - 1) / 2.0, yc = (h - 1) / 2.0;
  // The mean, so that the picture's own level leaks nothing.
  const unsigned parts = std::clamp<unsigned>(pass_threads(), 1, std::min(kMostPassThreads, h));
  std::vector<std::int64_t> totals(parts, 0);
  run_parts(parts, [&](unsigned part) {
    for (auto y = static_cast<std::uint32_t>(part_start(h, part, parts));
         y < part_start(h, part + 1, parts); ++y) {
      totals[part] += row_sum(r.values + y * r.stride, w);
    }
  });
  double mean = 0;
  for (const std::int64_t t : totals) mean += static_cast<double>(t);
  mean /= static_cast<double>(w) * h;
  // The rows in as many bands as a pass has threads at most, whatever the
  // number it has now, each summed on its own and all added in order: the
  // same digits for any number of threads.
  const unsigned bands = std::min(kMostPassThreads, h);
  std::vector<std::vector<float>> sums(bands, std::vector<float>(6 * std::size_t{w}, 0.0f));
  run_parts(parts, [&](unsigned part) {
    for (unsigned band = part; band < bands; band += parts) {
      float* c = sums[band].data();
      for (auto y = static_cast<std::uint32_t>(part_start(h, band, bands));
           y < part_start(h, band + 1, bands); ++y) {
        const double dy = y - yc, a = 2 * kPi * ky * dy;
        add_moments_down(r.values + y * r.stride, w, static_cast<float>(mean),
                         static_cast<float>(std::cos(a)), static_cast<float>(-std::sin(a)),
                         static_cast<float>(dy), c, c + w, c + 2 * w, c + 3 * w, c + 4 * w,
                         c + 5 * w);
      }
    }
  });
  // F = Σ (E − mean)·e^(−iθ), and its sums with x, y, x², xy and y², which
  // give F to second order about k (each coordinate bringing −2πi).
  Complex f0{}, fx{}, fy{}, fxx{}, fxy{}, fyy{};
  for (std::uint32_t x = 0; x < w; ++x) {
    Complex c0{}, c1{}, c2{};
    for (unsigned band = 0; band < bands; ++band) {
      const float* c = sums[band].data();
      c0 += Complex(c[x], c[w + x]);
      c1 += Complex(c[2 * w + x], c[3 * w + x]);
      c2 += Complex(c[4 * w + x], c[5 * w + x]);
    }
    const double dx = x - xc, a = 2 * kPi * kx * dx;
    const Complex e(std::cos(a), -std::sin(a));
    f0 += c0 * e, fx += dx * c0 * e, fxx += dx * dx * c0 * e;
    fy += c1 * e, fxy += dx * c1 * e, fyy += c2 * e;
  }
  const Complex d(0, -2 * kPi);
  const double n = static_cast<double>(w) * h;
  // J(u) = bᵀ·G⁻¹·b at k + u: b the values' products with 1 (0, less their
  // mean), cos θ and sin θ; G the three's own products, from the sums of a
  // centred wave, which are real: Σ cos θ = c1, Σ sin θ = 0, Σ cos² θ =
  // (n + c2)/2, Σ sin² θ = (n − c2)/2, Σ cos θ·sin θ = 0.
  const auto explained = [&](double ux, double uy) {
    const Complex f = f0 + d * (ux * fx + uy * fy) +
                      d * d / 2.0 * (ux * ux * fxx + 2 * ux * uy * fxy + uy * uy * fyy);
    const double qx = kx + ux, qy = ky + uy;
    const double c1 = centred_wave_sum(2 * kPi * qx, w) * centred_wave_sum(2 * kPi * qy, h);
    const double c2 = centred_wave_sum(4 * kPi * qx, w) * centred_wave_sum(4 * kPi * qy, h);
    return f.real() * f.real() / ((n + c2) / 2 - c1 * c1 / n) +
           f.imag() * f.imag() / ((n - c2) / 2);
  };
  double ux = 0, uy = 0;
  const double reach_x = 0.05 / w, reach_y = 0.05 / h, e = 1e-3 * std::min(reach_x, reach_y);
  for (int i = 0; i < 6; ++i) {
    const double j0 = explained(ux, uy);
    const double jx = (explained(ux + e, uy) - explained(ux - e, uy)) / (2 * e);
    const double jxx = (explained(ux + e, uy) - 2 * j0 + explained(ux - e, uy)) / (e * e);
    if (h == 1) {
      if (!(jxx < 0)) break;
      ux -= jx / jxx;
    } else {
      const double jy = (explained(ux, uy + e) - explained(ux, uy - e)) / (2 * e);
      const double jyy = (explained(ux, uy + e) - 2 * j0 + explained(ux, uy - e)) / (e * e);
      const double jxy = (explained(ux + e, uy + e) - explained(ux + e, uy - e) -
                          explained(ux - e, uy + e) + explained(ux - e, uy - e)) /
                         (4 * e * e);
      const double det = jxx * jyy - jxy * jxy;
      if (!(jxx < 0 && det > 0)) break;
      ux -= (jyy * jx - jxy * jy) / det;
      uy -= (jxx * jy - jxy * jx) / det;
    }
    if (!(std::abs(ux) < reach_x && std::abs(uy) < reach_y)) return;  // beyond the expansion
  }
  kx += ux;
  ky += uy;
}

// Few fringes across the region: a least-squares fit of c0 + c1·cos(2πt/p) +
// c2·sin(2πt/p) to the region's profile along the carrier's axis, p found
// where the residual is least, between `least` and `most`.
template <class Pixel>
Refined fit_profile(const Region<Pixel>& r, bool along_x, double p0, bool ranged, double least,
                    double most) {
  Refined out;
  const std::uint32_t n = along_x ? r.width : r.height, across = along_x ? r.height : r.width;
  std::vector<double> f(n, 0.0);
  for (std::uint32_t y = 0; y < r.height; ++y) {
    for (std::uint32_t x = 0; x < r.width; ++x) f[along_x ? x : y] += r.at(x, y);
  }
  for (double& v : f) v /= across;
  const double tc = (n - 1) / 2.0;
  struct Fit {
    double residual = kInf, c0 = 0, c1 = 0, c2 = 0;
  };
  const auto fit = [&](double p) {
    Fit result;
    double g[3][3] = {}, b[3] = {}, ff = 0;
    const double step = 2 * kPi / p;
    // cos and sin by rotation from the first sample.
    const Complex turn = std::polar(1.0, step);
    Complex z = std::polar(1.0, -step * tc);
    for (std::uint32_t t = 0; t < n; ++t, z *= turn) {
      const double u[3] = {1, z.real(), z.imag()};
      for (int a = 0; a < 3; ++a) {
        b[a] += u[a] * f[t];
        for (int c = 0; c < 3; ++c) g[a][c] += u[a] * u[c];
      }
      ff += f[t] * f[t];
    }
    double m[3][4];
    for (int a = 0; a < 3; ++a) {
      for (int c = 0; c < 3; ++c) m[a][c] = g[a][c];
      m[a][3] = b[a];
    }
    for (int a = 0; a < 3; ++a) {
      if (m[a][a] == 0) return result;
      for (int c = a + 1; c < 3; ++c) {
        const double k = m[c][a] / m[a][a];
        for (int d = a; d < 4; ++d) m[c][d] -= k * m[a][d];
      }
    }
    double x[3];
    for (int a = 2; a >= 0; --a) {
      double v = m[a][3];
      for (int c = a + 1; c < 3; ++c) v -= m[a][c] * x[c];
      x[a] = v / m[a][a];
    }
    result.residual = ff - (x[0] * b[0] + x[1] * b[1] + x[2] * b[2]);
    result.c0 = x[0], result.c1 = x[1], result.c2 = x[2];
    return result;
  };
  // Near the spectrum's estimate, or anywhere in a range the user gave.
  double low = std::max(p0 / 1.6, least), high = std::min(p0 * 1.6, most);
  if (ranged || !(low < high)) low = least, high = most;
  if (!(low < high) || low <= 2) return out;
  // A scan for the valley, then golden sections within it.
  constexpr int kScan = 200;
  double best_p = low, best = kInf;
  for (int i = 0; i <= kScan; ++i) {
    const double p = low * std::pow(high / low, static_cast<double>(i) / kScan);
    const double e = fit(p).residual;
    if (e < best) best = e, best_p = p;
  }
  const double ratio = std::pow(high / low, 1.0 / kScan);
  double a = std::max(low, best_p / ratio), b = std::min(high, best_p * ratio);
  const double golden = (std::sqrt(5.0) - 1) / 2;
  double c = b - golden * (b - a), d = a + golden * (b - a);
  double fc = fit(c).residual, fd = fit(d).residual;
  for (int i = 0; i < 200 && b - a > 1e-12 * b; ++i) {
    if (fc < fd) {
      b = d, d = c, fd = fc, c = b - golden * (b - a), fc = fit(c).residual;
    } else {
      a = c, c = d, fc = fd, d = a + golden * (b - a), fd = fit(d).residual;
    }
  }
  const double p = (a + b) / 2;
  const Fit result = fit(p);
  out.ok = true;
  out.kx = along_x ? 1 / p : 0;
  out.ky = along_x ? 0 : 1 / p;
  out.phase = std::atan2(-result.c2, result.c1);
  out.local.push_back({std::hypot(result.c1, result.c2), result.c0 + r.background});
  return out;
}

// What a least-squares fit on some of the terms b = (1, x, y, cos θ, sin θ)
// explains of values e: tᵀ·G⁻¹·t for G = Σ b·bᵀ (its upper triangle) and t =
// Σ b·e, by Cholesky's factors of G. A term the others already span adds
// nothing.
double explained_by(const double (&g)[5][5], const double (&t)[5], const int* terms, int count) {
  double l[5][5] = {}, w[5] = {};
  double sum = 0;
  for (int a = 0; a < count; ++a) {
    for (int b = 0; b <= a; ++b) {
      const int i = std::min(terms[a], terms[b]), j = std::max(terms[a], terms[b]);
      double v = g[i][j];
      for (int c = 0; c < b; ++c) v -= l[a][c] * l[b][c];
      if (a == b) {
        l[a][a] = v > 1e-9 * g[i][i] ? std::sqrt(v) : 0.0;
      } else {
        l[a][b] = l[b][b] == 0 ? 0 : v / l[b][b];
      }
    }
    double v = t[terms[a]];
    for (int c = 0; c < a; ++c) v -= l[a][c] * w[c];
    w[a] = l[a][a] == 0 ? 0 : v / l[a][a];
    sum += w[a] * w[a];
  }
  return sum;
}

// The share of the picture's structure that straight fringes of carrier
// (kx, ky) explain: the region in tiles of about three periods a side (64
// pixels at least), each fitted by least squares first with a plane (the
// smooth illumination), then with the plane and cos θ, sin θ; the share is
// what the fringe terms take off the plane's residual, summed over the lit
// tiles (those the plane leaves more than 4 times the median tile's
// residual, where the light is), or over every tile where none is. Noise
// gives about 2 / n for tiles of n pixels; a spot, a ramp, an edge, several
// beams or speckle leave residuals that one direction's carrier explains
// little of; fringes, nearly all. Tiles of at most kMostSharePixels pixels
// in all are used, spread evenly over the region.
constexpr double kMostSharePixels = 1 << 20;

template <class Pixel>
double explained_share(const Region<Pixel>& r, double kx, double ky) {
  const double spacing = 1 / std::hypot(kx, ky);
  const auto side = [&](std::uint32_t length) {
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(3 * spacing)),
                                     std::min(length, 8u), length);
  };
  std::uint32_t tx = side(r.width), ty = side(r.height);
  while (std::uint64_t{tx} * ty < 64 && (tx < r.width || ty < r.height)) {
    if (tx < r.width) ++tx;
    if (std::uint64_t{tx} * ty < 64 && ty < r.height) ++ty;
  }
  const std::uint32_t nx = r.width / tx, ny = r.height / ty;
  const double pixels = double{1} * tx * ty;
  const auto step = static_cast<std::uint32_t>(
      std::max(1.0, std::ceil(std::sqrt(double{1} * nx * ny * pixels / kMostSharePixels))));
  const std::uint32_t ox = (r.width - nx * tx) / 2, oy = (r.height - ny * ty) / 2;
  // Every tile's terms are the same functions of the pixel's place in it:
  // the carrier's phase taken from the tile's corner spans the same fits.
  // cos θ and sin θ of θ = a(u) + b(v) come from the cosines and sines of
  // a along the tile and b down it, and so do their sums over the tile.
  const double xc = (tx - 1) / 2.0, yc = (ty - 1) / 2.0;
  std::vector<double> cu(tx), su(tx), cv(ty), sv(ty);
  // Σ 1, x, x², cos a, sin a, x·cos a, x·sin a, cos² a, sin² a, cos a·sin a
  // along the tile; the same of y and b down it.
  struct Along {
    double n = 0, x = 0, xx = 0, c = 0, s = 0, xc = 0, xs = 0, cc = 0, ss = 0, cs = 0;
  };
  const auto along = [](std::uint32_t n, double k, double middle, std::vector<double>& c,
                        std::vector<double>& sn) {
    Along a;
    for (std::uint32_t t = 0; t < n; ++t) {
      const double angle = 2 * kPi * k * t, x = t - middle;
      c[t] = std::cos(angle), sn[t] = std::sin(angle);
      a.n += 1, a.x += x, a.xx += x * x, a.c += c[t], a.s += sn[t];
      a.xc += x * c[t], a.xs += x * sn[t];
      a.cc += c[t] * c[t], a.ss += sn[t] * sn[t], a.cs += c[t] * sn[t];
    }
    return a;
  };
  const Along h = along(tx, kx, xc, cu, su), d = along(ty, ky, yc, cv, sv);
  // cos θ = cos a·cos b − sin a·sin b, sin θ = sin a·cos b + cos a·sin b.
  double g[5][5] = {};
  g[0][0] = h.n * d.n, g[0][1] = h.x * d.n, g[0][2] = h.n * d.x;
  g[1][1] = h.xx * d.n, g[1][2] = h.x * d.x, g[2][2] = h.n * d.xx;
  g[0][3] = h.c * d.c - h.s * d.s, g[0][4] = h.s * d.c + h.c * d.s;
  g[1][3] = h.xc * d.c - h.xs * d.s, g[1][4] = h.xs * d.c + h.xc * d.s;
  g[2][3] = h.c * d.xc - h.s * d.xs, g[2][4] = h.s * d.xc + h.c * d.xs;
  g[3][3] = h.cc * d.cc - 2 * h.cs * d.cs + h.ss * d.ss;
  g[4][4] = h.ss * d.cc + 2 * h.cs * d.cs + h.cc * d.ss;
  g[3][4] = h.cs * d.cc + h.cc * d.cs - h.ss * d.cs - h.cs * d.ss;
  int plane[3], all[5], count = 0;
  for (const int term : {0, 1, 2}) {
    if ((term == 1 && tx == 1) || (term == 2 && ty == 1)) continue;
    plane[count] = all[count] = term;
    ++count;
  }
  const int plane_terms = count;
  all[count++] = 3;
  all[count++] = 4;
  // Each sampled tile's residual after the plane and what the fringes take
  // off it, a row of tiles a part.
  const std::uint32_t rows = (ny + step - 1) / step, columns = (nx + step - 1) / step;
  std::vector<double> left(std::size_t{rows} * columns), explained(left.size());
  const unsigned parts = std::clamp<unsigned>(pass_threads(), 1, std::max(rows, 1u));
  run_parts(parts, [&](unsigned part) {
    for (auto row = static_cast<std::uint32_t>(part_start(rows, part, parts));
         row < part_start(rows, part + 1, parts); ++row) {
      for (std::uint32_t column = 0; column < columns; ++column) {
        const std::uint32_t x0 = ox + column * step * tx, y0 = oy + row * step * ty;
        // Less the tile's first value, so that the sums keep the residual's
        // digits.
        const double base = r.at(x0, y0);
        double t[5] = {}, ee = 0;
        for (std::uint32_t v = 0; v < ty; ++v) {
          const double y = v - yc;
          double e0 = 0, ex = 0, ec = 0, es = 0, e2 = 0;
          for (std::uint32_t u = 0; u < tx; ++u) {
            const double e = r.at(x0 + u, y0 + v) - base;
            e0 += e, ex += (u - xc) * e, ec += cu[u] * e, es += su[u] * e, e2 += e * e;
          }
          t[0] += e0, t[1] += ex, t[2] += y * e0;
          t[3] += cv[v] * ec - sv[v] * es, t[4] += cv[v] * es + sv[v] * ec;
          ee += e2;
        }
        const double by_plane = explained_by(g, t, plane, plane_terms);
        const std::size_t i = std::size_t{row} * columns + column;
        left[i] = ee - by_plane;
        explained[i] = explained_by(g, t, all, count) - by_plane;
      }
    }
  });
  std::vector<double> sorted(left);
  if (sorted.empty()) return 0;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double lit = 4 * sorted[sorted.size() / 2];
  double lit_left = 0, lit_explained = 0, all_left = 0, all_explained = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    all_left += left[i], all_explained += explained[i];
    if (left[i] > lit) lit_left += left[i], lit_explained += explained[i];
  }
  if (lit_left > 0) return lit_explained / lit_left;
  return all_left > 0 ? all_explained / all_left : 0.0;
}

template <class Pixel>
FringeFit fit_in(const FringePictureOf<Pixel>& p, const FringeSettings& settings) {
  if (p.first_column > p.last_column || p.first_row > p.last_row || p.last_column >= p.width ||
      p.last_row >= p.height) {
    return {};
  }
  const Region<Pixel> r{p.values.data() + std::size_t{p.first_row} * p.width + p.first_column,
                        p.width, p.last_column - p.first_column + 1, p.last_row - p.first_row + 1,
                        settings.background};
  if (r.width * std::uint64_t{r.height} < 16 || std::max(r.width, r.height) < 8) return {};
  const bool ranged = settings.least_spacing <= settings.most_spacing;
  const auto allowed = [&](double kx, double ky) {
    const double k2 = kx * kx + ky * ky;
    if (ranged) {
      return k2 * settings.most_spacing * settings.most_spacing >= 1 &&
             k2 * settings.least_spacing * settings.least_spacing <= 1;
    }
    return std::abs(kx) * r.width + std::abs(ky) * r.height >= kLeastCycles;
  };
  // The middle at full resolution, and the whole region binned where it is
  // larger: the stronger carrier of the two.
  const bool larger = r.width > kGridSide || r.height > kGridSide;
  Candidate found, low;
  // The two searches side by side where the pass has a thread to spare, one
  // after the other where it has not: a batch of pictures measured at once
  // gives each pass one thread, and starting more would only crowd them.
  const unsigned searches = larger ? 2 : 1;
  const unsigned parts = std::min(searches, pass_threads());
  const auto search_number = [&](unsigned i) {
    if (i == 0) {
      const Grid middle = middle_grid(r);
      found = search(middle, !ranged, [&](double kx, double ky) {
        return allowed(kx, ky) &&
               std::abs(kx) * middle.width + std::abs(ky) * middle.height >= kLeastCycles;
      });
    } else {
      const Grid binned = binned_grid(r);
      low = search(binned, !ranged, [&](double kx, double ky) {
        return allowed(kx, ky) && std::abs(kx) * binned.bin_x < 0.25 &&
               std::abs(ky) * binned.bin_y < 0.25;
      });
    }
  };
  run_parts(parts, [&](unsigned part) {
    for (unsigned i = part; i < searches; i += parts) search_number(i);
  });
  // The low one first where it is clearly stronger, or where the middle's
  // is a harmonic of it: an envelope's own low frequencies, which the
  // binning keeps, are not fringes.
  const auto harmonic = [&] {
    const double ratio = std::hypot(found.kx, found.ky) / std::hypot(low.kx, low.ky);
    return ratio > 1.5 && std::abs(ratio - std::round(ratio)) < 0.05 * ratio &&
           std::abs(found.kx * low.ky - found.ky * low.kx) <
               0.05 * std::hypot(found.kx, found.ky) * std::hypot(low.kx, low.ky);
  };
  const bool low_first =
      larger && low.found && found.found &&
      (low.amplitude > 2 * found.amplitude || (low.amplitude > found.amplitude && harmonic()));
  const Candidate* const first = low_first ? &low : &found;
  const Candidate* const second = low_first ? &found : &low;
  // Each carrier the spectra give is refined on the pixels; of those whose
  // fringes explain at least kLeastShare of what the smooth illumination
  // leaves, the one that explains most.
  struct Carrier {
    Refined refined;
    double share = -1;
  };
  Carrier best;
  const auto consider = [&](const Refined& refined) {
    if (!refined.ok || beyond_nyquist(refined.kx, refined.ky)) return;
    // A modulation deeper than the level beneath it is no fringe term: the
    // model does not fit.
    const double visibility = visibility_over(refined.local, r.background);
    if (!(visibility >= kLeastVisibility && visibility <= kMostVisibility)) return;
    // Nowhere a level of the picture deep: the rounding of its levels, as on
    // a ramp's steps, not fringes.
    double deepest = 0;
    for (const FringeLocal& l : refined.local) deepest = std::max(deepest, l.amplitude);
    if (!(deepest >= kLeastAmplitude)) return;
    const double cycles = std::abs(refined.kx) * r.width + std::abs(refined.ky) * r.height;
    // The profile's fit may end on its range's bound of kLeastCycles.
    if (!ranged && cycles < kLeastCycles * (1 - 1e-9)) return;
    const double share = explained_share(r, refined.kx, refined.ky);
    // Two ways to the same carrier explain the same to many digits: the
    // first keeps its visibility.
    if (share >= kLeastShare && share > best.share + 1e-6) best = {refined, share};
  };
  for (const Candidate* c : {first, second}) {
    if (!c->found || beyond_nyquist(c->kx, c->ky) || (c == &low && !larger)) continue;
    // The second carrier where it is the first one: its refinement would
    // come to the same.
    if (c == second && first->found &&
        std::hypot(second->kx - first->kx, second->ky - first->ky) <
            0.01 * std::hypot(first->kx, first->ky)) {
      continue;
    }
    Refined refined = refine_in_blocks(r, c->kx, c->ky);
    if (refined.ok) polish(r, refined.kx, refined.ky);
    consider(refined);
    // Few fringes across, or none the blocks could follow: the profile along
    // the carrier's axis, near the spectrum's spacing or, for a few fringes,
    // anywhere from kLeastCycles to kFewCycles of them across.
    const bool along_x = std::abs(c->kx) * r.width >= std::abs(c->ky) * r.height;
    const std::uint32_t n = along_x ? r.width : r.height;
    const double cycles = std::abs(c->kx) * r.width + std::abs(c->ky) * r.height;
    if (!refined.ok || cycles < kFewCycles) {
      const double p0 = 1 / std::hypot(c->kx, c->ky);
      const double least = ranged ? settings.least_spacing : std::max(2.0, n / kFewCycles);
      const double most = ranged ? settings.most_spacing : n / kLeastCycles;
      consider(fit_profile(r, along_x, p0, ranged || cycles < kFewCycles, least, most));
    }
  }
  if (best.share < 0) return {};
  double kx = best.refined.kx, ky = best.refined.ky, phase = best.refined.phase;
  // The wave vector towards +x (or +y), its angle in (−90°, 90°]: turning it
  // round turns the phase's sign.
  if (kx < 0 || (kx == 0 && ky < 0)) kx = -kx, ky = -ky, phase = -phase;
  double angle = std::atan2(ky, kx) * 180 / kPi;
  if (angle <= -90) angle += 180, kx = -kx, ky = -ky, phase = -phase;
  if (phase <= -kPi) phase += 2 * kPi;
  Fringes f;
  f.spacing = 1 / std::hypot(kx, ky);
  f.angle = angle;
  f.period_x = kx == 0 ? kInf : 1 / kx;
  f.period_y = ky == 0 ? kInf : 1 / std::abs(ky);
  f.phase = phase;
  FringeFit fit;
  fit.kx = kx;
  fit.ky = ky;
  fit.local = std::move(best.refined.local);
  // Within the estimate's own scatter of 1, it is 1.
  f.visibility = std::min(visibility_over(fit.local, r.background), 1.0);
  fit.fringes = f;
  return fit;
}

}  // namespace

template <class Pixel>
FringeFit fit_fringes(const FringePictureOf<Pixel>& p, const FringeSettings& settings) {
  return fit_in(p, settings);
}

template <class Pixel>
Fringes over_dark_level(const FringePictureOf<Pixel>& p, const FringeFit& fit, double dark,
                        double noise) {
  Fringes f = fit.fringes;
  if (std::isnan(f.spacing)) return f;
  // The corners' level is a dark level only where they hold no fringes and
  // lie beneath them.
  const double over_dark = visibility_over(fit.local, dark);
  if (over_dark <= kMostVisibility && !corners_hold_fringes(p, fit.kx, fit.ky, noise)) {
    f.visibility = std::min(over_dark, 1.0);
  } else {
    f.visibility = std::min(visibility_over(fit.local, 0), 1.0);
    f.no_dark_level = true;
  }
  return f;
}

#define LUMETER_FRINGES_OF(Pixel)                                                       \
  template FringeFit fit_fringes(const FringePictureOf<Pixel>&, const FringeSettings&); \
  template Fringes over_dark_level(const FringePictureOf<Pixel>&, const FringeFit&, double, double);
LUMETER_FRINGES_OF(std::int16_t)
LUMETER_FRINGES_OF(std::uint16_t)
LUMETER_FRINGES_OF(std::int32_t)
#undef LUMETER_FRINGES_OF

std::uint64_t fringe_bytes(std::uint32_t width, std::uint32_t height) {
  // The grids and their spectra, the blocks of the refinement and its tables
  // of the carrier's phase, the profile of a fit; the blocks' modulation of
  // the carrier being refined and of the best so far; the tiles of the
  // explained share (its tables along and down a tile, and three numbers of
  // each tile sampled, of 64 pixels at least).
  const std::uint64_t spectrum = std::uint64_t{kSpectrumSide / 2 + 1} * kSpectrumSide;
  const std::uint64_t grids = 2 * std::uint64_t{kGridSide} * kGridSide;
  const std::uint64_t blocks = (std::uint64_t{width} / 2 + 1) * (std::uint64_t{height} / 2 + 1);
  const auto tiles =
      static_cast<std::uint64_t>(kMostSharePixels / 64) + (std::uint64_t{width} + height) / 8 + 1;
  return spectrum * (sizeof(double) + sizeof(Complex)) + grids * sizeof(double) +
         blocks * (sizeof(Block) + 2 * sizeof(double) + 2 * sizeof(FringeLocal)) +
         (4 * std::uint64_t{width} + height) * sizeof(double) +
         2 * (std::uint64_t{width} + height) * sizeof(double) + 3 * tiles * sizeof(double) + 1024;
}

}  // namespace lumeter
