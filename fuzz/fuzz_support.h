// What the fuzz targets share: a whole run of the program on given answers,
// with the screen going to /dev/null.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "dialogue/console.h"
#include "dialogue/main_loop.h"
#include "dialogue/run_state.h"

namespace lumeter::fuzzing {

// The most memory the arrays of one pass may take. Headers claim sizes up to
// 2^31 pixels a side; a small limit keeps thousands of passes a second inside
// the fuzzer's memory limit, and with the fuzz build's read blocks of a few
// kilobytes it still admits rows and files several blocks long.
inline constexpr std::uint64_t kPassMemoryLimit = std::uint64_t{64} << 10;

inline void run_with_answers(const std::string& answers) {
  static std::FILE* screen = std::fopen("/dev/null", "w");
  std::FILE* in = fmemopen(const_cast<char*>(answers.data()), answers.size(), "r");
  if (in == nullptr || screen == nullptr) return;
  state = RunState{};
  console.in = in;
  console.out = TextOut(screen);
  main_loop();
  std::fclose(in);
  state = RunState{};
}

}  // namespace lumeter::fuzzing
