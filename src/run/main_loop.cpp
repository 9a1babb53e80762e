/*
 * Runs one measuring pass after another until the shared input name is empty, then flushes the
 * console and returns the exit status. An EndOfInput thrown inside a pass ends the loop early with
 * its own status.
 */
#include "run/main_loop.h"

#include "analysis/analyse_image.h"
#include "bitmap/input_selection.h"
#include "report/file_report.h"
#include "report/output_selection.h"
#include "report/screen_report.h"
#include "run/console.h"
#include "run/run_state.h"

namespace lumeter {
namespace {

void run_pass() {
  if (!open_input_bitmap()) return;
  if (analyse_image()) {
    if (choose_output()) {
      write_file_report();
    } else {
      show_screen_report();
    }
  }
  // An EndOfInput skips this line, so the handler in main_loop() makes the same call.
  release_working_data();
}

}  // namespace

int main_loop() {
  RunState& s = state;
  int status = 0;
  try {
    do {
      run_pass();
    } while (!s.input_name.empty());
  } catch (const EndOfInput& end) {
    // What a report has written so far stays in its file.
    if (s.output_stream) s.output_stream->close();
    s.output_stream.reset();
    s.input_stream.reset();
    release_working_data();
    say("\n");
    status = end.status;
  }
  console.out.flush();
  if (console.out.target() != nullptr) std::fflush(console.out.target());
  return status;
}

}  // namespace lumeter
