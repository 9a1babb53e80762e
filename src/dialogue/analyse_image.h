// The analysis dialogue of a pass: what to measure, then the minimum shift
// and the normalisation.
#pragma once

#include <cstdint>

namespace lumeter {

// Asks for the mode (and source), reads the open bitmap into the pass's
// arrays, closes it, and adjusts and normalises. False when the pass's arrays
// do not fit in memory: the message is shown and nothing is held.
bool analyse_image();

// Asks whether to shift the minimum to zero and does so on y.
void adjust_profile_minimum(std::int64_t count);
void adjust_matrix_minimum();

// Fills the normalised twin: each value divided by the larger of `start` and
// the greatest value.
void normalise_profile(std::int64_t count, std::int64_t start);
void normalise_matrix();

}  // namespace lumeter
