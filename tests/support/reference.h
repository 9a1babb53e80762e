// The pixel rules read literally, one byte at a time, as a yardstick for the
// block readers: a byte past the end of the file reads as -1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bmp/bmp_format.h"

namespace lumeter::testing {

struct ReferenceImage {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::int32_t> matrix;  // top row first
};

inline int reference_byte(const std::string& file, std::uint64_t offset) {
  return offset < file.size() ? static_cast<unsigned char>(file[offset]) : -1;
}

inline ReferenceImage reference_read(const std::string& file, std::uint64_t data_offset,
                                     std::uint32_t width, std::uint32_t height, bool top_down) {
  ReferenceImage image{width, height, std::vector<std::int32_t>(std::uint64_t{width} * height)};
  const std::uint64_t row_bytes = bmp::stored_row_bytes(24, width);
  for (std::uint32_t stored = 0; stored < height; ++stored) {
    const std::uint32_t row = top_down ? stored : height - 1 - stored;
    std::uint64_t offset = data_offset + stored * row_bytes;
    for (std::uint32_t c = 0; c < width; ++c) {
      std::int32_t sum = 0;
      for (int b = 0; b < 3; ++b) sum += reference_byte(file, offset++);
      image.matrix[std::uint64_t{row} * width + c] = sum;
    }
  }
  return image;
}

inline std::vector<std::int64_t> reference_column_totals(const ReferenceImage& image) {
  std::vector<std::int64_t> totals(image.width, 0);
  for (std::uint32_t r = 0; r < image.height; ++r)
    for (std::uint32_t c = 0; c < image.width; ++c) totals[c] += image.matrix[r * image.width + c];
  return totals;
}

inline std::vector<std::int64_t> reference_row_totals(const ReferenceImage& image) {
  std::vector<std::int64_t> totals(image.height, 0);
  for (std::uint32_t r = 0; r < image.height; ++r)
    for (std::uint32_t c = 0; c < image.width; ++c) totals[r] += image.matrix[r * image.width + c];
  return totals;
}

// The brightest-pixel search: rows from the top, columns from the left, a
// strictly greater intensity replacing the running maximum, which starts at 0.
struct ReferenceBrightest {
  std::int32_t intensity = 0;
  std::uint32_t row = 0;
  std::uint32_t column = 0;
};

inline ReferenceBrightest reference_brightest(const ReferenceImage& image) {
  ReferenceBrightest best;
  for (std::uint32_t r = 0; r < image.height; ++r)
    for (std::uint32_t c = 0; c < image.width; ++c)
      if (image.matrix[r * image.width + c] > best.intensity)
        best = {image.matrix[r * image.width + c], r, c};
  return best;
}

}  // namespace lumeter::testing
