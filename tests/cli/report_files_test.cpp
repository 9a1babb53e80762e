// The files a batch writes its reports into: the names in a directory that
// two jobs would share, and what becomes of a file there already.
#include "cli/report_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"

namespace lumeter::cli {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::one_pixel_pgm_frames;

TEST(ReportFiles, ALaterJobWhoseReportNameIsTakenIsTheOneRefused) {
  TempDir dir;
  // The pages of a.pgm are reported as a-1.txt and a-2.txt, as is a-2.pgm.
  write_file(dir.file("a.pgm"), one_pixel_pgm_frames(2));
  write_file(dir.file("a-2.pgm"), one_pixel_pgm_frames(1));
  write_file(dir.file("b.pgm"), one_pixel_pgm_frames(3));
  const struct {
    std::vector<std::string> bitmaps;
    std::string name_template;
    std::vector<std::size_t> taken;
  } cases[] = {
      {{"a.pgm", "b.pgm"}, "", {}},
      {{"a.pgm", "a-2.pgm"}, "", {2}},
      {{"a-2.pgm", "a.pgm"}, "", {2}},
      // A template without {page} gives every page of a file one name.
      {{"b.pgm", "a.pgm"}, "{stem}.txt", {1, 2, 4}},
      {{"b.pgm", "a.pgm"}, "{stem}-{page}.txt", {}},
  };
  for (const auto& c : cases) {
    Options options;
    options.bitmaps.clear();
    for (const std::string& name : c.bitmaps) options.bitmaps.push_back(dir.file(name));
    options.name_template = c.name_template;
    const JobList jobs(options.bitmaps);
    EXPECT_EQ(names_taken(options, jobs), c.taken) << c.bitmaps[0] << " " << c.name_template;
  }
}

TEST(ReportFiles, AReportIsNamedInItsDirectoryWithOrWithoutTheSlash) {
  EXPECT_EQ(report_path("out", "a.txt"), "out/a.txt");
  EXPECT_EQ(report_path("out/", "a.txt"), "out/a.txt");
  // The root is already a slash: one more would give //a.txt, which POSIX lets a system read in
  // its own way.
  EXPECT_EQ(report_path("/", "a.txt"), "/a.txt");
}

TEST(ReportFiles, SkipExistingKeepsOnlyARegularFile) {
  TempDir dir;
  write_file(dir.file("report.txt"), "old\n");
  // The link leads to a regular file, so a check that followed links would keep it; the name
  // itself has to be the regular file.
  std::filesystem::create_symlink(dir.file("report.txt"), dir.file("link.txt"));
  std::filesystem::create_directory(dir.file("folder.txt"));
  EXPECT_TRUE(kept_report(dir.file("report.txt")));
  EXPECT_FALSE(kept_report(dir.file("link.txt")));
  EXPECT_FALSE(kept_report(dir.file("folder.txt")));
  EXPECT_FALSE(kept_report(dir.file("missing.txt")));
}

constexpr const char* kExists = "file exists (use --force to overwrite or --append)";

// The header line of the CSV profile table the options write.
std::string csv_header(const Options& options) {
  // Taken from the report writer itself, so the rows below that need the same table still match
  // when its columns change.
  TextOut out;
  write_csv_profile_header(out, options.pass.mode == Mode::columns, options.values,
                           options.with_filename);
  return std::string(out.text());
}

TEST(ReportFiles, AFileThereAlreadyIsReplacedOrAppendedToOnlyAsTheOptionsSay) {
  Options csv;
  csv.format = Format::csv;
  const std::string header = csv_header(csv);
  const std::string other = "another,table\n1,2\n";
  const std::string same = header + "1,2\n";
  const std::string none = "(none)";
  const struct {
    const char* what;
    std::string before;  // none: no file
    Format format;
    Existing existing;
    bool made_up;
    // When set, a file there already is left alone without a refusal, even with force, and the
    // call returns false.
    bool new_only;
    bool written;  // what the write says
    // False when the job left no report: its write said false, or new_only met a file. A refusal
    // still returns true and shows in the job instead.
    bool returned;
    const char* refusal;
    // True where the report starts the file: new, forced over, or appended to an empty one.
    // Appending to a file with content gives false, also for a text report, which gets a blank
    // line before it.
    bool csv_header;  // as the write was told
    std::string after;
  } cases[] = {
      {"a new file", none, Format::csv, Existing::refuse, true, false, true, true, "", true,
       "new\n"},
      {"a file there", "old\n", Format::table, Existing::refuse, false, false, true, true, kExists,
       false, "old\n"},
      {"forced over", "old\n", Format::table, Existing::force, false, false, true, true, "", true,
       "new\n"},
      {"a text report appended", "old\n", Format::table, Existing::append, false, false, true, true,
       "", false, "old\n\nnew\n"},
      {"the same table appended", same, Format::csv, Existing::append, false, false, true, true, "",
       false, same + "new\n"},
      {"the same table with DOS line ends", header.substr(0, header.size() - 1) + "\r\n",
       Format::csv, Existing::append, true, false, true, true, "", false,
       header.substr(0, header.size() - 1) + "\r\nnew\n"},
      {"another table", other, Format::csv, Existing::append, false, false, true, true,
       kAnotherTable, false, other},
      {"an empty file appended to", "", Format::csv, Existing::append, false, false, true, true, "",
       true, "new\n"},
      {"taken back", none, Format::table, Existing::refuse, true, false, false, false, "", true,
       none},
      {"new only, there", "old\n", Format::table, Existing::force, true, true, true, false, "",
       false, "old\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("report");
    // An empty string is a file of no bytes, which is not the same as no file at all.
    if (c.before != none) write_file(path, c.before);
    Options options;
    options.format = c.format;
    options.existing = c.existing;
    Job job;
    job.report_path = path;
    // Starts as the opposite of what the row expects, so a write that was never called fails the
    // check below.
    bool told_header = !c.csv_header;
    const bool returned = write_report_file(
        options, c.made_up, job,
        [&](OutputFile& file, const ReportPlace& place) {
          told_header = place.csv_header;
          file.text().put("new\n");
          return c.written;
        },
        c.new_only);
    EXPECT_EQ(returned, c.returned);
    EXPECT_EQ(job.ok, std::string(c.refusal).empty());
    EXPECT_EQ(job.message, std::string(c.refusal).empty() ? "" : failure(path, c.refusal));
    // Refused rows are left out: the write need not have been called there, and told_header may
    // still hold its start value.
    if (c.returned && job.ok) {
      EXPECT_EQ(told_header, c.csv_header);
    }
    // Asking first lets a missing file compare as none, which is how the "taken back" row shows
    // that its new file was removed.
    EXPECT_EQ(std::filesystem::exists(path) ? read_file(path) : none, c.after);
  }
}

TEST(ReportFiles, AMadeUpNameIsNeverWrittenThroughALink) {
  TempDir dir;
  write_file(dir.file("elsewhere"), "kept\n");
  std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("report"));
  for (const Existing existing : {Existing::force, Existing::append}) {
    Options options;
    options.existing = existing;
    Job job;
    job.report_path = dir.file("report");
    EXPECT_TRUE(write_report_file(options, true, job, [](OutputFile& file, const ReportPlace&) {
      file.text().put("new\n");
      return true;
    }));
    EXPECT_EQ(job.message, failure(dir.file("report"), "not a regular file, not written"));
    // Force through the link would have emptied this file, and append would have added to it.
    EXPECT_EQ(read_file(dir.file("elsewhere")), "kept\n");
  }
}

TEST(ReportFiles, APlotIsNeverAppendedTo) {
  TempDir dir;
  write_file(dir.file("plot.svg"), "old\n");
  Options options;
  options.plot = dir.file("plot.svg");
  options.existing = Existing::append;
  TextOut out;
  ::testing::internal::CaptureStderr();
  // Unlike write_report_file, a refusal here returns false and goes to standard error, as there is
  // no job to hold it.
  EXPECT_FALSE(write_plot_file(options, "<svg/>\n", out));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            failure(options.plot, "a plot is not appended to"));
  EXPECT_EQ(read_file(options.plot), "old\n");
  options.existing = Existing::force;
  EXPECT_TRUE(write_plot_file(options, "<svg/>\n", out));
  EXPECT_EQ(read_file(options.plot), "<svg/>\n");
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace lumeter::cli
