// The report of a pass on the console.
#pragma once

namespace lumeter {

// Prints the profile table, or asks which matrix to show and prints it.
void show_screen_report();

}  // namespace lumeter
