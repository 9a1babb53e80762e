/*
 * Shows the current run's result on the console: modes 'c' and 'r' print the profile table at
 * once, while other modes first ask whether to print the normalised matrix or the intensities.
 */
#include "report/screen_report.h"

#include <span>

#include "report/report_format.h"
#include "run/console.h"
#include "run/run_state.h"

namespace lumeter {

void show_screen_report() {
  RunState& s = state;
  if (s.analysis_mode == 'c' || s.analysis_mode == 'r') {
    write_screen_table(console.out, s.analysis_mode == 'c', s.profile, s.normalised_profile);
    return;
  }
  const auto width = static_cast<std::uint32_t>(s.image_width);
  if (ask_choice('n', 'n', 'i', "Output Normalised intensity or Intensity to screen (n/i): ") ==
      'i') {
    write_screen_matrix(console.out, std::span<const std::int32_t>(s.intensity_matrix), width);
  } else {
    write_screen_matrix(console.out, std::span<const double>(s.normalised_matrix), width);
  }
}

}  // namespace lumeter
