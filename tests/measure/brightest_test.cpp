// Every pass that looks for the brightest pixel finds the same one: the
// 24-bit row and column passes, the passes over decoded rows and the
// summary's peak, on pictures with ties, stored either way up.
#include "measure/brightest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmp/header.h"
#include "bmp/pixel_form.h"
#include "measure/profile.h"
#include "measure/row_measure.h"
#include "support/bmp_fixture.h"

namespace lumeter {
namespace {

// A picture and the pixel expected from it. Among equal maxima the upper row wins, then the
// leftmost column within that row.
struct Case {
  const char* name;
  int width;
  // Intensities row by row from the top, whichever way the bitmap is stored; the height is the
  // size divided by `width`, so the size must be a multiple of it.
  std::vector<int> top_first;
  // The pixel the rule picks, worked by hand.
  std::int32_t intensity;
  // Both count from 0 at the top left.
  std::uint32_t row, column;
};

// The profile that `measure_rows` takes through the maximum. It opens its own file over `bytes`,
// so it shares no reading state with the caller's passes.
std::vector<std::int64_t> measured_line(const std::string& bytes, Mode mode) {
  BitmapFile file = BitmapFile::from_bytes(bytes);
  const FormResult form = read_pixel_form(file, read_bitmap_header(file));
  PassChoice choice;
  choice.mode = mode;
  choice.source = Source::line_through_maximum;
  Measurement m;
  EXPECT_TRUE(measure_rows(file, form.layout, *form.form, Channel::sum, choice, std::nullopt, m,
                           std::uint64_t{1} << 30));
  return {m.profile.begin(), m.profile.end()};
}

TEST(BrightestPixel, EveryPassPicksTheSamePixel) {
  const std::vector<Case> cases = {
      {"one peak", 3, {1, 2, 3, 4, 9, 5}, 9, 1, 1},
      {"a tie across rows: the upper", 3, {1, 2, 8, 8, 0, 0}, 8, 0, 2},
      {"a tie in one row: the left", 4, {0, 0, 0, 0, 3, 7, 1, 7}, 7, 1, 1},
      {"a tie in the bottom row and above it", 2, {1, 6, 6, 2, 6, 6}, 6, 0, 1},
      {"all black: the top left", 3, {0, 0, 0, 0, 0, 0}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const int height = static_cast<int>(c.top_first.size()) / c.width;
    // A negative height stores the same picture top row first, so a tie settled by file order
    // instead of picture order fails in one of the two.
    for (const int stored_height : {height, -height}) {
      const std::string context =
          std::string(c.name) + (stored_height < 0 ? ", top-down" : ", bottom-up");
      const std::string bytes = testing::bmp_from_intensities(c.width, stored_height, c.top_first);
      BitmapFile file = BitmapFile::from_bytes(bytes);
      const FormResult form = read_pixel_form(file, read_bitmap_header(file));
      const PixelLayout& layout = form.layout;

      std::vector<std::int64_t> row(layout.width), column(layout.height);
      const BrightestPixel by_row = row_through_brightest(file, layout, row);
      const BrightestPixel by_column = column_through_brightest(file, layout, column);
      for (const BrightestPixel& found : {by_row, by_column}) {
        EXPECT_EQ(found.intensity, c.intensity) << context;
        EXPECT_EQ(found.row, c.row) << context;
        EXPECT_EQ(found.column, c.column) << context;
      }
      // `Mode::columns` gives one value per column, hence the row through the pixel. In the tie
      // across rows that is {1, 2, 8}; the lower 8 would give {8, 0, 0}.
      EXPECT_EQ(measured_line(bytes, Mode::columns), row) << context;
      EXPECT_EQ(measured_line(bytes, Mode::rows), column) << context;

      const Summary s = summarise(file, layout, *form.form, Channel::sum, {});
      EXPECT_EQ(s.peak, c.intensity) << context;
      // The summary's coordinates start at 1, the case's at 0.
      EXPECT_EQ(s.peak_x, c.column + 1) << context;
      EXPECT_EQ(s.peak_y, c.row + 1) << context;
    }
  }
}

}  // namespace
}  // namespace lumeter
