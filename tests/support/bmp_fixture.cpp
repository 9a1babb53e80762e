/*
 * Builds BMP and PGM bytes for tests and gives the tests files and scratch directories to keep
 * them in. Intensities go through one split into blue, green and red, shared by the whole-picture
 * and the single-pixel builders, so both give a pixel the same bytes. The caller's options are
 * copied into the header fields unchecked, so a test can have a header that disagrees with its
 * pixels.
 */
#include "support/bmp_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/bmp_writer.h"

namespace lumeter::testing {
namespace {

tools::BmpFormat format_of(std::int32_t width, std::int32_t height, const BmpOptions& options) {
  tools::BmpFormat format;
  format.width = width;
  format.height = height;
  format.info_header_size = options.info_header_size;
  format.gap = options.gap;
  format.off_bits = options.off_bits;
  format.bit_count = options.bit_count;
  return format;
}

// The blue, green and red bytes of a grey-ish pixel of intensity `value`:
// blue fills up first, then green, then red.
struct Grey {
  int blue, green, red;
};

// The intensity is the sum of the three bytes: 300 becomes blue 255, green 45, red 0, and 600
// becomes 255, 255, 90. Three full bytes make 765, the greatest value accepted.
Grey grey(int value) {
  if (value < 0 || value > 765) throw std::invalid_argument("intensity outside 0 to 765");
  const int blue = std::min(value, 255);
  const int green = std::min(value - blue, 255);
  return {blue, green, value - blue - green};
}

}  // namespace

std::string bmp_with_pixel_area(std::int32_t width, std::int32_t height,
                                const std::string& pixel_area, const BmpOptions& options) {
  return tools::bmp_file(format_of(width, height, options), pixel_area);
}

std::string pixel_bytes(int value) {
  const Grey g = grey(value);
  return {static_cast<char>(g.blue), static_cast<char>(g.green), static_cast<char>(g.red)};
}

std::string one_pixel_pgm_frames(int frames) {
  std::string bytes;
  for (int i = 0; i < frames; ++i) {
    bytes += "P5\n1 1\n255\n";
    bytes += static_cast<char>(i);
  }
  return bytes;
}

std::string bmp_from_intensities(std::int32_t width, std::int32_t height,
                                 const std::vector<int>& top_first, const BmpOptions& options) {
  const int rows = std::abs(height);
  if (top_first.size() != static_cast<std::size_t>(width) * rows) {
    throw std::invalid_argument("intensity count does not match the size");
  }
  tools::BmpWriter out(format_of(width, height, options));
  for (int stored = 0; stored < rows; ++stored) {
    // Rows go out in file order: with height 3 the first stored row is picture row 2, with height
    // -3 it is row 0.
    const int row = height < 0 ? stored : rows - 1 - stored;
    for (int c = 0; c < width; ++c) {
      const Grey g = grey(top_first[row * width + c]);
      out.pixel(c, g.blue, g.green, g.red);
    }
    out.end_row();
  }
  return out.bytes();
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string that ends
  // in them.
  std::string pattern = (std::filesystem::temp_directory_path() / "lumeter-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Taking the error code keeps a failed removal from throwing out of the destructor.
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
