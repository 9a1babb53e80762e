// The beam quantities of a picture given on standard input, for the NumPy
// check (beam_check.py):
//
//   beam_dump WIDTH HEIGHT [--background auto|none|min|LEVEL] [--whole]
//             [--x-origin N] [--y-origin N]
//
// Standard input holds WIDTH × HEIGHT values as 16-bit integers of this
// machine's byte order, top row first. Prints one line of tab-separated
// fields: background, noise, centroid_x, centroid_y, d4sigma, d4sigma_x,
// d4sigma_y, azimuth, ellipticity, fwhm_x, fwhm_y, centroid_x_err,
// centroid_y_err, d4sigma_err, d4sigma_x_err, d4sigma_y_err (each the shortest text
// that reads back as the same double, "nan" for NaN) and beam_flags.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "measure/beam.h"

namespace {

[[noreturn]] void usage() {
  std::fputs(
      "usage: beam_dump WIDTH HEIGHT [--background auto|none|min|LEVEL] [--whole] "
      "[--x-origin N] [--y-origin N] < values\n",
      stderr);
  std::exit(2);
}

std::uint32_t size(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || value == 0 || value > 1000000) usage();
  return static_cast<std::uint32_t>(value);
}

std::int64_t origin(const char* text) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0') usage();
  return value;
}

double level(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value)) usage();
  return value;
}

std::string shortest(double value) {
  if (std::isnan(value)) return "nan";
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return "nan";
  return std::string(text, end);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) usage();
  const std::uint32_t width = size(argv[1]), height = size(argv[2]);
  lumeter::BeamSettings settings;
  std::int64_t x_origin = 1, y_origin = 1;
  for (int i = 3; i < argc; ++i) {
    const std::string_view option = argv[i];
    const auto argument = [&] {
      if (++i >= argc) usage();
      return argv[i];
    };
    if (option == "--background") {
      const std::string_view rule = argument();
      using Background = lumeter::BeamSettings::Background;
      if (rule == "auto") {
        settings.background = Background::automatic;
      } else if (rule == "none") {
        settings.background = Background::none;
      } else if (rule == "min") {
        settings.background = Background::minimum;
      } else {
        settings.background = Background::level;
        settings.level = level(argv[i]);
      }
    } else if (option == "--whole") {
      settings.whole_aperture = true;
    } else if (option == "--x-origin") {
      x_origin = origin(argument());
    } else if (option == "--y-origin") {
      y_origin = origin(argument());
    } else {
      usage();
    }
  }

  std::vector<std::int16_t> values(std::size_t{width} * height);
  if (std::fread(values.data(), sizeof(std::int16_t), values.size(), stdin) != values.size()) {
    std::fputs("beam_dump: fewer values than WIDTH × HEIGHT\n", stderr);
    return 1;
  }
  const lumeter::BeamPicture picture{values, width, height, x_origin, y_origin, {}};
  const lumeter::Beam b = lumeter::measure_beam(picture, settings);
  std::string line;
  for (const double value :
       {b.background, b.noise, b.centroid_x, b.centroid_y, b.d4sigma, b.d4sigma_x, b.d4sigma_y,
        b.azimuth, b.ellipticity, b.fwhm_x, b.fwhm_y, b.centroid_x_err, b.centroid_y_err,
        b.d4sigma_err, b.d4sigma_x_err, b.d4sigma_y_err}) {
    line += shortest(value);
    line += '\t';
  }
  line += lumeter::beam_flags(b);
  line += '\n';
  return std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
