// The files a batch writes its reports into: their names in a directory,
// the names two jobs would share, what becomes of a file there already (a
// report kept by --skip-existing, a table appended to only where it holds
// the same table), and the plot's file.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/batch.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/report_target.h"
#include "engine/job.h"
#include "engine/job_list.h"
#include "report/csv_format.h"
#include "report/output_file.h"
#include "report/text_out.h"
#include "sys/signal_cleanup.h"

namespace lumeter::cli {

// What an append to a file of another table says.
inline constexpr const char* kAnotherTable = "holds another kind of table, not appended";

// Whether a file appended to starts with the header line `header` writes
// (a file that cannot be read back is taken as it is).
template <class Header>
bool same_table(const OutputFile& file, Header header) {
  const std::optional<std::string> first = file.first_line();
  if (!first) return true;
  TextOut expected;
  header(expected);
  std::string_view line = expected.text();
  if (line.ends_with('\n')) line.remove_suffix(1);
  // A table saved with DOS line ends is the same table.
  std::string_view there = *first;
  if (there.ends_with('\r')) there.remove_suffix(1);
  return there == line;
}

// OutputFile::open, short memory counted as errno ENOMEM.
std::optional<OutputFile> open_output(const std::string& name, OutputFile::Mode mode,
                                      OutputFile::Reach reach);

// The path of the report named `name` in `directory`.
std::string report_path(const std::string& directory, const std::string& name);

// Whether --skip-existing keeps the report at `path`: a regular file is
// there (a link, even to one, is not).
bool kept_report(const std::string& path);

// Calls each(job, name) for the report name of every job, in order.
template <class Each>
void for_each_report_name(const Options& options, const JobList& jobs, Each each) {
  for (std::size_t argument = 0; argument < jobs.arguments(); ++argument) {
    const std::uint32_t pages = jobs.pages_of(argument);
    for (std::uint32_t page = 0; page < pages; ++page) {
      each(jobs.first_of(argument) + page,
           report_name(options, jobs.bitmap(argument), argument, page, pages));
    }
  }
}

// The jobs, in order, whose report names an earlier job's report takes: the
// names of the bitmaps were told apart before, a page's may fall on
// another's.
std::vector<std::size_t> names_taken(const Options& options, const JobList& jobs);

// The usage error of a file the run would write that it reads, or that it
// writes as another output too; empty when there is none.
std::string output_clash(const Options& options, const Destination& to, const JobList& jobs);

// Writes the job's report file at job.report_path (a name `made_up` in a
// directory, or one the user gave), its text made by write(file, place);
// false, with the file left as it was and nothing said, when write takes
// the report back by returning false, or, with `new_only`, when the report
// cannot be made as a new file (nothing is opened then). True otherwise,
// with the job's message set and ok cleared when the report could not be
// written.
template <class Write>
bool write_report_file(const Options& options, bool made_up, Job& job, Write write,
                       bool new_only = false) {
  const std::string& path = job.report_path;
  std::optional<OutputFile> file;
  // Most reports go to names not there yet: such a report is created at
  // once, as the rules below would have it, without a look-up first that
  // waits on the directory's lock while other reports are made in it.
  // Anything there already, a link to nothing included, takes the rules.
  OutputFile::Mode mode = OutputFile::Mode::create_new;
  if (options.existing != Existing::append) {
    file = open_output(path, mode,
                       made_up ? OutputFile::Reach::regular_only : OutputFile::Reach::as_named);
  }
  if (new_only && !file) return false;
  // A name made up in a directory is only ever a regular file there: a
  // link, a device or a FIFO planted in a shared folder is not written
  // through. A name the user gave is written wherever it leads.
  const ReportTarget target =
      file ? ReportTarget{} : report_target(path, made_up, options.existing);
  if (!file && !target.mode) {
    job.message = failure(path, target.refusal);
    job.ok = false;
    return true;
  }
  if (!file) {
    mode = *target.mode;
    file = open_output(path, mode, target.reach);
  }
  if (!file) {
    job.message = failure(path, open_refusal(target, errno));
    job.ok = false;
    return true;
  }
  const bool csv = options.format == Format::csv;
  bool written = false;
  try {
    // A report appended to an empty file is written as into a new one.
    file->begin(csv ? OutputFile::Joint::record : OutputFile::Joint::empty_line_unless_empty);
    ReportPlace place;
    place.file_column = options.with_filename;
    place.csv_header = !(mode == OutputFile::Mode::append && !file->appending_to_empty());
    // A CSV table goes on only where the file holds the same table.
    if (csv && options.pass.mode != Mode::pixels && !place.csv_header &&
        !same_table(*file, [&](TextOut& t) {
          write_csv_profile_header(t, options.pass.mode == Mode::columns, options.values,
                                   place.file_column);
        })) {
      file.reset();
      job.message = failure(path, kAnotherTable);
      job.ok = false;
      return true;
    }
    if (!write(*file, place)) {
      file.reset();
      return false;
    }
    written = file->commit();
  } catch (const std::bad_alloc&) {
    file.reset();
    job.message = failure(path, std::string("data could not be written: ") + std::strerror(ENOMEM));
    job.ok = false;
    return true;
  }
  if (!written) {
    job.message = failure(path, write_refusal(mode, file->error()));
    job.ok = false;
  } else {
    cleanup_count_done();
  }
  return true;
}

// Writes the plot `svg` to the file --plot names, as a report file is
// written but never appended to, or to `out` for "-"; false, with the
// message printed, when it cannot be.
bool write_plot_file(const Options& options, const std::string& svg, TextOut& out);

}  // namespace lumeter::cli
