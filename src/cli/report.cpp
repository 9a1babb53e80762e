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

  if (options.format == Format::csv) {
    if (options.pass.mode == Mode::pixels) {
      intensities ? write_csv_pixels(out, matrix, m.width)
                  : write_csv_normalised_pixels(out, matrix, m.width, divisor);
      return;
    }
    const TableValues values = options.values;
    if (place.csv_header) write_csv_profile_header(out, columns, values, place.file_column);
    if (place.file_column) {
      write_csv_profile_lines(out, bitmap, values, profile, normalised_profile);
    } else {
      write_csv_profile_lines(out, values, profile, normalised_profile);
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
  write_file_report(
      out, form,
      {bitmap, static_cast<std::int32_t>(m.width), static_cast<std::int32_t>(m.height), columns,
       profile, normalised_profile, matrix, divisor});
}

std::string report_name(const std::string& bitmap, Format format) {
  const std::size_t slash = bitmap.rfind('/');
  std::string base = slash == std::string::npos ? bitmap : bitmap.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot != 0) base.resize(dot);
  return base + (format == Format::csv ? ".csv" : ".txt");
}

}  // namespace lumeter::cli
