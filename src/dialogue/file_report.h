// Reports written into the output file of a pass.
#pragma once

#include "report/report_format.h"

namespace lumeter {

// Asks how the report should look, then writes it into the open output
// stream, closes it and says whether the data reached the file. Nothing
// reaches the file before the last question is answered.
void write_file_report();

// Asks what the body of a pixel-mode report holds and in which form.
FileReportForm ask_pixel_report_form();

}  // namespace lumeter
