// Runs under an address-space limit near the point where a pixel pass just
// fits: whatever allocation fails, the run ends normally, never by abort or
// signal, and no report file is left half written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/process.h"

namespace lumeter {
namespace {

using testing::ChildResult;
using testing::read_file;
using testing::RunLimits;
using testing::TempDir;

const std::string kNoMemory = "Error. Not enough memory for this image. Please try again.\n";

struct Scenario {
  const char* what;
  const char* answers;
  bool existing;  // out.txt holds "old content" before the run
  bool screen;
};

// The builds that skip the test below use neither this table nor run(), hence the attribute on
// both.
[[maybe_unused]] const Scenario kScenarios[] = {
    {"created file", "claim.bmp\np\nn\nout.txt\ni\nn\n\n", false, false},
    {"overwritten file", "claim.bmp\np\nn\nout.txt\no\ni\nn\n\n", true, false},
    {"screen", "claim.bmp\np\nn\n\ni\n\n", false, true},
};

// Puts out.txt into the scenario's starting state before each run, since the previous run may have
// created or changed it. Without a limit the run serves as the reference.
[[maybe_unused]] ChildResult run(const TempDir& dir, const Scenario& scenario,
                                 std::optional<rlim_t> limit) {
  std::filesystem::remove(dir.file("out.txt"));
  if (scenario.existing) testing::write_file(dir.file("out.txt"), "old content\n");
  RunLimits limits;
  limits.address_space = limit;
  return testing::run_limited(dir.path().string(), scenario.answers, limits);
}

TEST(MemoryLimit, NoAllocationFailureEndsTheRunByAbortOrSignal) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#elif defined(LUMETER_EMULATED)
  GTEST_SKIP() << "under the emulator an address-space limit falls on the emulator's own "
                  "memory, not on the program's";
#else
  TempDir dir;
  // The header claims 1500 x 1500 pixels; the file has none of them.
  testing::write_file(dir.file("claim.bmp"), testing::bmp_with_pixel_area(1500, 1500, ""));
  for (const Scenario& scenario : kScenarios) {
    const ChildResult free_run = run(dir, scenario, std::nullopt);
    ASSERT_EQ(free_run.status, 0) << scenario.what;
    // The unlimited run supplies the exact text that a successful limited run must reproduce, on
    // the screen or in the file.
    const std::string full_report =
        scenario.screen ? free_run.output : read_file(dir.file("out.txt"));

    // The least limit, to 64 KiB, at which the pass is made.
    rlim_t low = rlim_t{16} << 20, high = rlim_t{2} << 30;
    // Halves the range between a limit taken to fail and one taken to suffice. From 16 MiB and 2
    // GiB, 15 steps bring it under 64 KiB.
    while (high - low > (rlim_t{64} << 10)) {
      const rlim_t middle = (low + high) / 2;
      const ChildResult probe = run(dir, scenario, middle);
      // A missing memory message is not enough: a run that could not even start prints none
      // either. The output prompt shows that the pass got beyond its allocation.
      const bool made = probe.signal == 0 && probe.output.find(kNoMemory) == std::string::npos &&
                        probe.output.find("Output file name") != std::string::npos;
      (made ? high : low) = middle;
    }

    // Scans 3 MiB to either side of the threshold in steps of 96 KiB, 65 limits in all, so that
    // different allocations are the one to fail.
    for (rlim_t limit = high - (rlim_t{3} << 20); limit <= high + (rlim_t{3} << 20);
         limit += rlim_t{96} << 10) {
      const std::string context =
          std::string(scenario.what) + " under " + std::to_string(limit) + " bytes";
      const ChildResult limited = run(dir, scenario, limit);
      ASSERT_EQ(limited.signal, 0) << context << "\n" << limited.error;
      // Status 1 is allowed because a failed write to standard output ends with it.
      EXPECT_TRUE(limited.status == 0 || limited.status == 1) << context;
      if (scenario.screen) {
        // The complete output needs no further check; anything less must be explained by one of
        // the two reports below.
        if (limited.output == full_report) continue;
        const bool failed_output =
            limited.status == 1 &&
            limited.error == "lumeter: write error on standard output: Cannot allocate memory\n";
        const bool refused = limited.output.find(kNoMemory) != std::string::npos;
        EXPECT_TRUE(failed_output || refused) << context << "\n" << limited.error;
        continue;
      }
      const bool present = std::filesystem::exists(dir.file("out.txt"));
      const std::string content = present ? read_file(dir.file("out.txt")) : "";
      // The success message and the file must agree. Once it is printed the report has to be
      // complete; without it the old content, or no file, must be found.
      if (limited.output.find("Data successfully written to file out.txt") != std::string::npos) {
        EXPECT_EQ(content, full_report) << context;
      } else if (scenario.existing) {
        EXPECT_EQ(content, "old content\n") << context;
      } else {
        EXPECT_FALSE(present) << context;
      }
    }
  }
#endif
}

// A batch under address-space limits from the least it starts with up to
// enough: each run ends with a status and says why, never by abort or
// signal, and every report under its name is whole.
TEST(MemoryLimit, ABatchUnderAnyLimitEndsWithAStatusAndWholeReports) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#elif defined(LUMETER_EMULATED)
  GTEST_SKIP() << "under the emulator an address-space limit falls on the emulator's own "
                  "memory, not on the program's";
#else
  TempDir dir;
  std::vector<std::string> frames;
  for (int i = 0; i < 30; ++i) {
    std::vector<int> values;
    const int width = i == 7 ? 900 : 40 + i, height = i == 7 ? 700 : 30;
    for (int p = 0; p < width * height; ++p) values.push_back((p * 31 + i * 7) % 766);
    std::string name = "f";
    name += std::to_string(10 + i);
    name += ".bmp";
    testing::write_file(dir.file(name), testing::bmp_from_intensities(width, height, values));
    frames.push_back(name);
  }
  RunLimits reference;
  reference.arguments = {"-q", "-p", "-o", "ref/"};
  reference.arguments.insert(reference.arguments.end(), frames.begin(), frames.end());
  ASSERT_EQ(testing::run_limited(dir.path().string(), "", reference).status, 0);
  // Below the room the program's libraries take, it cannot start at all.
  rlim_t least = 4;
  for (;; ++least) {
    RunLimits start;
    start.address_space = least << 20;
    start.arguments = {"--version"};
    if (testing::run_limited(dir.path().string(), "", start).status == 0) break;
    ASSERT_LT(least, 256u);
  }
  for (rlim_t megabytes = least; megabytes <= 512; megabytes += megabytes / 4 + 1) {
    for (const char* mode : {"-p", "-s"}) {
      const std::string context =
          std::string(mode) + " under " + std::to_string(megabytes) + " MiB";
      std::filesystem::remove_all(dir.file("out"));
      std::filesystem::remove(dir.file("table.tsv"));
      RunLimits limits;
      limits.address_space = megabytes << 20;
      limits.arguments = {"-q", "-j", "4",
                          mode, "-o", mode == std::string("-p") ? "out/" : "table.tsv"};
      limits.arguments.insert(limits.arguments.end(), frames.begin(), frames.end());
      const ChildResult limited = testing::run_limited(dir.path().string(), "", limits);
      ASSERT_EQ(limited.signal, 0) << context << "\n" << limited.error;
      EXPECT_TRUE(limited.status == 0 || limited.status == 1) << context << "\n" << limited.error;
      if (limited.status != 0) {
        EXPECT_NE(limited.error, "") << context;
      }
      if (!std::filesystem::exists(dir.file("out"))) continue;
      for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(read_file(entry.path().string()), read_file(dir.file("ref/" + name)))
            << context << " " << name;
      }
    }
  }
#endif
}

// A stream of a million frames of 1 x 1 is a million jobs: what the batch
// holds does not grow with the frames already measured, and short of room
// it says so of the file instead of ending by abort.
TEST(MemoryLimit, AMillionFramesAreMeasuredInLittleMemory) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own memory is counted with the program's";
#elif defined(LUMETER_EMULATED)
  GTEST_SKIP() << "under the emulator the resident memory is the emulator's";
#else
  TempDir dir;
  constexpr std::size_t kFrames = 1000000;
  const std::string frame = "P5\n1 1\n255\n";
  std::string stream;
  stream.reserve(kFrames * (frame.size() + 1));
  for (std::size_t i = 0; i < kFrames; ++i) {
    stream += frame;
    stream += static_cast<char>(10 + i % 200);
  }
  testing::write_file(dir.file("many.pgm"), stream);
  stream = {};
  RunLimits limits;
  limits.arguments = {"-q", "-s", "many.pgm"};
  limits.standard_output = dir.file("summary.tsv");
  const ChildResult free_run = testing::run_limited(dir.path().string(), "", limits);
  ASSERT_EQ(free_run.status, 0) << free_run.error;
  EXPECT_LE(free_run.max_rss_kb, 64 * 1024);
  const std::string summary = read_file(dir.file("summary.tsv"));
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), kFrames + 1);
  EXPECT_EQ(summary.substr(summary.rfind('\n', summary.size() - 2) + 1, 22),
            "many.pgm[1000000]\t1\t1\t");
  std::filesystem::remove(dir.file("summary.tsv"));

  limits.standard_output = "/dev/null";
  for (const rlim_t megabytes : {48}) {
    limits.address_space = rlim_t{megabytes} << 20;
    const std::string context = "under " + std::to_string(megabytes) + " MiB";
    const ChildResult limited = testing::run_limited(dir.path().string(), "", limits);
    ASSERT_EQ(limited.signal, 0) << context << "\n" << limited.error;
    if (limited.status == 0) continue;
    EXPECT_EQ(limited.status, 1) << context;
    EXPECT_NE(limited.error.find("lumeter: many.pgm"), std::string::npos) << context << "\n"
                                                                          << limited.error;
  }
#endif
}

// A stack of 1 x 1 pages, 8-bit grey, uncompressed, a little-endian
// directory of nine entries a page, each followed by its one pixel.
[[maybe_unused]] std::string tiff_stack(std::uint32_t pages) {
  std::string out;
  const auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  constexpr std::uint32_t kEntries = 9, kPage = 2 + kEntries * 12 + 4 + 1;
  out = "II*";
  out += '\0';
  put(8, 4);
  for (std::uint32_t i = 0; i < pages; ++i) {
    const std::uint32_t at = 8 + i * kPage, pixel = at + kPage - 1;
    put(kEntries, 2);
    const std::uint32_t entries[kEntries][3] = {{256, 3, 1}, {257, 3, 1}, {258, 3, 8},
                                                {259, 3, 1}, {262, 3, 1}, {273, 4, pixel},
                                                {277, 3, 1}, {278, 3, 1}, {279, 4, 1}};
    for (const auto& [tag, type, value] : entries) {
      put(tag, 2);
      put(type, 2);
      put(1, 4);
      put(value, 4);
    }
    put(i + 1 < pages ? at + kPage : 0, 4);
    out += static_cast<char>(10 + i % 200);
  }
  return out;
}

// Five stacks of 100,000 pages: what the batch holds of a page it has
// measured, and of the list of a stack's pages, stays small.
TEST(MemoryLimit, FiveStacksOfManyPagesAreMeasuredInLittleMemory) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own memory is counted with the program's";
#elif defined(LUMETER_EMULATED)
  GTEST_SKIP() << "under the emulator the resident memory is the emulator's";
#elif !defined(LUMETER_PNG_TIFF)
  GTEST_SKIP() << "built without TIFF";
#else
  TempDir dir;
  constexpr std::uint32_t kPages = 100000;
  const std::string stack = tiff_stack(kPages);
  RunLimits limits;
  limits.arguments = {"-q", "-s"};
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "stack" + std::to_string(i) + ".tif";
    testing::write_file(dir.file(name), stack);
    limits.arguments.push_back(name);
  }
  limits.standard_output = dir.file("summary.tsv");
  const ChildResult result = testing::run_limited(dir.path().string(), "", limits);
  ASSERT_EQ(result.status, 0) << result.error;
  EXPECT_LE(result.max_rss_kb, 64 * 1024);
  const std::string summary = read_file(dir.file("summary.tsv"));
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 5 * kPages + 1);
  // The last page of the last stack, its pixel 10 + 99999 % 200.
  EXPECT_EQ(summary.substr(summary.rfind('\n', summary.size() - 2) + 1, 27),
            "stack5.tif[100000]\t1\t1\t209\t");
#endif
}

// The plot of a series of 100,000 frames keeps a few numbers of each
// frame's summary, not the summary.
TEST(MemoryLimit, ThePlotOfManyFramesKeepsLittleOfEach) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "the sanitizers' own memory is counted with the program's";
#elif defined(LUMETER_EMULATED)
  GTEST_SKIP() << "under the emulator the resident memory is the emulator's";
#else
  TempDir dir;
  constexpr std::size_t kFrames = 100000;
  std::string stream;
  for (std::size_t i = 0; i < kFrames; ++i) {
    stream += "P5\n1 1\n255\n";
    stream += static_cast<char>(10 + i % 200);
  }
  testing::write_file(dir.file("many.pgm"), stream);
  RunLimits limits;
  limits.arguments = {"-q", "-s", "--plot=many.svg", "many.pgm"};
  limits.standard_output = "/dev/null";
  const ChildResult result = testing::run_limited(dir.path().string(), "", limits);
  ASSERT_EQ(result.status, 0) << result.error;
  EXPECT_LE(result.max_rss_kb, 64 * 1024);
  EXPECT_NE(read_file(dir.file("many.svg")).find("</svg>"), std::string::npos);
#endif
}

}  // namespace
}  // namespace lumeter
