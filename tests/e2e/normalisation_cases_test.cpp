// The divisor rules through whole runs: uniform and black pictures, the row
// through the brightest pixel, and files cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/dialogue.h"
#include "support/nan_text.h"

namespace lumeter {
namespace {

struct Case {
  const char* name;
  std::string bitmap;
  const char* answers;  // after the file name, up to the report
  std::string report;   // what follows the output file name prompt
};

// The lines come without their newline; the table ends with an empty line, as a screen report
// does.
std::string row_table(const std::vector<std::string>& lines) {
  std::string text = "\nRow Number\tIntensity\tNormalised Intensity\n";
  for (const auto& line : lines) text += line + "\n";
  return text + "\n";
}

std::string column_table(const std::vector<std::string>& lines) {
  std::string text = "\nColumn Number\tIntensity\tNormalised Intensity\n";
  for (const auto& line : lines) text += line + "\n";
  return text + "\n";
}

TEST(Normalisation, DivisorRulesOfEveryModeAndSource) {
  const std::string uniform = testing::bmp_from_intensities(2, 2, {300, 300, 300, 300});
  // With every value 0 the largest is 0 too, so the divisor is 0 even without a shift.
  const std::string black = testing::bmp_from_intensities(2, 1, {0, 0});
  // A 2 × 2 picture whose first stored row (the bottom) is all there and
  // whose top row lies past the end of the file.
  const std::string cut = testing::bmp_with_pixel_area(2, 2, std::string(6, '\x01'));
  // Ten characters are the width of a table's last column and also of a grid value with its space,
  // so one text serves both.
  const std::string nan = testing::nan_text(10);
  // Bytes past the end of the file count as -1, so a missing pixel is -3 and a missing row of two
  // is -6. In "cut short" the stored pixels are 3 each: the rows give -6 and 6, while each column
  // gives 3 - 3 = 0 and so 0/0. In the last case the one stored pixel is 15: the columns are 12
  // and -6, shifted 18 and 0, divided by 18.
  const Case cases[] = {
      {"uniform, no shift: all 1", uniform, "c\nt\nn\n",
       column_table({"1\t            600\t\t1         ", "2\t            600\t\t1         "})},
      {"uniform, shifted columns: 0/0", uniform, "c\nt\ny\n",
       column_table({"1\t              0\t\t" + nan, "2\t              0\t\t" + nan})},
      {"uniform, shifted row totals: 0/0", uniform, "r\nt\ny\n",
       row_table({"1\t              0\t\t" + nan, "2\t              0\t\t" + nan})},
      {"uniform, shifted row through the maximum keeps the divisor", uniform, "r\nm\ny\n",
       row_table({"1\t              0\t\t0         ", "2\t              0\t\t0         "})},
      {"uniform, shifted pixels: 0/0", uniform, "p\ny\n\ni\n",
       "Output Normalised intensity or Intensity to screen (n/i): Intensity matrix:\n"
       "        0         0 \n        0         0 \n\n"},
      {"black row through the maximum", black, "r\nm\nn\n",
       row_table({"1\t              0\t\t" + nan})},
      {"black pixels", black, "p\nn\n\nn\n",
       "Output Normalised intensity or Intensity to screen (n/i): Normalised intensity matrix:\n" +
           nan + nan + "\n\n"},
      {"no pixel data, only negative totals: -inf", testing::bmp_with_pixel_area(2, 2, ""),
       "r\nt\nn\n",
       row_table({"1\t             -6\t\t-inf      ", "2\t             -6\t\t-inf      "})},
      {"no pixel data, shifted: 0/0", testing::bmp_with_pixel_area(2, 2, ""), "r\nt\ny\n",
       row_table({"1\t              0\t\t" + nan, "2\t              0\t\t" + nan})},
      {"cut short rows", cut, "r\nt\nn\n",
       row_table({"1\t             -6\t\t-1        ", "2\t              6\t\t1         "})},
      {"cut short columns, no shift", cut, "c\nt\nn\n",
       column_table({"1\t              0\t\t" + nan, "2\t              0\t\t" + nan})},
      {"cut short columns, shifted",
       testing::bmp_with_pixel_area(2, 2, std::string("\x05\x05\x05", 3)), "c\nt\ny\n",
       column_table({"1\t             18\t\t1         ", "2\t              0\t\t0         "})},
  };
  testing::TempDir dir;
  const std::string output_prompt = "Output file name (leave blank to output to screen): ";
  for (const Case& c : cases) {
    testing::write_file(dir.file("n.bmp"), c.bitmap);
    // For a table the first added empty line chooses the screen and the second quits. The pixel
    // cases already contain the screen answer, so there the first one quits.
    const auto t =
        testing::run_in_process(dir.path().string(), std::string("n.bmp\n") + c.answers + "\n\n");
    const std::size_t at = t.output.find(output_prompt);
    ASSERT_NE(at, std::string::npos) << c.name;
    // Comparing everything after the prompt, up to the next input prompt, also catches extra
    // output behind the report.
    EXPECT_EQ(t.output.substr(at + output_prompt.size()),
              c.report + "Input file name (leave blank to quit): ")
        << c.name;
  }
}

}  // namespace
}  // namespace lumeter
