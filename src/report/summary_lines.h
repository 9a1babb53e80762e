// The summary's table: its header line and one line a bitmap.
#pragma once

#include <string_view>

#include "measure/summary.h"
#include "report/text_out.h"

namespace lumeter {

// Tab-separated, or comma-separated (CSV, the file name quoted as
// write_csv_field does) when `csv`. NaN is written "nan", the infinities
// "inf" and "-inf", other doubles in the shortest form that reads back as
// the same double.
void write_summary_header(TextOut& out, bool csv);
void write_summary_line(TextOut& out, std::string_view file, const Summary& s, bool csv);

}  // namespace lumeter
