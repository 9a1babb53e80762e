// Drives the program: in-process with the console on strings, or the real
// binary with a script of answer lines on its standard input.
#pragma once

#include <cstdio>
#include <string>

namespace lumeter::testing {

struct Transcript {
  std::string output;
  std::string error;
  int status = -1;
};

// Runs main_loop in this process, from a fresh run state, in directory `dir`.
// With a `screen` the output goes there instead of into the transcript.
Transcript run_in_process(const std::string& dir, const std::string& answers,
                          std::FILE* screen = nullptr);

// Runs the lumeter binary in directory `dir` with `answers` on standard input.
Transcript run_binary(const std::string& dir, const std::string& answers);

// Sets the console input to `answers` and collects the output in memory.
void use_console(const std::string& answers);
std::string console_output();

}  // namespace lumeter::testing
