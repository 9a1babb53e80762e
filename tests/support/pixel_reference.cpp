/*
 * Turns a matrix of integers or doubles, stored row by row in one span, into grid, array or CSV
 * text, formatting each entry separately. The public functions choose a template and, for grids, a
 * field width and separator; overloads on the entry type then choose the text function. Nothing is
 * kept between calls, and the text goes to the caller's TextOut in reading order.
 */
#include "support/pixel_reference.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace lumeter::testing {
namespace {

std::string printf_text(std::int32_t value, int width) {
  char text[64];
  std::snprintf(text, sizeof text, "%*d", width, value);
  return text;
}

std::string printf_text(double value, int width) {
  char text[64];
  // The minus sign pads on the right: 0.5 in a field of 10 becomes "0.5" and seven blanks. A
  // longer text is not cut to the field.
  std::snprintf(text, sizeof text, "%-*g", width, value);
  return text;
}

std::string shortest_text(std::int32_t value) {
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string shortest_text(double value) {
  // to_chars may write a sign or more detail for a not-a-number, so one fixed text stands for them
  // all.
  if (std::isnan(value)) return "nan";
  char text[64];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The division drops an incomplete last row, and a width of 0 gives no rows instead of dividing by
// zero.
std::size_t rows_of(std::size_t size, std::uint32_t width) { return width == 0 ? 0 : size / width; }

// Every entry in a field of `field` characters, then `separator`; a line end
// a row.
template <class T>
void grid(TextOut& out, std::span<const T> matrix, std::uint32_t width, int field, char separator) {
  for (std::size_t r = 0; r < rows_of(matrix.size(), width); ++r) {
    for (std::size_t c = 0; c < width; ++c) {
      out.put(printf_text(matrix[r * width + c], field));
      out.put(separator);
    }
    out.put('\n');
  }
}

template <class T>
void array(TextOut& out, std::span<const T> matrix, std::uint32_t width) {
  const std::size_t rows = rows_of(matrix.size(), width);
  out.put('{');
  // The test comes before the decrement, so the unsigned index runs from rows - 1 down to 0, and
  // an empty matrix gives "{}".
  for (std::size_t r = rows; r-- > 0;) {
    if (r != rows - 1) out.put(", ");
    out.put('{');
    for (std::size_t c = 0; c < width; ++c) {
      if (c != 0) out.put(',');
      // A field width of 0 adds no padding.
      out.put(printf_text(matrix[r * width + c], 0));
    }
    out.put('}');
  }
  out.put('}');
}

template <class T>
void csv(TextOut& out, std::span<const T> matrix, std::uint32_t width) {
  for (std::size_t r = 0; r < rows_of(matrix.size(), width); ++r) {
    for (std::size_t c = 0; c < width; ++c) {
      if (c != 0) out.put(',');
      out.put(shortest_text(matrix[r * width + c]));
    }
    out.put('\n');
  }
}

}  // namespace

void reference_pixel_grid(TextOut& out, std::span<const std::int32_t> matrix, std::uint32_t width) {
  grid(out, matrix, width, 10, '\t');
}
void reference_pixel_grid(TextOut& out, std::span<const double> matrix, std::uint32_t width) {
  grid(out, matrix, width, 10, '\t');
}

void reference_pixel_array(TextOut& out, std::span<const std::int32_t> matrix,
                           std::uint32_t width) {
  array(out, matrix, width);
}
void reference_pixel_array(TextOut& out, std::span<const double> matrix, std::uint32_t width) {
  array(out, matrix, width);
}

void reference_screen_matrix(TextOut& out, std::span<const std::int32_t> matrix,
                             std::uint32_t width) {
  out.put("Intensity matrix:\n");
  grid(out, matrix, width, 9, ' ');
  out.put('\n');
}
void reference_screen_matrix(TextOut& out, std::span<const double> matrix, std::uint32_t width) {
  out.put("Normalised intensity matrix:\n");
  grid(out, matrix, width, 9, ' ');
  out.put('\n');
}

void reference_csv_pixels(TextOut& out, std::span<const std::int32_t> matrix, std::uint32_t width) {
  csv(out, matrix, width);
}
void reference_csv_pixels(TextOut& out, std::span<const double> matrix, std::uint32_t width) {
  csv(out, matrix, width);
}

}  // namespace lumeter::testing
