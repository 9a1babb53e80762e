// Bitmaps that another program cuts short or lengthens while the binary reads
// them, at random moments, in every mode and form of reading: each report is
// that of the file before the change or after it, byte for byte; or, in the
// command-line mode, the bitmap is named as one that changed while it was
// read, with no report and status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/process.h"
#include "tools/bmp_writer.h"

namespace lumeter {
namespace {

using Clock = std::chrono::steady_clock;

tools::BmpFormat format(std::int32_t width, std::int32_t height) {
  tools::BmpFormat f;
  f.width = width;
  f.height = height;
  return f;
}

// A 24-bit picture of brightnesses that vary over rows and columns, some of
// its pixels saturated.
std::string rgb_bitmap(std::int32_t width, std::int32_t height) {
  tools::BmpWriter out(format(width, height));
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      out.pixel(x, (x * 7 + y) % 256, (y * 3) % 251, (x + y * 5) % 241 + 15);
    }
    out.end_row();
  }
  return out.bytes();
}

// An 8-bit picture with a colour table of 256 entries, read by the decoded-row
// reader.
std::string palette_bitmap(std::int32_t width, std::int32_t height) {
  std::vector<std::array<std::uint8_t, 3>> table;
  for (int i = 0; i < 256; ++i) {
    table.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                     static_cast<std::uint8_t>(i * 3)});
  }
  std::string area;
  std::vector<std::uint32_t> row(static_cast<std::size_t>(width));
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) row[x] = static_cast<std::uint32_t>(x * 3 + y) % 256;
    area += tools::packed_row(8, row);
  }
  tools::BmpFormat f = format(width, height);
  f.bit_count = 8;
  f.colours_used = 256;
  f.after_header = tools::colour_table(table);
  return tools::bmp_file(f, area);
}

// The versions a file goes through: whole, cut short after its headers
// (at `cut` bytes), and short of the part of its last page of 4 KiB that it
// fills. A file grows from short to whole, and back, by one write into one
// page, which readers see done or not done: a longer write goes through
// every length on the way, each of them a version of its own that a reader
// may find at rest.
struct Versions {
  std::string whole;
  std::string cut;
  std::string short_of_end;
};

Versions versions_of(std::string whole, std::size_t cut) {
  Versions v;
  v.cut = whole.substr(0, cut);
  v.short_of_end = whole.substr(0, (whole.size() - 1) / 4096 * 4096);
  v.whole = std::move(whole);
  return v;
}

// What a run leaves: standard output and error, the exit status, and the
// report files written into the directory `reports` (their names and bytes).
struct Outcome {
  std::string output;
  std::string error;
  int status = -1;
  std::string reports;
  bool operator==(const Outcome&) const = default;
};

Outcome run(const std::string& dir, const std::vector<std::string>& arguments,
            const std::string& answers) {
  testing::RunLimits limits;
  limits.arguments = arguments;
  const testing::ChildResult result = testing::run_limited(dir, answers, limits);
  Outcome outcome{result.output, result.error,
                  result.signal == 0 ? result.status : 128 + result.signal, ""};
  const std::filesystem::path reports = std::filesystem::path(dir) / "reports";
  if (std::filesystem::exists(reports)) {
    for (const auto& entry : std::filesystem::directory_iterator(reports)) {
      outcome.reports += entry.path().filename().string() + "\n" +
                         testing::read_file(entry.path().string()) + "\n";
    }
    std::filesystem::remove_all(reports);
  }
  return outcome;
}

// How the file changes under a run: cut short once, lengthened once (from
// short of its end to whole), or shortened and made whole again and again.
enum class Change { cut, grow, flicker };

void cut_to(int fd, const std::string& version) {
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(version.size())), 0);
}

// Writes the rest of `whole` after the `from` bytes the file holds.
void grow_from(int fd, const std::string& whole, std::size_t from) {
  const auto rest = static_cast<ssize_t>(whole.size() - from);
  ASSERT_EQ(
      ::pwrite(fd, whole.data() + from, static_cast<std::size_t>(rest), static_cast<off_t>(from)),
      rest);
}

struct Case {
  const char* name;
  const Versions* file;
  // Command-line arguments, the bitmap last; none for the dialogue.
  std::vector<std::string> arguments;
  // The dialogue's answers.
  std::string answers;
};

TEST(ChangingFiles, EveryReportIsOfTheFileBeforeOrAfterItChanged) {
  const Versions rgb = versions_of(rgb_bitmap(800, 1000), 1000);
  const Versions palette = versions_of(palette_bitmap(1200, 1000), 2000);
  // 18 MB: read in parts by several threads, or mapped.
  const Versions large = versions_of(rgb_bitmap(3000, 2000), 1000);
  const std::string name = "frame.bmp";
  const auto with = [&](std::vector<std::string> arguments) {
    arguments.push_back(name);
    return arguments;
  };
  const std::vector<Case> cases = {
      {"-c", &rgb, with({"-c"}), ""},
      {"-r", &rgb, with({"-r"}), ""},
      {"-c -m", &rgb, with({"-c", "-m"}), ""},
      {"-r -m", &rgb, with({"-r", "-m"}), ""},
      {"-p", &rgb, with({"-p"}), ""},
      {"-s", &rgb, with({"-s"}), ""},
      {"--channel=r", &rgb, with({"--channel=r"}), ""},
      {"-r --band=1:5", &rgb, with({"-r", "--band=1:5"}), ""},
      {"-c -o reports/", &rgb, with({"-c", "-o", "reports/"}), ""},
      {"8-bit -c", &palette, with({"-c"}), ""},
      {"8-bit -r -m", &palette, with({"-r", "-m"}), ""},
      {"8-bit -p", &palette, with({"-p"}), ""},
      {"8-bit -s", &palette, with({"-s"}), ""},
      {"large -c", &large, with({"-c"}), ""},
      {"large -r -m", &large, with({"-r", "-m"}), ""},
      {"large -s", &large, with({"-s"}), ""},
      {"dialogue c t", &rgb, {}, name + "\nc\nt\nn\n\n\n"},
      {"dialogue r m", &rgb, {}, name + "\nr\nm\nn\n\n\n"},
  };

  testing::TempDir dir;
  std::minstd_rand random(2024);
  // Trials of each case for about a sixth of a second, at least two of each
  // kind of change.
  const auto per_case = std::chrono::milliseconds(160);
  for (const Case& c : cases) {
    // The outcomes of the file's versions, each read at rest.
    std::vector<Outcome> expected;
    Clock::duration longest{};
    for (const std::string* version : {&c.file->whole, &c.file->cut, &c.file->short_of_end}) {
      testing::TempDir still;
      testing::write_file(still.file(name), *version);
      const auto start = Clock::now();
      expected.push_back(run(still.path().string(), c.arguments, c.answers));
      longest = std::max(longest, Clock::now() - start);
    }
    ASSERT_EQ(expected[0].status, 0) << c.name << ": " << expected[0].error;
    ASSERT_FALSE(expected[0].output.empty() && expected[0].reports.empty()) << c.name;
    const bool dialogue = c.arguments.empty();
    // A bitmap that changed under every pass has no report: with -s, the
    // table has its heading alone.
    const bool summary =
        std::find(c.arguments.begin(), c.arguments.end(), "-s") != c.arguments.end();
    const Outcome changed{
        summary ? expected[0].output.substr(0, expected[0].output.find('\n') + 1) : "",
        "lumeter: " + name + ": file changed while it was read\n", 1, ""};
    const std::string path = dir.file(name);
    int trials = 0;
    const auto start = Clock::now();
    while (trials < 6 || Clock::now() < start + per_case) {
      const auto change = static_cast<Change>(trials % 3);
      ++trials;
      // The dialogue is held to one change: a file that changes under every
      // pass leaves it what its last pass read.
      if (dialogue && change == Change::flicker) continue;
      testing::write_file(path, change == Change::grow ? c.file->short_of_end : c.file->whole);
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      // A moment within the time a run takes.
      const auto delay = std::chrono::nanoseconds(std::uniform_int_distribution<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(longest).count())(random));
      const unsigned seed = static_cast<unsigned>(random());
      std::atomic<bool> done{false};
      std::thread changer([&] {
        std::this_thread::sleep_for(delay);
        std::minstd_rand pause(seed);
        switch (change) {
          case Change::cut:
            cut_to(fd, c.file->cut);
            break;
          case Change::grow:
            grow_from(fd, c.file->whole, c.file->short_of_end.size());
            break;
          case Change::flicker:
            while (!done.load()) {
              cut_to(fd, c.file->short_of_end);
              std::this_thread::sleep_for(std::chrono::microseconds(pause() % 300));
              grow_from(fd, c.file->whole, c.file->short_of_end.size());
              std::this_thread::sleep_for(std::chrono::microseconds(pause() % 300));
            }
            break;
        }
      });
      const Outcome got = run(dir.path().string(), c.arguments, c.answers);
      done = true;
      changer.join();
      ::close(fd);
      const std::size_t before = change == Change::grow ? 2 : 0;
      const std::size_t after = change == Change::cut ? 1 : change == Change::grow ? 0 : 2;
      const bool matches =
          got == expected[before] || got == expected[after] || (!dialogue && got == changed);
      EXPECT_TRUE(matches) << c.name << ", change " << static_cast<int>(change) << " after "
                           << delay.count() << " ns: status " << got.status << ", "
                           << got.output.size() << " bytes of output, error: " << got.error;
      if (!matches) break;
    }
  }
}

}  // namespace
}  // namespace lumeter
