// The fringes' carrier, visibility and phase against the truth of synthetic
// frames: flat and under an envelope, turned, long periods, camera noise,
// the Nyquist frequency and frames without fringes.
#include "measure/fringes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "measure/pass_parts.h"

namespace lumeter {
namespace {

const double kPi = std::acos(-1.0);

struct Frame {
  std::uint32_t width = 0, height = 0;
  std::vector<std::int16_t> values;
  FringePicture picture() const {
    return {values, width, height, 1, 1, 0, width - 1, 0, height - 1};
  }
};

struct Made {
  std::uint32_t width = 1000, height = 64;
  double spacing = 20.37;
  double degrees = 0;  // of the carrier from x towards y
  double visibility = 0.8;
  double phase = 0;     // at the frame's middle
  double envelope = 0;  // D4σ of a round Gaussian envelope; 0 for none
  double noise = 0;
  unsigned seed = 1;
};

// 8-bit camera counts: a dark level of 5 under I0 = 120 · envelope ·
// (1 + V cos(2π k·(r − middle) + φ)).
Frame made(const Made& m) {
  Frame f;
  f.width = m.width;
  f.height = m.height;
  f.values.resize(std::size_t{m.width} * m.height);
  std::mt19937 random(m.seed);
  std::normal_distribution<double> gauss(0.0, m.noise > 0 ? m.noise : 1.0);
  const double a = m.degrees * kPi / 180, kx = std::cos(a) / m.spacing,
               ky = std::sin(a) / m.spacing;
  const double xc = (m.width - 1) / 2.0, yc = (m.height - 1) / 2.0;
  for (std::uint32_t y = 0; y < m.height; ++y) {
    for (std::uint32_t x = 0; x < m.width; ++x) {
      const double dx = x - xc, dy = y - yc;
      const double s = m.envelope / 4;
      const double envelope = m.envelope > 0 ? std::exp(-(dx * dx + dy * dy) / (2 * s * s)) : 1;
      double v = 5 + 120 * envelope *
                         (1 + m.visibility * std::cos(2 * kPi * (kx * dx + ky * dy) + m.phase));
      if (m.noise > 0) v += gauss(random);
      f.values[std::size_t{y} * m.width + x] =
          static_cast<std::int16_t>(std::clamp(std::round(v), 0.0, 255.0));
    }
  }
  return f;
}

Fringes measured(const Made& m, double least = 1, double most = 0) {
  FringeSettings settings;
  settings.background = 5;
  settings.least_spacing = least;
  settings.most_spacing = most;
  return measure_fringes(made(m).picture(), settings);
}

TEST(Fringes, FlatFringesOfEverySpacing) {
  for (const std::uint32_t width : {997u, 1000u, 1009u, 2003u, 4001u}) {
    for (const double spacing : {3.3, 4.7, 20.37, 61.9, 200.0}) {
      Made m;
      m.width = width;
      m.height = 24;
      m.spacing = spacing;
      m.phase = 0.7;
      const Fringes f = measured(m);
      const std::string label = std::to_string(width) + " " + std::to_string(spacing);
      EXPECT_NEAR(f.spacing / spacing, 1, 1e-4) << label;
      EXPECT_NEAR(f.period_x / spacing, 1, 1e-4) << label;
      EXPECT_NEAR(f.angle, 0, 0.01) << label;
      EXPECT_NEAR(f.visibility, 0.8, 0.01) << label;
      EXPECT_NEAR(f.phase, 0.7, 0.01) << label;
    }
  }
}

TEST(Fringes, UnderAnEnvelopeInNoise) {
  for (const double envelope : {0.3 * 1024, 0.45 * 1024, 0.6 * 1024}) {
    for (const double visibility : {0.3, 0.7}) {
      Made m;
      m.width = 1024;
      m.height = 64;
      m.envelope = envelope;
      m.visibility = visibility;
      m.noise = 2;
      const Fringes f = measured(m);
      const std::string label = std::to_string(envelope) + " " + std::to_string(visibility);
      EXPECT_NEAR(f.spacing, 20.37, 0.01) << label;
      EXPECT_NEAR(f.visibility, visibility, 0.01) << label;
    }
  }
}

// Turned fringes, also where every column's total is the same.
TEST(Fringes, TurnedFringes) {
  for (const double degrees : {5.0, 30.0, -30.0, 60.0, 90.0}) {
    Made m;
    m.width = 1000;
    m.height = 200;
    m.spacing = 20;
    m.degrees = degrees;
    m.noise = 2;
    const Fringes f = measured(m);
    EXPECT_NEAR(f.spacing, 20, 0.02) << degrees;
    // Across ±90° the angle is the same either way.
    EXPECT_NEAR(std::remainder(f.angle - degrees, 180), 0, 0.1) << degrees;
    EXPECT_NEAR(f.visibility, 0.8, 0.02) << degrees;
    const double a = degrees * kPi / 180;
    if (degrees != 90) {
      EXPECT_NEAR(f.period_x, 20 / std::cos(a), 0.05) << degrees;
    } else {
      EXPECT_GT(f.period_x, 1e6);
    }
  }
}

TEST(Fringes, LongPeriodsInTheRangeGiven) {
  for (const double spacing : {600.0, 900.0}) {
    Made m;
    m.spacing = spacing;
    m.phase = 1;
    const Fringes f = measured(m, 400, 1000);
    EXPECT_NEAR(f.spacing / spacing, 1, 1e-3) << spacing;
    EXPECT_NEAR(f.visibility, 0.8, 0.01) << spacing;
    EXPECT_NEAR(f.phase, 1, 0.01) << spacing;
  }
}

TEST(Fringes, ShortPeriodsAtEveryPhase) {
  for (const double spacing : {3.0, 4.0}) {
    for (int step = 0; step < 8; ++step) {
      Made m;
      m.spacing = spacing;
      m.phase = step * kPi / 4;
      const Fringes f = measured(m);
      EXPECT_NEAR(f.visibility, 0.8, 0.02) << spacing << " " << step;
      EXPECT_NEAR(f.spacing, spacing, 1e-3) << spacing << " " << step;
    }
  }
}

// A series of frames shifted by known steps of phase gives the steps.
TEST(Fringes, PhaseStepsOfASeries) {
  double before = 0;
  for (int frame = 0; frame < 6; ++frame) {
    Made m;
    m.phase = -2.5 + 0.9 * frame;
    m.noise = 2;
    m.seed = 10 + frame;
    const Fringes f = measured(m);
    if (frame > 0) {
      EXPECT_NEAR(std::remainder(f.phase - before, 2 * kPi), 0.9, 0.01) << frame;
    }
    before = f.phase;
  }
}

TEST(Fringes, NoneWhereTheyCannotBeMeasured) {
  Made nyquist;
  nyquist.spacing = 2;
  Made noise;
  noise.width = 640;
  noise.height = 480;
  noise.visibility = 0;
  noise.noise = 3;
  Made flat;
  flat.visibility = 0;
  // A laser spot in camera noise, and one in a frame larger than the
  // spectrum's grid: its own spectrum is no carrier.
  Made spot;
  spot.width = 640;
  spot.height = 480;
  spot.visibility = 0;
  spot.envelope = 200;
  spot.noise = 3;
  Made large_spot = spot;
  large_spot.width = 1600;
  large_spot.height = 1200;
  large_spot.envelope = 400;
  for (const Made& m : {nyquist, noise, flat, spot, large_spot}) {
    const Fringes f = measured(m);
    for (const double v : {f.spacing, f.angle, f.period_x, f.period_y, f.visibility, f.phase}) {
      EXPECT_TRUE(std::isnan(v)) << m.spacing << " " << m.visibility;
    }
  }
  // Nothing to measure: an empty rectangle and a tiny one.
  Frame tiny = made(Made{3, 3});
  EXPECT_TRUE(std::isnan(measure_fringes(tiny.picture(), {}).spacing));
  FringePicture empty = made(Made{}).picture();
  empty.first_row = 10;
  empty.last_row = 9;
  EXPECT_TRUE(std::isnan(measure_fringes(empty, {}).spacing));
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// In white noise the spacing's spread stays within 1.2 × the Cramér–Rao
// bound of the frequency of a sinusoid of amplitude A on M rows of N pixels:
// (p²/2π)·√(24σ²/(A²·M·N·(N² − 1))).
TEST(Fringes, TheSpacingsSpreadInNoiseIsNearTheBound) {
  Made m;
  m.width = 1000;
  m.height = 16;
  m.visibility = 0.5;
  m.noise = 10;
  double sum = 0;
  constexpr int kDraws = 200;
  for (int draw = 0; draw < kDraws; ++draw) {
    m.seed = 100 + draw;
    m.phase = 0.37 * draw;
    const double error = measured(m).spacing - m.spacing;
    sum += error * error;
  }
  const double rms = std::sqrt(sum / kDraws);
  const double a = 120 * m.visibility, n = m.width;
  const double bound = m.spacing * m.spacing / (2 * kPi) *
                       std::sqrt(24 * m.noise * m.noise / (a * a * m.height * n * (n * n - 1)));
  EXPECT_LE(rms, 1.2 * bound) << "rms " << rms << ", bound " << bound;
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// Chirped fringes, their period growing from 18 to 22 pixels across the
// frame: one spacing describes them only roughly, but at the middle it is the
// local one, 20, to 2 %.
TEST(Fringes, AChirpIsMeasuredNearItsMiddle) {
  constexpr std::uint32_t kWidth = 1000, kHeight = 32;
  Frame f;
  f.width = kWidth;
  f.height = kHeight;
  f.values.resize(std::size_t{kWidth} * kHeight);
  double phase = 0;
  std::vector<double> row(kWidth);
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    row[x] = 5 + 120 * (1 + 0.8 * std::cos(phase));
    phase += 2 * kPi / (18 + 4.0 * (x + 0.5) / kWidth);
  }
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      f.values[std::size_t{y} * kWidth + x] = static_cast<std::int16_t>(std::lround(row[x]));
    }
  }
  FringeSettings settings;
  settings.background = 5;
  const Fringes measured = measure_fringes(f.picture(), settings);
  EXPECT_NEAR(measured.spacing / 20, 1, 0.02) << measured.spacing;
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// Any number of threads gives the same fringes, to the last digit.
TEST(Fringes, AnyNumberOfThreadsGivesTheSameFringes) {
  Made m;
  m.width = 1200;
  m.height = 300;
  m.noise = 2;
  m.degrees = 4;
  const Frame f = made(m);
  FringeSettings settings;
  settings.background = 5;
  const auto bits = [&] {
    const Fringes r = measure_fringes(f.picture(), settings);
    std::vector<std::uint64_t> words;
    for (const double v : {r.spacing, r.angle, r.period_x, r.period_y, r.visibility, r.phase}) {
      std::uint64_t word;
      std::memcpy(&word, &v, sizeof word);
      words.push_back(word);
    }
    return words;
  };
  allow_pass_threads(1);
  const auto one = bits();
  for (const unsigned threads : {2u, 3u, 4u}) {
    allow_pass_threads(threads);
    EXPECT_EQ(bits(), one) << threads;
  }
  allow_pass_threads(1);
}

}  // namespace
}  // namespace lumeter
