// The beam's error columns and flags against many noise draws of synthetic
// frames whose widths are known: where a frame carries no flag, the spread of
// dσ over the draws is what its reported error says; where dσ can be far
// off, the frame says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "measure/beam.h"
#include "measure/physical.h"
#include "measure/summary.h"
#include "measure/units.h"

namespace lumeter {
namespace {

const double kPi = std::acos(-1.0);

// A Gaussian beam of D4σ `major` and `minor`, its major axis at `degrees`
// from x towards y, `peak` counts over a dark level `dark`, in camera noise
// of `noise` counts, coded in `bits` bits.
struct Case {
  const char* name;
  std::uint32_t width, height;
  double major, minor, degrees, peak, dark, noise;
  int bits;
};

// ISO 11146's dσ of such a beam: 2√2 (σu² + σv²)^½.
double true_d4sigma(const Case& c) {
  return std::sqrt((c.major * c.major + c.minor * c.minor) / 2);
}

struct Draws {
  std::vector<double> d4sigma, error, centroid_x, centroid_x_error, d4sigma_y, d4sigma_y_error;
  std::vector<std::string> flags;
};

template <class Pixel>
Draws draw(const Case& c, int draws, unsigned seed) {
  const double a = c.degrees * kPi / 180, cs = std::cos(a), sn = std::sin(a);
  const double wu = c.major / 2, wv = c.minor / 2;  // 1/e² radii
  // The beam's centre a little off the pixels' grid.
  const double cx = c.width * 0.47 + 0.31, cy = c.height * 0.52 + 0.77;
  std::vector<double> clean(std::size_t{c.width} * c.height);
  for (std::uint32_t r = 0; r < c.height; ++r) {
    for (std::uint32_t k = 0; k < c.width; ++k) {
      const double dx = k + 1 - cx, dy = r + 1 - cy;
      const double u = dx * cs + dy * sn, v = -dx * sn + dy * cs;
      clean[std::size_t{r} * c.width + k] =
          c.dark + c.peak * std::exp(-2 * (u * u / (wu * wu) + v * v / (wv * wv)));
    }
  }
  const double top = c.bits == 8 ? 255 : 65535;
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, c.noise);
  std::vector<Pixel> values(clean.size());
  Draws out;
  for (int d = 0; d < draws; ++d) {
    for (std::size_t i = 0; i < clean.size(); ++i) {
      values[i] = static_cast<Pixel>(std::clamp(std::round(clean[i] + gauss(random)), 0.0, top));
    }
    const BeamPictureOf<Pixel> picture{values, c.width, c.height, 1, 1, {}};
    const Beam b = measure_beam(picture, {});
    out.d4sigma.push_back(b.d4sigma);
    out.error.push_back(b.d4sigma_err);
    out.centroid_x.push_back(b.centroid_x);
    out.centroid_x_error.push_back(b.centroid_x_err);
    out.d4sigma_y.push_back(b.d4sigma_y);
    out.d4sigma_y_error.push_back(b.d4sigma_y_err);
    out.flags.push_back(beam_flags(b));
  }
  return out;
}

class Calibration : public testing::TestWithParam<Case> {};

// 200 draws a frame. Where 198 or more carry no flag, the spread of their dσ
// is within ±25 % of the mean error they report; where more than 2 are off
// the truth by more than 10 %, 198 or more carry a flag.
TEST_P(Calibration, SpreadAsReportedAndFarOffFlagged) {
  const Case& c = GetParam();
  constexpr int kDraws = 200;
  const unsigned seed = static_cast<unsigned>(std::hash<std::string>{}(c.name) & 0xffff);
  const Draws d =
      c.bits == 8 ? draw<std::int16_t>(c, kDraws, seed) : draw<std::uint16_t>(c, kDraws, seed);
  const double truth = true_d4sigma(c);
  int flagged = 0, far = 0;
  for (int i = 0; i < kDraws; ++i) {
    flagged += !d.flags[i].empty();
    far += !(std::abs(d.d4sigma[i] - truth) <= 0.1 * truth);
  }
  if (far > kDraws / 100) {
    EXPECT_GE(flagged, kDraws * 99 / 100) << c.name << ": " << far << " draws more than 10 % off";
  }
  // The spread of a quantity over the draws without a flag, and the mean
  // standard deviation they report.
  const auto spread_and_error = [&](const std::vector<double>& value,
                                    const std::vector<double>& error) {
    double sum = 0, squares = 0, errors = 0;
    int n = 0;
    for (int i = 0; i < kDraws; ++i) {
      if (!d.flags[i].empty()) continue;
      ++n;
      sum += value[i];
      squares += value[i] * value[i];
      errors += error[i];
    }
    const double mean = sum / n;
    return std::make_pair(std::sqrt(std::max(squares / n - mean * mean, 0.0) * n / (n - 1)),
                          errors / n);
  };
  const auto [spread, error] = spread_and_error(d.d4sigma, d.error);
  const auto [x_spread, x_error] = spread_and_error(d.centroid_x, d.centroid_x_error);
  const auto [y_spread, y_error] = spread_and_error(d.d4sigma_y, d.d4sigma_y_error);
  std::printf(
      "%s: %d flagged, %d more than 10 %% off; unflagged: d4sigma spread %.4g, error "
      "%.4g; centroid_x %.4g, %.4g; d4sigma_y %.4g, %.4g\n",
      c.name, flagged, far, spread, error, x_spread, x_error, y_spread, y_error);
  if (kDraws - flagged >= kDraws * 99 / 100) {
    EXPECT_NEAR(spread / error, 1, 0.25) << c.name << ": d4sigma";
    EXPECT_NEAR(x_spread / x_error, 1, 0.25) << c.name << ": centroid_x";
    // A round beam's principal axes turn with the noise.
    if (c.major != c.minor) {
      EXPECT_NEAR(y_spread / y_error, 1, 0.25) << c.name << ": d4sigma_y";
    }
  }
}

// Round, elliptic and turned beams of D4σ 5 to 100 in noise 1 to 5 over a
// dark level, 8- and 16-bit; weak ones of a peak 3 to 16 times the noise,
// and a 5 px beam in noise 5.
const Case kCases[] = {
    {"round_5_noise_1", 128, 96, 5, 5, 0, 200, 10, 1, 8},
    {"round_10_noise_2", 160, 120, 10, 10, 0, 200, 12, 2, 8},
    {"round_20_noise_5_16bit", 200, 160, 20, 20, 0, 3000, 100, 5, 16},
    {"round_50_noise_2", 320, 240, 50, 50, 0, 200, 12, 2, 8},
    {"round_100_noise_3", 480, 480, 100, 100, 0, 220, 15, 3, 8},
    // Little room outside the area: the background's own error counts.
    {"round_100_little_room", 360, 360, 100, 100, 0, 220, 15, 3, 8},
    {"elliptic_40_20_noise_3", 240, 180, 40, 20, 0, 180, 15, 3, 8},
    {"elliptic_40_20_noise_1", 240, 180, 40, 20, 0, 180, 8, 1, 8},
    {"turned_60_20_at_30_noise_2", 300, 240, 60, 20, 30, 200, 12, 2, 8},
    {"turned_80_30_at_minus_60_16bit", 400, 320, 80, 30, -60, 20000, 500, 4, 16},
    {"weak_20_peak_3_noise", 200, 160, 20, 20, 0, 6, 12, 2, 8},
    {"weak_20_peak_5_noise", 200, 160, 20, 20, 0, 10, 12, 2, 8},
    {"weak_20_peak_8_noise", 200, 160, 20, 20, 0, 16, 12, 2, 8},
    {"weak_30_peak_16_noise", 240, 200, 30, 30, 0, 32, 12, 2, 8},
    {"weak_12_peak_16_noise_16bit", 160, 120, 12, 12, 0, 80, 100, 5, 16},
    {"five_px_noise_5", 128, 96, 5, 5, 0, 200, 30, 5, 8},
    {"five_px_peak_50_noise_5", 128, 96, 5, 5, 0, 50, 30, 5, 8},
};

INSTANTIATE_TEST_SUITE_P(Frames, Calibration, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// On pixels 2 µm wide and 5 µm tall, a beam turned 30° on the sensor: its
// widths in micrometres mix both axes' moments, and their spread over the
// draws is what the errors in micrometres say; the centroid's error is each
// axis's own times its pixel's side.
TEST(Calibration, ErrorsInMicrometresOnOblongPixels) {
  const Case c{"oblong", 400, 240, 200, 100, 30, 200, 12, 2, 8};
  const PixelSize size{2e-6, 5e-6};
  constexpr int kDraws = 200;
  const double a = c.degrees * kPi / 180, cs = std::cos(a), sn = std::sin(a);
  // The beam is drawn on the sensor: u, v in micrometres.
  const double cx = 400.31, cy = 600.77;  // µm
  std::mt19937 random(17);
  std::normal_distribution<double> gauss(0.0, c.noise);
  std::vector<std::int16_t> values(std::size_t{c.width} * c.height);
  std::vector<double> d, d_error, dx, dx_error, x, x_error;
  int flagged = 0;
  for (int draw = 0; draw < kDraws; ++draw) {
    for (std::uint32_t r = 0; r < c.height; ++r) {
      for (std::uint32_t k = 0; k < c.width; ++k) {
        const double px = (k + 0.5) * 2 - cx, py = (r + 0.5) * 5 - cy;
        const double u = px * cs + py * sn, v = -px * sn + py * cs;
        const double value =
            c.dark +
            c.peak * std::exp(-8 * (u * u / (c.major * c.major) + v * v / (c.minor * c.minor))) +
            gauss(random);
        values[std::size_t{r} * c.width + k] =
            static_cast<std::int16_t>(std::clamp(std::round(value), 0.0, 255.0));
      }
    }
    Summary s;
    s.beam = measure_beam(BeamPicture{values, c.width, c.height, 1, 1, {}}, {});
    if (!beam_flags(s.beam).empty()) {
      ++flagged;
      continue;
    }
    const Summary um = in_micrometres(s, size);
    d.push_back(um.beam.d4sigma);
    d_error.push_back(um.beam.d4sigma_err);
    dx.push_back(um.beam.d4sigma_x);
    dx_error.push_back(um.beam.d4sigma_x_err);
    x.push_back(um.beam.centroid_x);
    x_error.push_back(um.beam.centroid_x_err);
  }
  const auto ratio = [](const std::vector<double>& value, const std::vector<double>& error) {
    double sum = 0, squares = 0, errors = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
      sum += value[i], squares += value[i] * value[i], errors += error[i];
    }
    const double n = static_cast<double>(value.size()), mean = sum / n;
    return std::sqrt((squares / n - mean * mean) * n / (n - 1)) / (errors / n);
  };
  EXPECT_LE(flagged, kDraws / 50);
  EXPECT_NEAR(std::accumulate(d.begin(), d.end(), 0.0) / static_cast<double>(d.size()),
              true_d4sigma(c), 0.01 * true_d4sigma(c));
  EXPECT_NEAR(ratio(d, d_error), 1, 0.25);
  EXPECT_NEAR(ratio(dx, dx_error), 1, 0.25);
  EXPECT_NEAR(ratio(x, x_error), 1, 0.25);
}

}  // namespace
}  // namespace lumeter
