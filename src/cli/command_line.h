// The command-line mode: measures the bitmaps it is given, without a question.
#pragma once

namespace lumeter::cli {

// Runs the command line argv[1..argc); returns the exit status.
int run_command_line(int argc, char** argv);

}  // namespace lumeter::cli
