// Measuring the bitmaps of a command line, several at once.
#pragma once

#include <string>

#include "cli/options.h"

namespace lumeter::cli {

// What is said of several bitmaps (or pictures of one file) whose reports
// would go to one file.
inline constexpr const char* kSeveralBitmaps =
    "several bitmaps need -o to name a directory (end it with / to create it)";

// Where the reports go.
struct Destination {
  enum class Kind { standard_output, file, directory } kind = Kind::standard_output;
  std::string path;  // the file, or the directory
};

// Measures every bitmap of `options` and writes its report to `to`; the exit
// status: 0 when every report was written, 1 otherwise, and 2, with the
// usage error said and nothing measured, when a file the run would write is
// one it reads or another it writes (see OutputClash).
int run_batch(const Options& options, const Destination& to);

}  // namespace lumeter::cli
