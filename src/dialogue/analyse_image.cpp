#include "dialogue/analyse_image.h"

#include <new>

#include "dialogue/console.h"
#include "dialogue/run_state.h"
#include "measure/measure.h"

namespace lumeter {
namespace {

bool give_up_for_memory() {
  say("Error. Not enough memory for this image. Please try again.\n");
  state.input_stream.reset();
  release_working_data();
  return false;
}

// The pass the mode (and, for profiles, the source) questions choose.
PassChoice ask_pass() {
  RunState& s = state;
  s.analysis_mode =
      ask_choice('c', 'r', 'p', "Find intensity of Columns, Rows or each Pixel (c/r/p): ");
  PassChoice choice;
  choice.mode = mode_of(s.analysis_mode);
  // The dialogue shows no warnings: nothing counts the saturated pixels.
  choice.count_saturated = false;
  if (s.analysis_mode == 'c') {
    choice.source = source_of(
        ask_either('t', 'm', "Find Total of each column or along row with Max intensity (t/m): "));
  } else if (s.analysis_mode == 'r') {
    choice.source = source_of(
        ask_either('t', 'm', "Find Total of each row or along column with Max intensity (t/m): "));
  }
  return choice;
}

}  // namespace

bool analyse_image() {
  RunState& s = state;
  const PassChoice choice = ask_pass();
  try {
    if (!read_measurement(*s.input_stream, pixel_layout(), choice, s.measurement)) {
      return give_up_for_memory();
    }
  } catch (const std::bad_alloc&) {
    // Whatever ran short, the pass cannot be had in this memory.
    return give_up_for_memory();
  }
  s.input_stream.reset();
  finish_measurement(s.measurement, ask_yes_no("Adjust minimum intensity to zero? (y/n): "));
  return true;
}

}  // namespace lumeter
