// The summary table's columns, a row each: the one place where a column is
// named, given its unit and type, taken from a frame's summary and placed
// in the plots. The header, each line, the micrometre names and the plots
// are all made from this table, so a new column is one more row. The
// caustic's table is made the same way from a table of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "measure/caustic.h"
#include "measure/summary.h"

namespace lumeter {

// What a column's numbers are: a length is named NAME_um and an area
// NAME_um2 in a summary in micrometres; the others keep their names.
enum class ColumnUnit { count, length, area, angle, text };

// How a column's value is written, and what a typed reader makes of it.
enum class ColumnType {
  integer,  // a whole number, in decimal
  count,    // a whole number of no sign, in decimal
  number,   // a double, in the shortest form that reads back the same; nan
  text,     // the frame's name
  words,    // words joined by ';', none for an empty field
};

// Where the series plot of summaries draws a column, if anywhere.
enum class SeriesPanel { none, centroid, widths, fringe_spacing, fringe_phase };

// Whether the legend of the beam's plot gives a column's value: always, or
// where the picture has fringes.
enum class BeamLegend { none, always, with_fringes };

// A column of a table whose lines are made from rows of type Row: a
// frame's Summary, or a caustic's fit of one axis.
template <class Row>
struct Column {
  std::string_view name;
  ColumnUnit unit;
  ColumnType type;
  // The value, the one the type says. A text column without `text` holds
  // what the line's writer is given (the frame's name).
  std::int64_t (*integer)(const Row&) = nullptr;
  std::uint64_t (*count)(const Row&) = nullptr;
  double (*number)(const Row&) = nullptr;
  std::string (*words)(const Row&) = nullptr;
  std::string_view (*text)(const Row&) = nullptr;
  SeriesPanel panel = SeriesPanel::none;
  BeamLegend legend = BeamLegend::none;
};
using SummaryColumn = Column<Summary>;
using CausticColumn = Column<CausticFit>;

// Every column, in the table's order.
std::span<const SummaryColumn> summary_columns();

// The column of that name (as the table names it in pixels); nullptr when
// there is none.
const SummaryColumn* summary_column(std::string_view name);

// The column's name in the header, with _um or _um2 for a length or an area
// when the summary is in micrometres.
template <class Row>
std::string column_heading(const Column<Row>& column, bool micrometres) {
  std::string heading(column.name);
  if (micrometres && column.unit == ColumnUnit::length) heading += "_um";
  if (micrometres && column.unit == ColumnUnit::area) heading += "_um2";
  return heading;
}

// The caustic's columns, in the table's order, and the one of that name.
std::span<const CausticColumn> caustic_columns();
const CausticColumn* caustic_column(std::string_view name);

// The summary's flags joined by ';': the beam's, then no-dark-level and
// cut-short.
std::string summary_flags(const Summary& s);

}  // namespace lumeter
