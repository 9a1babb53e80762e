// Where a report or the summary table goes, and what becomes of a file that
// is there already: the one rule of the command line for both.
#pragma once

#include <optional>
#include <string>

#include "cli/options.h"
#include "report/output_file.h"

namespace lumeter::cli {

// How to open a report file, or why not to.
struct ReportTarget {
  std::optional<OutputFile::Mode> mode;  // empty: refused
  OutputFile::Reach reach = OutputFile::Reach::as_named;
  std::string refusal;  // the reason when refused
};

// The target at `path`:
//  - a name the user gave (`made_up` false) is followed through links, and
//    a dangling link's target is made; special files are written in place;
//  - a name made up in a directory is only ever a regular file there;
//  - an existing file is replaced only with --force and added to only with
//    --append, which also makes a missing file.
// (That no output goes over an input or another output, OutputClash has
// seen to before.)
ReportTarget report_target(const std::string& path, bool made_up, Existing existing);

// The reason a report file of that target could not be opened, from the
// errno of OutputFile::open.
std::string open_refusal(const ReportTarget& target, int error);

// The reason a report of that mode could not be completed, from the errno
// of OutputFile::error: a new file's name taken meanwhile is refused as one
// taken before.
std::string write_refusal(OutputFile::Mode mode, int error);

}  // namespace lumeter::cli
