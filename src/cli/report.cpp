#include "cli/report.h"

#include <span>

#include "report/csv_format.h"
#include "report/report_format.h"

namespace lumeter::cli {
void write_report(TextOut& out, const Options& options, const std::string& bitmap,
                  const Measurement& m, const ReportPlace& place) {
  const bool columns = options.pass.mode == Mode::columns;
  const bool intensities = options.values == TableValues::intensity;
  const std::span<const ProfileValue> profile(m.profile);
  const std::span<const Normalised> normalised_profile(m.normalised_profile);
  const std::span<const Intensity> matrix(m.matrix);
  const ProfileValue divisor = m.matrix_divisor;
  // A region's columns and rows keep the whole picture's numbers.
  const std::int64_t first_number = std::int64_t{columns ? m.first_column : m.first_row} + 1;

  if (options.format == Format::csv) {
    if (options.pass.mode == Mode::pixels) {
      const auto write = [&](auto values) {
        intensities ? write_csv_pixels(out, values, m.width)
                    : write_csv_normalised_pixels(out, values, m.width, divisor);
      };
      if (!m.matrix_u16.empty()) {
        write(std::span<const std::uint16_t>(m.matrix_u16));
      } else if (!m.matrix_32.empty()) {
        write(std::span<const std::int32_t>(m.matrix_32));
      } else {
        write(matrix);
      }
      return;
    }
    const TableValues values = options.values;
    if (place.csv_header) write_csv_profile_header(out, columns, values, place.file_column);
    if (place.file_column) {
      write_csv_profile_lines(out, bitmap, values, profile, normalised_profile, first_number);
    } else {
      write_csv_profile_lines(out, values, profile, normalised_profile, first_number);
    }
    return;
  }

  // The dialogue's file report for the same answers.
  FileReportForm form;
  form.values = options.values;
  switch (options.format) {
    case Format::list:
      form.shape = FileReportShape::list;
      break;
    case Format::grid:
      form.shape = FileReportShape::grid;
      break;
    case Format::array:
      form.shape = FileReportShape::array;
      break;
    case Format::table:
    case Format::csv:
      form.shape = FileReportShape::table;
      break;
  }
  FileReportData data{bitmap,
                      static_cast<std::int32_t>(m.picture_width),
                      static_cast<std::int32_t>(m.picture_height),
                      columns,
                      profile,
                      normalised_profile,
                      matrix,
                      divisor};
  data.first_number = first_number;
  data.row_length = m.width;
  data.matrix_u16 = std::span<const std::uint16_t>(m.matrix_u16);
  data.matrix_32 = std::span<const std::int32_t>(m.matrix_32);
  write_file_report(out, form, data);
}

std::string report_name(const std::string& bitmap, Format format, std::uint32_t page,
                        std::uint32_t pages) {
  const std::size_t slash = bitmap.rfind('/');
  std::string base = slash == std::string::npos ? bitmap : bitmap.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot != 0) base.resize(dot);
  if (pages > 1) {
    // Page numbers from 1, as wide as the last one.
    const std::string number = std::to_string(page + 1);
    base += '-' + std::string(std::to_string(pages).size() - number.size(), '0') + number;
  }
  return base + (format == Format::csv ? ".csv" : ".txt");
}

}  // namespace lumeter::cli
