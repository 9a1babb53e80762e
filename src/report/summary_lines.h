// The summary's table, its header line and one line a bitmap, and the
// caustic's.
#pragma once

#include <string_view>

#include "measure/caustic.h"
#include "measure/summary.h"
#include "report/text_out.h"

namespace lumeter {

// Tab-separated, or comma-separated (CSV, the file name quoted as
// write_csv_field does) when `csv`. NaN is written "nan", the infinities
// "inf" and "-inf", other doubles in the shortest form that reads back as
// the same double. With `micrometres` the lengths' columns (centroids,
// widths, half-maximum widths, the fringes' spacing and periods) are named
// with _um after them, for a summary in_micrometres gave.
void write_summary_header(TextOut& out, bool csv, bool micrometres = false);
void write_summary_line(TextOut& out, std::string_view file, const Summary& s, bool csv);

// The caustic's table: a line an axis fitted, its flags joined by ';'.
void write_caustic_header(TextOut& out, bool csv);
void write_caustic_line(TextOut& out, const CausticFit& fit, bool csv);

}  // namespace lumeter
