#include "report/report_format.h"

#include <cstddef>

#include "measure/normalise.h"
#include "report/pixel_texts.h"

namespace lumeter {
namespace {

// "%<width>d" for intensities, "%-<width>g" for normalised values.
void put_value(TextOut& out, std::int64_t value, int width) { out.put_int(value, width); }
void put_value(TextOut& out, double value, int width) { out.put_g(value, width); }

template <class T>
void list(TextOut& out, std::span<const T> values) {
  out.put('{');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out.put(',');
    put_value(out, values[i], 0);
  }
  out.put('}');
}

// Grids from the texts of the intensities, each with its separator after it.
template <class Value>
void grid_rows(TextOut& out, std::span<const Value> matrix, std::uint32_t width,
               const PixelTextsOf<Value>& texts) {
  if (width == 0) return;
  for (std::size_t start = 0; start < matrix.size(); start += width) {
    texts.put_all(out, matrix.data() + start, width);
    out.put('\n');
  }
}

// Arrays from the texts of the intensities, each with a comma before it,
// which the first of a row goes without.
template <class Value>
void array_rows(TextOut& out, std::span<const Value> matrix, std::uint32_t width,
                const PixelTextsOf<Value>& texts) {
  out.put('{');
  for (std::size_t start = matrix.size(); width != 0 && start != 0; start -= width) {
    if (start != matrix.size()) out.put(", ");
    out.put('{');
    const std::size_t first = start - width;
    texts.put(out, matrix[first], 1);
    texts.put_all(out, matrix.data() + first + 1, width - 1);
    out.put('}');
  }
  out.put('}');
}

// The texts of intensities and of normalised values in a field of `field`
// characters followed by `separator`, or after a comma.
template <class Value>
PixelTextsOf<Value> integer_fields(std::span<const Value> matrix, int field, char separator) {
  return PixelTextsOf<Value>(matrix, [&](TextOut& t, Value v) {
    t.put_int(std::int64_t{v}, field);
    t.put(separator);
  });
}
template <class Value>
PixelTextsOf<Value> normalised_fields(std::span<const Value> matrix, std::int64_t divisor,
                                      int field, char separator) {
  return PixelTextsOf<Value>(matrix, [&](TextOut& t, Value v) {
    t.put_g(normalised_value(v, divisor), field);
    t.put(separator);
  });
}
template <class Value>
PixelTextsOf<Value> integer_items(std::span<const Value> matrix) {
  return PixelTextsOf<Value>(matrix, [](TextOut& t, Value v) {
    t.put(',');
    t.put_int(std::int64_t{v});
  });
}
template <class Value>
PixelTextsOf<Value> normalised_items(std::span<const Value> matrix, std::int64_t divisor) {
  return PixelTextsOf<Value>(matrix, [&](TextOut& t, Value v) {
    t.put(',');
    t.put_g(normalised_value(v, divisor));
  });
}

}  // namespace

void write_report_header(TextOut& out, std::string_view input_name, std::int32_t width,
                         std::int32_t height) {
  out.put("Image file name: ");
  out.put(input_name);
  out.put("\nImage width: ");
  out.put_int(width);
  out.put(" pixels\nImage height: ");
  out.put_int(height);
  out.put(" pixels\n\n");
}

void write_profile_table(TextOut& out, TableValues values, std::span<const std::int64_t> profile,
                         std::span<const double> normalised, std::int64_t first_number) {
  switch (values) {
    case TableValues::intensity:
      out.put("\tIntensity\n");
      break;
    case TableValues::normalised:
      out.put("\tNormalised Intensity\n");
      break;
    case TableValues::both:
      out.put("\tIntensity\tNormalised Intensity\n");
      break;
  }
  for (std::size_t k = 0; k < profile.size(); ++k) {
    out.put_int(first_number + static_cast<std::int64_t>(k));
    out.put('\t');
    if (values != TableValues::normalised) out.put_int(profile[k], 15);
    if (values != TableValues::intensity) {
      out.put(values == TableValues::both ? "\t\t" : "\t");
      out.put_g(normalised[k], 10);
    }
    out.put('\n');
  }
}

void write_profile_list(TextOut& out, std::span<const std::int64_t> values) { list(out, values); }
void write_profile_list(TextOut& out, std::span<const double> values) { list(out, values); }

void write_screen_table(TextOut& out, bool columns, std::span<const std::int64_t> profile,
                        std::span<const double> normalised) {
  out.put('\n');
  out.put(line_number_heading(columns));
  write_profile_table(out, TableValues::both, profile, normalised);
  out.put('\n');
}

template <class Value>
void write_pixel_grid(TextOut& out, std::span<const Value> matrix, std::uint32_t width) {
  grid_rows(out, matrix, width, integer_fields(matrix, 10, '\t'));
}
template <class Value>
void write_normalised_pixel_grid(TextOut& out, std::span<const Value> matrix, std::uint32_t width,
                                 std::int64_t divisor) {
  grid_rows(out, matrix, width, normalised_fields(matrix, divisor, 10, '\t'));
}

template <class Value>
void write_pixel_array(TextOut& out, std::span<const Value> matrix, std::uint32_t width) {
  array_rows(out, matrix, width, integer_items(matrix));
}
template <class Value>
void write_normalised_pixel_array(TextOut& out, std::span<const Value> matrix, std::uint32_t width,
                                  std::int64_t divisor) {
  array_rows(out, matrix, width, normalised_items(matrix, divisor));
}

template <class Value>
void write_screen_matrix(TextOut& out, std::span<const Value> matrix, std::uint32_t width) {
  out.put("Intensity matrix:\n");
  grid_rows(out, matrix, width, integer_fields(matrix, 9, ' '));
  out.put('\n');
}
template <class Value>
void write_normalised_screen_matrix(TextOut& out, std::span<const Value> matrix,
                                    std::uint32_t width, std::int64_t divisor) {
  out.put("Normalised intensity matrix:\n");
  grid_rows(out, matrix, width, normalised_fields(matrix, divisor, 9, ' '));
  out.put('\n');
}

template void write_pixel_grid(TextOut&, std::span<const std::int16_t>, std::uint32_t);
template void write_normalised_pixel_grid(TextOut&, std::span<const std::int16_t>, std::uint32_t,
                                          std::int64_t);
template void write_pixel_array(TextOut&, std::span<const std::int16_t>, std::uint32_t);
template void write_normalised_pixel_array(TextOut&, std::span<const std::int16_t>, std::uint32_t,
                                           std::int64_t);
template void write_screen_matrix(TextOut&, std::span<const std::int16_t>, std::uint32_t);
template void write_normalised_screen_matrix(TextOut&, std::span<const std::int16_t>, std::uint32_t,
                                             std::int64_t);
template void write_pixel_grid(TextOut&, std::span<const std::uint16_t>, std::uint32_t);
template void write_normalised_pixel_grid(TextOut&, std::span<const std::uint16_t>, std::uint32_t,
                                          std::int64_t);
template void write_pixel_array(TextOut&, std::span<const std::uint16_t>, std::uint32_t);
template void write_normalised_pixel_array(TextOut&, std::span<const std::uint16_t>, std::uint32_t,
                                           std::int64_t);
template void write_screen_matrix(TextOut&, std::span<const std::uint16_t>, std::uint32_t);
template void write_normalised_screen_matrix(TextOut&, std::span<const std::uint16_t>,
                                             std::uint32_t, std::int64_t);
template void write_pixel_grid(TextOut&, std::span<const std::int32_t>, std::uint32_t);
template void write_normalised_pixel_grid(TextOut&, std::span<const std::int32_t>, std::uint32_t,
                                          std::int64_t);
template void write_pixel_array(TextOut&, std::span<const std::int32_t>, std::uint32_t);
template void write_normalised_pixel_array(TextOut&, std::span<const std::int32_t>, std::uint32_t,
                                           std::int64_t);
template void write_screen_matrix(TextOut&, std::span<const std::int32_t>, std::uint32_t);
template void write_normalised_screen_matrix(TextOut&, std::span<const std::int32_t>, std::uint32_t,
                                             std::int64_t);

void write_file_report(TextOut& out, const FileReportForm& form, const FileReportData& data) {
  write_report_header(out, data.name, data.width, data.height);
  const bool intensities = form.values == TableValues::intensity;
  // The matrix of a region is as wide as the region.
  const std::uint32_t width =
      data.row_length != 0 ? data.row_length : static_cast<std::uint32_t>(data.width);
  switch (form.shape) {
    case FileReportShape::table:
      out.put(line_number_heading(data.columns));
      write_profile_table(out, form.values, data.profile, data.normalised, data.first_number);
      break;
    case FileReportShape::list:
      intensities ? write_profile_list(out, data.profile)
                  : write_profile_list(out, data.normalised);
      break;
    case FileReportShape::grid:
      data.visit_matrix([&](auto matrix) {
        intensities ? write_pixel_grid(out, matrix, width)
                    : write_normalised_pixel_grid(out, matrix, width, data.divisor);
      });
      break;
    case FileReportShape::array:
      data.visit_matrix([&](auto matrix) {
        intensities ? write_pixel_array(out, matrix, width)
                    : write_normalised_pixel_array(out, matrix, width, data.divisor);
      });
      break;
  }
  out.put('\n');
}

}  // namespace lumeter
