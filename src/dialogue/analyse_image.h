// The analysis dialogue of a pass: what to measure, then the minimum shift
// and the normalisation.
#pragma once

namespace lumeter {

// Asks for the mode (and source), reads the open bitmap into the run's
// measurement, closes it, asks whether to shift the minimum to zero, and
// finishes the measurement. False when the pass's arrays do not fit in
// memory: the message is shown and nothing is held.
bool analyse_image();

}  // namespace lumeter
