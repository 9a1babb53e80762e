/*
 * Feeds typed file names to open_input_bitmap and compares the whole console text, the returned
 * decision and the global state with what is expected. A case writes a small bitmap into a
 * temporary directory, resets state, scripts the console with use_console and then makes the call.
 * Since a refused name leads back to the same prompt, scripts that expect a refusal end in a blank
 * line, which ends the asking. An accepted file must leave its stream open in state, and a refused
 * one must not.
 */
#include "dialogue/input_selection.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "dialogue/run_state.h"
#include "support/bmp_fixture.h"
#include "support/dialogue.h"

namespace lumeter {
namespace {

using testing::bmp_from_intensities;
using testing::bmp_with_pixel_area;
using testing::TempDir;

constexpr const char* kPrompt = "Input file name (leave blank to quit): ";

// Takes the file by value, so the caller's string stays as it was and calls can be nested to
// change several bytes. One character is replaced by one, which keeps the length and the later
// offsets; the offset must lie inside the string.
std::string with_byte(std::string file, std::size_t offset, char value) {
  file.replace(offset, 1, 1, value);
  return file;
}

// Width and height come as text, so a case can spell out the exact signed number that is printed,
// such as -100 for a top-down file.
std::string size_line(const std::string& width, const std::string& height) {
  return "Image width: " + width + " pixels. Image height: " + height + " pixels\n";
}

struct HeaderCase {
  const char* name;
  std::string bytes;
  std::string
      report;  // what the check prints after "File: ...\nBitmap file: ok\n", or the whole message
  bool signature_ok;
  bool accepted;
};

// The cases also fix the order of the checks: a file with a wrong bit count gets only that
// message, even if its size is unsupported or its compression field is set. The size line comes
// before these decisions, so it is expected for refused files too, once the signature has passed.
TEST(CheckBitmapHeader, ReportsAndDecidesEachFile) {
  const std::string good = bmp_from_intensities(2, 2, {30, 60, 90, 120});
  const std::string accepted = "24 bit encoded: ok\n\n";
  const std::string unsupported = "Image size not supported. Please try again.\n";
  // Offsets follow the BMP layout: info header size at 14, bit count at 28, compression at 30.
  // Missing bytes count as -1 each, so a four-byte field gives -(1 + 256 + 65536 + 16777216) =
  // -16843009. The bit count is taken from its low byte as a signed number: 200 prints as 200 -
  // 256 = -56, and 280 = 256 + 24 passes as 24. Compression counts only if the info header is long
  // enough to hold the field and the file holds all of it.
  const HeaderCase cases[] = {
      {"empty file", "", "", false, false},
      {"lower case bm", with_byte(with_byte(good, 0, 'b'), 1, 'm'), "", false, false},
      {"MB", with_byte(with_byte(good, 0, 'M'), 1, 'B'), "", false, false},
      {"only B", "B", "", false, false},
      {"only BM", "BM",
       size_line("-16843009", "-16843009") + "Not 24 bit encoded, -1 bit encoded\n", true, false},
      {"ends before the bit count", good.substr(0, 28),
       size_line("2", "2") + "Not 24 bit encoded, -1 bit encoded\n", true, false},
      {"32 bit", with_byte(good, 28, 32),
       size_line("2", "2") + "Not 24 bit encoded, 32 bit encoded\n", true, false},
      {"8 bit", with_byte(good, 28, 8), size_line("2", "2") + "Not 24 bit encoded, 8 bit encoded\n",
       true, false},
      {"bit count byte 200", with_byte(good, 28, static_cast<char>(200)),
       size_line("2", "2") + "Not 24 bit encoded, -56 bit encoded\n", true, false},
      {"bit count field 280", with_byte(good, 29, 1), size_line("2", "2") + accepted, true, true},
      {"ordinary", good, size_line("2", "2") + accepted, true, true},
      {"width 256, top-down height -100", bmp_with_pixel_area(256, -100, ""),
       size_line("256", "-100") + accepted, true, true},
      {"width 0", bmp_with_pixel_area(0, 5, ""), size_line("0", "5") + unsupported, true, false},
      {"negative width", bmp_with_pixel_area(-3, 5, ""), size_line("-3", "5") + unsupported, true,
       false},
      {"height 0", bmp_with_pixel_area(5, 0, ""), size_line("5", "0") + unsupported, true, false},
      {"height INT_MIN", bmp_with_pixel_area(5, INT_MIN, ""),
       size_line("5", "-2147483648") + unsupported, true, false},
      {"run-length encoded", with_byte(good, 30, 1),
       size_line("2", "2") + "Compressed bitmap not supported. Please try again.\n", true, false},
      {"compression field with a short info header", with_byte(with_byte(good, 30, 1), 14, 12),
       size_line("2", "2") + accepted, true, true},
      {"ends inside the compression field", with_byte(good, 30, 1).substr(0, 32),
       size_line("2", "2") + accepted, true, true},
      {"compressed 32 bit", with_byte(with_byte(good, 30, 3), 28, 32),
       size_line("2", "2") + "Not 24 bit encoded, 32 bit encoded\n", true, false},
      {"unsupported size and bit count", with_byte(bmp_with_pixel_area(0, 0, ""), 28, 32),
       size_line("0", "0") + "Not 24 bit encoded, 32 bit encoded\n", true, false},
  };
  TempDir dir;
  for (const HeaderCase& c : cases) {
    const std::string path = dir.file("case.bmp");
    testing::write_file(path, c.bytes);
    // state is global, and an accepted case leaves its stream there; without the reset the next
    // refused case would find that stream at the last check.
    state = RunState{};
    // The second, blank line answers the prompt that follows a refusal. An accepted file leaves it
    // unread.
    testing::use_console(path + "\n\n");
    const bool result = open_input_bitmap();
    std::string expected = kPrompt;
    if (c.signature_ok) {
      expected += "\nFile: " + path + "\nBitmap file: ok\n" + c.report;
    } else {
      expected += "File not a bitmap. Please try again.\n";
    }
    // A refusal is followed by a second prompt, which the blank line answers; acceptance returns
    // without asking again.
    if (!c.accepted) expected += kPrompt;
    EXPECT_EQ(result, c.accepted) << c.name;
    EXPECT_EQ(testing::console_output(), expected) << c.name;
    EXPECT_EQ(state.input_stream.has_value(), c.accepted) << c.name << ": stream left open";
  }
}

TEST(OpenInputBitmap, BlankNameEndsWithoutOutputAndMissingFilesAreReported) {
  TempDir dir;
  state = RunState{};
  testing::use_console("\n");
  EXPECT_FALSE(open_input_bitmap());
  EXPECT_EQ(testing::console_output(), kPrompt);

  const std::string missing = dir.file("no such file.bmp");
  // The missing file is reported by name and the question is put again, so the call returns false
  // only because of the blank line after it.
  testing::use_console(missing + "\n\n");
  EXPECT_FALSE(open_input_bitmap());
  EXPECT_EQ(testing::console_output(),
            std::string(kPrompt) + "Error. Could not open file " + missing + "\n" + kPrompt);
}

TEST(OpenInputBitmap, NamesFromAFileOrAPipeAreTakenAsTheyStand) {
  // Quotes, escapes and ~/ are read as a shell would only at a terminal.
  TempDir dir;
  const std::string path = dir.file("frame 1.bmp");
  testing::write_file(path, bmp_from_intensities(1, 1, {30}));
  // HOME is pointed at the temporary directory, so that ~/frame 1.bmp would lead to the existing
  // bitmap if it were expanded.
  const std::string home = dir.file("");
  // Read as a shell reads them, all four spellings name the bitmap written above. Failure to open
  // them therefore shows that the text was used unchanged.
  const std::string typed[] = {"'" + path + "' ", "\"" + path + "\"", dir.file("frame\\ 1.bmp"),
                               "~/frame 1.bmp"};
  const char* saved = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string kept = saved != nullptr ? saved : "";
  ::setenv("HOME", home.c_str(), 1);
  for (const std::string& name : typed) {
    state = RunState{};
    testing::use_console(name + "\n\n");
    EXPECT_FALSE(open_input_bitmap()) << name;
    EXPECT_EQ(testing::console_output(),
              std::string(kPrompt) + "Error. Could not open file " + name + "\n" + kPrompt);
  }
  if (saved != nullptr) ::setenv("HOME", kept.c_str(), 1);
}

// The sign of the height moves into rows_top_down: -2 in the header becomes image_height 2 with
// the flag set, so later code can count rows without handling negative numbers.
TEST(CheckBitmapHeader, TopDownFilesGetTheirHeightAsAPositiveNumber) {
  TempDir dir;
  const std::string path = dir.file("top.bmp");
  testing::write_file(path, bmp_from_intensities(3, -2, {1, 2, 3, 4, 5, 6}));
  state = RunState{};
  testing::use_console(path + "\n");
  ASSERT_TRUE(open_input_bitmap());
  EXPECT_EQ(state.image_width, 3);
  EXPECT_EQ(state.image_height, 2);
  EXPECT_TRUE(state.rows_top_down);
}

}  // namespace
}  // namespace lumeter
