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

// Room for any field but the file name: 20 digits and a sign, or a double's
// 24 characters, and the separator.
constexpr std::size_t kFieldRoom = 32;

// A line of the table of `columns` for `row`, a text column without a
// value of its own holding `name`.
template <class Row>
void write_line(TextOut& out, std::span<const Column<Row>> columns, const Row& row,
                std::string_view name, bool csv) {
  const char separator = csv ? ',' : '\t';
  bool first = true;
  for (const Column<Row>& column : columns) {
    if (!first) out.put(separator);
    first = false;
    switch (column.type) {
      case ColumnType::text: {
        const std::string_view text = column.text ? column.text(row) : name;
        if (csv) {
          write_csv_field(out, text);
        } else {
          // A tab or line end in the name would shift the table's columns.
          out.put(escaped_name(text));
        }
        break;
      }
      case ColumnType::integer: {
        char* const p = out.reserve(kFieldRoom);
        out.commit(static_cast<std::size_t>(
            std::to_chars(p, p + kFieldRoom, column.integer(row)).ptr - p));
        break;
      }
      case ColumnType::count: {
        char* const p = out.reserve(kFieldRoom);
        out.commit(
            static_cast<std::size_t>(std::to_chars(p, p + kFieldRoom, column.count(row)).ptr - p));
        break;
      }
      case ColumnType::number: {
        char* const p = out.reserve(kFieldRoom);
        out.commit(static_cast<std::size_t>(format_shortest(p, column.number(row)) - p));
        break;
      }
      case ColumnType::words:
        // Words joined by ';': no CSV field needs quotes for them.
        out.put(column.words(row));
        break;
    }
  }
  out.put('\n');
}

template <class Row>
void write_header(TextOut& out, std::span<const Column<Row>> columns, bool csv, bool micrometres) {
  bool first = true;
  for (const Column<Row>& column : columns) {
    if (!first) out.put(csv ? ',' : '\t');
    first = false;
    out.put(micrometres ? column_heading(column, true) : std::string(column.name));
  }
  out.put('\n');
}

}  // namespace

void write_summary_header(TextOut& out, bool csv, bool micrometres) {
  write_header(out, summary_columns(), csv, micrometres);
}

void write_summary_line(TextOut& out, std::string_view file, const Summary& s, bool csv) {
  write_line(out, summary_columns(), s, file, csv);
}

void write_caustic_header(TextOut& out, bool csv) {
  write_header(out, caustic_columns(), csv, false);
}

void write_caustic_line(TextOut& out, const CausticFit& fit, bool csv) {
  write_line(out, caustic_columns(), fit, {}, csv);
}

}  // namespace lumeter
