// Writes 24-bit bitmaps for the benchmark and example generators: a 54-byte
// header, then rows of blue-green-red pixels padded to 4 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace lumeter::tools {

class BmpWriter {
 public:
  // A negative height writes the rows top-down.
  BmpWriter(const char* path, std::int32_t width, std::int32_t height)
      : file_(std::fopen(path, "wb")), width_(width) {
    const std::uint32_t rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
    const std::uint32_t stride = 3 * static_cast<std::uint32_t>(width) + width % 4;
    unsigned char header[54] = {'B', 'M'};
    put(header + 2, 54 + stride * rows, 4);
    put(header + 10, 54, 4);
    put(header + 14, 40, 4);
    put(header + 18, static_cast<std::uint32_t>(width), 4);
    put(header + 22, static_cast<std::uint32_t>(height), 4);
    put(header + 26, 1, 2);
    put(header + 28, 24, 2);
    put(header + 34, stride * rows, 4);
    if (file_ != nullptr) std::fwrite(header, 1, sizeof header, file_);
    row_.assign(stride, 0);
  }
  BmpWriter(const BmpWriter&) = delete;
  BmpWriter& operator=(const BmpWriter&) = delete;
  ~BmpWriter() { close(); }

  // Sets pixel `column` of the row being built.
  void pixel(std::int32_t column, int blue, int green, int red) {
    row_[3 * column] = clamp(blue);
    row_[3 * column + 1] = clamp(green);
    row_[3 * column + 2] = clamp(red);
  }
  // Writes the row built so far, in storage order.
  void end_row() {
    if (file_ != nullptr) std::fwrite(row_.data(), 1, row_.size(), file_);
  }
  // True when everything was written.
  bool close() {
    if (file_ == nullptr) return false;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }
  std::int32_t width() const { return width_; }

 private:
  static void put(unsigned char* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
  }
  static unsigned char clamp(int value) {
    return static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
  }

  std::FILE* file_;
  std::int32_t width_;
  std::vector<unsigned char> row_;
};

}  // namespace lumeter::tools
