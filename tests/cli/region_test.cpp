// A region of interest: measuring a region of a picture gives what measuring
// the picture cut to it gives, in every mode and form, but with the whole
// picture's numbers for columns, rows and coordinates and its size in the
// headers; saturated pixels outside the region do not count.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/process.h"

namespace lumeter {
namespace {

using testing::ChildResult;
using testing::TempDir;
using testing::write_file;

// The sides differ, and so do the region's sides (6 x 5) and its offsets (2 columns, 1 row), so a
// mix-up of columns and rows changes the results.
constexpr int kWidth = 11, kHeight = 9;
// Columns 3 to 8 and rows 2 to 6.
constexpr int kX0 = 3, kX1 = 8, kY0 = 2, kY1 = 6;

// Row by row from the top left. The 99 remainders are all different, as 53 and 700 share no
// factor, so a region read one pixel off gives other values. They stay below 700, which leaves the
// three pixels set afterwards as the only ones at 765.
std::vector<int> picture() {
  std::vector<int> values;
  for (int i = 0; i < kWidth * kHeight; ++i) values.push_back((i * 53 + 11) % 700);
  // Saturated pixels, inside the region and out of it.
  values[3 * kWidth + 4] = 765;
  // The first and the last pixel of the picture, both outside the region; the one set before them
  // is in column 5, row 4, inside it.
  values[0] = 765;
  values[8 * kWidth + 10] = 765;
  return values;
}

// The bounds count from 1 and include both ends, while the indices count from 0: rows 2 to 6 are y
// = 1 to 5 and columns 3 to 8 are x = 2 to 7, 30 values in all.
std::vector<int> cut(const std::vector<int>& whole) {
  std::vector<int> values;
  for (int y = kY0 - 1; y < kY1; ++y) {
    for (int x = kX0 - 1; x < kX1; ++x) values.push_back(whole[y * kWidth + x]);
  }
  return values;
}

std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
  // getline gives no field after a last separator, so "a,b," would lose its empty third one and
  // join would not give the line back. Text split at line ends therefore has an empty last entry.
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

std::string join(const std::vector<std::string>& fields, char separator) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i)
    line += (i == 0 ? "" : std::string(1, separator)) + fields[i];
  return line;
}

// Holds the whole picture and its cut under the same name in two folders. Each run starts in one
// of the folders and names the bitmap without a path, so a file name in the output or in a message
// is the same for both.
class Region : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<int> whole = picture();
    write_file(whole_.file("pic.bmp"), testing::bmp_from_intensities(kWidth, kHeight, whole));
    write_file(cut_.file("pic.bmp"),
               testing::bmp_from_intensities(kX1 - kX0 + 1, kY1 - kY0 + 1, cut(whole)));
  }
  ChildResult run(const TempDir& dir, std::vector<std::string> arguments) {
    testing::RunLimits limits;
    limits.arguments = std::move(arguments);
    limits.arguments.push_back("pic.bmp");
    return testing::run_limited(dir.path().string(), "", limits);
  }
  ChildResult in_region(std::vector<std::string> arguments) {
    // Adds --roi=3:8,2:6, always on the whole picture; the cut is measured through run with no
    // region.
    arguments.push_back("--roi=" + std::to_string(kX0) + ":" + std::to_string(kX1) + "," +
                        std::to_string(kY0) + ":" + std::to_string(kY1));
    return run(whole_, arguments);
  }
  TempDir whole_, cut_;
};

// A report's lines with their first field, an entry's number, moved on by
// `by`; lines that do not start with a number stay.
std::string renumbered(const std::string& text, char separator, int by) {
  std::string out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields = split(line, separator);
    if (!fields.empty() && !fields[0].empty() &&
        fields[0].find_first_not_of("0123456789") == std::string::npos) {
      fields[0] = std::to_string(std::stoi(fields[0]) + by);
    }
    out += join(fields, separator) + "\n";
  }
  return out;
}

// The expected text is the cut picture's own output with its entries renumbered: by 2 where they
// are columns, by 1 where they are rows, and by 0 for -p, whose lines are compared as they are.
TEST_F(Region, EveryModeIsThatOfThePictureCutToIt) {
  const struct {
    std::vector<std::string> arguments;
    char separator;
    int renumber;  // what the region's entries are numbered from, less 1
  } cases[] = {
      {{"-f", "csv"}, ',', kX0 - 1},
      {{"-r", "-f", "csv", "-v", "intensity"}, ',', kY0 - 1},
      {{"-m", "-f", "csv"}, ',', kX0 - 1},
      {{"-r", "-m", "-z", "-f", "csv"}, ',', kY0 - 1},
      {{"-c", "--band=3:5", "-f", "csv"}, ',', kX0 - 1},
      {{"-p", "-f", "csv", "-v", "normalised"}, ',', 0},
      {{"-c", "--channel=g", "-f", "csv"}, ',', kX0 - 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> cut_arguments = c.arguments;
    // The band in the cut picture's rows.
    for (std::string& a : cut_arguments) {
      // Rows 3 to 5 of the whole picture are rows 2 to 4 of the cut, which starts at row 2: 3 - 2
      // + 1 = 2 and 5 - 2 + 1 = 4.
      if (a == "--band=3:5")
        a = "--band=" + std::to_string(3 - kY0 + 1) + ":" + std::to_string(5 - kY0 + 1);
    }
    const ChildResult region = in_region(c.arguments);
    const ChildResult cut = run(cut_, cut_arguments);
    const std::string context = join(c.arguments, ' ');
    EXPECT_EQ(region.status, 0) << context << region.error;
    EXPECT_EQ(region.output, renumbered(cut.output, c.separator, c.renumber)) << context;
    // The saturated pixels are the region's.
    EXPECT_EQ(region.error, cut.error) << context;
    // The whole picture has three saturated pixels and the region one. Without this check, a
    // message that took no notice of the pixels would pass the comparison above.
    EXPECT_NE(region.error, run(whole_, c.arguments).error) << context;
  }
  // The dialogue's forms: the header keeps the whole picture's size.
  const ChildResult table = in_region({"-q"});
  const ChildResult cut_table = run(cut_, {"-q"});
  const std::string header = "Image file name: pic.bmp\nImage width: " + std::to_string(kWidth) +
                             " pixels\nImage height: " + std::to_string(kHeight) + " pixels\n";
  // rfind from position 0 finds the header only at the very start of the output.
  ASSERT_EQ(table.output.rfind(header, 0), 0u) << table.output;
  const std::size_t body = cut_table.output.find("\n\n") + 2;
  // The headers differ, 11 x 9 against 6 x 5, so only what follows the first blank line is
  // compared.
  EXPECT_EQ(table.output.substr(table.output.find("\n\n") + 2),
            renumbered(cut_table.output.substr(body), '\t', kX0 - 1));
  const ChildResult grid = in_region({"-q", "-p"});
  const ChildResult cut_grid = run(cut_, {"-q", "-p"});
  EXPECT_EQ(grid.output.substr(grid.output.find("\n\n")),
            cut_grid.output.substr(cut_grid.output.find("\n\n")));
}

TEST_F(Region, TheSummaryKeepsTheWholePicturesCoordinates) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-s", "-q"},
        std::vector<std::string>{"-s", "-q", "--background=none", "--aperture=whole"}}) {
    const std::vector<std::string> in_lines = split(in_region(arguments).output, '\n');
    const std::vector<std::string> names = split(in_lines[0], '\t');
    const std::vector<std::string> region = split(in_lines[1], '\t');
    const std::vector<std::string> cut = split(split(run(cut_, arguments).output, '\n')[1], '\t');
    ASSERT_EQ(region.size(), names.size());
    ASSERT_EQ(cut.size(), names.size());
    // Each column by its name.
    const auto field = [&](const std::vector<std::string>& line, const std::string& name) {
      const auto at = std::find(names.begin(), names.end(), name);
      EXPECT_NE(at, names.end()) << name;
      // A name that is not there is a failure of the test and gives an empty field, so the line is
      // not read past its end.
      return at == names.end() ? std::string() : line[static_cast<std::size_t>(at - names.begin())];
    };
    EXPECT_EQ(field(region, "width"), std::to_string(kWidth));
    EXPECT_EQ(field(region, "height"), std::to_string(kHeight));
    // The pixel of 765 in column 5, row 4 of the whole picture is in column 3, row 3 of the cut,
    // which shows the offsets of 2 and 1.
    EXPECT_EQ(field(region, "peak_x"), std::to_string(std::stoi(field(cut, "peak_x")) + kX0 - 1));
    EXPECT_EQ(field(region, "peak_y"), std::to_string(std::stoi(field(cut, "peak_y")) + kY0 - 1));
    // Compared as numbers, not as text like the peak: the offset is added to a fraction read back
    // from text, and that sum may be rounded in its last bits.
    EXPECT_DOUBLE_EQ(std::stod(field(region, "centroid_x")),
                     std::stod(field(cut, "centroid_x")) + kX0 - 1);
    EXPECT_DOUBLE_EQ(std::stod(field(region, "centroid_y")),
                     std::stod(field(cut, "centroid_y")) + kY0 - 1);
    // Every other column but the file's name is the cut picture's.
    for (const std::string& name : names) {
      if (name == "file" || name == "width" || name == "height" || name == "peak_x" ||
          name == "peak_y" || name == "centroid_x" || name == "centroid_y") {
        continue;
      }
      EXPECT_EQ(field(region, name), field(cut, name)) << name;
    }
  }
}

// Columns 2 to 5 overlap the small picture, 4 wide, without fitting in it: such a region is
// refused, not trimmed. The run still measures pic.bmp, which comes after it, and ends with status
// 1.
TEST_F(Region, ARegionOutsideAPictureIsThatBitmapsError) {
  write_file(whole_.file("small.bmp"),
             testing::bmp_from_intensities(4, 3, std::vector<int>(12, 9)));
  testing::RunLimits limits;
  // Given directly, as in_region has a fixed region and run adds a single bitmap. In pic.bmp this
  // region misses all three pixels of 765, so the refusal of small.bmp can be the whole error
  // text.
  limits.arguments = {"-q", "-s", "--roi=2:5,1:2", "small.bmp", "pic.bmp"};
  const ChildResult result = testing::run_limited(whole_.path().string(), "", limits);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.error, "lumeter: small.bmp: region 2:5,1:2 outside the picture (4 x 3)\n");
  // The header and the line of pic.bmp.
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 2);
}

}  // namespace
}  // namespace lumeter
