// The one table of a summary run: its header once, its lines in the order
// they are added, and an append that goes on only with the same table.
#include "cli/summary_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/report_files.h"
#include "engine/job.h"
#include "report/summary_lines.h"
#include "support/bmp_fixture.h"

namespace lumeter::cli {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string header_of(bool csv) {
  TextOut out;
  write_summary_header(out, csv);
  return std::string(out.text());
}

// A summary told apart from another by its beam's centre.
Summary summary_at(double x) {
  // The other fields keep their defaults, so two lines differ by name and centre alone.
  Summary s;
  s.beam.centroid_x = x;
  return s;
}

// Expected lines come from the report's own writer, so these tests check order and place in the
// file, not how numbers are printed.
std::string line_of(const std::string& name, double x, bool csv) {
  TextOut out;
  write_summary_line(out, name, summary_at(x), csv);
  return std::string(out.text());
}

// Runs a table of three lines into `path`: what start() said, and what it
// printed on standard error.
struct TableRun {
  bool started = false;
  std::string said;
};
// Makes the calls in their order: start, then add for each line, then finish. When start says
// false, nothing is added or finished. The table is told of 3 lines, as many as are added.
TableRun run_table(const std::string& path, Format format, Existing existing) {
  Options options;
  options.summary = true;
  options.format = format;
  options.existing = existing;
  const Destination to{Destination::Kind::file, path};
  // The output a table without a file would use; the check at the end holds it empty, also when
  // the file is refused.
  TextOut out;
  SummaryTable table(options, to, 3, out);
  TableRun run;
  ::testing::internal::CaptureStderr();
  run.started = table.start();
  if (run.started) {
    table.add(0, "a", summary_at(1));
    table.add(1, "b", summary_at(2));
    table.add(2, "c", summary_at(3));
    EXPECT_TRUE(table.finish());
  }
  // Taken after finish, so it holds what any of the calls said, not start alone.
  run.said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.text(), "");
  return run;
}

TEST(SummaryTable, HeaderOnceThenTheLinesInTheOrderAdded) {
  for (const Format format : {Format::table, Format::csv}) {
    const bool csv = format == Format::csv;
    const std::string lines = line_of("a", 1, csv) + line_of("b", 2, csv) + line_of("c", 3, csv);
    const std::string header = header_of(csv);
    // Drops the header's final \n and ends it with \r\n instead. Such a header still counts as the
    // same table, and the lines added after it keep a plain \n.
    const std::string dos_header = header.substr(0, header.size() - 1) + "\r\n";
    const std::string none = "(none)";
    const struct {
      const char* what;
      std::string before;
      Existing existing;
      std::string after;
    } cases[] = {
        {"a new file", none, Existing::refuse, header + lines},
        {"forced over", "old\n", Existing::force, header + lines},
        {"appended to an empty file", "", Existing::append, header + lines},
        {"appended to the same table", header + "x\n", Existing::append, header + "x\n" + lines},
        {"appended to it with DOS line ends", dos_header, Existing::append, dos_header + lines},
        // A line of the same table cut short is made whole before the next.
        {"appended to a line cut short", header + "x", Existing::append, header + "x\n" + lines},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (csv ? " (csv)" : ""));
      TempDir dir;
      const std::string path = dir.file("table");
      // No file and an empty file are separate rows: both end up with a header, but the second is
      // opened to append.
      if (c.before != none) write_file(path, c.before);
      const TableRun run = run_table(path, format, c.existing);
      EXPECT_TRUE(run.started);
      EXPECT_EQ(run.said, "");
      EXPECT_EQ(read_file(path), c.after);
    }
  }
}

// An append goes on only under the header of its own format: the text table's and the CSV one's
// differ, so each refuses the other's file. On a refusal start says false, the reason goes to
// standard error and the file keeps its bytes.
TEST(SummaryTable, AFileOfAnotherTableOrThereAlreadyIsLeftAsItIs) {
  const std::string other = "a table of something else\n1 2\n";
  const struct {
    const char* what;
    Format format;
    std::string before;
    Existing existing;
    const char* refusal;
  } cases[] = {
      {"another table", Format::table, other, Existing::append, kAnotherTable},
      {"the text table's header into CSV", Format::csv, header_of(false), Existing::append,
       kAnotherTable},
      {"the CSV header into the text table", Format::table, header_of(true), Existing::append,
       kAnotherTable},
      {"there without --append", Format::table, header_of(false), Existing::refuse,
       "file exists (use --force to overwrite or --append)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("table");
    write_file(path, c.before);
    const TableRun run = run_table(path, c.format, c.existing);
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.said, failure(path, c.refusal));
    EXPECT_EQ(read_file(path), c.before);
  }
}

TEST(SummaryTable, WithoutAFileTheTableGoesToStandardOutput) {
  Options options;
  options.summary = true;
  TextOut out;
  // A default Destination names no file, and the default format is the text table, as the expected
  // header shows.
  SummaryTable table(options, Destination{}, 2, out);
  ASSERT_TRUE(table.start());
  table.add(1, "b", summary_at(2));
  table.add(0, "a", summary_at(1));
  EXPECT_FALSE(table.in_file());
  EXPECT_TRUE(table.finish());
  EXPECT_EQ(out.text(), header_of(false) + line_of("b", 2, false) + line_of("a", 1, false));
}

}  // namespace
}  // namespace lumeter::cli
