// The beam quantities against the truth of synthetic frames: Gaussian spots
// of known width in camera noise over a dark level, turned ellipses, a top
// hat and a donut, beams at the edge, black and noise-only frames.
#include "measure/beam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "measure/pass_parts.h"

namespace lumeter {
namespace {

const double kPi = std::acos(-1.0);

struct Frame {
  std::uint32_t width = 640, height = 480;
  std::vector<std::int16_t> values;
  BeamPicture picture() const { return {values, width, height, 1, 1, {}}; }
};

// An elliptical Gaussian beam: D4σ `major` and `minor`, its major axis at
// `degrees` from x towards y, centred at (cx, cy) in 1-based pixel
// coordinates, `peak` counts above `dark`, camera noise of `noise` counts,
// 8-bit codes.
Frame gaussian(double cx, double cy, double major, double minor, double degrees, double peak,
               double dark, double noise, unsigned seed, std::uint32_t width = 640,
               std::uint32_t height = 480) {
  Frame f;
  f.width = width;
  f.height = height;
  f.values.resize(std::size_t{width} * height);
  std::mt19937 random(seed);
  std::normal_distribution<double> gauss(0.0, noise > 0 ? noise : 1.0);
  const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  const double wu = major / 2, wv = minor / 2;  // 1/e² radii
  for (std::uint32_t r = 0; r < height; ++r) {
    for (std::uint32_t k = 0; k < width; ++k) {
      const double dx = k + 1 - cx, dy = r + 1 - cy;
      const double u = dx * c + dy * s, v = -dx * s + dy * c;
      double value = dark + peak * std::exp(-2 * (u * u / (wu * wu) + v * v / (wv * wv)));
      if (noise > 0) value += gauss(random);
      f.values[std::size_t{r} * width + k] =
          static_cast<std::int16_t>(std::clamp(std::round(value), 0.0, 255.0));
    }
  }
  return f;
}

// The noise alone sets a floor under the spread of a width: about 0.6 px for
// beams of 5 and 10 px in noise 2, and 2.5 times that in noise 5, which is
// left out for them.
TEST(Beam, GaussianSpotsInNoiseOverADarkLevel) {
  for (const double d : {5.0, 10.0, 50.0, 120.0}) {
    for (const double dark : {5.0, 20.0}) {
      for (const double noise : {0.0, 2.0, 5.0}) {
        if (d <= 10 && noise == 5) continue;
        const std::uint32_t side = static_cast<std::uint32_t>(std::max(640.0, 4 * d));
        double sum = 0, squares = 0, x_error = 0, y_error = 0;
        const int draws = noise > 0 ? 20 : 1;
        for (int draw = 0; draw < draws; ++draw) {
          const double cx = side * 0.4 + 0.3, cy = side * 0.35 + 0.7;
          const Frame f = gaussian(cx, cy, d, d, 0, 200, dark, noise,
                                   static_cast<unsigned>(draw + 1), side, side * 3 / 4);
          const Beam b = measure_beam(f.picture(), {});
          x_error += b.centroid_x - cx;
          y_error += b.centroid_y - cy;
          EXPECT_FALSE(b.no_beam) << d << " " << dark << " " << noise;
          sum += b.d4sigma;
          squares += (b.d4sigma - d) * (b.d4sigma - d);
        }
        EXPECT_NEAR(sum / draws, d, 0.01 * d + 0.3) << d << " " << dark << " " << noise;
        EXPECT_LE(std::abs(x_error / draws), 0.2) << d << " " << dark << " " << noise;
        EXPECT_LE(std::abs(y_error / draws), 0.2) << d << " " << dark << " " << noise;
        EXPECT_LE(std::sqrt(squares / draws), 0.02 * d + 1) << d << " " << dark << " " << noise;
      }
    }
  }
}

// 120 × 40 px turned either way (y runs downward, so a positive angle turns
// towards the bottom of the picture); at ±45°, where the axes switch, the
// major axis's angle modulo 180° and the pair of widths.
TEST(Beam, TurnedEllipses) {
  for (const double degrees : {0.0, 30.0, -30.0, 45.0, -45.0, 60.0, -60.0, 90.0}) {
    constexpr int kDraws = 4;
    double azimuth = 0, along_x = 0, along_y = 0, major_angle = 0, major_width = 0, minor_width = 0;
    for (int draw = 0; draw < kDraws; ++draw) {
      const Frame f = gaussian(300.4, 250.6, 120, 40, degrees, 200, 10, 2, 7 + draw);
      const Beam b = measure_beam(f.picture(), {});
      azimuth += b.azimuth;
      along_x += b.d4sigma_x;
      along_y += b.d4sigma_y;
      major_width += std::max(b.d4sigma_x, b.d4sigma_y);
      minor_width += std::min(b.d4sigma_x, b.d4sigma_y);
      const double major = b.d4sigma_x >= b.d4sigma_y ? b.azimuth : b.azimuth + 90;
      major_angle += std::remainder(major - degrees, 180.0);
    }
    azimuth /= kDraws, along_x /= kDraws, along_y /= kDraws, major_angle /= kDraws;
    EXPECT_NEAR(major_angle, 0, 0.5) << degrees;
    EXPECT_NEAR(major_width / kDraws, 120, 2.4) << degrees;
    EXPECT_NEAR(minor_width / kDraws, 40, 0.8) << degrees;
    if (std::abs(degrees) == 45) continue;
    // The principal axis nearer to x: dσx along it.
    const double expected = degrees > 45 ? degrees - 90 : degrees < -45 ? degrees + 90 : degrees;
    EXPECT_NEAR(azimuth, expected, 0.5) << degrees;
    const bool major_along_x = std::abs(degrees) < 45;
    EXPECT_NEAR(along_x, major_along_x ? 120 : 40, major_along_x ? 2.4 : 0.8) << degrees;
  }
}

TEST(Beam, EdgesSaturationAndNoBeam) {
  const Frame edge = gaussian(12, 240, 50, 50, 0, 200, 10, 2, 3);
  EXPECT_TRUE(measure_beam(edge.picture(), {}).clipped);
  EXPECT_FALSE(measure_beam(gaussian(320, 240, 50, 50, 0, 200, 10, 2, 3).picture(), {}).clipped);

  Frame black;
  black.values.assign(std::size_t{640} * 480, 0);
  const Beam none = measure_beam(black.picture(), {});
  EXPECT_TRUE(none.no_beam);
  EXPECT_TRUE(std::isnan(none.d4sigma));
  EXPECT_EQ(beam_flags(none), "black-level;no-beam");

  const Frame noise = gaussian(320, 240, 50, 50, 0, 0, 20, 3, 5);
  EXPECT_TRUE(measure_beam(noise.picture(), {}).no_beam);

  // Noise clipped at 0 biases every width: the frame says so.
  const Frame clipped = gaussian(320, 240, 50, 50, 0, 200, 0, 3, 5);
  EXPECT_TRUE(measure_beam(clipped.picture(), {}).black_level);
}

TEST(Beam, TopHatAndDonut) {
  Frame hat;
  hat.values.resize(std::size_t{640} * 480);
  Frame donut = hat;
  const double radius = 60, w = 40;
  for (std::uint32_t r = 0; r < 480; ++r) {
    for (std::uint32_t k = 0; k < 640; ++k) {
      const double dx = k + 1 - 320.5, dy = r + 1 - 240.5, rr = dx * dx + dy * dy;
      hat.values[std::size_t{r} * 640 + k] = rr <= radius * radius ? 200 : 0;
      donut.values[std::size_t{r} * 640 + k] = static_cast<std::int16_t>(
          std::round(250 * 2 * rr / (w * w) * std::exp(1 - 2 * rr / (w * w)) / 2));
    }
  }
  BeamSettings none;
  none.background = BeamSettings::Background::none;
  EXPECT_NEAR(measure_beam(hat.picture(), none).d4sigma, 2 * radius, 0.005 * 2 * radius);
  EXPECT_NEAR(measure_beam(donut.picture(), none).d4sigma, 2 * std::sqrt(2.0) * w,
              0.005 * 2 * std::sqrt(2.0) * w);
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// Pictures of one pixel, one row or one column, and flat ones, under every
// background rule: numbers or NaN, never a crash.
TEST(Beam, TinyAndFlatPictures) {
  const struct {
    std::uint32_t width, height;
    std::int16_t value;
  } pictures[] = {{1, 1, 7}, {1, 1, 0}, {9, 1, 3}, {1, 9, 3}, {2, 2, -1}, {33, 21, 200}};
  for (const auto& picture : pictures) {
    const std::vector<std::int16_t> values(std::size_t{picture.width} * picture.height,
                                           picture.value);
    for (const auto rule : {BeamSettings::Background::automatic, BeamSettings::Background::level,
                            BeamSettings::Background::minimum, BeamSettings::Background::none}) {
      for (const bool whole : {false, true}) {
        BeamSettings settings;
        settings.background = rule;
        settings.level = 2;
        settings.whole_aperture = whole;
        const Beam b = measure_beam({values, picture.width, picture.height, 1, 1, {}}, settings);
        if (b.no_beam) {
          EXPECT_TRUE(std::isnan(b.d4sigma));
        }
      }
    }
  }
  // A single bright pixel: its own centre, no width to speak of.
  std::vector<std::int16_t> dot(std::size_t{64} * 48, 0);
  dot[std::size_t{20} * 64 + 30] = 255;
  BeamSettings none;
  none.background = BeamSettings::Background::none;
  const Beam b = measure_beam({dot, 64, 48, 1, 1, {}}, none);
  EXPECT_DOUBLE_EQ(b.centroid_x, 31);
  EXPECT_DOUBLE_EQ(b.centroid_y, 21);
  EXPECT_EQ(b.d4sigma, 0);
  EXPECT_EQ(beam_flags(b), "");
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// The corner rectangles of a frame, ⌈5 %⌉ of each side, lit `by` counts more.
void light_corners(Frame& f, int by) {
  const std::uint32_t cw = (f.width + 19) / 20, ch = (f.height + 19) / 20;
  for (std::uint32_t r = 0; r < f.height; ++r) {
    for (std::uint32_t k = 0; k < f.width; ++k) {
      if ((r < ch || r >= f.height - ch) && (k < cw || k >= f.width - cw)) {
        f.values[std::size_t{r} * f.width + k] =
            static_cast<std::int16_t>(f.values[std::size_t{r} * f.width + k] + by);
      }
    }
  }
}

// The largest mean of a 5 × 5 box (of the pixels it holds), less b.
double smoothed_peak(const Frame& f, double b) {
  double best = -std::numeric_limits<double>::infinity();
  for (std::int64_t r = 0; r < f.height; ++r) {
    for (std::int64_t k = 0; k < f.width; ++k) {
      double total = 0;
      int n = 0;
      for (std::int64_t i = std::max<std::int64_t>(r - 2, 0);
           i <= std::min<std::int64_t>(r + 2, f.height - 1); ++i) {
        for (std::int64_t j = std::max<std::int64_t>(k - 2, 0);
             j <= std::min<std::int64_t>(k + 2, f.width - 1); ++j) {
          total += f.values[static_cast<std::size_t>(i * f.width + j)];
          ++n;
        }
      }
      best = std::max(best, total / n - b);
    }
  }
  return best;
}

// A bright beam of D4σ 40 px over a level of 10, and corners of a lot of
// noise (a checkerboard of ±500 counts) over a level of 6: the background
// measured outside the area moves less than a hundredth of their deviation
// from theirs, and the beam is measured again with it. Its numbers are those
// of the background reported, as that level gives them.
TEST(Beam, MeasuredWithTheBackgroundItReports) {
  Frame f;
  f.values.resize(std::size_t{f.width} * f.height);
  const std::uint32_t cw = (f.width + 19) / 20, ch = (f.height + 19) / 20;
  for (std::uint32_t r = 0; r < f.height; ++r) {
    for (std::uint32_t k = 0; k < f.width; ++k) {
      const double dx = k + 1 - 300.3, dy = r + 1 - 240.6;
      const bool corner = (r < ch || r >= f.height - ch) && (k < cw || k >= f.width - cw);
      f.values[std::size_t{r} * f.width + k] = static_cast<std::int16_t>(
          corner ? ((r + k) % 2 ? 6 - 500 : 6 + 500)
                 : 10 + std::round(20000 * std::exp(-8 * (dx * dx + dy * dy) / (40 * 40))));
    }
  }
  const Beam b = measure_beam(f.picture(), {});
  ASSERT_FALSE(b.no_beam);
  EXPECT_GT(b.background, 9.9);
  EXPECT_NEAR(b.d4sigma, 40, 0.05);
  BeamSettings settings;
  settings.background = BeamSettings::Background::level;
  settings.level = b.background;
  const Beam level = measure_beam(f.picture(), settings);
  EXPECT_NEAR(b.centroid_x, level.centroid_x, 1e-3);
  EXPECT_NEAR(b.centroid_y, level.centroid_y, 1e-3);
  EXPECT_NEAR(b.d4sigma, level.d4sigma, 1e-3 * level.d4sigma);
  EXPECT_NEAR(b.d4sigma_x, level.d4sigma_x, 1e-3 * level.d4sigma_x);
  EXPECT_NEAR(b.d4sigma_y, level.d4sigma_y, 1e-3 * level.d4sigma_y);
  EXPECT_NEAR(b.fwhm_x, level.fwhm_x, 1e-3 * level.fwhm_x);
}

// The smoothed peak is taken above the background reported. A quiet beam in
// loud surroundings (a checkerboard of ±540 counts far from it) and corners
// lit 40 counts more: over the corners alone its peak would be under twice
// the noise, over the background measured outside the area it is not. A
// noise of half the peak still moves the width by far more than 3 % of it:
// the signal is low all the same.
TEST(Beam, LowSignalOverTheBackgroundReported) {
  Frame f;
  f.width = f.height = 200;
  f.values.resize(std::size_t{200} * 200);
  const double cx = 97.3, cy = 104.6;
  for (std::uint32_t r = 0; r < 200; ++r) {
    for (std::uint32_t k = 0; k < 200; ++k) {
      const double dx = k + 1 - cx, dy = r + 1 - cy;
      const bool far = std::max(std::abs(dx), std::abs(dy)) > 60;
      f.values[std::size_t{r} * 200 + k] =
          static_cast<std::int16_t>(far ? ((r + k) % 2 ? -540 : 540)
                                        : std::round(1000 * std::exp(-(dx * dx + dy * dy) / 50)));
    }
  }
  light_corners(f, 40);
  const Beam b = measure_beam(f.picture(), {});
  ASSERT_FALSE(b.no_beam);
  EXPECT_LT(b.background, 1);
  EXPECT_LT(smoothed_peak(f, 40), 2 * b.noise);
  EXPECT_GE(smoothed_peak(f, b.background), 2 * b.noise);
  EXPECT_GT(b.d4sigma_err, 0.03 * b.d4sigma);
  EXPECT_TRUE(b.low_signal);
}

// Under a level above every value the smoothed peak lies below 0: a low
// signal and no beam, over the whole picture as over an area.
TEST(Beam, BelowTheLevelOverTheWholePicture) {
  const std::vector<std::int16_t> black(std::size_t{64} * 48, 0);
  for (const bool whole : {false, true}) {
    BeamSettings settings;
    settings.background = BeamSettings::Background::level;
    settings.level = 5;
    settings.whole_aperture = whole;
    EXPECT_EQ(beam_flags(measure_beam({black, 64, 48, 1, 1, {}}, settings)), "low-signal;no-beam")
        << whole;
  }
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// Every number's bits, and the flags.
std::pair<std::vector<std::uint64_t>, std::string> digits(const Beam& b) {
  std::vector<std::uint64_t> bits;
  for (const double v : {b.background, b.noise, b.centroid_x, b.centroid_y, b.d4sigma, b.d4sigma_x,
                         b.d4sigma_y, b.azimuth, b.ellipticity, b.fwhm_x, b.fwhm_y}) {
    std::uint64_t word;
    std::memcpy(&word, &v, sizeof word);
    bits.push_back(word);
  }
  return std::make_pair(bits, beam_flags(b));
}

// The smoothing in bands of rows, one thread each, gives what one thread
// gives, to the last digit, whatever the number of bands.
TEST(Beam, AnyNumberOfThreadsGivesTheSameBeam) {
  const Frame f = gaussian(300.4, 250.6, 120, 40, 30, 200, 10, 2, 7);
  allow_pass_threads(1);
  const auto one = digits(measure_beam(f.picture(), {}));
  for (const unsigned threads : {2u, 3u, 4u}) {
    allow_pass_threads(threads);
    EXPECT_EQ(digits(measure_beam(f.picture(), {})), one) << threads;
  }
  allow_pass_threads(1);
}

// What the reading gathers row by row, in parts read top row first or
// bottom row first, of any size (a part of fewer than five rows sees no box
// whole), gives the beam the picture alone gives.
TEST(Beam, TheRowsGatheredWhileReadingGiveTheSameBeam) {
  struct Case {
    const char* name;
    Frame frame;
  };
  Frame flat;
  flat.width = 7, flat.height = 6;
  flat.values.assign(42, 3);
  flat.values[8] = 9;
  std::vector<Case> cases = {{"spot", gaussian(300.4, 250.6, 120, 40, 30, 200, 10, 2, 7)},
                             {"noise", gaussian(320, 240, 50, 50, 0, 0, 10, 3, 8)},
                             {"edge", gaussian(3, 2, 30, 30, 0, 200, 10, 2, 9)},
                             {"small", flat}};
  // Parts as (rows, top row first), in the order of the file.
  const std::vector<std::vector<std::pair<std::uint32_t, bool>>> splits = {
      {{~0u, true}}, {{~0u, false}}, {{1, true}, {3, false}, {4, true}, {100, false}, {~0u, true}}};
  for (const Case& c : cases) {
    const BeamPicture alone = c.frame.picture();
    const auto expected = digits(measure_beam(alone, {}));
    for (std::size_t k = 0; k < splits.size(); ++k) {
      BeamRows rows;
      rows.greatest_box.assign(alone.height, BeamRows::kUnknown);
      std::uint32_t next = 0;
      for (const auto& [count, top_first] : splits[k]) {
        const std::uint32_t end =
            std::min<std::uint64_t>(alone.height, std::uint64_t{next} + count);
        BeamRowScan scan(alone.values, alone.width, alone.height, rows);
        for (std::uint32_t r = next; r < end; ++r) scan.held(top_first ? r : end - 1 - (r - next));
        scan.add_sums_to(rows);
        next = end;
      }
      BeamPicture gathered = alone;
      gathered.rows = &rows;
      EXPECT_EQ(digits(measure_beam(gathered, {})), expected) << c.name << " split " << k;
    }
  }
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// Rows so wide that their squared coordinates pass 32 bits are summed in 128
// bits: the same beam as in a narrow cut of the picture.
TEST(Beam, RowsWiderThan46340Pixels) {
  constexpr std::uint32_t kWide = 50000, kNarrow = 400, kHeight = 60, kOffset = 47000;
  std::vector<std::int16_t> wide(std::size_t{kWide} * kHeight, 0),
      narrow(std::size_t{kNarrow} * kHeight);
  for (std::uint32_t r = 0; r < kHeight; ++r) {
    for (std::uint32_t c = 0; c < kNarrow; ++c) {
      const double dx = c - 200.3, dy = r - 30.6;
      const auto value =
          static_cast<std::int16_t>(std::lround(300 * std::exp(-(dx * dx + 2 * dy * dy) / 200)));
      narrow[std::size_t{r} * kNarrow + c] = value;
      wide[std::size_t{r} * kWide + kOffset + c] = value;
    }
  }
  BeamSettings settings;
  settings.background = BeamSettings::Background::none;
  settings.whole_aperture = true;
  const Beam w = measure_beam({wide, kWide, kHeight, 1, 1, {}}, settings);
  const Beam n = measure_beam({narrow, kNarrow, kHeight, 1 + kOffset, 1, {}}, settings);
  EXPECT_NEAR(w.centroid_x, n.centroid_x, 1e-9);
  EXPECT_NEAR(w.centroid_y, n.centroid_y, 1e-9);
  EXPECT_NEAR(w.d4sigma_x, n.d4sigma_x, 1e-6);
  EXPECT_NEAR(w.d4sigma_y, n.d4sigma_y, 1e-6);
  EXPECT_NEAR(w.azimuth, n.azimuth, 1e-6);
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// Adds a Gaussian beam of D4σ `d` and `peak` counts at (cx, cy) to a frame.
void add_beam(Frame& f, double cx, double cy, double d, double peak) {
  const double w = d / 2;
  for (std::uint32_t r = 0; r < f.height; ++r) {
    for (std::uint32_t k = 0; k < f.width; ++k) {
      const double dx = k + 1 - cx, dy = r + 1 - cy;
      const double added = peak * std::exp(-2 * (dx * dx + dy * dy) / (w * w));
      std::int16_t& v = f.values[std::size_t{r} * f.width + k];
      v = static_cast<std::int16_t>(std::clamp(std::round(v + added), 0.0, 255.0));
    }
  }
}

// A second beam apart from the brightest, of a peak above 1/e² of the
// brightest's, is flagged, and the brightest's widths are its own: within
// 1 % + 0.3 px of the same beam alone in the same noise. A second one too
// dim, or so near that the two are one region, is no other beam.
TEST(Beam, ASecondBeamIsFlaggedAndLeftOutOfTheBackground) {
  struct Case {
    const char* name;
    double apart;  // in D4σ of the brightest
    double share;  // the second's peak over the brightest's
    bool flagged;
  };
  const Case cases[] = {
      {"3 D4σ apart, 0.3 as bright", 3, 0.3, true},
      {"4 D4σ apart, 0.9 as bright", 4, 0.9, true},
      {"6 D4σ apart, 0.2 as bright", 6, 0.2, true},
      {"4 D4σ apart, 0.1 as bright", 4, 0.1, false},
      {"0.6 D4σ apart: one region", 0.6, 0.8, false},
      // Apart above 1/e² of the brightest, but one region above 1/e² of its
      // own peak.
      {"1.2 D4σ apart, 0.25 as bright: one region at its level", 1.2, 0.25, false},
  };
  for (const Case& c : cases) {
    for (unsigned draw = 0; draw < 5; ++draw) {
      const double d = 30, cx = 220.3, cy = 240.7;
      const Frame alone = gaussian(cx, cy, d, d, 0, 200, 5, 2, 60 + draw);
      Frame both = alone;
      add_beam(both, cx + c.apart * d * 0.8, cy + c.apart * d * 0.6, d, 200 * c.share);
      const Beam one = measure_beam(alone.picture(), {});
      const Beam two = measure_beam(both.picture(), {});
      const std::string label = std::string(c.name) + ", draw " + std::to_string(draw);
      EXPECT_FALSE(one.multiple_beams) << label;
      EXPECT_EQ(two.multiple_beams, c.flagged) << label;
      EXPECT_EQ(beam_flags(two).find("multiple-beams") != std::string::npos, c.flagged) << label;
      if (c.flagged) {
        EXPECT_NEAR(two.d4sigma, one.d4sigma, 0.01 * one.d4sigma + 0.3) << label;
        EXPECT_NEAR(two.background, one.background, 0.05) << label;
      }
    }
  }
}

// Light in one corner does not move the background: the corner is left out
// and flagged; the beam's numbers are those of the frame without it. A
// plain frame, a top hat and a donut carry neither flag.
TEST(Beam, LightInACornerIsLeftOutAndFlagged) {
  for (unsigned draw = 0; draw < 5; ++draw) {
    const Frame plain = gaussian(300.3, 220.7, 40, 40, 0, 200, 5, 2, 80 + draw);
    Frame lit = plain;
    add_beam(lit, 630, 470, 60, 120);
    const Beam a = measure_beam(plain.picture(), {});
    const Beam b = measure_beam(lit.picture(), {});
    EXPECT_FALSE(a.lit_corner) << draw;
    EXPECT_TRUE(b.lit_corner) << draw;
    // After the plain frame's own flags, in their order.
    const std::string before = beam_flags(a);
    EXPECT_EQ(beam_flags(b), before + (before.empty() ? "" : ";") + "multiple-beams;lit-corner")
        << draw;
    EXPECT_NEAR(b.background, a.background, 0.05) << draw;
    EXPECT_NEAR(b.d4sigma, a.d4sigma, 0.01 * a.d4sigma + 0.3) << draw;
  }
  Frame hat, donut;
  hat.values.resize(std::size_t{640} * 480);
  donut.values.resize(hat.values.size());
  std::mt19937 random(3);
  std::normal_distribution<double> gauss(0.0, 2.0);
  for (std::uint32_t r = 0; r < 480; ++r) {
    for (std::uint32_t k = 0; k < 640; ++k) {
      const double dx = k + 1 - 320.5, dy = r + 1 - 240.5, rr = dx * dx + dy * dy;
      const double ring = 250 * rr / 1600 * std::exp(1 - rr / 800);
      hat.values[std::size_t{r} * 640 + k] = static_cast<std::int16_t>(
          std::max(0.0, std::round(5 + (rr <= 3600 ? 150 : 0) + gauss(random))));
      donut.values[std::size_t{r} * 640 + k] =
          static_cast<std::int16_t>(std::max(0.0, std::round(5 + ring + gauss(random))));
    }
  }
  for (const Frame* f : {&hat, &donut}) {
    const Beam b = measure_beam(f->picture(), {});
    EXPECT_FALSE(b.multiple_beams) << (f == &hat ? "top hat" : "donut");
    EXPECT_FALSE(b.lit_corner) << (f == &hat ? "top hat" : "donut");
  }
}

// Beams alone in noise, weak ones among them, are never taken for several.
TEST(Beam, OneBeamInNoiseIsOneBeam) {
  for (const double peak : {200.0, 40.0, 20.0, 3.5}) {
    for (unsigned draw = 0; draw < 10; ++draw) {
      const Frame f = gaussian(300.3, 220.7, 25, 25, 0, peak, 5, 2, 90 + draw);
      const Beam b = measure_beam(f.picture(), {});
      EXPECT_FALSE(b.multiple_beams) << peak << " " << draw;
      EXPECT_FALSE(b.lit_corner) << peak << " " << draw;
    }
  }
}

}  // namespace
}  // namespace lumeter
