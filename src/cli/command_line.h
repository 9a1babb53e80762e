// The command-line mode: measures the bitmaps it is given, without a question.
#pragma once

#include <string>

namespace lumeter::cli {

// Runs the command line argv[1..argc); returns the exit status.
int run_command_line(int argc, char** argv);

// Says what is wrong with the command line, and where the help is, on
// standard error; returns the status of a usage error, 2.
int usage_error(const std::string& what);

}  // namespace lumeter::cli
