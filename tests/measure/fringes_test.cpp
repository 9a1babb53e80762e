// The fringes' carrier, visibility and phase against the truth of synthetic
// frames: flat and under an envelope, turned, long periods, camera noise,
// the Nyquist frequency, the level the visibility is over, and the frames
// without fringes that must give none.
#include "measure/fringes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "measure/pass_parts.h"

namespace lumeter {
namespace {

const double kPi = std::acos(-1.0);
const double kNan = std::nan("");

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
  // At the middle's phase of 0.7 the pixels alternate (at 0 the samples
  // would all lie on the cosine's zeros: a flat picture).
  Made nyquist;
  nyquist.spacing = 2;
  nyquist.phase = 0.7;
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

namespace lumeter {
namespace {

// A picture of 16-bit values from a noise-free intensity I(x, y) (pixel
// indices from 0), with camera noise of a fixed seed added and the values
// rounded and clipped to the camera's range.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<double> clean;
  std::vector<std::uint16_t> values;

  Picture(std::uint32_t w, std::uint32_t h, const std::function<double(double, double)>& i)
      : width(w), height(h), clean(std::size_t{w} * h) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) clean[std::size_t{y} * w + x] = i(x, y);
    }
  }
  FringePictureOf<std::uint16_t> drawn(double noise, unsigned seed, double top) {
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    values.resize(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i) {
      const double v = clean[i] + (noise > 0 ? noise * gauss(random) : 0.0);
      values[i] = static_cast<std::uint16_t>(std::clamp(std::round(v), 0.0, top));
    }
    return {values, width, height, 1, 1, 0, width - 1, 0, height - 1};
  }
};

double gaussian(double x, double y, double cx, double cy, double d4sigma) {
  const double s = d4sigma / 4, dx = x - cx, dy = y - cy;
  return std::exp(-(dx * dx + dy * dy) / (2 * s * s));
}

bool none_found(const Fringes& f) {
  for (const double v : {f.spacing, f.angle, f.period_x, f.period_y, f.visibility, f.phase}) {
    if (!std::isnan(v)) return false;
  }
  return true;
}

// Pictures of light without fringes, whose own structure (a spot's lobe, a
// ramp, an edge, two spots' separation, speckle) once passed for fringes:
// every fringe quantity is NaN in every one of 20 noise draws.
TEST(Fringes, NoneInPicturesWithoutFringes) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    bool sixteen_bits;
    double dark, noise;
    std::function<double(double, double)> intensity;
  };
  const auto spot = [](double d4sigma, double peak, double dark, double cx, double cy) {
    return [=](double x, double y) { return dark + peak * gaussian(x, y, cx, cy, d4sigma); };
  };
  // A field of random small spots, as speckle looks in a camera.
  std::vector<std::array<double, 3>> grains;
  std::mt19937 placing(7);
  std::uniform_real_distribution<double> uniform(0, 1);
  for (int i = 0; i < 150; ++i) {
    grains.push_back({uniform(placing) * 320, uniform(placing) * 240, 20 + 60 * uniform(placing)});
  }
  const auto speckle = [&](double x, double y) {
    double v = 30;
    for (const auto& g : grains) v += g[2] * gaussian(x, y, g[0], g[1], 12);
    return v;
  };
  const std::vector<Case> cases = {
      {"spot 5, 8 bits", 320, 240, false, 5, 2, spot(5, 200, 5, 160.3, 120.7)},
      {"spot 5, 8 bits, no noise", 320, 240, false, 5, 0, spot(5, 200, 5, 160.3, 120.7)},
      {"spot 20, 8 bits", 640, 480, false, 5, 2, spot(20, 200, 5, 320.3, 240.7)},
      {"spot 20, 8 bits, no noise", 640, 480, false, 5, 0, spot(20, 200, 5, 320.3, 240.7)},
      {"spot 20, 16 bits", 640, 480, true, 50, 100, spot(20, 40000, 50, 320.3, 240.7)},
      {"spot 20, 16 bits, no noise", 640, 480, true, 50, 0, spot(20, 40000, 50, 320.3, 240.7)},
      {"spot 60, 16 bits", 320, 240, true, 50, 100, spot(60, 40000, 50, 150.3, 130.7)},
      {"spot 100, 16 bits, no noise", 640, 480, true, 50, 0, spot(100, 40000, 50, 320.3, 240.7)},
      {"spot 400, 8 bits, no noise", 640, 480, false, 5, 0, spot(400, 200, 5, 320.3, 240.7)},
      {"spot 400, 16 bits", 640, 480, true, 50, 100, spot(400, 40000, 50, 320.3, 240.7)},
      {"ramp", 320, 240, false, 5, 2, [](double x, double) { return 5 + 200 * x / 320; }},
      {"ramp, no noise", 320, 240, false, 5, 0, [](double x, double) { return 5 + 200 * x / 320; }},
      {"top hat", 320, 240, false, 5, 2,
       [](double x, double y) {
         return 5 + 150 / (1 + std::exp((std::hypot(x - 160, y - 120) - 50) / 2));
       }},
      {"donut", 320, 240, false, 5, 2,
       [](double x, double y) {
         const double r = std::hypot(x - 160, y - 120) / 30;
         return 5 + 540 * r * r * std::exp(-r * r);
       }},
      {"two beams", 320, 240, false, 5, 2,
       [](double x, double y) {
         return 5 + 200 * gaussian(x, y, 120, 120, 30) + 120 * gaussian(x, y, 200, 130, 30);
       }},
      {"three beams", 320, 240, false, 5, 2,
       [](double x, double y) {
         return 5 + 200 * gaussian(x, y, 120, 120, 30) + 120 * gaussian(x, y, 200, 130, 30) +
                150 * gaussian(x, y, 160, 60, 40);
       }},
      {"speckle", 320, 240, false, 5, 2, speckle},
      {"pure noise", 320, 240, false, 5, 3, [](double, double) { return 50.0; }},
      {"flat", 320, 240, false, 5, 0, [](double, double) { return 50.0; }},
  };
  for (const Case& c : cases) {
    Picture picture(c.width, c.height, c.intensity);
    FringeSettings settings;
    settings.background = c.dark;
    for (unsigned draw = 0; draw < (c.noise > 0 ? 20u : 1u); ++draw) {
      const Fringes f = measure_fringes(
          picture.drawn(c.noise, 500 + draw, c.sixteen_bits ? 65535 : 255), settings);
      EXPECT_TRUE(none_found(f)) << c.name << ", draw " << draw << ": spacing " << f.spacing
                                 << ", visibility " << f.visibility;
    }
  }
}

// Flat fringes of spacings from 3 pixels to a third of the width, in
// pictures from one row of 64 to 8000 × 4000: noise-free (16-bit levels,
// whose rounding moves no spacing by 1e-5) within 1e-4, in 8-bit noise of 2
// counts within 1 %, visibilities from 0.1 to 1 all found.
TEST(Fringes, FlatFringesInPicturesOfEverySize) {
  struct Size {
    std::uint32_t width, height;
  };
  for (const Size size : {Size{64, 1}, Size{64, 16}, Size{1009, 16}, Size{2003, 16},
                          Size{4001, 200}, Size{8000, 4000}}) {
    const bool huge = size.width * std::uint64_t{size.height} > 10'000'000;
    std::vector<double> spacings = {3, 4.7, 12.5, 150.2, size.width / 3.0};
    if (huge) spacings = {7.3};
    for (const double spacing : spacings) {
      if (spacing > size.width / 3.0) continue;
      for (const double visibility : {0.1, 0.5, 1.0}) {
        if (visibility < 0.3 && (size.width < 64 || size.height < 16)) continue;
        if (huge && visibility != 0.5) continue;
        for (const bool noisy : {false, true}) {
          if (huge && noisy) continue;
          // One row of the fringes, then every row of it with its noise.
          const double scale = noisy ? 1 : 256, xc = (size.width - 1) / 2.0;
          std::vector<double> row(size.width);
          for (std::uint32_t x = 0; x < size.width; ++x) {
            row[x] = scale * 100 * (1 + visibility * std::cos(2 * kPi * (x - xc) / spacing + 0.4));
          }
          std::vector<std::uint16_t> values(std::size_t{size.width} * size.height);
          std::mt19937 random(9);
          std::normal_distribution<double> gauss(0.0, 2.0);
          for (std::size_t i = 0; i < values.size(); ++i) {
            const double v = row[i % size.width] + (noisy ? gauss(random) : 0.0);
            values[i] = static_cast<std::uint16_t>(std::clamp(std::round(v), 0.0, 65535.0));
          }
          const FringePictureOf<std::uint16_t> picture{
              values, size.width, size.height, 1, 1, 0, size.width - 1, 0, size.height - 1};
          const Fringes f = measure_fringes(picture, FringeSettings{});
          const std::string label = std::to_string(size.width) + " x " +
                                    std::to_string(size.height) + ", spacing " +
                                    std::to_string(spacing) + ", V " + std::to_string(visibility) +
                                    (noisy ? ", noise 2" : "");
          EXPECT_NEAR(f.spacing / spacing, 1, noisy ? 0.01 : 1e-4) << label;
          EXPECT_NEAR(f.visibility, visibility, noisy ? 0.05 : 0.01) << label;
        }
      }
    }
  }
}

// Flat cos² fringes of period 150.2 in a picture of 2003 × 16, which the
// middle of the picture alone once read as fringes of 16.4 across the rows.
TEST(Fringes, FewFringesInALongNarrowPicture) {
  Picture picture(2003, 16, [](double x, double) {
    return 130 * (1 + 0.9 * std::cos(2 * kPi * (x - 1001) / 150.2));
  });
  const Fringes f = measure_fringes(picture.drawn(0, 1, 255), FringeSettings{});
  EXPECT_NEAR(f.spacing / 150.2, 1, 1e-4) << f.spacing;
  EXPECT_NEAR(f.visibility, 0.9, 0.01);
  EXPECT_EQ(f.angle, 0);
}

// Fringes in noise of every visibility from 0.1 to 1 are found in every
// draw, also turned.
TEST(Fringes, FoundInEveryDrawOfNoise) {
  for (const double visibility : {0.1, 0.2, 0.5, 1.0}) {
    for (const double degrees : {0.0, 35.0, 90.0}) {
      const double a = degrees * kPi / 180, kx = std::cos(a) / 9.7, ky = std::sin(a) / 9.7;
      Picture picture(128, 64, [&](double x, double y) {
        return 100 * (1 + visibility * std::cos(2 * kPi * (kx * x + ky * y)));
      });
      for (unsigned draw = 0; draw < 20; ++draw) {
        const Fringes f = measure_fringes(picture.drawn(2, 40 + draw, 255), FringeSettings{});
        EXPECT_NEAR(f.spacing, 9.7, 0.1) << visibility << " " << degrees << " " << draw;
      }
    }
  }
}

// The angle lies in (−90°, 90°], for fringes along the rows too, where noise
// tips the carrier either side of 90°; the phase follows the one convention,
// the fringes' cos(2π k·(r − middle) + φ) with k at the angle given.
TEST(Fringes, FringesAlongTheRowsKeepTheAnglesRangeAndThePhasesConvention) {
  Picture picture(96, 240, [](double, double y) {
    return 100 * (1 + 0.6 * std::cos(2 * kPi * (y - 119.5) / 11.3 + 0.8));
  });
  for (unsigned draw = 0; draw < 20; ++draw) {
    const Fringes f = measure_fringes(picture.drawn(2, 70 + draw, 255), FringeSettings{});
    EXPECT_GT(f.angle, -90) << draw;
    EXPECT_LE(f.angle, 90) << draw;
    EXPECT_GT(std::abs(f.angle), 89.9) << draw;
    EXPECT_NEAR(f.phase, f.angle > 0 ? 0.8 : -0.8, 0.05) << draw << ", angle " << f.angle;
    EXPECT_GT(f.period_x, 1e4) << draw;
  }
  // Noise-free, where the carrier's x part is nothing but rounding.
  for (const double spacing : {5.3, 11.3}) {
    for (double phase = -3; phase < 3; phase += 0.5) {
      Picture clean(96, 64, [&](double, double y) {
        return 25600 * (1 + 0.6 * std::cos(2 * kPi * (y - 31.5) / spacing + phase));
      });
      const Fringes f = measure_fringes(clean.drawn(0, 1, 65535), FringeSettings{});
      EXPECT_GT(f.angle, -90) << spacing << " " << phase;
      EXPECT_LE(f.angle, 90) << spacing << " " << phase;
      EXPECT_NEAR(std::remainder(f.phase - (f.angle > 0 ? phase : -phase), 2 * kPi), 0, 1e-2)
          << spacing << " " << phase << ", angle " << f.angle;
    }
  }
}

// Fewer than 3 fringes across are not taken for fringes unless a range of
// spacings asks for them.
TEST(Fringes, FewerThanThreeFringesAcrossOnlyInTheRangeGiven) {
  Picture picture(300, 40, [](double x, double) {
    return 100 * (1 + 0.7 * std::cos(2 * kPi * (x - 149.5) / 140 + 0.3));
  });
  EXPECT_TRUE(none_found(measure_fringes(picture.drawn(1, 5, 255), FringeSettings{})));
  FringeSettings ranged;
  ranged.least_spacing = 100;
  ranged.most_spacing = 200;
  const Fringes f = measure_fringes(picture.drawn(1, 5, 255), ranged);
  EXPECT_NEAR(f.spacing, 140, 1);
  EXPECT_NEAR(f.visibility, 0.7, 0.02);
}

// The level the visibility is over: the corners' dark level where they hold
// no fringes and lie beneath them, else 0 with the flag; a level given is
// kept.
TEST(Fringes, VisibilityOverTheDarkLevel) {
  // Fringes of V 0.8 under a double slit's envelope over a dark level of 6.
  Picture slit(320, 120, [](double x, double y) {
    const double envelope = gaussian(x, y * 2.5, 160, 150, 120);
    return 6 + 150 * envelope * (1 + 0.8 * std::cos(2 * kPi * (x - 160) / 12.5));
  });
  // Fringes of V 0.5 filling the picture, over 20.
  Picture filled(320, 120, [](double x, double) {
    return 20 + 100 * (1 + 0.5 * std::cos(2 * kPi * x / 12.5));
  });
  struct Case {
    const char* name;
    Picture* picture;
    bool from_corners;
    double level, noise;
    double visibility;
    bool no_dark_level;
  };
  const Case cases[] = {
      {"slit, the corners' level", &slit, true, 6.04, 2, 0.8, false},
      // Where the envelope is at least half its top, 2|c| / a runs from 0.74
      // to 0.77 over 0.
      {"slit, over 0", &slit, false, 0, 2, 0.755, false},
      {"slit, a level given", &slit, false, 6, 2, 0.8, false},
      {"filled, the corners hold fringes", &filled, true, 118, 36, 0.5 * 100 / 120, true},
      {"filled, the corners at a trough", &filled, true, 60, 2, 0.5 * 100 / 120, true},
      {"filled, a level given", &filled, false, 20, 2, 0.5, false},
      // Over a level above the troughs the modulation would be deeper than
      // the light: no fringe term fits.
      {"filled, a level above the troughs", &filled, false, 90, 2, kNan, false},
  };
  for (const Case& c : cases) {
    FringeSettings settings;
    if (!c.from_corners) settings.background = c.level;
    const FringePictureOf<std::uint16_t> picture = c.picture->drawn(2, 3, 255);
    const FringeFit fit = fit_fringes(picture, settings);
    const Fringes f =
        c.from_corners ? over_dark_level(picture, fit, c.level, c.noise) : fit.fringes;
    if (std::isnan(c.visibility)) {
      EXPECT_TRUE(none_found(f)) << c.name;
      continue;
    }
    EXPECT_NEAR(f.visibility, c.visibility, 0.015) << c.name;
    EXPECT_EQ(f.no_dark_level, c.no_dark_level) << c.name;
  }
}

}  // namespace
}  // namespace lumeter
