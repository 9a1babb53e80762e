// Reports written into the output file of a pass.
#pragma once

#include "report/text_out.h"

namespace lumeter {

// Asks how the report should look, then writes it into the open output
// stream, closes it and says whether the data reached the file. Nothing
// reaches the file before the last question is answered.
void write_file_report();

// The body of a pixel-mode report: the intensities or the normalised
// values, as a grid or as a two-dimensional array.
struct PixelReportForm {
  bool intensities = false;
  bool array = false;
};

// Asks what the body of a pixel-mode report holds and in which form.
PixelReportForm ask_pixel_report_form();

// Writes that body into `out`.
void write_pixel_file_report(TextOut& out, const PixelReportForm& form);

}  // namespace lumeter
