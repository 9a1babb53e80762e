// Writes 24-bit bitmaps for the tests, fuzzers, benchmarks and example
// generators: a file header and an information header, optionally a gap, then
// rows of blue-green-red pixels padded to 4 bytes, into a file or into memory.
// What sets bitmaps apart from one another (a longer information header, a
// gap before the pixels, any bfOffBits or bit count, size fields left 0, a
// file cut short) is part of the format, so that files the program must
// refuse or read with care are written as easily as ordinary ones. Files of
// the other forms (colour tables, bit fields, 1 to 32 bits a pixel) are put
// together from bit_fields, colour_table and packed_row with bmp_file.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/bmp/bmp_format.h"

namespace lumeter::tools {

struct BmpFormat {
  std::int32_t width = 0;
  // A negative height stores the rows top-down.
  std::int32_t height = 0;
  // 40 (BITMAPINFOHEADER) or more, the bytes past the first 40 holding
  // `filler`; a shorter one holds the fields that fit.
  std::uint32_t info_header_size = 40;
  // Bytes of `filler` between the headers and the pixels (a colour table, say).
  std::uint32_t gap = 0;
  // bfOffBits; by default where the pixels really start.
  std::optional<std::uint32_t> off_bits;
  std::uint16_t bit_count = 24;
  // biCompression (3 for bit fields) and biClrUsed.
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  // The first bytes of an information header past its first 40 (the masks of
  // a V4 or V5 header, say), the rest of them holding `filler`.
  std::string info_extra;
  // Bytes right after the information header, before the gap: bit fields or
  // a colour table (see bit_fields and colour_table below).
  std::string after_header;
  // Whether bfSize and biSizeImage hold the sizes, or 0 as some writers leave them.
  bool sizes_filled_in = true;
  char filler = '\x55';
  // The file ends after this many bytes, wherever that falls.
  std::uint64_t cut_at = std::numeric_limits<std::uint64_t>::max();

  std::uint64_t rows() const {
    return static_cast<std::uint64_t>(height < 0 ? -std::int64_t{height} : height);
  }
  // A stored row of the three-byte pixels BmpWriter writes, whatever
  // bit_count says.
  std::uint64_t row_bytes() const {
    return bmp::stored_row_bytes(24, static_cast<std::uint32_t>(width));
  }
  std::uint64_t pixel_start() const {
    return 14 + std::uint64_t{info_header_size} + after_header.size() + gap;
  }
};

// The headers (and gap) of a file whose pixel area holds `area_bytes`, up to
// the first pixel; the cut is not applied.
inline std::string bmp_headers(const BmpFormat& format, std::uint64_t area_bytes) {
  std::string out = "BM";
  auto put = [&out](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  const std::uint64_t start = format.pixel_start();
  put(format.sizes_filled_in ? start + area_bytes : 0, 4);
  put(0, 4);
  put(format.off_bits.value_or(static_cast<std::uint32_t>(start)), 4);
  put(format.info_header_size, 4);
  put(static_cast<std::uint32_t>(format.width), 4);
  put(static_cast<std::uint32_t>(format.height), 4);
  put(1, 2);
  put(format.bit_count, 2);
  put(format.compression, 4);
  put(format.sizes_filled_in ? area_bytes : 0, 4);
  put(0, 8);
  put(format.colours_used, 4);
  put(0, 4);
  // A shorter information header keeps the fields that fit in it.
  const std::uint32_t info = format.info_header_size;
  out.resize(14 + std::min<std::uint32_t>(info, 40));
  const std::size_t extra = std::max<std::uint32_t>(info, 40) - 40;
  out.append(std::string_view(format.info_extra).substr(0, extra));
  out.append(extra - std::min(extra, format.info_extra.size()), format.filler);
  out.append(format.after_header);
  out.append(format.gap, format.filler);
  return out;
}

// A whole file: the headers, then `pixel_area` as it stands (stored rows in
// file order, already padded, of any length), up to the cut.
inline std::string bmp_file(const BmpFormat& format, std::string_view pixel_area) {
  std::string out = bmp_headers(format, pixel_area.size());
  out.append(pixel_area);
  if (out.size() > format.cut_at) out.resize(static_cast<std::size_t>(format.cut_at));
  return out;
}

// The red, green and blue masks of bit fields (and alpha, when given), four
// little-endian bytes each.
inline std::string bit_fields(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                              std::optional<std::uint32_t> alpha = std::nullopt) {
  std::string out;
  for (std::uint32_t mask : {red, green, blue, alpha.value_or(0)}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((mask >> (8 * i)) & 0xFF));
  }
  if (!alpha) out.resize(12);
  return out;
}

// A colour table of red, green and blue entries, stored blue, green, red and a
// reserved 0.
inline std::string colour_table(const std::vector<std::array<std::uint8_t, 3>>& rgb) {
  std::string out;
  for (const auto& [red, green, blue] : rgb) {
    out += {static_cast<char>(blue), static_cast<char>(green), static_cast<char>(red), '\0'};
  }
  return out;
}

// The colour table of a grey picture of 8 bits: entry i is grey level i.
inline std::string grey_colour_table() {
  std::vector<std::array<std::uint8_t, 3>> table;
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    table.push_back({level, level, level});
  }
  return colour_table(table);
}

// A stored row of `bits`-bit pixels: colour table indexes packed from the most
// significant bit (1, 4 or 8 bits), or little-endian values (16, 24 or 32
// bits), padded with `padding` to a multiple of 4 bytes.
inline std::string packed_row(int bits, const std::vector<std::uint32_t>& pixels,
                              char padding = '\0') {
  std::string out;
  if (bits < 8) {
    const int per_byte = 8 / bits;
    for (std::size_t i = 0; i < pixels.size(); i += per_byte) {
      unsigned byte = 0;
      for (int k = 0; k < per_byte; ++k) {
        const std::uint32_t value = i + k < pixels.size() ? pixels[i + k] : 0;
        byte |= (value & ((1u << bits) - 1)) << (8 - bits * (k + 1));
      }
      out.push_back(static_cast<char>(byte));
    }
  } else {
    for (std::uint32_t value : pixels) {
      for (int b = 0; b < bits / 8; ++b)
        out.push_back(static_cast<char>((value >> (8 * b)) & 0xFF));
    }
  }
  const std::uint64_t row = bmp::stored_row_bytes(static_cast<std::uint32_t>(bits),
                                                  static_cast<std::uint32_t>(pixels.size()));
  out.append(static_cast<std::size_t>(row - out.size()), padding);
  return out;
}

// Builds a file a row at a time, in storage order: into the file at `path`,
// or into memory. Rows can be as many as the picture needs, and a file stays
// the size of one row in memory however big it gets.
class BmpWriter {
 public:
  BmpWriter(const char* path, const BmpFormat& format)
      : BmpWriter(format, std::fopen(path, "wb"), true) {}
  // Written into memory: see bytes().
  explicit BmpWriter(const BmpFormat& format) : BmpWriter(format, nullptr, false) {}
  // An ordinary file; a negative height writes the rows top-down.
  BmpWriter(const char* path, std::int32_t width, std::int32_t height)
      : BmpWriter(path, sized(width, height)) {}

  BmpWriter(const BmpWriter&) = delete;
  BmpWriter& operator=(const BmpWriter&) = delete;
  ~BmpWriter() { close(); }

  // Sets pixel `column` of the row being built; values are clamped to 0-255.
  void pixel(std::int32_t column, int blue, int green, int red) {
    row_[3 * column] = clamp(blue);
    row_[3 * column + 1] = clamp(green);
    row_[3 * column + 2] = clamp(red);
  }
  // Writes the row built so far, padding included; the row keeps its pixels.
  void end_row() { emit(row_); }

  // True when everything was written. Closes the file.
  bool close() {
    if (!to_file_) return true;
    if (file_ == nullptr) return false;
    const bool ok = std::fclose(file_) == 0 && ok_;
    file_ = nullptr;
    ok_ = false;
    return ok;
  }
  // What has been written into memory so far.
  const std::string& bytes() const { return bytes_; }
  std::int32_t width() const { return format_.width; }

 private:
  BmpWriter(const BmpFormat& format, std::FILE* file, bool to_file)
      : format_(format), file_(file), to_file_(to_file), ok_(file != nullptr) {
    emit(bmp_headers(format, format.row_bytes() * format.rows()));
    row_.assign(static_cast<std::size_t>(format.row_bytes()), '\0');
  }

  static BmpFormat sized(std::int32_t width, std::int32_t height) {
    BmpFormat format;
    format.width = width;
    format.height = height;
    return format;
  }

  // Writes up to the cut.
  void emit(std::string_view data) {
    if (written_ >= format_.cut_at) return;
    if (data.size() > format_.cut_at - written_) {
      data = data.substr(0, static_cast<std::size_t>(format_.cut_at - written_));
    }
    written_ += data.size();
    if (!to_file_) {
      bytes_.append(data);
    } else if (file_ != nullptr && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
      ok_ = false;
    }
  }

  static char clamp(int value) {
    return static_cast<char>(value < 0 ? 0 : value > 255 ? 255 : value);
  }

  BmpFormat format_;
  std::FILE* file_;
  bool to_file_;
  bool ok_;
  std::uint64_t written_ = 0;
  std::string row_;
  std::string bytes_;
};

}  // namespace lumeter::tools
