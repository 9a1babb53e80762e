// The caustic's fits against the truth of beams that follow their
// hyperbolae exactly: the waist, its place, the Rayleigh length, the
// divergence and M² the beam was made with; and its flags on either side of
// each of their cut-offs.
#include "measure/caustic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace lumeter {
namespace {

const double kPi = std::acos(-1.0);

// One principal axis of a beam: its waist diameter (µm), the waist's place
// and its Rayleigh length (mm).
struct Axis {
  double d0 = 0, z0 = 0, zr = 0;
  double width(double z) const { return d0 * std::sqrt(1 + (z - z0) * (z - z0) / (zr * zr)); }
};

// The axis of a beam of quality `m2` and light of `wavelength` metres.
Axis axis_of(double m2, double d0_um, double z0_mm, double wavelength) {
  const double d0 = d0_um * 1e-6;
  return {d0_um, z0_mm, kPi * d0 * d0 / (4 * wavelength * m2) * 1e3};
}

using Widths = std::function<double(double)>;

// The frames at `places` (mm) of a beam whose D4σ widths (µm) along its
// major axis, at `degrees` from x, and across it are `along` and `across`.
std::vector<CausticFrame> frames_of(const std::vector<double>& places, const Widths& along,
                                    const Widths& across, double degrees = 0) {
  const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  std::vector<CausticFrame> frames;
  for (const double z : places) {
    const double u = along(z) / 4, v = across(z) / 4;
    CausticFrame f;
    f.z_mm = z;
    f.sxx = u * u * c * c + v * v * s * s;
    f.syy = u * u * s * s + v * v * c * c;
    f.sxy = (u * u - v * v) * s * c;
    f.azimuth = degrees;
    f.ellipticity = std::min(u, v) / std::max(u, v);
    frames.push_back(f);
  }
  return frames;
}

std::vector<CausticFrame> frames_of(const std::vector<double>& places, const Axis& along,
                                    const Axis& across, double degrees = 0) {
  return frames_of(
      places, [&](double z) { return along.width(z); }, [&](double z) { return across.width(z); },
      degrees);
}

// Places at `steps` Rayleigh lengths `zr` from `middle`.
std::vector<double> places_of(std::vector<double> steps, double middle, double zr) {
  for (double& z : steps) z = middle + z * zr;
  return steps;
}

// Half within one Rayleigh length of the waist, half beyond two.
const std::vector<double> kSpread = {-0.8, -0.5, -0.2, 0.2, 0.5, 0.8,
                                     -3.2, -2.7, -2.2, 2.2, 2.7, 3.2};

void expect_near_relative(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, 1e-9 * std::abs(want)) << what;
}

TEST(Caustic, FitsGiveTheBeamsTheyWereMadeFrom) {
  const double red = 632.8e-9;
  const struct {
    const char* name;
    Axis along, across;
    double degrees;
    double m2_along, m2_across;
    bool round;
  } beams[] = {
      {"round, M² 1", axis_of(1.0, 200, 10, red), axis_of(1.0, 200, 10, red), 0, 1.0, 1.0, true},
      {"round, M² 1.3", axis_of(1.3, 150, -4, red), axis_of(1.3, 150, -4, red), 0, 1.3, 1.3, true},
      {"elliptical, turned 30°", axis_of(2.0, 300, 25, red), axis_of(1.2, 180, 25, red), 30, 2.0,
       1.2, false},
      {"astigmatic, turned -60°", axis_of(1.5, 250, 0, red), axis_of(1.5, 240, 40, red), -60, 1.5,
       1.5, true},
  };
  for (const auto& b : beams) {
    // Places about each waist in turn, spread as the fit wants them.
    std::vector<double> places = places_of(kSpread, b.along.z0, b.along.zr);
    if (b.across.z0 != b.along.z0) {
      for (const double z : places_of(kSpread, b.across.z0, b.across.zr)) places.push_back(z);
    }
    const std::vector<CausticFit> fits =
        fit_caustic(frames_of(places, b.along, b.across, b.degrees), red);
    ASSERT_EQ(fits.size(), b.round ? 3u : 2u) << b.name;
    const struct {
      const CausticFit& fit;
      const char* axis;
      Axis truth;
      double m2;
    } axes[] = {{fits[0], "x", b.along, b.m2_along}, {fits[1], "y", b.across, b.m2_across}};
    for (const auto& a : axes) {
      const std::string what = std::string(b.name) + ", " + a.axis;
      EXPECT_EQ(a.fit.axis, a.axis) << what;
      EXPECT_EQ(a.fit.n, places.size()) << what;
      expect_near_relative(a.fit.d0, a.truth.d0, what + " d0");
      EXPECT_NEAR(a.fit.z0, a.truth.z0, 1e-9 * a.truth.zr) << what << " z0";
      expect_near_relative(a.fit.zr, a.truth.zr, what + " zR");
      expect_near_relative(a.fit.theta, a.truth.d0 / a.truth.zr, what + " θ");
      expect_near_relative(a.fit.m2, a.m2, what + " M²");
      EXPECT_LT(a.fit.residual, 1e-6) << what;
    }
    if (b.round && b.along.z0 == b.across.z0) {
      // The generalised diameter of a round beam is its diameter.
      EXPECT_EQ(fits[2].axis, "circular");
      expect_near_relative(fits[2].d0, b.along.d0, std::string(b.name) + " circular d0");
      expect_near_relative(fits[2].m2, b.m2_along, std::string(b.name) + " circular M²");
      EXPECT_EQ(fits[2].flags, std::vector<std::string>{}) << b.name;
    }
    if (b.along.z0 == b.across.z0) {
      EXPECT_EQ(fits[0].flags, std::vector<std::string>{}) << b.name;
    }
  }
}

// Each flag's cut-off with a case on either side: few-points below 10
// frames, not-iso-spread when fewer than 40 % lie within one Rayleigh length
// of the waist or fewer than 40 % beyond two, astigmatic when the waists lie
// more than a quarter of the two Rayleigh lengths apart, the fit of the
// generalised diameter only when the waists are within 13 % of each other,
// and no-waist where the squares of the widths do not open upwards into a
// real waist.
TEST(Caustic, FlagsTurnOnAtTheirCutOffs) {
  const double wavelength = 1e-6;
  const Axis beam = axis_of(1.0, 100, 0, wavelength);
  const double zr = beam.zr;
  const auto round_beam = [&](std::vector<double> steps) {
    return frames_of(places_of(std::move(steps), 0, zr), beam, beam);
  };
  const auto across = [&](double d0, double z0) {
    const std::vector<double> steps = {-0.6, -0.3, 0, 0.3, 0.6, -3.5, -3, -2.5, 2.5, 3, 3.5};
    const Axis other{d0, z0 * zr, zr};
    return frames_of(places_of(steps, z0 * zr / 2, zr), beam, other);
  };
  // Ten frames 1 mm apart from `first`.
  const auto sampled = [](const Widths& width, double first) {
    std::vector<double> places;
    for (int i = 0; i < 10; ++i) places.push_back(first + i);
    return frames_of(places, width, width);
  };
  using Flags = std::vector<std::string>;
  const struct {
    const char* name;
    std::vector<CausticFrame> frames;
    Flags x, y;
    bool circular;
  } cases[] = {
      // 4 of 10 within one Rayleigh length, 4 beyond two, 2 between.
      {"10 frames, 4 within, 4 beyond",
       round_beam({-0.95, -0.5, 0, 0.5, -1.5, 1.5, -2.5, 2.05, 2.5, 3}),
       {},
       {},
       true},
      {"9 frames, 4 within, 4 beyond",
       round_beam({-0.95, -0.5, 0, 0.5, -1.5, -2.5, 2.05, 2.5, 3}),
       {"few-points"},
       {"few-points"},
       true},
      {"10 frames, 3 within (one at 1.05 zR)",
       round_beam({-1.05, -0.5, 0, 0.5, -1.5, 1.5, -2.5, 2.05, 2.5, 3}),
       {"not-iso-spread"},
       {"not-iso-spread"},
       true},
      {"10 frames, 3 beyond (one at 1.95 zR)",
       round_beam({-0.95, -0.5, 0, 0.5, -1.5, 1.5, -2.5, 1.95, 2.5, 3}),
       {"not-iso-spread"},
       {"not-iso-spread"},
       true},
      {"5 within, 3 beyond of 10",
       round_beam({-0.95, -0.5, 0, 0.5, 0.9, -1.5, 1.5, 2.5, 3, -3}),
       {"not-iso-spread"},
       {"not-iso-spread"},
       true},
      {"waists 0.49 of a Rayleigh length apart", across(100, 0.49), {}, {}, true},
      {"waists 0.51 of a Rayleigh length apart",
       across(100, 0.51),
       {"astigmatic"},
       {"astigmatic"},
       true},
      {"waists 88 % of each other", across(88, 0), {}, {}, true},
      {"waists 86 % of each other", across(86, 0), {}, {}, false},
      {"widths that shrink",
       sampled([](double z) { return std::sqrt(10000 - 50 * z * z); }, 0),
       {"no-waist"},
       {"no-waist"},
       false},
      {"squares that open upwards from below zero",
       sampled([](double z) { return std::sqrt(z * z - 1); }, 2),
       {"no-waist"},
       {"no-waist"},
       false},
      {"a waist of 0.1 between the frames",
       sampled([](double z) { return std::sqrt((z - 4.5) * (z - 4.5) + 0.01); }, 0),
       {"not-iso-spread"},
       {"not-iso-spread"},
       true},
      {"squares that reach just below zero between the frames",
       sampled([](double z) { return std::sqrt((z - 4.5) * (z - 4.5) - 0.01); }, 0),
       {"no-waist"},
       {"no-waist"},
       false},
      {"squares that open downwards a little",
       sampled([](double z) { return std::sqrt(100 - 1e-3 * z * z); }, 0),
       {"no-waist"},
       {"no-waist"},
       false},
      {"squares that open upwards a little",
       sampled([](double z) { return std::sqrt(100 + 1e-3 * z * z); }, 0),
       {"not-iso-spread"},
       {"not-iso-spread"},
       true},
      {"2 frames",
       round_beam({-0.5, 2.5}),
       {"few-points", "no-waist"},
       {"few-points", "no-waist"},
       false},
      {"3 frames",
       round_beam({-0.5, 0.5, 2.5}),
       {"few-points", "not-iso-spread"},
       {"few-points", "not-iso-spread"},
       true},
  };
  for (const auto& c : cases) {
    const std::vector<CausticFit> fits = fit_caustic(c.frames, wavelength);
    ASSERT_EQ(fits.size(), c.circular ? 3u : 2u) << c.name;
    EXPECT_EQ(fits[0].flags, c.x) << c.name;
    EXPECT_EQ(fits[1].flags, c.y) << c.name;
    const bool waist = std::find(c.x.begin(), c.x.end(), "no-waist") == c.x.end();
    EXPECT_EQ(std::isfinite(fits[0].d0), waist) << c.name;
    EXPECT_EQ(std::isfinite(fits[0].m2), waist) << c.name;
    EXPECT_EQ(fits[0].n, c.frames.size()) << c.name;
  }
}

// The frames' own flags come first, each once, in the order they first
// come, and the fit's after them.
TEST(Caustic, TheFramesFlagsLeadTheFitsOwn) {
  const Axis beam = axis_of(1.0, 100, 0, 1e-6);
  std::vector<CausticFrame> frames =
      frames_of(places_of({-0.5, 0, 0.5, 2.5, 3}, 0, beam.zr), beam, beam);
  frames[1].flags = "low-signal";
  frames[3].flags = "multiple-beams;low-signal";
  const std::vector<CausticFit> fits = fit_caustic(frames, 1e-6);
  ASSERT_FALSE(fits.empty());
  EXPECT_EQ(fits[0].flags,
            (std::vector<std::string>{"low-signal", "multiple-beams", "few-points"}));
}

}  // namespace
}  // namespace lumeter
