// The summary table's columns, a row each: the one place where a column is
// named, given its unit and type, taken from a frame's summary and placed
// in the series plot. The header, each line, the micrometre names and the
// plot are all made from this table, so a new column is one more row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

struct SummaryColumn {
  std::string_view name;
  ColumnUnit unit;
  ColumnType type;
  // The value, the one the type says; the name's column has neither.
  std::int64_t (*integer)(const Summary&) = nullptr;
  std::uint64_t (*count)(const Summary&) = nullptr;
  double (*number)(const Summary&) = nullptr;
  std::string (*words)(const Summary&) = nullptr;
  SeriesPanel panel = SeriesPanel::none;
  BeamLegend legend = BeamLegend::none;
};

// Every column, in the table's order.
std::span<const SummaryColumn> summary_columns();

// The column of that name (as the table names it in pixels); nullptr when
// there is none.
const SummaryColumn* summary_column(std::string_view name);

// The column's name in the header, with _um or _um2 for a length or an area
// when the summary is in micrometres.
std::string column_heading(const SummaryColumn& column, bool micrometres);

// The summary's flags joined by ';': the beam's, then no-dark-level and
// cut-short.
std::string summary_flags(const Summary& s);

}  // namespace lumeter
