// The pass's intensity matrix, read from its open bitmap.
#pragma once

namespace lumeter {

// Allocates the run's intensity matrix and fills it from its open bitmap.
// False, with nothing held, when the memory cannot be had.
bool read_intensity_matrix();

}  // namespace lumeter
