/*
 * Ends a pass by writing its report into the output stream held in the shared RunState, asking on
 * the way what to write and in which form. Modes 'c' and 'r' write a profile; any other mode hands
 * over to write_pixel_file_report, which fetches the same stream from the state. The stream must
 * be open on entry, and is closed and dropped before the outcome is told.
 */
#include "report/file_report.h"

#include <span>

#include "report/report_format.h"
#include "run/console.h"
#include "run/run_state.h"

namespace lumeter {

void write_file_report() {
  RunState& s = state;
  TextOut& out = s.output_stream->text();
  write_report_header(out, s.input_name, s.image_width, s.image_height);

  if (s.analysis_mode == 'c' || s.analysis_mode == 'r') {
    const std::span<const std::int64_t> profile(s.profile);
    const std::span<const double> normalised(s.normalised_profile);
    if (ask_choice('y', 'y', 'n', "Output as Mathematica style array (y/n): ") == 'n') {
      out.put(s.analysis_mode == 'c' ? "Column Number" : "Row Number");
      const char content =
          ask_choice('n', 'i', 'b', "Output Normalised intensity, Intensity or Both (n/i/b): ");
      write_profile_table(out, content, profile, normalised);
    } else if (ask_choice('n', 'i', 'i', "Output Normalised intensity or Intensity (n/i): ") ==
               'i') {
      write_profile_list(out, profile);
    } else {
      write_profile_list(out, normalised);
    }
  } else {
    write_pixel_file_report();
  }
  out.put('\n');

  // Only data that reached the file is confirmed.
  const bool written = s.output_stream->close();
  // `out` came from this stream and must not be used from here on.
  s.output_stream.reset();
  say(written ? "Data successfully written to file " : "Error. Data could not be written to file ");
  say(s.output_name);
  say("\n\n");
}

void write_pixel_file_report() {
  RunState& s = state;
  TextOut& out = s.output_stream->text();
  const auto width = static_cast<std::uint32_t>(s.image_width);
  const bool intensities =
      ask_choice('n', 'n', 'i', "Output Normalised intensity or Intensity (n/i): ") == 'i';
  const bool array = ask_choice('y', 'y', 'n', "Output as Mathematica style 2d array? (y/n): ") == 'y';
  const std::span<const std::int32_t> raw(s.intensity_matrix);
  const std::span<const double> normalised(s.normalised_matrix);
  if (array) {
    // Two calls rather than one chosen span, as the element types differ: 32-bit integers and
    // doubles.
    intensities ? write_pixel_array(out, raw, width) : write_pixel_array(out, normalised, width);
  } else {
    intensities ? write_pixel_grid(out, raw, width) : write_pixel_grid(out, normalised, width);
  }
}

}  // namespace lumeter
