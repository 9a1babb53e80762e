// Opening a job's bitmap and its dark frame: what is refused before any
// pixel is read, and under whose name.
#include "engine/bitmap_opening.h"

#include <gtest/gtest.h>

#include <string>

#include "support/bmp_fixture.h"

namespace lumeter {
namespace {

using testing::TempDir;
using testing::write_file;

// Builds `frames` binary greyscale pictures one row high, each with its own header, laid end to
// end. A maximum above 255 makes each sample two bytes, so `pgm(2, 1, 65535)` has 4 bytes of
// pixels and `pgm(2)` has 2.
std::string pgm(int width, int frames = 1, int maximum = 255) {
  std::string bytes;
  const int sample = maximum > 255 ? 2 : 1;
  for (int i = 0; i < frames; ++i) {
    bytes += "P5\n" + std::to_string(width) + " 1\n" + std::to_string(maximum) + "\n" +
             std::string(static_cast<std::size_t>(width * sample), '\1');
  }
  return bytes;
}

TEST(BitmapOpening, APageOfAFileIsNamedWithItsNumberUnlessAFileHasTheName) {
  TempDir dir;
  // The only file written here: `stack` does not exist, so the split into file and page rests on
  // the name alone, while `taken[2]` stays whole because a file has that very name.
  write_file(dir.file("taken[2]"), pgm(1));
  const struct {
    std::string name, file;
    // 0 when the name carries no page. Pages count from 1, so `[0]` is left in the file's name, as
    // is 99999999999, which does not fit in 32 bits.
    std::uint32_t page;
  } cases[] = {
      {dir.file("stack[2]"), dir.file("stack"), 2},
      {dir.file("stack[12]"), dir.file("stack"), 12},
      {dir.file("taken[2]"), dir.file("taken[2]"), 0},
      {dir.file("stack[0]"), dir.file("stack[0]"), 0},
      {dir.file("stack[x]"), dir.file("stack[x]"), 0},
      {dir.file("stack[]"), dir.file("stack[]"), 0},
      {"[2]", "[2]", 0},
      {dir.file("stack[99999999999]"), dir.file("stack[99999999999]"), 0},
  };
  for (const auto& c : cases) {
    const NamedPage named = named_page(c.name);
    EXPECT_EQ(named.file, c.file) << c.name;
    EXPECT_EQ(named.page, c.page) << c.name;
  }
}

TEST(BitmapOpening, ADarkFrameMustBeOnePictureOfTheBitmapsSizeAndDepth) {
  TempDir dir;
  write_file(dir.file("bitmap.pgm"), pgm(2));
  write_file(dir.file("dark.pgm"), pgm(2));
  // Differs from the bitmap in width alone, and the next one in depth alone, so each can be
  // refused for one reason only.
  write_file(dir.file("narrow.pgm"), pgm(1));
  write_file(dir.file("deep.pgm"), pgm(2, 1, 65535));
  write_file(dir.file("stack.pgm"), pgm(2, 3));
  const std::string bitmap = dir.file("bitmap.pgm");
  const struct {
    std::string dark;
    // The dark frame's own name when it cannot be opened or picked out by itself, the bitmap's
    // when the two do not match.
    std::string refused;  // the name the message is of
    std::string reason;   // empty: opened
  } cases[] = {
      {dir.file("dark.pgm"), "", ""},
      {dir.file("stack.pgm[2]"), "", ""},
      {dir.file("stack.pgm"), dir.file("stack.pgm"),
       "dark frame of 3 pictures: name one as " + dir.file("stack.pgm") + "[N]"},
      {dir.file("stack.pgm[4]"), dir.file("stack.pgm[4]"), "no picture 4 in the file"},
      {dir.file("missing.pgm"), dir.file("missing.pgm"),
       "could not open file: No such file or directory"},
      {dir.file("narrow.pgm"), bitmap, "dark frame is 1 x 1, the bitmap is 2 x 1"},
      {dir.file("deep.pgm"), bitmap, "dark frame is 16-bit, the bitmap is 8-bit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dark);
    OpeningChoices choices;
    choices.summary = true;
    choices.dark = c.dark;
    // A fresh job for each case, so that nothing an earlier opening left in it can satisfy the
    // checks below.
    Job job;
    job.bitmap = job.name = bitmap;
    const bool opened = open_bitmap(job, choices);
    EXPECT_EQ(opened, c.reason.empty());
    EXPECT_EQ(job.ok, c.reason.empty());
    EXPECT_EQ(job.message, c.reason.empty() ? "" : failure(c.refused, c.reason));
    // Refused, the job holds no file open.
    EXPECT_EQ(job.file.has_value(), opened);
    EXPECT_EQ(job.dark.has_value(), opened);
    if (opened) {
      EXPECT_GT(job.pass_cost, 0u);
    }
  }
}

}  // namespace
}  // namespace lumeter
