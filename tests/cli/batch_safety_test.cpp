// What a batch guarantees when runs share files and folders, or start in an
// odd state: appends from many runs at once, links and special files planted
// in an output folder, closed standard descriptors, names with control
// characters. Through the real binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.h"
#include "measure/memory_budget.h"
#include "measure/working_array.h"
#include "support/bmp_fixture.h"
#include "support/process.h"

namespace lumeter {
namespace {

using testing::ChildResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string picture(int width, int height, int seed) {
  std::vector<int> values;
  for (int i = 0; i < width * height; ++i) values.push_back((i * 37 + seed * 101) % 766);
  return testing::bmp_from_intensities(width, height, values);
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

class BatchSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 5; ++i) {
      std::string name = "f";
      name += std::to_string(i);
      name += ".bmp";
      write_file(dir_.file(name), picture(9 + i, 6, i));
    }
  }
  ChildResult run(std::vector<std::string> arguments, testing::RunLimits limits = {}) {
    limits.arguments.insert(limits.arguments.begin(), "-q");
    limits.arguments.insert(limits.arguments.end(), arguments.begin(), arguments.end());
    return testing::run_limited(dir_.path().string(), "", limits);
  }
  // Runs `copies` of the same command at once.
  std::vector<ChildResult> run_at_once(int copies, const std::vector<std::string>& arguments) {
    std::vector<ChildResult> results(static_cast<std::size_t>(copies));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = run(arguments); });
    }
    for (std::thread& t : threads) t.join();
    return results;
  }
  std::string file(const std::string& name) { return read_file(dir_.file(name)); }
  const std::vector<std::string> frames_ = {"f0.bmp", "f1.bmp", "f2.bmp", "f3.bmp", "f4.bmp"};
  TempDir dir_;
};

TEST_F(BatchSafety, RunsAppendingAtOnceToAMissingFileLoseNothing) {
  std::vector<std::string> summary = {"-s", "--append", "-o", "S.tsv"};
  summary.insert(summary.end(), frames_.begin(), frames_.end());
  std::vector<std::string> table = {"-f", "csv", "--append", "-o", "T.csv", "f2.bmp"};
  const std::vector<std::string> pixels = {"-p", "--append", "-o", "P.txt", "f3.bmp"};
  std::vector<std::string> alone = summary;
  alone[3] = "-";
  const std::string one_summary = run(alone).output;
  const std::string header = one_summary.substr(0, one_summary.find('\n') + 1);
  const std::string csv = run({"-f", "csv", "f2.bmp"}).output;
  const std::string csv_header = csv.substr(0, csv.find('\n') + 1);
  const std::string report = run({"-p", "f3.bmp"}).output;
#ifdef LUMETER_EMULATED
  GTEST_SKIP() << "qemu-user can hang a child forked while other threads fork";
#endif
  for (int trial = 0; trial < 5; ++trial) {
    for (const char* name : {"S.tsv", "T.csv", "P.txt"}) std::filesystem::remove(dir_.file(name));
    std::vector<ChildResult> results = run_at_once(10, summary);
    for (const auto& more : {run_at_once(10, table), run_at_once(10, pixels)})
      results.insert(results.end(), more.begin(), more.end());
    for (const ChildResult& r : results) {
      EXPECT_EQ(r.status, 0) << r.error;
      EXPECT_EQ(r.error, "");
    }
    const std::string s = file("S.tsv");
    EXPECT_EQ(s.rfind(header, 0), 0u);
    EXPECT_EQ(count_of(s, header), 1u);
    // Every line of each run's table, each whole on a line of its own.
    for (std::size_t at = header.size(); at < one_summary.size();) {
      const std::size_t end = one_summary.find('\n', at) + 1;
      EXPECT_EQ(count_of(s, one_summary.substr(at, end - at)), 10u);
      at = end;
    }
    EXPECT_EQ(s.size(), header.size() + 10 * (one_summary.size() - header.size()));

    std::string tables = csv;
    for (int i = 1; i < 10; ++i) tables += csv.substr(csv_header.size());
    EXPECT_EQ(file("T.csv"), tables);
    // The first report as into a new file, each later one after an empty line.
    std::string reports = report;
    for (int i = 1; i < 10; ++i) reports += "\n" + report;
    EXPECT_EQ(file("P.txt"), reports) << "trial " << trial;
  }
}

TEST_F(BatchSafety, AppendsStartTheirFirstLineOnALineOfItsOwn) {
  const std::string csv = run({"-f", "csv", "f1.bmp"}).output;
  const std::string summary = run({"-s", "f1.bmp"}).output;
  // Tables of the same kind (their header line first) whose last line has
  // no line end.
  const std::string csv_header = csv.substr(0, csv.find('\n') + 1);
  const std::string summary_header = summary.substr(0, summary.find('\n') + 1);
  write_file(dir_.file("t.csv"), csv_header + "x,y");
  write_file(dir_.file("s.tsv"), summary_header + "notes without a line end");
  EXPECT_EQ(run({"-f", "csv", "--append", "-o", "t.csv", "f1.bmp"}).status, 0);
  EXPECT_EQ(run({"-s", "--append", "-o", "s.tsv", "f1.bmp"}).status, 0);
  EXPECT_EQ(file("t.csv"), csv_header + "x,y\n" + csv.substr(csv.find('\n') + 1));
  EXPECT_EQ(file("s.tsv"),
            summary_header + "notes without a line end\n" + summary.substr(summary.find('\n') + 1));
  // An empty file is written as a new one.
  write_file(dir_.file("e.txt"), "");
  EXPECT_EQ(run({"--append", "-o", "e.txt", "f1.bmp"}).status, 0);
  EXPECT_EQ(file("e.txt"), run({"f1.bmp"}).output);
}

TEST_F(BatchSafety, APlantedLinkOrSpecialFileInAnOutputFolderIsNotWrittenThrough) {
  const std::string victim = dir_.file("victim.txt");
  const std::string report = run({"f0.bmp"}).output;
  struct Planted {
    const char* name;  // the bitmap whose report meets it
    const char* kind;
  };
  const Planted planted[] = {
      {"f0", "link"}, {"f1", "dangling"}, {"f2", "null"}, {"f3", "fifo"}, {"f4", "directory"}};
  for (const std::vector<std::string>& how :
       {std::vector<std::string>{}, {"--force"}, {"--append"}}) {
    std::filesystem::remove_all(dir_.file("shared"));
    std::filesystem::remove_all(dir_.file("elsewhere.txt"));
    std::filesystem::create_directory(dir_.file("shared"));
    write_file(victim, "precious\n");
    for (const Planted& p : planted) {
      const std::string at = dir_.file("shared/" + std::string(p.name) + ".txt");
      const std::string kind = p.kind;
      if (kind == "link") std::filesystem::create_symlink(victim, at);
      if (kind == "dangling") std::filesystem::create_symlink(dir_.file("elsewhere.txt"), at);
      if (kind == "null") std::filesystem::create_symlink("/dev/null", at);
      if (kind == "fifo") {
        ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0);
      }
      if (kind == "directory") std::filesystem::create_directory(at);
    }
    write_file(dir_.file("extra.bmp"), picture(4, 3, 9));
    std::vector<std::string> arguments = how;
    arguments.insert(arguments.end(), {"-o", "shared/"});
    arguments.insert(arguments.end(), frames_.begin(), frames_.end());
    arguments.push_back("extra.bmp");
    const ChildResult result = run(arguments);
    std::string expected;
    for (const Planted& p : planted) {
      expected +=
          "lumeter: shared/" + std::string(p.name) + ".txt: not a regular file, not written\n";
    }
    EXPECT_EQ(result.error, expected);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(victim), "precious\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("elsewhere.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.file("shared/f0.txt")));
    EXPECT_EQ(file("shared/extra.txt"), run({"extra.bmp"}).output);
  }
  // A name the user gave is followed, as a shell's redirection would.
  std::filesystem::remove(dir_.file("named.txt"));
  std::filesystem::create_symlink(victim, dir_.file("named.txt"));
  EXPECT_EQ(run({"--force", "-o", "named.txt", "f0.bmp"}).status, 0);
  EXPECT_EQ(read_file(victim), report);
}

// Runs ended by a signal at random moments: reports into a folder by many
// jobs (more files in flight than a small table of undos would hold), and
// appends. Every file is whole or not there; an appended file keeps its old
// length or has the whole report.
// A batch ended by a signal says, after its clean-up, how far it got: as
// many reports as are whole on disk.
TEST_F(BatchSafety, AnInterruptedBatchSaysHowFarItGot) {
  std::filesystem::create_directory(dir_.file("many"));
  std::vector<std::string> arguments = {"-j", "1", "-p", "-o", "done/"};
  for (int i = 0; i < 120; ++i) {
    const std::string name = "many/f-" + std::to_string(100 + i) + ".bmp";
    write_file(dir_.file(name), picture(300, 200, i));
    arguments.push_back(name);
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run(arguments).status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  std::filesystem::remove_all(dir_.file("done"));
  // Without -q, which says nothing.
  testing::RunLimits limits;
  limits.arguments = arguments;
  limits.signal_number = SIGINT;
  limits.signal_after = std::chrono::duration_cast<std::chrono::microseconds>(whole / 3);
  const ChildResult stopped = testing::run_limited(dir_.path().string(), "", limits);
  if (stopped.status == 0) GTEST_SKIP() << "the batch ended before the signal came";
  EXPECT_EQ(stopped.signal, SIGINT);
  std::size_t reports = 0;
  if (std::filesystem::exists(dir_.file("done"))) {
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(dir_.file("done"))) {
      ++reports;
    }
  }
  // The last line; a report landing in the moment before the signal may
  // not be counted yet.
  const std::string tail = " of 120 reports written\n";
  const std::size_t begin = stopped.error.rfind("lumeter: interrupted; ");
  // Under an emulator the start and the look at 120 headers can take a
  // third of the run: a signal before the batch has begun has nothing to
  // count or undo.
  if (begin == std::string::npos && reports == 0) GTEST_SKIP() << "the signal came first";
  ASSERT_NE(begin, std::string::npos) << stopped.error;
  ASSERT_TRUE(stopped.error.ends_with(tail)) << stopped.error;
  const std::size_t said = std::stoul(stopped.error.substr(begin + 22));
  EXPECT_TRUE(said == reports || said + 1 == reports) << said << " said, " << reports << " on disk";
}

TEST_F(BatchSafety, ASignalLeavesNoEmptyPartialOrHiddenFile) {
#ifdef LUMETER_EMULATED
  // One run at a time: qemu-user can hang a child forked while other
  // threads fork.
  const int trials = 12;
  const std::size_t at_once = 1;
#else
  const int trials = 100;
  const std::size_t at_once = 4;
#endif
  std::filesystem::create_directory(dir_.file("frames"));
  std::vector<std::string> frames;
  for (int i = 0; i < 400; ++i) {
    std::string name = "frames/g-";
    name += std::to_string(1000 + i);
    name += ".bmp";
    write_file(dir_.file(name), picture(24, 16, i));
    frames.push_back(name);
  }
  write_file(dir_.file("big.bmp"), picture(700, 500, 7));
  std::vector<std::string> reference = {"-p", "-o", "ref/"};
  reference.insert(reference.end(), frames.begin(), frames.end());
  ASSERT_EQ(run(reference).status, 0);
  const std::string big_report = run({"-p", "big.bmp"}).output;

  auto timed = [&](const std::vector<std::string>& arguments) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(arguments).status, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  };
  std::vector<std::string> batch = {"-p", "-j", "8", "-o", "timing/"};
  batch.insert(batch.end(), frames.begin(), frames.end());
  const auto batch_time = timed(batch);
  const auto append_time = timed({"-p", "--append", "-o", "timing.txt", "big.bmp"});

  const int signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGXCPU,
                         SIGALRM, SIGVTALRM, SIGUSR1, SIGUSR2, SIGPIPE};
  // What no program can clean up after: reports into a folder or a new file
  // are under their names only whole all the same.
  const int kills[] = {SIGKILL, SIGKILL, SIGTERM};
  std::mt19937 random(20261225);
  struct Trial {
    std::vector<std::string> arguments;
    testing::RunLimits limits;
    std::string out;  // folder or appended file
    bool folder = false;
    bool existed = false;
    bool new_file = false;
  };
  std::vector<Trial> plan;
  for (int t = 0; t < trials; ++t) {
    Trial trial;
    const int kind = t % 4;
    trial.out = "out-" + std::to_string(t);
    trial.folder = kind < 2;
    auto longest = kind == 2 ? append_time : batch_time;
    if (kind == 3) {
      trial.out += ".txt";
      trial.new_file = true;
      trial.arguments = {"-p", "-o", trial.out, "big.bmp"};
      longest = append_time;
    } else if (trial.folder) {
      trial.out += "/";
      trial.arguments = {"-p", "-j", kind == 0 ? "8" : "1000", "-o", trial.out};
      trial.arguments.insert(trial.arguments.end(), frames.begin(), frames.end());
    } else {
      trial.out += ".txt";
      trial.existed = t % 2 == 0;
      if (trial.existed) write_file(dir_.file(trial.out), "an older report\n");
      trial.arguments = {"-p", "--append", "-o", trial.out, "big.bmp"};
    }
    trial.limits.signal_number =
        kind == 2 ? signals[random() % std::size(signals)] : kills[random() % std::size(kills)];
    trial.limits.signal_after = std::chrono::microseconds(random() % (longest.count() * 5 / 4 + 1));
    plan.push_back(trial);
  }
  // A few at a time.
  for (std::size_t first = 0; first < plan.size(); first += at_once) {
    std::vector<std::thread> threads;
    for (std::size_t i = first; i < std::min(plan.size(), first + at_once); ++i) {
      threads.emplace_back([&, i] { run(plan[i].arguments, plan[i].limits); });
    }
    for (std::thread& t : threads) t.join();
  }
  for (const Trial& trial : plan) {
    const std::string out = dir_.file(trial.out);
    if (trial.folder) {
      if (!std::filesystem::exists(out)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name[0], '.') << trial.out << name;
        EXPECT_EQ(read_file(entry.path().string()), file("ref/" + name)) << trial.out << name;
      }
      if (trial.limits.signal_number != SIGKILL) continue;
      // A re-run keeps the whole reports and makes the others.
      std::vector<std::string> again = plan[0].arguments;
      again[again.size() - frames.size() - 1] = trial.out;
      again.insert(again.begin(), "--skip-existing");
      EXPECT_EQ(run(again).status, 0) << trial.out;
      std::size_t whole = 0;
      for (const auto& entry : std::filesystem::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        whole += read_file(entry.path().string()) == file("ref/" + name);
      }
      EXPECT_EQ(whole, frames.size()) << trial.out;
    } else if (trial.new_file) {
      if (std::filesystem::exists(out)) {
        EXPECT_EQ(read_file(out), big_report) << trial.out;
      }
    } else if (trial.existed) {
      const std::string now = read_file(out);
      EXPECT_TRUE(now == "an older report\n" || now == "an older report\n\n" + big_report)
          << trial.out << " holds " << now.size() << " bytes";
    } else if (std::filesystem::exists(out)) {
      const std::string now = read_file(out);
      EXPECT_TRUE(now.empty() || now == big_report)
          << trial.out << " holds " << now.size() << " bytes";
    }
  }
  std::set<std::string> hidden;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.' && name.rfind(".answers", 0) != 0 && name.rfind(".stdout", 0) != 0 &&
        name.rfind(".stderr", 0) != 0) {
      hidden.insert(name);
    }
  }
  EXPECT_TRUE(hidden.empty());
}

// A summary table keeps the lines of the frames measured when the run is
// ended, by a signal it can clean up after or by SIGKILL: what stays is the
// table's start, whole lines only, a new table's or one appended to.
TEST_F(BatchSafety, AnEndedSummaryKeepsTheWholeLinesOfTheFramesMeasured) {
  std::filesystem::create_directory(dir_.file("frames"));
  std::vector<std::string> frames;
  for (int i = 0; i < 150; ++i) {
    const std::string name = "frames/s-" + std::to_string(1000 + i) + ".bmp";
    write_file(dir_.file(name), picture(160, 120, i));
    frames.push_back(name);
  }
  std::vector<std::string> reference = {"-s", "-o", "ref.tsv"};
  reference.insert(reference.end(), frames.begin(), frames.end());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run(reference).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string table = file("ref.tsv");
  const std::string header = table.substr(0, table.find('\n') + 1);
  const std::string lines = table.substr(header.size());

  std::mt19937 random(20270104);
  const int kills[] = {SIGTERM, SIGKILL, SIGINT};
  int kept = 0;
  for (int t = 0; t < 12; ++t) {
    const bool appended = t % 3 == 2;
    const std::string out = "table-" + std::to_string(t) + ".tsv";
    const std::string old = header + "earlier.bmp\t1\n";
    if (appended) write_file(dir_.file(out), old);
    std::vector<std::string> arguments = {"-s", appended ? "--append" : "--force", "-o", out};
    arguments.insert(arguments.end(), frames.begin(), frames.end());
    testing::RunLimits limits;
    limits.signal_number = kills[t % 3];
    limits.signal_after =
        std::chrono::microseconds(whole.count() / 2 + random() % (whole.count() / 2 + 1));
    run(arguments, limits);
    if (!std::filesystem::exists(dir_.file(out))) {
      EXPECT_FALSE(appended) << out;
      continue;
    }
    const std::string now = file(out);
    const std::string expected = appended ? old + lines : table;
    EXPECT_TRUE(now.empty() || now.ends_with('\n')) << out << ": a part line";
    EXPECT_EQ(now, expected.substr(0, now.size())) << out;
    if (limits.signal_number != SIGKILL)
      kept += now.size() > (appended ? old.size() : header.size());
  }
  // The signals come in the second half of the run, when the first
  // line is out: a signal the run takes leaves the lines of the table.
  EXPECT_GT(kept, 0);
}

// The hidden files a killed run left in a folder are named by the next run
// into it, in one line, and left there: another host's run may be writing
// them (a run holds its own locked), and --skip-existing takes none for a
// report.
TEST_F(BatchSafety, HiddenFilesLeftByAKilledRunAreNamedAndKept) {
  std::filesystem::create_directory(dir_.file("out"));
  write_file(dir_.file("out/.f0.txt.lumeter-AbC123"), "part of a rep");
  write_file(dir_.file("out/.f1.txt.lumeter-Xyz789"), "part");
  write_file(dir_.file("out/.f2.txt.lumeter-Run000"), "being written");
  const int busy = ::open(dir_.file("out/.f2.txt.lumeter-Run000").c_str(), O_RDWR);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(::flock(busy, LOCK_EX), 0);
  const ChildResult first = run({"--skip-existing", "-p", "-o", "out/", "f0.bmp", "f1.bmp"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.error,
            "lumeter: out/: left by a run that was ended, not removed: .f0.txt.lumeter-AbC123, "
            ".f1.txt.lumeter-Xyz789\n");
  EXPECT_EQ(file("out/f0.txt"), run({"-p", "f0.bmp"}).output);
  EXPECT_EQ(file("out/.f0.txt.lumeter-AbC123"), "part of a rep");
  EXPECT_EQ(file("out/.f2.txt.lumeter-Run000"), "being written");
  ::close(busy);
}

// written: the write fails, the report is taken back as after any failed
// write (a file the run made is gone, an appended file keeps its length),
// the batch goes on with the others and says so, instead of ending by
// SIGXFSZ with a part of the report on disk.
TEST_F(BatchSafety, AFileSizeLimitTakesBackTheReportsThatWouldPassIt) {
  write_file(dir_.file("big.bmp"), picture(300, 200, 5));
  const std::string fits = run({"-p", "f0.bmp"}).output;
  ASSERT_LT(fits.size(), 16u << 10);
  ASSERT_GT(run({"-p", "big.bmp"}).output.size(), 64u << 10);
  testing::RunLimits small_files;
  small_files.file_size = 64 << 10;

  const ChildResult folder = run({"-p", "-o", "out/", "big.bmp", "f0.bmp", "f1.bmp"}, small_files);
  EXPECT_EQ(folder.signal, 0);
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.error,
            "lumeter: out/big.txt: data could not be written: file size limit exceeded\n");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.file("out")))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"f0.txt", "f1.txt"}));
  EXPECT_EQ(file("out/f0.txt"), fits);

  const ChildResult created = run({"-p", "-o", "new.txt", "big.bmp"}, small_files);
  EXPECT_EQ(created.signal, 0);
  EXPECT_EQ(created.status, 1);
  EXPECT_EQ(created.error,
            "lumeter: new.txt: data could not be written: file size limit exceeded\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("new.txt")));

  write_file(dir_.file("log.txt"), "lab log\n\n");
  const ChildResult appended = run({"-p", "--append", "-o", "log.txt", "big.bmp"}, small_files);
  EXPECT_EQ(appended.signal, 0);
  EXPECT_EQ(appended.status, 1);
  EXPECT_EQ(appended.error,
            "lumeter: log.txt: data could not be written: file size limit exceeded\n");
  EXPECT_EQ(file("log.txt"), "lab log\n\n");

  small_files.standard_output = dir_.file("screen.txt");
  const ChildResult screen = run({"-p", "big.bmp"}, small_files);
  EXPECT_EQ(screen.signal, 0);
  EXPECT_EQ(screen.status, 1);
  EXPECT_EQ(screen.error, "lumeter: write error on standard output: file size limit exceeded\n");
}

// Under a limit on open files (ulimit -n) no more bitmaps are measured at
// once than their descriptors allow: -j 32 measures what -j 1 does, in every
// way of holding files (a summary, reports into a folder, a dark frame).
TEST_F(BatchSafety, AnOpenFilesLimitBoundsTheJobsAtOnce) {
  std::filesystem::create_directory(dir_.file("many"));
  std::vector<std::string> frames;
  for (int i = 0; i < 100; ++i) {
    frames.push_back("many/m-" + std::to_string(100 + i) + ".bmp");
    write_file(dir_.file(frames.back()), picture(24, 16, i));
  }
  write_file(dir_.file("dark.bmp"), picture(24, 16, 1000));
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    const char* folder;  // where the reports go, or none: standard output
  } cases[] = {
      {"summary", {"-s"}, nullptr},
      {"summary less a dark frame", {"-s", "--dark=dark.bmp"}, nullptr},
      {"pixel reports", {"-p", "-o", "pixels/"}, "pixels"},
      {"column profiles", {"-c", "-o", "columns/"}, "columns"},
  };
  // Everything in `folder`, name by name.
  const auto reports = [&](const char* folder) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file(folder)))
      found.emplace_back(entry.path().filename().string(), read_file(entry.path().string()));
    std::sort(found.begin(), found.end());
    std::filesystem::remove_all(dir_.file(folder));
    return found;
  };
  for (const auto& c : cases) {
    std::vector<std::string> one = {"-j", "1"};
    one.insert(one.end(), c.arguments.begin(), c.arguments.end());
    one.insert(one.end(), frames.begin(), frames.end());
    const ChildResult alone = run(one);
    ASSERT_EQ(alone.status, 0) << c.what << alone.error;
    const auto alone_reports = c.folder ? reports(c.folder) : decltype(reports(c.folder)){};
    if (c.folder) {
      ASSERT_EQ(alone_reports.size(), frames.size()) << c.what;
    }

    std::vector<std::string> many = one;
    many[1] = "32";
    testing::RunLimits few_files;
    few_files.open_files = 48;
    const ChildResult at_once = run(many, few_files);
    EXPECT_EQ(at_once.status, 0) << c.what;
    EXPECT_EQ(at_once.error, "") << c.what;
    EXPECT_EQ(at_once.output, alone.output) << c.what;
    if (c.folder) {
      EXPECT_EQ(reports(c.folder), alone_reports) << c.what;
    }
  }
}

// Appending to a FIFO named with -o writes to its reader, as a shell's >>
// would: the run waits for one (and a signal still ends it meanwhile), and
// a reader that stops early ends the run instead of hanging it.
TEST_F(BatchSafety, AnAppendToAFifoWaitsForItsReader) {
  write_file(dir_.file("big.bmp"), picture(300, 200, 5));
  const std::string fifo = dir_.file("log.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  testing::RunLimits waiting;
  waiting.signal_after = std::chrono::milliseconds(300);
  waiting.signal_number = SIGTERM;
  waiting.time_limit = std::chrono::seconds(20);
  const ChildResult nobody = run({"-c", "--append", "-o", "log.fifo", "f0.bmp"}, waiting);
  EXPECT_FALSE(nobody.timed_out);
  EXPECT_EQ(nobody.signal, SIGTERM) << "status " << nobody.status << " " << nobody.error;

  // A reader of the first bytes of a pixel report much longer than a pipe holds.
  std::string head;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char bytes[20];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got > 0) head.assign(bytes, static_cast<std::size_t>(got));
    ::close(fd);
  });
  testing::RunLimits piped;
  piped.standard_output = fifo;
  piped.time_limit = std::chrono::seconds(20);
  const ChildResult cut = run({"-p", "--append", "-o", "/dev/stdout", "big.bmp"}, piped);
  reader.join();
  EXPECT_FALSE(cut.timed_out);
  EXPECT_TRUE(cut.signal == SIGPIPE || cut.status == 1) << cut.status << " " << cut.signal;
  EXPECT_EQ(head, run({"-p", "big.bmp"}).output.substr(0, head.size()));
  EXPECT_FALSE(head.empty());
}

TEST_F(BatchSafety, ClosedStandardDescriptorsKeepLumetersTextOutOfReports) {
  testing::RunLimits no_error;
  no_error.closed = {2};
  const ChildResult batch =
      run({"-p", "-j", "4", "-o", "od/", "f0.bmp", "missing-0.bmp", "f1.bmp", "missing-1.bmp"},
          no_error);
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(file("od/f0.txt"), run({"-p", "f0.bmp"}).output);
  EXPECT_EQ(file("od/f1.txt"), run({"-p", "f1.bmp"}).output);

  testing::RunLimits no_output;
  no_output.closed = {1};
  const ChildResult quiet = run({"-o", "rep.txt", "f0.bmp"}, no_output);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.error, "");
  EXPECT_EQ(file("rep.txt"), run({"f0.bmp"}).output);

  // A report for a closed standard output is lost, and said to be.
  const ChildResult lost = run({"f0.bmp"}, no_output);
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.error, "lumeter: write error on standard output: Bad file descriptor\n");

  // The dialogue's prompts go nowhere, not into its report.
  const std::string answers = "f0.bmp\nc\nt\nn\ndlg.txt\nn\nb\n\n";
  testing::RunLimits dialogue;
  dialogue.closed = {1};
  const ChildResult asked = testing::run_limited(dir_.path().string(), answers, dialogue);
  EXPECT_EQ(asked.status, 1);
  EXPECT_EQ(asked.error, "lumeter: write error on standard output: Bad file descriptor\n");
  const std::string closed = file("dlg.txt");
  std::filesystem::remove(dir_.file("dlg.txt"));
  EXPECT_EQ(testing::run_limited(dir_.path().string(), answers).status, 0);
  EXPECT_EQ(closed, file("dlg.txt"));
}

TEST_F(BatchSafety, ControlCharactersInNamesAreEscapedOnOneLine) {
  const std::string odd = "a\tb\\c\nd\re.bmp";
  write_file(dir_.file(odd), picture(5, 4, 3));
  const ChildResult summary = run({"-s", odd, "f0.bmp"});
  EXPECT_EQ(summary.status, 0);
  const std::string line = summary.output.substr(summary.output.find('\n') + 1);
  EXPECT_EQ(line.rfind("a\\tb\\\\c\\nd\\re.bmp\t5\t4\t", 0), 0u) << line;
  EXPECT_EQ(count_of(summary.output, "\n"), 3u);
  // CSV quotes the name instead, as it always has.
  EXPECT_EQ(count_of(run({"-s", "-f", "csv", odd}).output, "\"a\tb\\c\nd\re.bmp\""), 1u);

  const ChildResult missing = run({"-c", "-o", "out/", "x\ty.bmp"});
  EXPECT_EQ(missing.error, "lumeter: x\\ty.bmp: could not open file: No such file or directory\n");
  const ChildResult usage = run({"-f", "t\nx", "f0.bmp"});
  EXPECT_EQ(usage.error.rfind("lumeter: invalid format 't\\nx'\n", 0), 0u) << usage.error;

  const ChildResult empty = run({"-o", "", "f0.bmp"});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.error,
            "lumeter: empty name for -o\nTry 'lumeter --help' for more information.\n");
  EXPECT_EQ(empty.output, "");
}

// A header of `width` x `height` 24-bit pixels and no pixel data.
[[maybe_unused]] std::string claim(std::int32_t width, std::int32_t height) {
  return testing::bmp_with_pixel_area(width, height, "");
}

TEST(BatchMemory, ASummaryIsCheckedAgainstTheBudgetBeforeItAllocates) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#else
  TempDir dir;
  write_file(dir.file("c.bmp"), claim(2147483647, 1));
  // The command line in a child of this process, whose working arrays count
  // every block asked for: under an address-space limit above the budget,
  // none may be larger than the budget.
  constexpr std::uint64_t kBudget = std::uint64_t{256} << 20;
  const std::string report = dir.file("largest");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limit{rlim_t{6} << 30, rlim_t{6} << 30};
    ::setrlimit(RLIMIT_AS, &limit);
    const int quiet = ::open("/dev/null", O_WRONLY);
    const int errors = ::open(dir.file("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(quiet, 1);
    ::dup2(errors, 2);
    limit_pass_memory(kBudget);
    working_memory.largest_request = 0;
    std::string words[] = {"lumeter", "-q", "-s", dir.file("c.bmp")};
    char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), nullptr};
    const int status = cli::run_command_line(4, argv);
    const std::string largest = std::to_string(working_memory.largest_request.load());
    const int out = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (::write(out, largest.data(), largest.size()) != static_cast<ssize_t>(largest.size()))
      ::_exit(99);
    ::_exit(status);
  }
  int raw = 0;
  ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(read_file(dir.file("errors")),
            "lumeter: " + dir.file("c.bmp") + ": not enough memory for this image\n");
  EXPECT_LE(std::stoull(read_file(report)), kBudget);
#endif
}

// A pixel report of intensities is written a band at a time by several
// threads, each in its turn; where no thread can be started, the program's
// own thread writes every band, in order, and the report is the same.
TEST(BatchMemory, APixelReportWithoutThreadsIsTheSame) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "the leak checker starts a thread of its own at the end";
#elif defined(LUMETER_EMULATED)
  GTEST_SKIP() << "the emulator starts threads of its own";
#else
  if (!testing::can_run_unprivileged()) GTEST_SKIP() << "cannot run as another user here";
  TempDir dir;
  if (::geteuid() == 0) ::chown(dir.path().c_str(), 65534, 65534);
  write_file(dir.file("big.bmp"), picture(1100, 1000, 3));
  for (const char* form : {"grid", "array", "csv"}) {
    testing::RunLimits free_run;
    free_run.arguments = {"-q", "-p", "-f", form, "-o", "-", "big.bmp"};
    const std::string expected = testing::run_limited(dir.path().string(), "", free_run).output;
    ASSERT_GT(expected.size(), 1100u * 1000u) << form;
    std::filesystem::remove(dir.file("report.txt"));
    testing::RunLimits limits;
    limits.arguments = {"-q", "-p", "-f", form, "-o", "report.txt", "big.bmp"};
    limits.unprivileged = true;
    limits.processes = 1;
    limits.time_limit = std::chrono::milliseconds(30000);
    const ChildResult result = testing::run_limited(dir.path().string(), "", limits);
    EXPECT_FALSE(result.timed_out) << form;
    EXPECT_EQ(result.status, 0) << form << result.error;
    EXPECT_TRUE(read_file(dir.file("report.txt")) == expected) << form;
  }
#endif
}

TEST(BatchMemory, LimitsOnThreadsAndAddressSpaceNeverAbortABatch) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#elif defined(LUMETER_EMULATED)
  GTEST_SKIP() << "under the emulator an address-space limit falls on the emulator's own memory";
#else
  TempDir dir;
  std::vector<std::string> summary = {"-q", "-j", "64", "-s", "-o", "sum.tsv"};
  for (int i = 0; i < 70; ++i) {
    std::string name = "frame-";
    name += std::to_string(100 + i);
    name += ".bmp";
    write_file(dir.file(name), picture(64, 48, i));
    summary.push_back(name);
  }
  testing::RunLimits free_run;
  free_run.arguments = summary;
  free_run.arguments[5] = "-";
  const std::string table = testing::run_limited(dir.path().string(), "", free_run).output;
  ASSERT_EQ(std::count(table.begin(), table.end(), '\n'), 71);
  auto check = [&](const testing::RunLimits& limits, const std::string& context) {
    std::filesystem::remove(dir.file("sum.tsv"));
    const ChildResult result = testing::run_limited(dir.path().string(), "", limits);
    EXPECT_EQ(result.signal, 0) << context << result.error;
    EXPECT_EQ(result.status, 0) << context << result.error;
    EXPECT_EQ(read_file(dir.file("sum.tsv")), table) << context;
  };
  // Too little room for 64 threads' stacks; then room for a few.
  for (const rlim_t megabytes : {30, 60, 120, 300}) {
    testing::RunLimits limits;
    limits.arguments = summary;
    limits.address_space = rlim_t{megabytes} << 20;
    check(limits, std::to_string(megabytes) + " MiB");
  }
  // A user allowed four processes and threads.
  if (testing::can_run_unprivileged()) {
    if (::geteuid() == 0) ::chown(dir.path().c_str(), 65534, 65534);
    testing::RunLimits limits;
    limits.arguments = summary;
    limits.unprivileged = true;
    limits.processes = 4;
    check(limits, "four processes");
  }

  // Passes that fit one at a time are all made, however many jobs are
  // allowed: frames of 7000 x 7000 whose brightest row the pass searches
  // holding every pixel (98 MB).
  std::vector<std::string> held = {"-q", "-r", "-m", "--channel=r", "-f", "csv", "-o", "held/"};
  // Headers alone: each frame's rows are all missing, as -q leaves said.
  std::string warnings;
  for (int i = 0; i < 8; ++i) {
    std::string name = "m";
    name += std::to_string(i);
    name += ".bmp";
    write_file(dir.file(name), claim(7000, 7000));
    held.push_back(name);
    warnings += "lumeter: " + name + ": 7000 rows missing: the file is cut short\n";
  }
  for (const rlim_t megabytes : {400, 700}) {
    for (const char* jobs : {"1", "4", "16", "64"}) {
      std::filesystem::remove_all(dir.file("held"));
      testing::RunLimits limits;
      limits.arguments = held;
      limits.arguments.insert(limits.arguments.begin(), {"-j", jobs});
      limits.address_space = rlim_t{megabytes} << 20;
      const ChildResult result = testing::run_limited(dir.path().string(), "", limits);
      const std::string context = std::to_string(megabytes) + " MiB, -j " + jobs;
      EXPECT_EQ(result.error, warnings) << context;
      EXPECT_EQ(result.status, 0) << context;
      for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(std::filesystem::exists(dir.file("held/m" + std::to_string(i) + ".csv")))
            << context;
      }
    }
  }
#endif
}

}  // namespace
}  // namespace lumeter
