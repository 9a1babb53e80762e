// The one rule for what becomes of a file where a report or the summary
// table goes, for names the user gave and names made up in a directory.
#include "cli/report_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/bmp_fixture.h"
#include "support/process.h"

namespace lumeter::cli {
namespace {

using testing::TempDir;
using testing::write_file;

constexpr const char* kExists = "file exists (use --force to overwrite or --append)";
constexpr const char* kNotRegular = "not a regular file, not written";

// A name the user gave is followed through links, and a pipe or device behind it is written even
// without force, as it holds no earlier report to lose. A name made up must be missing or a
// regular file itself, whatever the existing option says.
TEST(ReportTarget, OneRuleForNamesGivenAndNamesMadeUp) {
  TempDir dir;
  write_file(dir.file("regular"), "old\n");
  // The directory nowhere is not made, so opening this link for writing would fail: the modes
  // expected for it are a decision, not the result of an open.
  std::filesystem::create_symlink(dir.file("nowhere/x"), dir.file("dangling"));
  std::filesystem::create_symlink(dir.file("regular"), dir.file("link"));
  std::filesystem::create_symlink("/dev/null", dir.file("null"));
  // ASSERT, since without the pipe its rows would be judged as a missing name.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
  std::filesystem::create_directory(dir.file("directory"));
  using Mode = OutputFile::Mode;
  const std::optional<Mode> none;
  const struct {
    const char* name;
    bool made_up;
    Existing existing;
    std::optional<Mode> mode;
    const char* refusal;
  } cases[] = {
      {"missing", false, Existing::refuse, Mode::create_new, ""},
      {"missing", true, Existing::append, Mode::append, ""},
      {"regular", false, Existing::refuse, none, kExists},
      {"regular", true, Existing::force, Mode::overwrite, ""},
      {"regular", true, Existing::append, Mode::append, ""},
      // A name given is followed: a dangling link's target is made with --force.
      {"dangling", false, Existing::refuse, none, kExists},
      {"dangling", false, Existing::force, Mode::overwrite, ""},
      {"dangling", false, Existing::append, Mode::append, ""},
      {"link", false, Existing::force, Mode::overwrite, ""},
      {"null", false, Existing::refuse, Mode::overwrite, ""},
      {"fifo", false, Existing::refuse, Mode::overwrite, ""},
      // A name made up is a regular file only.
      {"dangling", true, Existing::force, none, kNotRegular},
      {"link", true, Existing::append, none, kNotRegular},
      {"null", true, Existing::refuse, none, kNotRegular},
      {"fifo", true, Existing::force, none, kNotRegular},
      {"directory", true, Existing::refuse, none, kNotRegular},
  };
  for (const auto& c : cases) {
    const ReportTarget target = report_target(dir.file(c.name), c.made_up, c.existing);
    const std::string context = std::string(c.name) + (c.made_up ? " made up" : " given") + " " +
                                std::to_string(static_cast<int>(c.existing));
    EXPECT_EQ(target.mode, c.mode) << context;
    EXPECT_EQ(target.refusal, c.refusal) << context;
    // Checked for refused rows too: the reach follows from made_up alone.
    EXPECT_EQ(target.reach,
              c.made_up ? OutputFile::Reach::regular_only : OutputFile::Reach::as_named);
  }
}

TEST(ReportTarget, TheSummaryTableFollowsADanglingLinkAsAReportDoes) {
  TempDir dir;
  write_file(dir.file("x.bmp"), testing::bmp_from_intensities(2, 1, {30, 60}));
  std::filesystem::create_directory(dir.file("there"));
  // A relative link target is resolved from the link's own directory, so this leads to there/x.tsv
  // beside it; the directory exists, the file does not yet.
  std::filesystem::create_symlink("there/x.tsv", dir.file("s.tsv"));
  testing::RunLimits limits;
  // --force is needed because a dangling link counts as a file that exists, as the table above has
  // it for a name given.
  limits.arguments = {"-q", "-s", "--force", "-o", "s.tsv", "x.bmp"};
  const testing::ChildResult made = testing::run_limited(dir.path().string(), "", limits);
  EXPECT_EQ(made.error, "");
  EXPECT_EQ(made.status, 0);
  limits.arguments = {"-q", "-s", "x.bmp"};
  // Read by the target's name, so it proves the link was followed rather than replaced by a file.
  // The second run prints the same table to standard output, which gives the expected bytes.
  EXPECT_EQ(testing::read_file(dir.file("there/x.tsv")),
            testing::run_limited(dir.path().string(), "", limits).output);
}

}  // namespace
}  // namespace lumeter::cli
