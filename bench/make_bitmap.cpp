// Writes a synthetic 24-bit bitmap for the benchmarks: interference fringes
// across the width under a slow vertical envelope, so that every column and
// row differs and the brightest pixel is unique.
//   make_bitmap WIDTH HEIGHT FILE
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void put_le(unsigned char* at, unsigned long value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_bitmap WIDTH HEIGHT FILE\n");
    return 2;
  }
  const long width = std::atol(argv[1]);
  const long height = std::atol(argv[2]);
  const long stride = 3 * width + width % 4;
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || width < 1 || height < 1) return 1;

  unsigned char header[54] = {'B', 'M'};
  put_le(header + 2, 54 + stride * height, 4);
  put_le(header + 10, 54, 4);
  put_le(header + 14, 40, 4);
  put_le(header + 18, static_cast<unsigned long>(width), 4);
  put_le(header + 22, static_cast<unsigned long>(height), 4);
  put_le(header + 26, 1, 2);
  put_le(header + 28, 24, 2);
  put_le(header + 34, static_cast<unsigned long>(stride * height), 4);
  std::fwrite(header, 1, sizeof header, out);

  std::vector<double> fringe(width);
  for (long c = 0; c < width; ++c) {
    const double x = (c - width / 2.0) / width;
    fringe[c] = std::pow(std::cos(40.0 * x), 2) * std::exp(-8.0 * x * x);
  }
  std::vector<unsigned char> row(stride, 0);
  for (long r = 0; r < height; ++r) {
    const double y = (r - height / 2.0) / height;
    const double envelope = std::exp(-6.0 * y * y);
    for (long c = 0; c < width; ++c) {
      const double v = 255.0 * fringe[c] * envelope;
      const auto level = static_cast<unsigned char>(v);
      row[3 * c] = level;
      row[3 * c + 1] = static_cast<unsigned char>(level * 0.9);
      row[3 * c + 2] = static_cast<unsigned char>((level + r + c) & 0x0f);
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
