// Whole runs on a small bitmap cut at every length, in every mode and source,
// with and without the minimum shift. The expected transcript is built from
// the byte-at-a-time reading and printf, independently of the program's code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/dialogue.h"
#include "support/reference.h"

namespace lumeter {
namespace {

using testing::reference_byte;

// Begins every pass and also ends each transcript, since the run quits on an empty answer to it.
const std::string kInput = "Input file name (leave blank to quit): ";

// The two overloads match the argument to its conversion, %lld or %g. Callers cast integers to
// long long, because another integer type could be ambiguous between the two.
std::string format(const char* pattern, long long value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Reads four bytes, lowest first, as a signed 32-bit number: 05 00 00 00 gives 5. The sum is
// unsigned, so a byte value of -1 borrows from the higher bytes without overflow; four of them
// give -16843009.
std::int32_t field(const std::string& file, std::uint64_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value * 256u + static_cast<std::uint32_t>(reference_byte(file, offset + i));
  return static_cast<std::int32_t>(value);
}

struct Pass {
  char mode;
  char source;  // 't' or 'm'; unused in pixel mode
  char adjust;
  char shown;  // pixel mode: 'i' or 'n'
};

// A zero divisor is let through on purpose of the comparison: 0/0 gives NaN and -6/0 gives -inf,
// which the reports print.
std::vector<double> divide(const std::vector<std::int64_t>& values, std::int64_t divisor) {
  std::vector<double> out;
  for (std::int64_t v : values)
    out.push_back(static_cast<double>(v) / static_cast<double>(divisor));
  return out;
}

// Needs at least one value, as the least element is dereferenced. Negative values are raised as
// well: {-6, 6} becomes {0, 12}.
void shift(std::vector<std::int64_t>& values) {
  const std::int64_t least = *std::min_element(values.begin(), values.end());
  for (auto& v : values) v -= least;
}

// The screen report of `pass` on `image`.
std::string expected_report(const testing::ReferenceImage& image, const Pass& pass) {
  const auto best = testing::reference_brightest(image);
  std::vector<std::int64_t> values;
  std::int64_t start = 0;
  if (pass.mode == 'p') {
    values.assign(image.matrix.begin(), image.matrix.end());
  } else if (pass.source == 't') {
    values = pass.mode == 'c' ? testing::reference_column_totals(image)
                              : testing::reference_row_totals(image);
  } else if (pass.mode == 'c') {
    for (std::uint32_t c = 0; c < image.width; ++c)
      values.push_back(image.matrix[best.row * image.width + c]);
  } else {
    for (std::uint32_t r = 0; r < image.height; ++r)
      values.push_back(image.matrix[r * image.width + best.column]);
    // Only the line down the brightest column keeps its unshifted maximum as a lower bound for the
    // divisor. A uniform picture of 300 therefore gives 0/300 = 0 after the shift, where the other
    // modes give 0/0.
    start = best.intensity;
  }
  // The shift comes before the divisor is taken, so the other modes divide by the maximum of the
  // shifted values.
  if (pass.adjust == 'y') shift(values);
  // With start at 0 the divisor cannot be negative: when all values are below zero it is 0, and
  // the quotients are -inf.
  const std::vector<double> normalised =
      divide(values, std::max(start, *std::max_element(values.begin(), values.end())));

  std::string text;
  if (pass.mode == 'p') {
    text = pass.shown == 'i' ? "Intensity matrix:\n" : "Normalised intensity matrix:\n";
    for (std::size_t i = 0; i < values.size(); ++i) {
      text += pass.shown == 'i' ? format("%9lld ", static_cast<long long>(values[i]))
                                : format("%-9g ", normalised[i]);
      // Ends a row after its last pixel; at width 5 that is after indices 4, 9 and 14.
      if ((i + 1) % image.width == 0) text += "\n";
    }
    return text + "\n";
  }
  text = pass.mode == 'c' ? "\nColumn Number" : "\nRow Number";
  text += "\tIntensity\tNormalised Intensity\n";
  for (std::size_t k = 0; k < values.size(); ++k) {
    text += format("%lld\t", static_cast<long long>(k + 1)) +
            format("%15lld\t\t", static_cast<long long>(values[k])) +
            format("%-10g\n", normalised[k]);
  }
  return text + "\n";
}

// For columns, totals and no shift the script is "c\nt\nn\n\n\n": the first empty line chooses the
// screen, the second quits.
std::string answers(const Pass& pass) {
  std::string script{pass.mode, '\n'};
  if (pass.mode != 'p') script += std::string{pass.source, '\n'};
  script += std::string{pass.adjust, '\n', '\n'};
  if (pass.mode == 'p') script += std::string{pass.shown, '\n'};
  return script + "\n";
}

// The prompts follow one another without line breaks because the typed answers are not part of the
// output.
std::string prompts(const Pass& pass) {
  std::string text = "Find intensity of Columns, Rows or each Pixel (c/r/p): ";
  if (pass.mode == 'c') text += "Find Total of each column or along row with Max intensity (t/m): ";
  if (pass.mode == 'r') text += "Find Total of each row or along column with Max intensity (t/m): ";
  text +=
      "Adjust minimum intensity to zero? (y/n): Output file name (leave blank to output to "
      "screen): ";
  if (pass.mode == 'p') text += "Output Normalised intensity or Intensity to screen (n/i): ";
  return text;
}

TEST(MalformedInput, BitmapCutAtEveryLengthInEveryMode) {
  constexpr std::uint32_t kWidth = 5, kHeight = 3;
  std::string area;
  // A row of 5 pixels takes 15 bytes and one byte of padding to reach a multiple of four, so the
  // area holds 3 x 16 = 48 bytes.
  for (std::uint32_t i = 0; i < (3 * kWidth + 1) * kHeight; ++i)
    area.push_back(static_cast<char>(i * 47 % 256));
  const std::string full = testing::bmp_with_pixel_area(kWidth, kHeight, area);
  std::vector<Pass> passes;
  // Each shift answer goes with four column and row passes and two pixel passes, twelve in all.
  for (char adjust : {'n', 'y'}) {
    for (char mode : {'c', 'r'})
      for (char source : {'t', 'm'}) passes.push_back({mode, source, adjust, ' '});
    for (char shown : {'i', 'n'}) passes.push_back({'p', ' ', adjust, shown});
  }

  testing::TempDir dir;
  // Both ends are included, so the empty file and the complete one are run as well.
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    const std::string bytes = full.substr(0, cut);
    testing::write_file(dir.file("m.bmp"), bytes);
    const bool signature = reference_byte(bytes, 0) == 'B' && reference_byte(bytes, 1) == 'M';
    const std::string header =
        "\nFile: m.bmp\nBitmap file: ok\nImage width: " + std::to_string(field(bytes, 18)) +
        " pixels. Image height: " + std::to_string(field(bytes, 22)) + " pixels\n";
    // The byte is taken as signed, so that 255 and -1 both appear as -1 in the message.
    const int bit_count = static_cast<signed char>(reference_byte(bytes, 28));
    // The bit count lies behind the width and height in the header. A file long enough to pass
    // this test therefore has both in full, and kWidth and kHeight can be used below.
    if (!signature || bit_count != 24) {
      const std::string expected = kInput +
                                   (signature ? header + "Not " + "24 bit encoded, " +
                                                    std::to_string(bit_count) + " bit encoded\n"
                                              : "File not a bitmap. Please try again.\n") +
                                   kInput;
      const auto t = testing::run_in_process(dir.path().string(), "m.bmp\n\n");
      EXPECT_EQ(t.output, expected) << "cut at " << cut;
      EXPECT_EQ(t.status, 0);
      continue;
    }
    // The pixels are taken from offset 54 even when the cut falls inside the header; the reading
    // then starts past the end of the file.
    const auto image = testing::reference_read(bytes, 54, kWidth, kHeight, false);
    for (const Pass& pass : passes) {
      const auto t = testing::run_in_process(dir.path().string(), "m.bmp\n" + answers(pass));
      EXPECT_EQ(t.output, kInput + header + "24 bit encoded: ok\n\n" + prompts(pass) +
                              expected_report(image, pass) + kInput)
          << "cut at " << cut << ", answers " << answers(pass);
      EXPECT_EQ(t.status, 0);
    }
  }
}

struct SizeCase {
  const char* name;
  std::int32_t width;
  std::int32_t height;
  const char* answers;
  bool memory_message;
};

// Sizes whose arrays overflow a size computation or exceed any memory are
// refused before anything is allocated; sizes that fit are read as -1s.
TEST(MalformedInput, HugeAndOverflowingSizes) {
  // A refused size needs no answers after the mode and source, because the refusal comes before
  // the shift question. The accepted ones go on to a screen report. 262144 x 262145 is 2^36 +
  // 2^18, which cut to 32 bits would look like a harmless 262144.
  const SizeCase cases[] = {
      {"pixels of the largest size", 2147483647, 2147483647, "p\n", true},
      {"columns of the largest width", 2147483647, 1, "c\nt\n", true},
      {"rows of the largest height", 1, 2147483647, "r\nt\n", true},
      {"line through the maximum of the largest width", 2147483647, 3, "c\nm\n", true},
      {"pixels past 2^32", 262144, 262145, "p\n", true},
      {"columns of the largest height", 1, 2147483647, "c\nt\nn\n\n", false},
      {"top-down rows of the largest height", 1, -2147483647, "c\nm\nn\n\n", false},
  };
  testing::TempDir dir;
  for (const SizeCase& c : cases) {
    testing::write_file(dir.file("h.bmp"),
                        testing::bmp_with_pixel_area(c.width, c.height, "\x01\x02\x03"));
    const auto t =
        testing::run_in_process(dir.path().string(), std::string("h.bmp\n") + c.answers + "\n");
    EXPECT_EQ(t.status, 0) << c.name;
    // The input prompt must follow the message directly: the refusal ends the pass, not the run.
    const bool refused =
        t.output.find("Error. Not enough memory for this image. Please try again.\n" + kInput) !=
        std::string::npos;
    EXPECT_EQ(refused, c.memory_message) << c.name << "\n" << t.output.substr(0, 2000);
  }
}

}  // namespace
}  // namespace lumeter
