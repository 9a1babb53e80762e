// Writes a synthetic 24-bit bitmap for the benchmarks: interference fringes
// across the width under a slow vertical envelope, so that every column and
// row differs and the brightest pixel is unique. SHIFT (default 0) moves the
// fringes that many columns to the right, for sets of bitmaps that differ a
// little from each other.
//   make_bitmap WIDTH HEIGHT FILE [SHIFT]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/bmp_writer.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: make_bitmap WIDTH HEIGHT FILE [SHIFT]\n");
    return 2;
  }
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  const int shift = argc == 5 ? std::atoi(argv[4]) : 0;
  if (width < 1 || height < 1) return 2;
  lumeter::tools::BmpWriter out(argv[3], width, height);

  std::vector<double> fringe(width);
  for (int c = 0; c < width; ++c) {
    const double x = (c - shift - width / 2.0) / width;
    fringe[c] = std::pow(std::cos(40.0 * x), 2) * std::exp(-8.0 * x * x);
  }
  for (int r = 0; r < height; ++r) {
    const double y = (r - height / 2.0) / height;
    const double envelope = std::exp(-6.0 * y * y);
    for (int c = 0; c < width; ++c) {
      const int level = static_cast<int>(255.0 * fringe[c] * envelope);
      out.pixel(c, level, static_cast<int>(level * 0.9), (level + r + c) & 0x0f);
    }
    out.end_row();
  }
  return out.close() ? 0 : 1;
}
