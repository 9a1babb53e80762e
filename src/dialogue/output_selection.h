// Where the report of a pass goes.
#pragma once

namespace lumeter {

// Asks for an output file name: true with the output stream open on it, false
// when the name is left blank and the report goes to the screen.
bool choose_output();

}  // namespace lumeter
