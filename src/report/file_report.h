// Reports written into the output file of a pass.
#pragma once

namespace lumeter {

// Writes the pass's report into the open output stream, closes it and says
// whether the data reached the file.
void write_file_report();

// Writes the body of a pixel-mode report (asks what and in which form).
void write_pixel_file_report();

}  // namespace lumeter
