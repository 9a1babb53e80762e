#include "bitmap/bitmap_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace lumeter
