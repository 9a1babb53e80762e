/*
 * Exercises OutputFile against a real file system: what a path holds while a report is being
 * written, after it is committed, and after it is abandoned. A test opens a path in one mode,
 * calls begin, puts text and then either commits or lets the object go out of scope, which is how
 * it gives a report up. It then looks at the path and often at the whole directory, so a stray
 * temporary shows too. Each test works in its own TempDir except the one that writes to /dev/full.
 */
#include "report/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "sys/signal_cleanup.h"

namespace lumeter {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The names in `dir`, hidden ones included, sorted, one per line.
std::string listing(const TempDir& dir) {
  // Directory iteration has no fixed order, so the names pass through a set before they are
  // joined. An empty directory gives an empty string, since the iterator skips the dot entries.
  std::set<std::string> sorted;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    sorted.insert(entry.path().filename().string());
  }
  std::string names;
  for (const std::string& name : sorted) names += name + "\n";
  return names;
}

// The whole life of a successful report: begin must come before the text, and the result of commit
// tells whether it landed. Tests of abandoned reports make the first calls themselves and leave
// commit out.
bool write_report(OutputFile& file, const std::string& text) {
  file.begin();
  file.text().put(text);
  return file.commit();
}

TEST(OutputFile, CreatesOnlyWhatDoesNotExistAndRemovesItWhenTheReportFails) {
  TempDir dir;
  const std::string path = dir.file("report.txt");
  {
    auto created = OutputFile::open(path, OutputFile::Mode::create_new);
    ASSERT_TRUE(created);
    created->begin();
    // Three MiB and a flush, so that the checks meet a report already under way and not just text
    // waiting in memory.
    created->text().put(std::string(3 << 20, 'x'));
    created->text().flush();
    EXPECT_FALSE(path_exists(path)) << "nothing under the name before the report is whole";
  }
  EXPECT_EQ(listing(dir), "") << "an abandoned report leaves no file, hidden or not";

  auto created = OutputFile::open(path, OutputFile::Mode::create_new);
  ASSERT_TRUE(created);
  EXPECT_TRUE(write_report(*created, "first\n"));
  EXPECT_EQ(read_file(path), "first\n");
  EXPECT_FALSE(OutputFile::open(path, OutputFile::Mode::create_new));
  // errno is read straight after the refused open, before another call can change it.
  EXPECT_EQ(errno, EEXIST);
}

TEST(OutputFile, ANewReportWhoseNameIsTakenMeanwhileIsRefusedAndTouchesNothing) {
  TempDir dir;
  const std::string path = dir.file("report.txt");
  // Both opens succeed because neither puts anything under the name yet. The clash can therefore
  // show up only at commit, where the first to finish wins and the other gets EEXIST.
  auto slow = OutputFile::open(path, OutputFile::Mode::create_new);
  auto quick = OutputFile::open(path, OutputFile::Mode::create_new);
  ASSERT_TRUE(slow && quick);
  EXPECT_TRUE(write_report(*quick, "quick\n"));
  EXPECT_FALSE(write_report(*slow, "slow\n"));
  EXPECT_EQ(slow->error(), EEXIST);
  EXPECT_EQ(read_file(path), "quick\n");
  // The refused report is still open here, so its temporary must have gone with the failed commit
  // and not wait for the destructor.
  EXPECT_EQ(listing(dir), "report.txt\n");
}

TEST(OutputFile, ANewReportHasTheUsualPermissions) {
  TempDir dir;
  // With mask 027 the usual 0666 becomes 0640. The mask belongs to the whole process, so it is put
  // back before any assertion can leave the test, and the one in force during open is what must
  // count.
  const mode_t old_mask = ::umask(027);
  auto file = OutputFile::open(dir.file("report.txt"), OutputFile::Mode::create_new);
  ::umask(old_mask);
  ASSERT_TRUE(file);
  EXPECT_TRUE(write_report(*file, "new\n"));
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("report.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(OutputFile, ATableMadeInPlaceIsThereAtOnceAndGoesWhenItFails) {
  TempDir dir;
  const std::string path = dir.file("summary.txt");
  {
    auto created = OutputFile::open(path, OutputFile::Mode::create_in_place);
    ASSERT_TRUE(created);
    EXPECT_EQ(read_file(path), "") << "created at once, empty until the table";
    // Since the name is taken from the moment of opening, a second run is refused here at open,
    // where create_new would refuse it at commit.
    EXPECT_FALSE(OutputFile::open(path, OutputFile::Mode::create_in_place));
    created->begin();
    created->text().put("half a table");
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "an abandoned table leaves no file";
}

// A table that grows as the run goes on, ended by a signal in a child that
// writes it: the whole lines written stay, a line cut short by a write that
// failed (a file size limit) is cut back, and a table made for the run with
// no line out yet goes.
TEST(OutputFile, ASignalLeavesATablesWholeLinesAndCutsBackAPartLine) {
  TempDir dir;
  const std::string line = "frame.bmp\t12\t34.5\n";  // 19 bytes
  enum class Start { created, appended };
  struct Case {
    Start start;
    int lines_out;         // whole lines handed over before the signal
    rlim_t size_limit;     // RLIM_INFINITY or a limit within a line
    std::string expected;  // the file after the signal; "-" for none
  };
  const std::string old = "head\n";
  // The limits fall inside a line. For the created table, 45 bytes let two lines through and cut
  // the third; for the appended one, 28 bytes hold the 5 of the old text, one line and part of the
  // next. The cases with no lines tell a table made by the run, which goes, from an older file,
  // which keeps its content.
  const Case cases[] = {
      {Start::created, 3, RLIM_INFINITY, line + line + line},
      {Start::created, 3, 2 * 19 + 7, line + line},
      {Start::created, 0, RLIM_INFINITY, "-"},
      {Start::appended, 2, RLIM_INFINITY, old + line + line},
      {Start::appended, 3, 5 + 19 + 4, old + line},
      {Start::appended, 0, RLIM_INFINITY, old},
  };
  int number = 0;
  for (const Case& c : cases) {
    const std::string path = dir.file("table-" + std::to_string(number++) + ".txt");
    if (c.start == Start::appended) write_file(path, old);
    // The signal and the size limit must not touch the test process, so each case runs in a child.
    // The child leaves by signal or _exit, never by returning into the test runner, and so no
    // destructor tidies the file in place of the signal handling.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      install_signal_cleanup();
      // The limit is set after the parent has written the old text. Writing beyond it raises
      // SIGXFSZ, which by default ends a process, so the check for SIGTERM below also shows that
      // the child outlived the failed write.
      const rlimit size{c.size_limit, c.size_limit};
      ::setrlimit(RLIMIT_FSIZE, &size);
      auto table =
          OutputFile::open(path, c.start == Start::created ? OutputFile::Mode::create_in_place
                                                           : OutputFile::Mode::append);
      if (!table) ::_exit(3);
      table->keep_whole_lines();
      // Joined as a record, the first line follows the old text directly: the expected content has
      // no empty line between them, unlike that of a plain begin on an appended file.
      table->begin(OutputFile::Joint::record);
      for (int i = 0; i < c.lines_out; ++i) table->text().put(line);
      table->text().flush();
      // A line begun and not ended, and one ended and not handed over.
      table->text().put("frame-7.bmp\t1");
      table->text().flush();
      ::raise(SIGTERM);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 3 means the table could not be opened, and 4 that the child survived its own
    // SIGTERM.
    ASSERT_TRUE(WIFSIGNALED(status)) << path << " exited " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    if (c.expected == "-") {
      EXPECT_FALSE(std::filesystem::exists(path)) << path;
    } else {
      EXPECT_EQ(read_file(path), c.expected) << path;
    }
  }
}

// Hidden files of the form reports are written into, left by a run that
// was ended: those no run holds locked, and only those.
TEST(OutputFile, LeftoversAreTheUnlockedHiddenFilesOfTheReportsForm) {
  TempDir dir;
  const char* const left[] = {".a.txt.lumeter-AbC123", ".b.lumeter-zzzzzz"};
  // Each name misses the form in one way: five characters at the end, no leading dot, a hyphen
  // among the six, nothing before the marker, no marker at all.
  const char* const other[] = {".a.txt.lumeter-AbC12", "a.txt.lumeter-AbC123",
                               ".a.txt.lumeter-AbC1-3", ".lumeter-AbC123", ".a.txt"};
  for (const char* name : left) write_file(dir.file(name), "part");
  for (const char* name : other) write_file(dir.file(name), "part");
  // The directory and the link carry fitting names but are not regular files, so the name alone
  // must not be enough.
  std::filesystem::create_directory(dir.file(".d.lumeter-Dir456"));
  std::filesystem::create_symlink(dir.file(".a.txt.lumeter-AbC123"), dir.file(".l.lumeter-Lnk789"));
  write_file(dir.file(".busy.lumeter-Run000"), "part");
  // A flock belongs to the open file and not to the process, so a second open of the same file
  // meets this lock even from within the test. Closing the descriptor releases it.
  const int busy = ::open(dir.file(".busy.lumeter-Run000").c_str(), O_RDWR);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  EXPECT_EQ(leftover_temporaries(dir.path().string()),
            (std::vector<std::string>{".a.txt.lumeter-AbC123", ".b.lumeter-zzzzzz"}));
  ::close(busy);
  EXPECT_EQ(leftover_temporaries(dir.path().string()).size(), 3u) << "the lock went with its run";
  EXPECT_TRUE(leftover_temporaries(dir.file("missing")).empty());
}

TEST(OutputFile, OverwriteReplacesTheFileOnlyWhenTheReportIsComplete) {
  TempDir dir;
  const std::string path = dir.file("report.txt");
  write_file(path, "old content\n");
  ::chmod(path.c_str(), 0640);
  {
    auto file = OutputFile::open(path, OutputFile::Mode::overwrite);
    ASSERT_TRUE(file);
    file->begin();
    file->text().put(std::string(3 << 20, 'x'));
    file->text().flush();
    EXPECT_EQ(read_file(path), "old content\n");
  }
  EXPECT_EQ(read_file(path), "old content\n");
  EXPECT_EQ(listing(dir), "report.txt\n") << "no temporary file is left behind";

  auto file = OutputFile::open(path, OutputFile::Mode::overwrite);
  ASSERT_TRUE(file);
  EXPECT_TRUE(write_report(*file, "new\n"));
  EXPECT_EQ(read_file(path), "new\n");
  EXPECT_EQ(listing(dir), "report.txt\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the old file's permissions";
}

TEST(OutputFile, OverwriteThroughALinkReplacesItsTargetAndKeepsTheLink) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("data"));
  write_file(dir.file("data/report.txt"), "old\n");
  // The target is relative to the directory of the link, not to the working directory, so it has
  // to be resolved from there.
  std::filesystem::create_symlink("data/report.txt", dir.file("link"));
  auto file = OutputFile::open(dir.file("link"), OutputFile::Mode::overwrite);
  ASSERT_TRUE(file);
  EXPECT_TRUE(write_report(*file, "new\n"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  EXPECT_EQ(read_file(dir.file("data/report.txt")), "new\n");
  EXPECT_EQ(listing(dir), "data\nlink\n");
}

TEST(OutputFile, AFileWithSeveralLinksIsWrittenWhereItIs) {
  TempDir dir;
  write_file(dir.file("a.txt"), "old content\n");
  // Renaming a new file over a.txt would leave b.txt with the old content; writing into the shared
  // file keeps the two names together.
  std::filesystem::create_hard_link(dir.file("a.txt"), dir.file("b.txt"));
  auto file = OutputFile::open(dir.file("a.txt"), OutputFile::Mode::overwrite);
  ASSERT_TRUE(file);
  EXPECT_EQ(read_file(dir.file("a.txt")), "old content\n") << "nothing changes before begin";
  EXPECT_TRUE(write_report(*file, "new\n"));
  EXPECT_EQ(read_file(dir.file("b.txt")), "new\n") << "both names still share the file";
}

TEST(OutputFile, AFileReachedThroughProcIsWrittenWhereItIs) {
  TempDir dir;
  write_file(dir.file("a.txt"), "old content\n");
  const int fd = ::open(dir.file("a.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct stat before {};
  ::fstat(fd, &before);
  auto file = OutputFile::open("/proc/self/fd/" + std::to_string(fd), OutputFile::Mode::overwrite);
  ASSERT_TRUE(file);
  EXPECT_TRUE(write_report(*file, "new\n"));
  struct stat after {};
  // The inode number tells a rewritten file from one swapped in under the same name. The new text
  // is also shorter than the old, so a remainder of the old would show.
  ASSERT_EQ(::stat(dir.file("a.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, not a replacement";
  EXPECT_EQ(read_file(dir.file("a.txt")), "new\n");
  ::close(fd);
}

TEST(OutputFile, OverwritingALinkToNothingMakesItsTargetAndTakesItBack) {
  TempDir dir;
  std::filesystem::create_symlink("target.txt", dir.file("link"));
  {
    auto file = OutputFile::open(dir.file("link"), OutputFile::Mode::overwrite);
    ASSERT_TRUE(file);
  }
  // Opened but never begun, the report must leave no target behind. The exists check follows
  // links, while is_symlink looks at the link itself.
  EXPECT_FALSE(std::filesystem::exists(dir.file("target.txt")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
  auto file = OutputFile::open(dir.file("link"), OutputFile::Mode::overwrite);
  ASSERT_TRUE(file);
  EXPECT_TRUE(write_report(*file, "new\n"));
  EXPECT_EQ(read_file(dir.file("target.txt")), "new\n");
}

TEST(OutputFile, AppendStartsWithALineEndAndTakesAFailedReportBack) {
  TempDir dir;
  const std::string path = dir.file("log.txt");
  write_file(path, "old\n");
  {
    auto file = OutputFile::open(path, OutputFile::Mode::append);
    ASSERT_TRUE(file);
    file->begin();
    file->text().put(std::string(3 << 20, 'x'));
    file->text().flush();
    // Appending goes into the file itself, so the unfinished report is already visible: 4 old
    // bytes and 3 MiB of new text exceed the bound. Abandoning it has to cut the file back to its
    // old length.
    EXPECT_GT(std::filesystem::file_size(path), 3u << 20);
  }
  EXPECT_EQ(read_file(path), "old\n");

  auto file = OutputFile::open(path, OutputFile::Mode::append);
  ASSERT_TRUE(file);
  EXPECT_TRUE(write_report(*file, "new\n"));
  // The empty line is the line end that begin puts between the old text and the new report.
  EXPECT_EQ(read_file(path), "old\n\nnew\n");
}

TEST(OutputFile, FailedWritesAreReported) {
  // The device opens normally and refuses every write for lack of space, so the failure has to
  // come out through commit.
  auto full = OutputFile::open("/dev/full", OutputFile::Mode::overwrite);
  ASSERT_TRUE(full);
  EXPECT_FALSE(write_report(*full, "data that cannot land\n"));
}

TEST(OutputFile, ExistenceIsAnyEntryOfThatName) {
  TempDir dir;
  EXPECT_FALSE(path_exists(dir.file("missing")));
  EXPECT_TRUE(path_exists(dir.path().string()));
  // A link to nothing still occupies its name, so a check that followed it would wrongly report
  // the name as free.
  std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
  EXPECT_TRUE(path_exists(dir.file("dangling")));
  EXPECT_FALSE(OutputFile::open(dir.file("dangling"), OutputFile::Mode::create_new));
}

}  // namespace
}  // namespace lumeter
