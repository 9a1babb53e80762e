// Writes a camera frame for the benchmarks: a Gaussian laser spot (D4σ a
// tenth of the width, off centre) 200 counts above a dark level of 10, with
// camera noise of 3 counts, as an 8-bit grey bitmap with a colour table or a
// 24-bit grey one; or, with "fringes", interference fringes of spacing 20.37
// pixels turned by 3°, visibility 0.5, under a round Gaussian envelope of
// D4σ 0.6 × the width, 150 counts at its middle over the same dark level.
//   make_frame WIDTH HEIGHT BITS FILE [fringes]       (BITS 8 or 24)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/bmp_writer.h"

int main(int argc, char** argv) {
  if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "fringes")) {
    std::fprintf(stderr, "usage: make_frame WIDTH HEIGHT BITS FILE [fringes]\n");
    return 2;
  }
  const bool fringes = argc == 6;
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]), bits = std::atoi(argv[3]);
  if (width < 1 || height < 1 || (bits != 8 && bits != 24)) return 2;
  namespace tools = lumeter::tools;
  tools::BmpFormat format;
  format.width = width;
  format.height = height;
  format.bit_count = static_cast<std::uint16_t>(bits);
  if (bits == 8) {
    format.after_header = tools::grey_colour_table();
    format.colours_used = 256;
  }
  const std::uint64_t row_bytes = lumeter::bmp::stored_row_bytes(static_cast<std::uint32_t>(bits),
                                                                 static_cast<std::uint32_t>(width));
  std::ofstream out(argv[4], std::ios::binary);
  out << tools::bmp_headers(format, row_bytes * static_cast<std::uint64_t>(height));
  const double cx = width * 0.47, cy = height * 0.52, radius = width * 0.05;  // 1/e² radius
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width));
  for (int r = height - 1; r >= 0; --r) {
    for (int c = 0; c < width; ++c) {
      // A sum of four uniform draws: noise of about the right spread, cheaply.
      double noise = 0;
      for (int k = 0; k < 4; ++k) {
        state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
        noise += static_cast<double>((state * 0x2545F4914F6CDD1Dull) >> 40) / 16777216.0 - 0.5;
      }
      const double dx = c + 1 - cx, dy = r + 1 - cy;
      double light = 200 * std::exp(-2 * (dx * dx + dy * dy) / (radius * radius));
      if (fringes) {
        const double ex = c - (width - 1) / 2.0, ey = r - (height - 1) / 2.0;
        const double sigma = 0.15 * width, k = 2 * std::acos(-1.0) / 20.37;
        const double turn = 3 * std::acos(-1.0) / 180;
        light = 150 * std::exp(-(ex * ex + ey * ey) / (2 * sigma * sigma)) *
                (1 + 0.5 * std::cos(k * (ex * std::cos(turn) + ey * std::sin(turn))));
      }
      const double value = 10 + light + 3 * std::sqrt(3.0) * noise;
      const auto level = static_cast<std::uint32_t>(std::clamp(std::lround(value), 0L, 255L));
      pixels[static_cast<std::size_t>(c)] = bits == 8 ? level : level | level << 8 | level << 16;
    }
    const std::string row = tools::packed_row(bits, pixels);
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
  return out ? 0 : 1;
}
