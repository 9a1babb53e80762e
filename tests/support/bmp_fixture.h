// Builds BMP files for tests: any size, header variant or truncation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumeter::testing {

struct BmpOptions {
  std::uint32_t info_header_size = 40;
  // bfOffBits; by default where the pixels really start.
  std::optional<std::uint32_t> off_bits;
  // Bytes between the headers and the pixels (a colour table, say).
  std::uint32_t gap = 0;
  std::uint16_t bit_count = 24;
};

// A file whose stored rows (in file order) are `pixel_area`, already padded.
std::string bmp_with_pixel_area(std::int32_t width, std::int32_t height,
                                const std::string& pixel_area, const BmpOptions& options = {});

// A file of grey-ish pixels of the given intensities (0 to 765), top row
// first, `width` a row; a negative height stores the rows top-down.
std::string bmp_from_intensities(std::int32_t width, std::int32_t height,
                                 const std::vector<int>& top_first, const BmpOptions& options = {});

// A binary PGM stream of `frames` frames of one pixel each, frame i of
// value i (mod 256).
std::string one_pixel_pgm_frames(int frames);

// The three bytes of a pixel of intensity `value`.
std::string pixel_bytes(int value);

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

}  // namespace lumeter::testing
