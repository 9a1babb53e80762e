/*
 * Gives the run's matrix one element per pixel, with the count worked out in 64 bits, and fills it
 * from the open bitmap.
 */
#include "dialogue/matrix_input.h"

#include <new>

#include "bmp/intensity_matrix.h"
#include "dialogue/run_state.h"

namespace lumeter {

bool read_intensity_matrix() {
  RunState& s = state;
  const PixelLayout layout = pixel_layout();
  try {
    // Every pixel is written by the reading below.
    s.intensity_matrix.resize(std::uint64_t{layout.width} * layout.height);
    read_intensities(*s.input_stream, layout, s.intensity_matrix.data());
  } catch (const std::bad_alloc&) {
    // Also frees a matrix already allocated when the reading itself runs short.
    free_array(s.intensity_matrix);
    return false;
  }
  return true;
}

}  // namespace lumeter
