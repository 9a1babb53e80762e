// Reports either land whole or leave no trace: runs interrupted by signals,
// by the end of their input, by full files, and runs appending to one file
// at the same time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/process.h"

namespace lumeter {
namespace {

using testing::ChildResult;
using testing::LiveRun;
using testing::read_file;
using testing::RunLimits;
using testing::TempDir;
using testing::write_file;

// The prompt that follows the file name and, for an existing file, the answer about it. Once it
// shows, a run has taken those answers and is waiting for the next, so a signal sent then arrives
// at a known point.
const std::string kListData = "Output Normalised intensity or Intensity (n/i): ";

// A picture whose pixel grid is a report of about `bytes` bytes, the values
// depending on `seed`.
std::string picture(int width, int height, int seed) {
  std::vector<int> values;
  // The remainder keeps values within 0 to 765, and the seed shifts where they start, so that
  // reports of different seeds can be told apart. Width 2, height 2 and seed 4 give 404, 411, 418,
  // 425.
  for (int i = 0; i < width * height; ++i) values.push_back((i * 7 + seed * 101) % 766);
  return testing::bmp_from_intensities(width, height, values);
}

// Names in `dir` that begin with a dot but are not a test's own scratch files.
std::set<std::string> hidden_files(const TempDir& dir) {
  std::set<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // `rfind` with position 0 looks at the start of the name and nowhere else, so it serves as a
    // prefix test. The iterator does not go into subdirectories.
    if (name[0] == '.' && name.rfind(".answers", 0) != 0 && name.rfind(".stdout", 0) != 0 &&
        name.rfind(".stderr", 0) != 0) {
      found.insert(name);
    }
  }
  return found;
}

// The pixel grid report of `bitmap` as a file freshly created holds it.
std::string grid_report(const TempDir& dir, const std::string& bitmap) {
  // The leading dot would make `hidden_files` count this file, so it has to be gone again before
  // the function returns.
  const std::string name = ".reference-" + bitmap;
  // A file left under this name would bring up the existing-file question, and the answers below
  // would then go to the wrong questions.
  std::filesystem::remove(dir.file(name));
  const ChildResult made =
      testing::run_limited(dir.path().string(), bitmap + "\np\nn\n" + name + "\ni\nn\n\n");
  // An ASSERT cannot stand here, as it returns without a value and this function returns a string.
  // Callers that depend on the report check it themselves.
  EXPECT_EQ(made.status, 0);
  std::string report = read_file(dir.file(name));
  std::filesystem::remove(dir.file(name));
  return report;
}

// Four processes append three reports each to one log at the same time. The order in which the
// twelve land is left open: the log is read from front to back and must split exactly into known
// reports.
TEST(Reports, ConcurrentAppendsKeepEveryReportWhole) {
  TempDir dir;
  constexpr int kRuns = 4;
  constexpr int kPasses = 3;
  std::vector<std::string> reports;
  for (int k = 0; k < kRuns; ++k) {
    const std::string name = "frame" + std::to_string(k) + ".bmp";
    write_file(dir.file(name), picture(400, 300, k));
    // An appended report is set off from what precedes it by an empty line, which the reference,
    // written to a new file, does not have.
    reports.push_back("\n" + grid_report(dir, name));
    ASSERT_GT(reports.back().size(), std::size_t{1} << 20) << "a report takes several writes";
  }
  write_file(dir.file("log.txt"), "lab log\n");
  std::vector<std::thread> runs;
  // Sized before the threads start, so each one stores into its own element and the vector never
  // reallocates under them; no lock is needed.
  std::vector<ChildResult> results(kRuns);
  for (int k = 0; k < kRuns; ++k) {
    // `k` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    runs.emplace_back([&, k] {
      std::string answers;
      for (int p = 0; p < kPasses; ++p)
        answers += "frame" + std::to_string(k) + ".bmp\np\nn\nlog.txt\na\ni\nn\n";
      // The extra newline is an empty answer where a bitmap name is expected, which ends the run
      // after its last pass.
      results[k] = testing::run_limited(dir.path().string(), answers + "\n");
    });
  }
  for (std::thread& run : runs) run.join();
  for (const ChildResult& result : results) EXPECT_EQ(result.status, 0);

  // The log is its first line and then whole reports, each as often as it was written.
  const std::string log = read_file(dir.file("log.txt"));
  ASSERT_EQ(log.rfind("lab log\n", 0), 0u);
  std::vector<int> seen(kRuns, 0);
  // The length of "lab log\n", where the first appended report begins.
  std::size_t at = 8;
  while (at < log.size()) {
    int found = -1;
    for (int k = 0; k < kRuns; ++k) {
      if (log.compare(at, reports[k].size(), reports[k]) == 0) found = k;
    }
    // Near the end of the log `compare` sees fewer bytes than a report has, so a truncated last
    // report matches nothing either. Stopping here also keeps -1 from being used as an index
    // below.
    ASSERT_NE(found, -1) << "a report is cut or mixed at byte " << at;
    ++seen[found];
    at += reports[found].size();
  }
  for (int k = 0; k < kRuns; ++k) EXPECT_EQ(seen[k], kPasses) << "run " << k;
}

// One way for a report to reach out.txt. The tests type `answer` right after the file name, and a
// non-empty one also tells them to put "old content" in the file beforehand.
struct Destination {
  const char* what;
  const char* answer;  // to the existing-file question; empty: a new file
};

// The signals that end a run and take back what it was writing.
const int kEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGXCPU,
                              SIGALRM, SIGVTALRM, SIGUSR1, SIGUSR2, SIGPIPE};

const Destination kDestinations[] = {{"created", ""}, {"overwritten", "o\n"}, {"appended", "a\n"}};

// What the report file must hold after a report that did not complete.
void expect_untouched(const TempDir& dir, const Destination& to, const std::string& context) {
  // A new file must not exist at all afterwards; an empty one left behind counts as a trace.
  if (to.answer[0] == '\0') {
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt"))) << context;
  } else {
    EXPECT_EQ(read_file(dir.file("out.txt")), "old content\n") << context;
  }
  EXPECT_EQ(hidden_files(dir), std::set<std::string>{}) << context;
}

TEST(Reports, ASignalDuringTheQuestionsLeavesTheFileAsItWas) {
  TempDir dir;
  write_file(dir.file("pic.bmp"), picture(3, 2, 1));
  for (int signo : kEndingSignals) {
    for (const Destination& to : kDestinations) {
      const std::string context = std::string(to.what) + ", signal " + std::to_string(signo);
      // Each round sets out.txt up afresh, so that what an earlier signal or destination left
      // cannot decide this one.
      std::filesystem::remove(dir.file("out.txt"));
      if (to.answer[0] != '\0') write_file(dir.file("out.txt"), "old content\n");
      LiveRun run(dir.path().string());
      run.type(std::string("pic.bmp\np\nn\nout.txt\n") + to.answer);
      ASSERT_TRUE(run.wait_for(kListData)) << context;
      run.send(signo);
      const ChildResult result = run.finish();
      EXPECT_EQ(result.signal, signo) << "the signal still ends the run: " << context;
      expect_untouched(dir, to, context);
    }
  }
}

// A signal the program was started ignoring (as nohup starts it ignoring
// SIGHUP) stays ignored: sent during the questions, it changes nothing, and
// the report is written whole.
TEST(Reports, ASignalIgnoredFromTheStartStaysIgnored) {
  TempDir dir;
  write_file(dir.file("pic.bmp"), picture(3, 2, 1));
  const std::string want = grid_report(dir, "pic.bmp");
  // With an empty reference, the comparison below would accept an empty report.
  ASSERT_FALSE(want.empty());
  // Answers typed to a run that has ended fail instead of ending the test.
  struct PipeSignalIgnored {
    // `signal` returns the former disposition, which the destructor puts back even when an ASSERT
    // leaves the test early.
    PipeSignalIgnored() : previous(::signal(SIGPIPE, SIG_IGN)) {}
    ~PipeSignalIgnored() { ::signal(SIGPIPE, previous); }
    void (*previous)(int);
  } pipe_signal_ignored;
  for (int signo : kEndingSignals) {
    const std::string context = "signal " + std::to_string(signo);
    std::filesystem::remove(dir.file("out.txt"));
    LiveRun run(dir.path().string(), signo);
    run.type("pic.bmp\np\nn\nout.txt\n");
    ASSERT_TRUE(run.wait_for(kListData)) << context;
    run.send(signo);
    run.type("i\n");
    // This prompt appears only if the run survived the first signal and read the answer after it.
    // The second signal then tests another question.
    ASSERT_TRUE(run.wait_for("Output as Mathematica style 2d array? (y/n): ")) << context;
    run.send(signo);
    run.type("n\n\n");
    const ChildResult result = run.finish();
    EXPECT_EQ(result.signal, 0) << context;
    EXPECT_EQ(result.status, 0) << context;
    EXPECT_EQ(read_file(dir.file("out.txt")), want) << context;
    EXPECT_EQ(hidden_files(dir), std::set<std::string>{}) << context;
  }
}

TEST(Reports, ASignalWhileAReportIsWrittenLeavesItWholeOrUndone) {
  TempDir dir;
  // The report of 1500 x 1500 pixels exceeds 20 million bytes, so writing it takes long enough for
  // the different delays to hit different stages.
  write_file(dir.file("big.bmp"), picture(1500, 1500, 2));
  for (const Destination& to : kDestinations) {
    for (int delay_ms : {0, 20, 60}) {
      const std::string context =
          std::string(to.what) + ", after " + std::to_string(delay_ms) + " ms";
      std::filesystem::remove(dir.file("out.txt"));
      if (to.answer[0] != '\0') write_file(dir.file("out.txt"), "old content\n");
      LiveRun run(dir.path().string());
      run.type(std::string("big.bmp\np\nn\nout.txt\n") + to.answer + "i\n");
      ASSERT_TRUE(run.wait_for("Output as Mathematica style 2d array? (y/n): ")) << context;
      run.type("n\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      run.send(SIGTERM);
      const ChildResult result = run.finish();
      const std::string content =
          std::filesystem::exists(dir.file("out.txt")) ? read_file(dir.file("out.txt")) : "";
      // The size test comes first: it keeps `back` and the subtraction of 3 from being applied to
      // an empty string.
      const bool whole = content.size() > 20'000'000 && content.back() == '\n' &&
                         content.compare(content.size() - 3, 3, "\t\n\n") == 0;
      // A signal may arrive after the report is complete, so a whole report is accepted too;
      // anything else must have been undone.
      if (result.signal == SIGTERM && !whole) expect_untouched(dir, to, context);
      EXPECT_EQ(hidden_files(dir), std::set<std::string>{}) << context;
    }
  }
}

TEST(Reports, AFailedWriteLeavesTheFileAsItWas) {
  TempDir dir;
  write_file(dir.file("pic.bmp"), picture(300, 300, 3));
  RunLimits small_files;
  // 65,536 bytes, less than the 90,000 pixels of the picture take at even one byte each, so the
  // write fails partway.
  small_files.file_size = 64 << 10;
  for (const Destination& to : kDestinations) {
    std::filesystem::remove(dir.file("out.txt"));
    if (to.answer[0] != '\0') write_file(dir.file("out.txt"), "old content\n");
    const ChildResult result = testing::run_limited(
        dir.path().string(), std::string("pic.bmp\np\nn\nout.txt\n") + to.answer + "i\nn\n\n",
        small_files);
    // The failure is told in the dialogue and the run goes on to its normal end, hence status 0.
    EXPECT_EQ(result.status, 0) << to.what;
    EXPECT_NE(result.output.find("Error. Data could not be written to file out.txt\n\n"),
              std::string::npos)
        << to.what;
    expect_untouched(dir, to, to.what);
  }
}

TEST(Reports, PermissionsDecideWhatCanBeWritten) {
  if (!testing::can_run_unprivileged()) {
    GTEST_SKIP() << "cannot run lumeter as an unprivileged user here (root without setpriv?)";
  }
  TempDir dir;
  const bool root = ::geteuid() == 0;
  // Root is not held back by permission bits, so under root the files are handed to id 65534;
  // otherwise the tester's own ids serve.
  const uid_t user = root ? 65534 : ::geteuid();
  const gid_t group = root ? 65534 : ::getegid();
  ::chmod(dir.path().c_str(), 0755);
  std::filesystem::create_directory(dir.file("shared"));
  write_file(dir.file("pic.bmp"), picture(2, 2, 4));
  write_file(dir.file("read-only.txt"), "old content\n");
  write_file(dir.file("shared/mine.txt"), "old content\n");
  for (const char* name : {"read-only.txt", "shared/mine.txt"}) {
    ASSERT_EQ(::chown(dir.file(name).c_str(), user, group),
              root ? 0 : ::chown(dir.file(name).c_str(), user, group));
  }
  ::chmod(dir.file("read-only.txt").c_str(), 0444);
  // A directory the user cannot write to, holding a file the user can.
  ::chmod(dir.file("shared").c_str(), 0555);
  // The run may then create and replace files in the working directory. A refusal for
  // read-only.txt therefore comes from the file's own mode, not from its directory.
  if (root) {
    ::chown(dir.path().c_str(), 65534, 65534);
  }
  RunLimits unprivileged;
  unprivileged.unprivileged = true;
  // After the refusal the file name is asked for again; the first empty answer declines a file and
  // the second ends the run.
  const ChildResult refused = testing::run_limited(
      dir.path().string(), "pic.bmp\nc\nt\nn\nread-only.txt\no\n\n\n", unprivileged);
  EXPECT_NE(refused.output.find("Error: Output file could not be opened, please try again.\n"),
            std::string::npos);
  EXPECT_EQ(read_file(dir.file("read-only.txt")), "old content\n");

  // No new file can be made in shared, so the report can only be written into the existing one.
  const ChildResult in_place = testing::run_limited(
      dir.path().string(), "pic.bmp\nc\nt\nn\nshared/mine.txt\no\ny\ni\n\n", unprivileged);
  EXPECT_NE(in_place.output.find("Data successfully written to file shared/mine.txt\n"),
            std::string::npos)
      << in_place.output;
  // The sums of the columns for seed 4: 404 + 418 = 822 and 411 + 425 = 836.
  EXPECT_EQ(
      read_file(dir.file("shared/mine.txt")),
      "Image file name: pic.bmp\nImage width: 2 pixels\nImage height: 2 pixels\n\n{822,836}\n");
  ::chmod(dir.file("shared").c_str(), 0755);
}

TEST(StandardOutput, AFailedWriteIsReportedAndTheStatusIsOne) {
  TempDir dir;
  write_file(dir.file("pic.bmp"), picture(2, 2, 5));
  RunLimits full;
  // Writes to this device fail with "No space left on device", as on a full disk.
  full.standard_output = "/dev/full";
  const ChildResult screen =
      testing::run_limited(dir.path().string(), "pic.bmp\nc\nt\nn\n\n\n", full);
  EXPECT_EQ(screen.status, 1);
  EXPECT_EQ(screen.error, "lumeter: write error on standard output: No space left on device\n");

  // The run goes on: a file report after the failure is still written.
  const ChildResult file =
      testing::run_limited(dir.path().string(), "pic.bmp\nc\nt\nn\nout.txt\ny\ni\n\n", full);
  // A file report that succeeds does not clear the earlier failure: the status stays 1.
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.error, "lumeter: write error on standard output: No space left on device\n");
  // For seed 5 the columns are 505 + 519 = 1024 and 512 + 526 = 1038.
  EXPECT_EQ(
      read_file(dir.file("out.txt")),
      "Image file name: pic.bmp\nImage width: 2 pixels\nImage height: 2 pixels\n\n{1024,1038}\n");
}

}  // namespace
}  // namespace lumeter
