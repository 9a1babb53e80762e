/*
 * Prints the pass's measurement on the console: a table for the modes 'c' and 'r', otherwise the
 * matrix, as intensities or normalised with its divisor.
 */
#include "dialogue/screen_report.h"

#include <cerrno>
#include <new>

#include "dialogue/console.h"
#include "dialogue/run_state.h"
#include "report/report_format.h"

namespace lumeter {

void show_screen_report() {
  RunState& s = state;
  const Measurement& m = s.measurement;
  const auto width = static_cast<std::uint32_t>(s.image_width);
  const bool matrix = s.analysis_mode != 'c' && s.analysis_mode != 'r';
  // The && skips the question for a profile, whose table is given both kinds of value.
  const bool intensities =
      matrix &&
      ask_either('n', 'i', "Output Normalised intensity or Intensity to screen (n/i): ") == 'i';
  // Memory running out while writing is caught here, so it does not reach main_loop, which would
  // end the run.
  try {
    if (!matrix) {
      write_screen_table(console.out, s.analysis_mode == 'c', m.profile, m.normalised_profile);
    } else if (intensities) {
      write_screen_matrix(console.out, m.matrix.view(), width);
    } else {
      write_normalised_screen_matrix(console.out, m.matrix.view(), width, m.matrix_divisor);
    }
  } catch (const std::bad_alloc&) {
    // A report cut short is a report lost on the way to standard output.
    console.out.fail(ENOMEM);
  }
}

}  // namespace lumeter
