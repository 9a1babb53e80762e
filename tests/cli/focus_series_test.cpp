// Lengths on the sensor through the real binary, against the beams the
// frames were made from: the caustic of focus series of known M², waist and
// place (--caustic), and the summary of beams round and turned on pixels
// square and oblong (--pixel-size). 16-bit frames over a dark level, in
// noise of fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/process.h"

namespace lumeter {
namespace {

using testing::ChildResult;
using testing::TempDir;
using testing::write_file;

const double kPi = std::acos(-1.0);

// The shape of a beam on the sensor: 1/e² radii `wu` along `degrees` from
// x towards y (y down) and `wv` across, centred at (cx, cy) measured from
// the picture's top-left corner, lengths in units of `pixel_width` and
// `pixel_height` (1 each: in pixels).
struct Spot {
  double wu, wv, degrees, cx, cy;
  double pixel_width = 1, pixel_height = 1;
};

// A 16-bit PGM of the beam: an elliptical Gaussian `peak` counts over a
// dark level of 200, in noise of 3 counts.
std::string beam_pgm(int width, int height, const Spot& spot, double peak, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  const double a = spot.degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
  for (int r = 0; r < height; ++r) {
    for (int k = 0; k < width; ++k) {
      const double dx = (k + 0.5) * spot.pixel_width - spot.cx;
      const double dy = (r + 0.5) * spot.pixel_height - spot.cy;
      const double u = dx * c + dy * s, v = -dx * s + dy * c;
      const double value =
          200 + peak * std::exp(-2 * (u * u / (spot.wu * spot.wu) + v * v / (spot.wv * spot.wv))) +
          noise(random);
      const auto sample = static_cast<unsigned>(std::clamp(std::round(value), 0.0, 65535.0));
      out += static_cast<char>(sample >> 8);
      out += static_cast<char>(sample & 0xFF);
    }
  }
  return out;
}

// The rows of a CSV table without quoted fields, each by its header's names.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ',');) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    lines.push_back(fields);
  }
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::map<std::string, std::string> row;
    for (std::size_t k = 0; k < lines[0].size() && k < lines[i].size(); ++k) {
      row[lines[0][k]] = lines[i][k];
    }
    rows.push_back(row);
  }
  return rows;
}

double number(const std::map<std::string, std::string>& row, const std::string& column) {
  const auto it = row.find(column);
  return it == row.end() ? std::nan("") : std::stod(it->second);
}

class FocusSeries : public ::testing::Test {
 protected:
  ChildResult run(std::vector<std::string> arguments) {
    testing::RunLimits limits;
    limits.arguments = std::move(arguments);
    return testing::run_limited(dir_.path().string(), "", limits);
  }
  TempDir dir_;
};

// Series of 12 frames, half within one Rayleigh length of the waist and
// half beyond two, of beams of M² 1 and 1.5 and of an astigmatic one turned
// 30°: M² within 2 %, the waist within 2 % and its place within 3 % of the
// Rayleigh length, along both axes (the widths of single frames in this
// noise are within about 1 % + 0.3 px).
TEST_F(FocusSeries, TheCausticIsTheBeamsOwn) {
  const double wavelength = 632.8e-9, pixel = 5e-6, d0 = 200e-6;
  const struct {
    const char* name;
    double m2, astigmatism, degrees;  // the waists' distance in Rayleigh lengths
    std::vector<std::string> axes;
  } series[] = {{"M² 1", 1.0, 0, 0, {"x", "y", "circular"}},
                {"M² 1.5", 1.5, 0, 0, {"x", "y", "circular"}},
                {"astigmatic, turned 30°", 1.3, 0.8, 30, {"x", "y", "circular"}}};
  for (const auto& s : series) {
    const double zr_mm = kPi * d0 * d0 / (4 * wavelength * s.m2) * 1e3;
    const double z0x = 10, z0y = 10 + s.astigmatism * zr_mm, middle = (z0x + z0y) / 2;
    const double w0 = d0 / 2 / pixel;  // pixels
    std::string places = "frame,z\n";
    std::vector<std::string> arguments = {
        "--caustic", "--positions=places.csv", "--wavelength=632.8nm", "--pixel-size=5um", "-f",
        "csv"};
    unsigned seed = 1;
    for (const double k : {-0.8, -0.5, -0.2, 0.2, 0.5, 0.8, -2.7, -2.5, -2.2, 2.2, 2.5, 2.7}) {
      const double z = middle + k * zr_mm;
      const double wu = w0 * std::sqrt(1 + std::pow((z - z0x) / zr_mm, 2));
      const double wv = w0 * std::sqrt(1 + std::pow((z - z0y) / zr_mm, 2));
      const std::string name = std::to_string(seed) + ".pgm";
      write_file(dir_.file(name), beam_pgm(512, 512, {wu, wv, s.degrees, 250.3, 260.7},
                                           3000 * w0 * w0 / (wu * wv), seed));
      ++seed;
      std::ostringstream place;
      place.precision(17);
      place << name << "," << z << "\n";
      places += place.str();
      arguments.push_back(name);
    }
    write_file(dir_.file("places.csv"), places);
    const ChildResult result = run(arguments);
    EXPECT_EQ(result.status, 0) << s.name << result.error;
    const auto rows = csv_rows(result.output);
    ASSERT_EQ(rows.size(), s.axes.size()) << s.name << result.output;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      const std::string what = std::string(s.name) + ", " + s.axes[i];
      EXPECT_EQ(row.at("axis"), s.axes[i]) << what;
      EXPECT_EQ(row.at("n"), "12") << what;
      EXPECT_EQ(row.at("flags"), s.astigmatism > 0 && i < 2 ? "astigmatic" : "") << what;
      // The generalised diameter of an astigmatic beam follows no one
      // beam's hyperbola.
      if (s.astigmatism > 0 && i == 2) continue;
      const double z0 = s.axes[i] == "y" ? z0y : z0x;
      EXPECT_NEAR(number(row, "m2"), s.m2, 0.02 * s.m2) << what;
      EXPECT_NEAR(number(row, "d0_um"), d0 * 1e6, 0.02 * d0 * 1e6) << what;
      EXPECT_NEAR(number(row, "z0_mm"), z0, 0.03 * zr_mm) << what;
      EXPECT_NEAR(number(row, "zr_mm"), zr_mm, 0.03 * zr_mm) << what;
      EXPECT_NEAR(number(row, "theta_mrad"), d0 * 1e6 / zr_mm, 0.03 * d0 * 1e6 / zr_mm) << what;
    }
  }
}

// The summary's lengths with --pixel-size: each axis in its own unit, and
// with pixels 5 µm wide and 10 µm high the beam's moments, principal
// widths, azimuth and ellipticity those of the beam on the sensor.
TEST_F(FocusSeries, LengthsOnTheSensorAreTheBeamsThere) {
  const struct {
    const char* name;
    Spot spot;  // in µm on the sensor
    const char* pixel_size;
    double d4sigma_x, d4sigma_y, azimuth, ellipticity;
  } cases[] = {
      {"round on oblong pixels", {300, 300, 0, 1201.5, 1287, 5, 10}, "5um,10um", 600, 600, 0, 1},
      {"turned 30° on oblong pixels",
       {400, 200, 30, 1201.5, 1287, 5, 10},
       "5um,10um",
       800,
       400,
       30,
       0.5},
      // The azimuth is that of the principal axis nearer to x: the minor
      // one here, the widths along and across it.
      {"turned -60° on oblong pixels",
       {400, 250, -60, 1201.5, 1287, 5, 10},
       "5um,10um",
       500,
       800,
       30,
       0.625},
      {"wide on square pixels", {300, 150, 0, 1201.5, 643.5, 5, 5}, "5um", 600, 300, 0, 0.5},
  };
  for (const auto& c : cases) {
    write_file(dir_.file("beam.pgm"), beam_pgm(480, 256, c.spot, 3000, 9));
    const ChildResult result =
        run({"-s", "-f", "csv", "--pixel-size=" + std::string(c.pixel_size), "beam.pgm"});
    EXPECT_EQ(result.status, 0) << c.name << result.error;
    const auto rows = csv_rows(result.output);
    ASSERT_EQ(rows.size(), 1u) << c.name << result.output;
    const auto& row = rows[0];
    // Within 1 % and the noise's part.
    EXPECT_NEAR(number(row, "d4sigma_x_um"), c.d4sigma_x, 0.01 * c.d4sigma_x + 2) << c.name;
    EXPECT_NEAR(number(row, "d4sigma_y_um"), c.d4sigma_y, 0.01 * c.d4sigma_y + 2) << c.name;
    const double generalised =
        std::sqrt((c.d4sigma_x * c.d4sigma_x + c.d4sigma_y * c.d4sigma_y) / 2);
    EXPECT_NEAR(number(row, "d4sigma_um"), generalised, 0.01 * generalised + 2) << c.name;
    EXPECT_NEAR(number(row, "ellipticity"), c.ellipticity, 0.01) << c.name;
    if (c.ellipticity < 0.9) {
      EXPECT_NEAR(number(row, "azimuth"), c.azimuth, 0.5) << c.name;
    }
    EXPECT_NEAR(number(row, "centroid_x_um"), c.spot.cx, 0.5) << c.name;
    EXPECT_NEAR(number(row, "centroid_y_um"), c.spot.cy, 0.5) << c.name;
  }
}

}  // namespace
}  // namespace lumeter
