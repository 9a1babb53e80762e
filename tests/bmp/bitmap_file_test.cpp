#include "bmp/bitmap_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bmp/pixel_scanner.h"
#include "support/bmp_fixture.h"

namespace lumeter {
namespace {

// What read_at gives for `length` bytes from `offset`.
std::string read(BitmapFile& file, std::uint64_t offset, std::size_t length) {
  std::string bytes(length + 8, '#');
  const std::size_t got =
      file.read_at(offset, reinterpret_cast<std::uint8_t*>(bytes.data()), length);
  EXPECT_EQ(bytes.substr(length), std::string(8, '#')) << "written past the length asked for";
  return bytes.substr(0, got);
}

// `head`, then `pattern` repeated, cut at `size` bytes.
std::string spelled_out(const std::string& head, const std::string& pattern, std::size_t size) {
  std::string bytes = head;
  while (bytes.size() < size && !pattern.empty()) bytes += pattern;
  return bytes.substr(0, size);
}

// A file on disk, one in memory and a repeating one holding the same bytes
// read alike: at every offset up to past the end, any length short or long.
TEST(BitmapFile, EverySourceReadsItsBytesByOffset) {
  const struct {
    const char* name;
    std::string head;
    std::string pattern;
    std::size_t size;
  } cases[] = {
      {"empty", "", "", 0},
      {"head only", std::string("BM6\0\0\0", 6), "", 6},
      {"empty pattern ends the file after the head", "BM", "", 50},
      {"pattern from the start", "", "\x01\x02\x03", 11},
      {"one-byte pattern", "BM", "\xff", 9},
      {"cut inside a period", "head", "abcdefg", 4 + 7 * 3 + 5},
      {"pattern longer than the reads", "0123", std::string(40, 'p') + "q", 130},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const std::string bytes = spelled_out(c.head, c.pattern, c.size);
    testing::write_file(dir.file("file"), bytes);
    auto on_disk = BitmapFile::open(dir.file("file"));
    ASSERT_TRUE(on_disk);
    std::vector<BitmapFile> files;
    files.push_back(std::move(*on_disk));
    files.push_back(BitmapFile::from_bytes(bytes));
    files.push_back(BitmapFile::repeating(c.head, c.pattern, c.size));
    for (BitmapFile& file : files) {
      EXPECT_TRUE(file.seekable()) << c.name;
      for (std::size_t offset = 0; offset <= bytes.size() + 2; ++offset) {
        for (std::size_t length : {0, 1, 2, 5, 7, 8, 64, 1000}) {
          const std::string expected = offset < bytes.size() ? bytes.substr(offset, length) : "";
          EXPECT_EQ(read(file, offset, length), expected)
              << c.name << ", " << length << " bytes at " << offset;
        }
      }
    }
  }
  EXPECT_FALSE(BitmapFile::open(dir.file("no such file")));
}

// Reads of a megabyte and more from a repeating file, at offsets in every
// phase of the pattern, land in step with it.
TEST(BitmapFile, LongReadsOfARepeatingFileKeepInStepWithThePattern) {
  const std::string head = testing::bmp_with_pixel_area(5, 1'000'000, "");
  const std::string pattern =
      "\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0\xff\x01";
  const std::size_t size = head.size() + 3 * pattern.size() * 100'000 + 4;
  auto file = BitmapFile::repeating(head, pattern, size);
  const std::string bytes = spelled_out(head, pattern, size);
  std::vector<std::size_t> offsets = {0, 1, 53, size - 1'200'000};
  for (std::size_t phase = 0; phase <= pattern.size(); ++phase) offsets.push_back(54 + phase);
  for (std::size_t offset : offsets) {
    EXPECT_EQ(read(file, offset, 1'500'000), bytes.substr(offset, 1'500'000)) << offset;
  }
  EXPECT_EQ(read(file, size - 3, 10), bytes.substr(size - 3));
  EXPECT_EQ(read(file, std::uint64_t{1} << 40, 10), "");
}

// A pipe is read once, front to back: the bytes before a read are dropped,
// and those already gone cannot be read again.
TEST(BitmapFile, APipeIsReadFrontToBack) {
  const std::string bytes = "0123456789abcdef";
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(ends[1]);
  auto file = BitmapFile::open("/proc/self/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->seekable());
  EXPECT_EQ(read(*file, 2, 3), "234");
  EXPECT_EQ(read(*file, 8, 2), "89");
  EXPECT_EQ(read(*file, 4, 2), "");
  EXPECT_EQ(read(*file, 10, 100), "abcdef");
  EXPECT_EQ(read(*file, 16, 1), "");
}

// What a pass of the tests below yields: the totals of the stored rows, the
// saturated pixels, and how many times the pass was made.
struct RowScan {
  std::vector<std::int64_t> totals;
  std::uint64_t saturated = 0;
  int passes = 0;
};

// Scans `file`, 1000 bytes at a time, through scan_whole; each pass calls
// `midway(pass)`, counted from 1, after its first piece.
template <class Midway>
RowScan scan_rows(BitmapFile& file, const PixelLayout& layout, Midway midway) {
  RowScan scan;
  scan.totals = scan_whole(file, &scan.saturated, [&] {
    ++scan.passes;
    std::vector<std::int64_t> totals(layout.height, 0);
    PixelScanner scanner(file, layout, 0, layout.width, 1000);
    scanner.count_saturated(&scan.saturated);
    PixelPiece piece;
    for (bool first = true; scanner.next(piece); first = false) {
      if (first) midway(scan.passes);
      for (std::uint32_t r = 0; r < piece.rows; ++r)
        totals[piece.stored_row + r] += piece_total(piece);
    }
    return totals;
  });
  return scan;
}

RowScan scan_rows(BitmapFile& file, const PixelLayout& layout) {
  return scan_rows(file, layout, [](int) {});
}

// A 100 × 60 picture, many of its pixels saturated; `version` shifts its values.
std::string frame(int version) {
  std::vector<int> values;
  for (int i = 0; i < 100 * 60; ++i) values.push_back((i * 37 + version * 101) % 766);
  return testing::bmp_from_intensities(100, 60, values);
}

// A pass under which the file changes is made again from the start, its
// saturated pixels counted anew, until a pass finds the file as it started:
// its yield is what the file now holds. A file that changes under four
// passes in a row is given up on, marked until the next read_whole.
TEST(BitmapFile, APassOfAFileThatChangesUnderItIsMadeAgain) {
  PixelLayout layout;
  layout.width = 100;
  layout.height = 60;
  layout.data_offset = 54;
  const std::string whole = frame(0);
  const auto size = static_cast<off_t>(whole.size());
  enum class Change { cut, grow, rewrite };
  const struct {
    const char* name;
    Change change;
    // The passes that change the file, from the first.
    int changing;
  } cases[] = {
      {"held still", Change::cut, 0},
      {"cut once", Change::cut, 1},
      {"cut thrice", Change::cut, 3},
      {"cut under every pass", Change::cut, 9},
      {"grown once", Change::grow, 1},
      {"grown under every pass", Change::grow, 9},
      {"rewritten once", Change::rewrite, 1},
      {"rewritten thrice", Change::rewrite, 3},
      {"rewritten under every pass", Change::rewrite, 9},
  };
  testing::TempDir dir;
  const std::string path = dir.file("frame.bmp");
  for (const auto& c : cases) {
    // A file grown under a pass starts 4000 bytes short.
    testing::write_file(path,
                        c.change == Change::grow ? whole.substr(0, whole.size() - 4000) : whole);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::optional<BitmapFile> file = BitmapFile::open(path);
    ASSERT_TRUE(file);
    const RowScan scan = scan_rows(*file, layout, [&](int pass) {
      if (pass > c.changing) return;
      switch (c.change) {
        case Change::cut:
          ASSERT_EQ(::ftruncate(fd, size - 500 * pass), 0);
          break;
        case Change::grow: {
          const off_t from = size - 4000 + 900 * (pass - 1);
          ASSERT_EQ(::pwrite(fd, whole.data() + from, 900, from), 900);
          break;
        }
        case Change::rewrite: {
          const std::string other = frame(pass);
          ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), size);
          // Written twice within a tick of a coarse clock, a file can keep
          // its times: these are told apart for certain.
          const timespec times[2] = {{0, UTIME_OMIT}, {pass, 0}};
          ASSERT_EQ(::futimens(fd, times), 0);
          break;
        }
      }
    });
    ::close(fd);
    const bool gives_up = c.changing > BitmapFile::kMostPassesAgain;
    EXPECT_EQ(scan.passes, std::min(c.changing, BitmapFile::kMostPassesAgain) + 1) << c.name;
    EXPECT_EQ(file->changed_while_read(), gives_up) << c.name;
    // What the file now holds, read as it stands.
    BitmapFile now = BitmapFile::from_bytes(testing::read_file(path));
    const RowScan expected = scan_rows(now, layout);
    if (!gives_up) {
      EXPECT_EQ(scan.totals, expected.totals) << c.name;
      EXPECT_EQ(scan.saturated, expected.saturated) << c.name;
    }
    // A pass of the file at rest is made once, and clears the mark.
    const RowScan again = scan_rows(*file, layout);
    EXPECT_EQ(again.passes, 1) << c.name;
    EXPECT_FALSE(file->changed_while_read()) << c.name;
    EXPECT_EQ(again.totals, expected.totals) << c.name;
    EXPECT_EQ(again.saturated, expected.saturated) << c.name;
  }
}

// Pipes, read once, and files in memory, which nothing changes, are read by
// one pass, with no look at their times.
TEST(BitmapFile, PipesAndFilesInMemoryAreReadInOnePass) {
  PixelLayout layout;
  layout.width = 100;
  layout.height = 60;
  layout.data_offset = 54;
  const std::string whole = frame(0);
  BitmapFile in_memory = BitmapFile::from_bytes(whole);
  const RowScan expected = scan_rows(in_memory, layout);
  EXPECT_EQ(expected.passes, 1);
  EXPECT_FALSE(in_memory.version());

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
  ::close(ends[1]);
  auto piped = BitmapFile::open("/proc/self/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  ASSERT_TRUE(piped);
  EXPECT_FALSE(piped->version());
  const RowScan scan = scan_rows(*piped, layout);
  EXPECT_EQ(scan.passes, 1);
  EXPECT_FALSE(piped->changed_while_read());
  EXPECT_EQ(scan.totals, expected.totals);
  EXPECT_EQ(scan.saturated, expected.saturated);
}

}  // namespace
}  // namespace lumeter
