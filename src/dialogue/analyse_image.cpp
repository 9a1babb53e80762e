#include "dialogue/analyse_image.h"

#include <new>
#include <span>

#include "dialogue/console.h"
#include "dialogue/matrix_input.h"
#include "dialogue/run_state.h"
#include "measure/memory_budget.h"
#include "measure/normalise.h"
#include "measure/profile.h"

namespace lumeter {
namespace {

constexpr const char* kAdjustPrompt = "Adjust minimum intensity to zero? (y/n): ";

bool give_up_for_memory() {
  say("Error. Not enough memory for this image. Please try again.\n");
  state.input_stream.reset();
  release_working_data();
  return false;
}

// Allocates a pass's arrays, to be filled by the analysis; false when the
// memory cannot be had.
template <class... Arrays>
bool allocate(std::uint64_t count, Arrays&... arrays) {
  try {
    (arrays.resize(count), ...);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool analyse_profile(bool columns) {
  RunState& s = state;
  const Source source = source_of(
      columns ? ask_either('t', 'm',
                           "Find Total of each column or along row with Max intensity (t/m): ")
              : ask_either('t', 'm',
                           "Find Total of each row or along column with Max intensity (t/m): "));
  const PixelLayout layout = pixel_layout();
  const std::uint64_t count = columns ? layout.width : layout.height;
  // From a pipe, rows through the maximum keep the picture (see
  // column_through_brightest).
  const bool picture_held = !s.input_stream->seekable();
  if (!pass_fits_in_memory(mode_of(s.analysis_mode), source, layout.width, layout.height,
                           picture_held) ||
      !allocate(count, s.profile, s.normalised_profile)) {
    return give_up_for_memory();
  }

  std::int64_t running_maximum = 0;
  try {
    if (source == Source::totals) {
      columns ? column_totals(*s.input_stream, layout, s.profile)
              : row_totals(*s.input_stream, layout, s.profile);
    } else if (columns) {
      row_through_brightest(*s.input_stream, layout, s.profile);
    } else {
      // Rows keep the brightest intensity as the least the divisor can be.
      running_maximum = column_through_brightest(*s.input_stream, layout, s.profile).intensity;
    }
  } catch (const std::bad_alloc&) {
    return give_up_for_memory();
  }
  s.input_stream.reset();
  adjust_profile_minimum(static_cast<std::int64_t>(count));
  normalise_profile(static_cast<std::int64_t>(count), running_maximum);
  return true;
}

bool analyse_pixels() {
  RunState& s = state;
  const PixelLayout layout = pixel_layout();
  if (!pass_fits_in_memory(Mode::pixels, Source::totals, layout.width, layout.height) ||
      !read_intensity_matrix()) {
    return give_up_for_memory();
  }
  s.input_stream.reset();
  adjust_matrix_minimum();
  normalise_matrix();
  return true;
}

}  // namespace

bool analyse_image() {
  RunState& s = state;
  s.analysis_mode =
      ask_choice('c', 'r', 'p', "Find intensity of Columns, Rows or each Pixel (c/r/p): ");
  try {
    switch (s.analysis_mode) {
      case 'c':
        return analyse_profile(true);
      case 'r':
        return analyse_profile(false);
      default:
        return analyse_pixels();
    }
  } catch (const std::bad_alloc&) {
    // Whatever ran short, the pass cannot be had in this memory.
    return give_up_for_memory();
  }
}

void adjust_profile_minimum(std::int64_t count) {
  if (!ask_yes_no(kAdjustPrompt)) return;
  shift_minimum_to_zero(std::span(state.profile).first(static_cast<std::size_t>(count)));
}

void adjust_matrix_minimum() {
  if (!ask_yes_no(kAdjustPrompt)) return;
  shift_minimum_to_zero(std::span(state.intensity_matrix));
}

void normalise_profile(std::int64_t count, std::int64_t start) {
  RunState& s = state;
  const auto values =
      std::span<const std::int64_t>(s.profile).first(static_cast<std::size_t>(count));
  s.normalised_profile.resize(values.size());
  normalise(values, find_divisor(values, start), std::span(s.normalised_profile));
}

void normalise_matrix() {
  RunState& s = state;
  s.matrix_divisor = find_divisor(std::span<const Intensity>(s.intensity_matrix), Intensity{0});
}

}  // namespace lumeter
