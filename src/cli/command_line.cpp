/*
 * Turns an argument vector into an exit status: the words are parsed, the destination of the
 * reports is settled and held against the options, and only then does the batch run. Both steps
 * report through one error string, and an error from either ends in status 2 before anything is
 * measured. Help and version are answered before the destination is looked at, so they need no
 * bitmap.
 */
#include "cli/command_line.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <set>
#include <string>

#include "cli/batch.h"
#include "cli/options.h"
#include "cli/report.h"
#include "report/escaped_name.h"
#include "sys/freed_memory.h"

#ifndef LUMETER_VERSION
#define LUMETER_VERSION "unknown"
#endif

namespace lumeter::cli {
namespace {

int print_and_exit(const char* text) {
  const bool written = std::fputs(text, stdout) >= 0;
  // Output is buffered, so a full disk may show only when the stream is closed; the close comes
  // first in the test so that it happens even after a failed write.
  return std::fclose(stdout) == 0 && written ? 0 : 1;
}

constexpr const char* kVersionText =
    "lumeter " LUMETER_VERSION
    "\n"
    "Copyright (c) the lumeter developers.\n"
    "Licence: MIT <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Where -o sends the reports; a usage error in `error`.
Destination destination_of(const Options& options, std::string& error) {
  // Success is told by `error` staying empty, so it must come in empty; a destination returned
  // beside an error is unfinished.
  Destination to;
  if (options.output.empty()) {
    to.kind = Destination::Kind::standard_output;
  } else {
    struct stat info {};
    // A trailing slash decides without the file system, so "out/" may not exist yet, while "out"
    // is a directory only if one is there already.
    const bool directory = options.output.ends_with('/') ||
                           (::stat(options.output.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    to.kind = directory ? Destination::Kind::directory : Destination::Kind::file;
    to.path = options.output;
  }
  if (options.plot == "-" && to.kind == Destination::Kind::standard_output) {
    // The plot and the reports cannot share standard output.
    error = "--plot=- needs -o to name a file or a directory";
    return to;
  }
  if (!options.name_template.empty()) {
    error = name_template_error(options.name_template);
    if (!error.empty()) return to;
    if (to.kind != Destination::Kind::directory) {
      error = "--name needs -o to name a directory";
      return to;
    }
  }
  if (options.skip_existing && to.kind != Destination::Kind::directory) {
    error = "--skip-existing needs -o to name a directory";
    return to;
  }
  if (options.summary) {
    // One table, whatever the number of bitmaps.
    if (to.kind == Destination::Kind::directory) error = "-s writes one table: -o must name a file";
    // Leaves before the checks below, since a summary may take several bitmaps, or '-', into one
    // file.
    return to;
  }
  const bool several = options.bitmaps.size() > 1;
  // Standard output takes several reports in a row, except pixels as csv: two bitmaps with -p -f
  // csv and no -o are refused.
  if (several && (to.kind == Destination::Kind::file ||
                  (to.kind == Destination::Kind::standard_output && options.format == Format::csv &&
                   options.pass.mode == Mode::pixels))) {
    error = kSeveralBitmaps;
    return to;
  }
  if (to.kind == Destination::Kind::directory) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < options.bitmaps.size(); ++i) {
      const std::string& bitmap = options.bitmaps[i];
      if (bitmap == "-") {
        error = "'-' has no name for a report in a directory";
        return to;
      }
      const std::string name = report_name(options, bitmap, i);
      if (name.empty() || name == "." || name == "..") {
        error = "--name gives " + bitmap + " no name";
        return to;
      }
      // With the template {stem}, a/x.bmp and b/x.bmp both give x, and the second insertion fails.
      if (!names.insert(name).second) {
        error = "two bitmaps would write the same report " + name;
        return to;
      }
    }
  }
  return to;
}

}  // namespace

int usage_error(const std::string& what) {
  std::fprintf(stderr, "lumeter: %s\nTry 'lumeter --help' for more information.\n",
               escaped_name(what).c_str());
  return 2;
}

int run_command_line(int argc, char** argv) {
  keep_freed_memory();
  try {
    std::string error;
    const std::optional<Options> options = parse_options(argc, argv, error);
    if (!options) return usage_error(error);
    if (options->help) return print_and_exit(usage_text());
    if (options->version) return print_and_exit(kVersionText);
    const Destination to = destination_of(*options, error);
    if (!error.empty()) return usage_error(error);
    return run_batch(*options, to);
  } catch (const std::bad_alloc&) {
    // What no bitmap's own refusal covers (the arguments, the books of the
    // batch): the run has unwound, the reports it was writing taken back.
    std::fputs("lumeter: not enough memory to go on\n", stderr);
  }
  // Reached only from the handler, as each path through the try block returns.
  return 1;
}

}  // namespace lumeter::cli
