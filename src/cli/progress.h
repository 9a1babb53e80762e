// The progress line of a batch on standard error, where someone watches it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "cli/options.h"

namespace lumeter::cli {

class Progress {
 public:
  // Shown only when standard error is a terminal and standard output
  // carries no report (it is not that terminal, or the reports go to a file
  // or directory: `reports_to_standard_output` false), TERM is not "dumb",
  // -q was not given, and there are several bitmaps (or one pass takes more
  // than about a second).
  Progress(const Options& options, std::size_t total, bool reports_to_standard_output = true);
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Redraws "lumeter: D/T NAME", at most ten times a second.
  void update(std::size_t done, const std::string& latest);
  // Takes the line away, before any other text on standard error.
  void clear();

 private:
  bool enabled_ = false;
  bool shown_ = false;
  std::size_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_;
};

}  // namespace lumeter::cli
