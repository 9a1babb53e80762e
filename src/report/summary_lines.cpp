#include "report/summary_lines.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "report/csv_format.h"
#include "report/escaped_name.h"
#include "report/summary_columns.h"

namespace lumeter {
namespace {

char* put_double(char* p, char* end, double value) {
  if (std::isnan(value)) {
    *p++ = 'n';
    *p++ = 'a';
    *p++ = 'n';
    return p;
  }
  return std::to_chars(p, end, value).ptr;
}

// Room for any field but the file name: 20 digits and a sign, or a double's
// 24 characters, and the separator.
constexpr std::size_t kFieldRoom = 32;

}  // namespace

void write_summary_header(TextOut& out, bool csv, bool micrometres) {
  const char separator = csv ? ',' : '\t';
  bool first = true;
  for (const SummaryColumn& column : summary_columns()) {
    if (!first) out.put(separator);
    first = false;
    out.put(column_heading(column, micrometres));
  }
  out.put('\n');
}

void write_caustic_header(TextOut& out, bool csv) {
  out.put(csv ? "axis,d0_um,z0_mm,zr_mm,theta_mrad,m2,residual,n,flags\n"
              : "axis\td0_um\tz0_mm\tzr_mm\ttheta_mrad\tm2\tresidual\tn\tflags\n");
}

void write_caustic_line(TextOut& out, const CausticFit& fit, bool csv) {
  const char separator = csv ? ',' : '\t';
  out.put(fit.axis);
  char field[kFieldRoom];
  for (const double value : {fit.d0, fit.z0, fit.zr, fit.theta, fit.m2, fit.residual}) {
    out.put(separator);
    out.put(std::string_view(
        field, static_cast<std::size_t>(put_double(field, field + sizeof field, value) - field)));
  }
  out.put(separator);
  out.put(std::string_view(
      field,
      static_cast<std::size_t>(std::to_chars(field, field + sizeof field, fit.n).ptr - field)));
  out.put(separator);
  for (std::size_t i = 0; i < fit.flags.size(); ++i) {
    if (i != 0) out.put(';');
    out.put(fit.flags[i]);
  }
  out.put('\n');
}

void write_summary_line(TextOut& out, std::string_view file, const Summary& s, bool csv) {
  const char separator = csv ? ',' : '\t';
  bool first = true;
  for (const SummaryColumn& column : summary_columns()) {
    if (!first) out.put(separator);
    first = false;
    switch (column.type) {
      case ColumnType::text:
        if (csv) {
          write_csv_field(out, file);
        } else {
          // A tab or line end in the name would shift the table's columns.
          out.put(escaped_name(file));
        }
        break;
      case ColumnType::integer: {
        char* const p = out.reserve(kFieldRoom);
        out.commit(
            static_cast<std::size_t>(std::to_chars(p, p + kFieldRoom, column.integer(s)).ptr - p));
        break;
      }
      case ColumnType::count: {
        char* const p = out.reserve(kFieldRoom);
        out.commit(
            static_cast<std::size_t>(std::to_chars(p, p + kFieldRoom, column.count(s)).ptr - p));
        break;
      }
      case ColumnType::number: {
        char* const p = out.reserve(kFieldRoom);
        out.commit(static_cast<std::size_t>(put_double(p, p + kFieldRoom, column.number(s)) - p));
        break;
      }
      case ColumnType::words:
        // Words joined by ';': no CSV field needs quotes for them.
        out.put(column.words(s));
        break;
    }
  }
  out.put('\n');
}

}  // namespace lumeter
