#include "dialogue/main_loop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "dialogue/analyse_image.h"
#include "dialogue/console.h"
#include "dialogue/file_report.h"
#include "dialogue/input_selection.h"
#include "dialogue/output_selection.h"
#include "dialogue/run_state.h"
#include "dialogue/screen_report.h"
#include "sys/signal_cleanup.h"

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
  release_working_data();
}

}  // namespace

// Ends the run where the input ended: a report not yet written leaves its
// file as it was.
int end_of_input(int status) {
  RunState& s = state;
  s.output_stream.reset();
  s.input_stream.reset();
  release_working_data();
  say("\n");
  return status;
}

int main_loop() {
  RunState& s = state;
  install_signal_cleanup();
  int status = 0;
  try {
    do {
      run_pass();
    } while (!s.input_name.empty());
  } catch (const EndOfInput& end) {
    status = end_of_input(end.status);
  } catch (const std::bad_alloc&) {
    // Memory ran out where no answer could be given: as if the input ended.
    status = end_of_input(1);
  }
  console.out.flush_through();
  return status;
}

int finish_standard_output(int status) { return close_standard_output(console.out) ? status : 1; }

}  // namespace lumeter
