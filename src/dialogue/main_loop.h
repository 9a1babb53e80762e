// The run: one pass per bitmap until the input file name is left blank.
#pragma once

namespace lumeter {

// Runs passes until the input file name is left blank (status 0) or the input
// ends (0 at the input file name prompt, 1 at any other); returns the status.
int main_loop();

// The program's last word: once every write to standard output went through
// and it closed cleanly, `status`; otherwise says on standard error what
// went wrong and gives 1.
int finish_standard_output(int status);

}  // namespace lumeter
