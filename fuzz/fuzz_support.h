// What the fuzz targets share: a whole run of the program on given answers,
// with the screen going to /dev/null.
#pragma once

#include <cstdio>
#include <string>

#include "run/console.h"
#include "run/main_loop.h"
#include "run/run_state.h"

namespace lumeter::fuzzing {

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
