/*
 * Holds the one record that a run's operations share, and turns its fields and the typed answer
 * letters into the types the measuring code takes.
 */
#include "dialogue/run_state.h"

namespace lumeter {

RunState state;

PixelLayout pixel_layout() {
  PixelLayout layout;
  layout.data_offset = state.pixel_data_offset;
  layout.width = static_cast<std::uint32_t>(state.image_width);
  layout.height = static_cast<std::uint32_t>(state.image_height);
  layout.top_down = state.rows_top_down;
  return layout;
}

Mode mode_of(char analysis_mode) {
  switch (analysis_mode) {
    case 'c':
      return Mode::columns;
    case 'r':
      return Mode::rows;
    // 'p' lands here, and so does '\0', the mode's value before a pass has been analysed.
    default:
      return Mode::pixels;
  }
}

Source source_of(char source_letter) {
  return source_letter == 't' ? Source::totals : Source::line_through_maximum;
}

void release_working_data() { release_measurement(state.measurement); }

}  // namespace lumeter
