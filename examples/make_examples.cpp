// Makes the example bitmaps in the current directory:
//   double-slit.bmp  interference fringes of a double slit under their
//                    single-slit envelope, as a camera behind the slits sees them
//   laser-spot.bmp   a Gaussian laser spot on a faint background
//   noisy-spot.bmp   a laser spot as an 8-bit camera takes it: a dark level
//                    and camera noise, in grey
//   spectrum.bmp     a band of colour with three bright emission lines
//   top-down.bmp     a small gradient stored top row first (negative height)
#include <algorithm>
#include <cmath>
#include <cstdint>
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

// Camera noise of a fixed sequence on every machine: xorshift64* and the
// Box-Muller transform.
class Noise {
 public:
  double next() {
    if (spare_) {
      spare_ = false;
      return second_;
    }
    const double u = (uniform() + 0.5) / 9007199254740992.0, v = uniform() / 9007199254740992.0;
    const double radius = std::sqrt(-2 * std::log(u));
    second_ = radius * std::sin(2 * kPi * v);
    spare_ = true;
    return radius * std::cos(2 * kPi * v);
  }

 private:
  double uniform() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<double>((state_ * 0x2545F4914F6CDD1Dull) >> 11);
  }
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
  double second_ = 0;
  bool spare_ = false;
};

// 320 x 240, a Gaussian of D4σ 40 pixels (1/e² radius 20) centred on column
// 150.3, row 110.7 (from the top, pixel centres from 1), 200 counts above a
// dark level of 5, camera noise of 2 counts, rounded and clipped to 0-255.
bool noisy_spot() {
  constexpr int kWidth = 320, kHeight = 240;
  BmpWriter out("noisy-spot.bmp", kWidth, kHeight);
  Noise noise;
  for (int r = 0; r < kHeight; ++r) {
    const double y = kHeight - r;  // rows are written bottom row first
    for (int c = 0; c < kWidth; ++c) {
      const double dx = c + 1 - 150.3, dy = y - 110.7;
      const double value =
          5 + 200 * std::exp(-2 * (dx * dx + dy * dy) / (20.0 * 20.0)) + 2 * noise.next();
      const int level = static_cast<int>(std::clamp(std::round(value), 0.0, 255.0));
      out.pixel(c, level, level, level);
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
  const bool ok = double_slit() && laser_spot() && noisy_spot() && spectrum() && top_down();
  if (!ok) std::fprintf(stderr, "make_examples: could not write the examples\n");
  return ok ? 0 : 1;
}
