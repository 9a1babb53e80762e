// Makes the example bitmaps in the current directory:
//   double-slit.bmp  interference fringes of a double slit under their
//                    single-slit envelope, as a camera behind the slits sees them
//   laser-spot.bmp   a Gaussian laser spot on a faint background
//   spectrum.bmp     a band of colour with three bright emission lines
//   top-down.bmp     a small gradient stored top row first (negative height)
#include <cmath>
#include <cstdio>

#include "tools/bmp_writer.h"

namespace {

using lumeter::tools::BmpWriter;

constexpr double kPi = 3.14159265358979323846;

bool double_slit() {
  constexpr int kWidth = 301, kHeight = 61;
  BmpWriter out("double-slit.bmp", kWidth, kHeight);
  for (int r = 0; r < kHeight; ++r) {
    const double y = (r - kHeight / 2.0) / (kHeight / 2.0);
    const double band = std::exp(-2.0 * y * y);
    for (int c = 0; c < kWidth; ++c) {
      const double x = (c - kWidth / 2) / 150.0;
      const double beta = 2.5 * kPi * x;
      const double envelope = beta == 0 ? 1 : std::pow(std::sin(beta) / beta, 2);
      const double fringes = std::pow(std::cos(12.0 * kPi * x), 2);
      const int level = static_cast<int>(250.0 * envelope * fringes * band + 4);
      out.pixel(c, level / 4, level / 2, level);
    }
    out.end_row();
  }
  return out.close();
}

bool laser_spot() {
  constexpr int kWidth = 81, kHeight = 61;
  BmpWriter out("laser-spot.bmp", kWidth, kHeight);
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      const double dx = c - 44.0, dy = r - 28.0;
      const double spot = std::exp(-(dx * dx + dy * dy) / (2 * 7.0 * 7.0));
      const int red = static_cast<int>(6 + 249 * spot);
      out.pixel(c, static_cast<int>(2 + 40 * spot), static_cast<int>(2 + 90 * spot), red);
    }
    out.end_row();
  }
  return out.close();
}

bool spectrum() {
  constexpr int kWidth = 256, kHeight = 41;
  const double lines[][2] = {{60, 1.0}, {150, 0.7}, {205, 0.45}};
  BmpWriter out("spectrum.bmp", kWidth, kHeight);
  for (int r = 0; r < kHeight; ++r) {
    const double y = (r - kHeight / 2.0) / (kHeight / 2.0);
    const double band = y * y < 0.5 ? 1 : 0.05;
    for (int c = 0; c < kWidth; ++c) {
      double level = 0.12;
      for (const auto& line : lines) level += line[1] * std::exp(-std::pow(c - line[0], 2) / 8.0);
      const double hue = c / 255.0;
      const double red = std::fmax(0, 1 - 2 * hue), green = 1 - std::fabs(2 * hue - 1),
                   blue = std::fmax(0, 2 * hue - 1);
      const double v = 255 * std::fmin(level, 1) * band;
      out.pixel(c, static_cast<int>(v * (0.2 + blue)), static_cast<int>(v * (0.2 + green)),
                static_cast<int>(v * (0.2 + red)));
    }
    out.end_row();
  }
  return out.close();
}

bool top_down() {
  constexpr int kWidth = 5, kHeight = 4;
  BmpWriter out("top-down.bmp", kWidth, -kHeight);
  for (int r = 0; r < kHeight; ++r) {  // top row first
    for (int c = 0; c < kWidth; ++c) {
      const int level = 250 - 60 * r + 2 * c;
      out.pixel(c, level, level, level);
    }
    out.end_row();
  }
  return out.close();
}

}  // namespace

int main() {
  const bool ok = double_slit() && laser_spot() && spectrum() && top_down();
  if (!ok) std::fprintf(stderr, "make_examples: could not write the examples\n");
  return ok ? 0 : 1;
}
