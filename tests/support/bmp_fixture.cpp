#include "support/bmp_fixture.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumeter::testing {
namespace {

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string bmp_with_pixel_area(std::int32_t width, std::int32_t height,
                                const std::string& pixel_area, const BmpOptions& options) {
  const std::uint32_t start = 14 + options.info_header_size + options.gap;
  std::string out = "BM";
  put_le(out, start + pixel_area.size(), 4);
  put_le(out, 0, 4);
  put_le(out, options.off_bits.value_or(start), 4);
  put_le(out, options.info_header_size, 4);
  put_le(out, static_cast<std::uint32_t>(width), 4);
  put_le(out, static_cast<std::uint32_t>(height), 4);
  put_le(out, 1, 2);
  put_le(out, options.bit_count, 2);
  put_le(out, 0, 4);
  put_le(out, pixel_area.size(), 4);
  out.append(16, '\0');
  out.append(options.info_header_size - 40 + options.gap, '\x55');
  return out + pixel_area;
}

std::string pixel_bytes(int value) {
  const int b = std::min(value, 255);
  const int g = std::min(value - b, 255);
  const int r = value - b - g;
  return {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
}

std::string bmp_from_intensities(std::int32_t width, std::int32_t height,
                                 const std::vector<int>& top_first, const BmpOptions& options) {
  const int rows = std::abs(height);
  if (top_first.size() != static_cast<std::size_t>(width) * rows) {
    throw std::invalid_argument("intensity count does not match the size");
  }
  std::string area;
  for (int stored = 0; stored < rows; ++stored) {
    const int row = height < 0 ? stored : rows - 1 - stored;
    for (int c = 0; c < width; ++c) area += pixel_bytes(top_first[row * width + c]);
    area.append(width % 4, '\0');
  }
  return bmp_with_pixel_area(width, height, area, options);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumeter-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace lumeter::testing
