/*
 * Compares the text of the report writers, character for character, with strings worked out for a
 * tiny matrix and its profile, and then the band-wise pixel writer with the writers that take a
 * whole matrix. In the first two tests a case pairs a writer, wrapped as a function, with its
 * expected text, and text_of runs it on a TextOut in memory. The cases share the constants at the
 * top, so a changed number there changes many expected strings. The last test has no fixed
 * strings: it makes bitmaps of random intensities and writes each of them both ways.
 */
#include "report/report_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bmp/intensity_matrix.h"
#include "measure/pass_parts.h"
#include "report/csv_format.h"
#include "support/bmp_fixture.h"
#include "support/pixel_reference.h"

namespace lumeter {
namespace {

// The column sums of kMatrix: 30 + 90 = 120 and 60 + 120 = 180.
const std::vector<std::int64_t> kProfile{120, 180};
// Each sum divided by the larger one; 120.0 keeps the division from being done in integers, which
// would give 0.
const std::vector<double> kNormalisedProfile{120.0 / 180, 1.0};
// Two rows of two, 30 60 and then 90 120. The grid and screen forms print the rows in this order,
// the array form prints the last row first.
const std::vector<std::int16_t> kMatrix{30, 60, 90, 120};
// The divisor of kMatrix's normalised values 0.25, 0.5, 0.75 and 1.
constexpr std::int64_t kDivisor = 120;

// Runs `write` on a TextOut without a target, which gathers the text in memory. The text is copied
// into a string because `out` ends with the function.
std::string text_of(const std::function<void(TextOut&)>& write) {
  TextOut out;
  write(out);
  return std::string(out.text());
}

// In the tables an intensity is right-aligned in 15 characters and a normalised value left-aligned
// in 10, so 120 has 12 blanks before it and 0.666667 has 2 after it. The blanks are part of the
// expected text.
TEST(ReportFormat, ProfileFormsOfTheWorkedExample) {
  const struct {
    const char* name;
    std::function<void(TextOut&)> write;
    std::string expected;
  } cases[] = {
      {"header", [](TextOut& o) { write_report_header(o, "fringes.bmp", 2, 2); },
       "Image file name: fringes.bmp\nImage width: 2 pixels\nImage height: 2 pixels\n\n"},
      {"table both",
       [](TextOut& o) { write_profile_table(o, TableValues::both, kProfile, kNormalisedProfile); },
       "\tIntensity\tNormalised Intensity\n1\t            120\t\t0.666667  \n2\t            "
       "180\t\t1         \n"},
      {"table intensity",
       [](TextOut& o) {
         write_profile_table(o, TableValues::intensity, kProfile, kNormalisedProfile);
       },
       "\tIntensity\n1\t            120\n2\t            180\n"},
      {"table normalised",
       [](TextOut& o) {
         write_profile_table(o, TableValues::normalised, kProfile, kNormalisedProfile);
       },
       "\tNormalised Intensity\n1\t\t0.666667  \n2\t\t1         \n"},
      {"list intensity",
       [](TextOut& o) { write_profile_list(o, std::span<const std::int64_t>(kProfile)); },
       "{120,180}"},
      {"list normalised",
       [](TextOut& o) { write_profile_list(o, std::span<const double>(kNormalisedProfile)); },
       "{0.666667,1}"},
      {"list of one",
       [](TextOut& o) { write_profile_list(o, std::span<const std::int64_t>(kProfile).first(1)); },
       "{120}"},
      {"list with small values",
       [](TextOut& o) {
         // Values that leave plain decimal notation: six significant digits turn 1234567 into
         // 1.23457e+06, and 0.00001 becomes 1e-05.
         const std::vector<double> v{0.00001, 1234567, -INFINITY};
         write_profile_list(o, std::span<const double>(v));
       },
       "{1e-05,1.23457e+06,-inf}"},
      {"screen table",
       [](TextOut& o) { write_screen_table(o, true, kProfile, kNormalisedProfile); },
       "\nColumn Number\tIntensity\tNormalised Intensity\n1\t            120\t\t0.666667  \n2\t    "
       "        180\t\t1         \n\n"},
      {"screen table of rows",
       [](TextOut& o) {
         // The flag false gives the heading for rows, and first(1) cuts both profiles to the same
         // single entry.
         write_screen_table(o, false, std::span<const std::int64_t>(kProfile).first(1),
                            std::span<const double>(kNormalisedProfile).first(1));
       },
       "\nRow Number\tIntensity\tNormalised Intensity\n1\t            120\t\t0.666667  \n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.write), c.expected) << c.name;
}

TEST(ReportFormat, PixelFormsOfTheWorkedExample) {
  // With three rows a full reversal is visible: 1 2, 3 4, 5 6 must come out as 5 6, 3 4, 1 2. The
  // lambdas that use these local vectors capture them by reference, which holds because they run
  // before the test returns.
  const std::vector<std::int16_t> three_rows{1, 2, 3, 4, 5, 6};
  const std::vector<std::int16_t> one_column{30, 90};
  const struct {
    const char* name;
    std::function<void(TextOut&)> write;
    std::string expected;
  } cases[] = {
      {"array intensity",
       [](TextOut& o) { write_pixel_array(o, std::span<const std::int16_t>(kMatrix), 2); },
       "{{90,120}, {30,60}}"},
      {"array normalised",
       [](TextOut& o) {
         // The stored values are divided by 120 as they are written: the last row, 90 and 120,
         // comes first as 0.75 and 1.
         write_normalised_pixel_array(o, std::span<const std::int16_t>(kMatrix), 2, kDivisor);
       },
       "{{0.75,1}, {0.25,0.5}}"},
      {"array of three rows",
       [&](TextOut& o) { write_pixel_array(o, std::span<const std::int16_t>(three_rows), 2); },
       "{{5,6}, {3,4}, {1,2}}"},
      {"array of one row",
       [](TextOut& o) { write_pixel_array(o, std::span<const std::int16_t>(kMatrix).first(2), 2); },
       "{{30,60}}"},
      {"array of one column",
       [&](TextOut& o) { write_pixel_array(o, std::span<const std::int16_t>(one_column), 1); },
       "{{90}, {30}}"},
      {"grid intensity",
       [](TextOut& o) { write_pixel_grid(o, std::span<const std::int16_t>(kMatrix), 2); },
       "        30\t        60\t\n        90\t       120\t\n"},
      {"grid normalised",
       [](TextOut& o) {
         // Each value is left-aligned in 10 characters and followed by a tab, also at the end of a
         // row.
         write_normalised_pixel_grid(o, std::span<const std::int16_t>(kMatrix), 2, kDivisor);
       },
       "0.25      \t0.5       \t\n0.75      \t1         \t\n"},
      // Values beyond 16 bits, which only the plain grid that the reports are
      // held to (pixel_texts_test.cpp) takes.
      {"grid beyond pixel values",
       [](TextOut& o) {
         // The nine digits of 123456789 still leave one blank in the field of 10.
         const std::vector<std::int32_t> v{-2000, 1023, 1024, -1024, 123456789, -3};
         testing::reference_pixel_grid(o, std::span<const std::int32_t>(v), 3);
       },
       "     -2000\t      1023\t      1024\t\n     -1024\t 123456789\t        -3\t\n"},
      {"screen intensity",
       [](TextOut& o) { write_screen_matrix(o, std::span<const std::int16_t>(kMatrix), 2); },
       "Intensity matrix:\n       30        60 \n       90       120 \n\n"},
      {"screen normalised",
       [](TextOut& o) {
         // The screen form uses fields of 9 characters and a blank after each value, where the
         // grid has 10 and a tab.
         write_normalised_screen_matrix(o, std::span<const std::int16_t>(kMatrix), 2, kDivisor);
       },
       "Normalised intensity matrix:\n0.25      0.5       \n0.75      1         \n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.write), c.expected) << c.name;
}

// A report written a band of rows at a time, as the command line writes a
// pixel report of a 24-bit bitmap into a file, against the same report made
// from the whole matrix: both row orders, rows past the end of a cut file,
// a single pixel, and pictures of several bands.
TEST(ReportFormat, BandsWriteWhatTheWholeMatrixWrites) {
  struct Picture {
    const char* name;
    std::int32_t width, height;  // a negative height: stored top-down
    std::size_t cut;             // bytes taken off the end of the file
  };
  // A row of 5 pixels takes 15 bytes, padded to 16, so a cut of 40 bytes removes two rows and half
  // of a third. A row of 1100 pixels takes 3300 bytes without padding, so the last cut removes 300
  // rows and 7 bytes of the next. The file's last rows are the top of a bottom-up picture and the
  // bottom of a top-down one.
  const Picture pictures[] = {
      {"one pixel", 1, 1, 0},
      {"bottom-up", 7, 5, 0},
      {"top-down", 7, -5, 0},
      {"cut", 5, 6, 40},
      {"cut top-down", 5, -6, 40},
      {"one column", 1, 3000, 0},
      {"bands", 1100, 1000, 0},
      {"bands top-down", 1100, -1000, 0},
      {"bands, cut", 1100, 1000, 1100 * 3 * 300 + 7},
  };
  using Form = PixelBandWriter::Form;
  // The fixed seed gives the same pictures in each run, so a failure can be repeated.
  std::mt19937 random(3);
  for (const Picture& p : pictures) {
    const std::uint32_t width = static_cast<std::uint32_t>(p.width);
    const std::uint32_t height = static_cast<std::uint32_t>(std::abs(p.height));
    std::vector<int> values(std::size_t{width} * height);
    // The remainder is 0 to 765, the range that bmp_from_intensities accepts; a larger value would
    // throw.
    for (int& v : values) v = static_cast<int>(random() % 766);
    std::string bytes = testing::bmp_from_intensities(p.width, p.height, values);
    // Only the end is cut off; the header at the front still announces the full height.
    bytes.resize(bytes.size() - p.cut);
    PixelLayout layout;
    // 14 bytes of file header and 40 of info header, the fixture's defaults with no gap. The
    // layout is filled in by hand here, so it must change together with those defaults.
    layout.data_offset = 54;
    layout.width = width;
    layout.height = height;
    // The layout keeps the height positive and carries the row order in this flag.
    layout.top_down = p.height < 0;
    // The whole read and each banded write get a BitmapFile of their own from the same bytes, so
    // none depends on what another has already read.
    BitmapFile whole_file = BitmapFile::from_bytes(bytes);
    std::vector<std::int16_t> matrix(std::size_t{width} * height);
    read_intensities(whole_file, layout, matrix.data());
    for (const Form form : {Form::grid, Form::array, Form::csv}) {
      TextOut expected;
      // The csv form has a writer of its own. The other two are held to the complete file report,
      // so the band writer must also match what write_file_report puts around the pixels.
      if (form == Form::csv) {
        write_csv_pixels(expected, std::span<const std::int16_t>(matrix), width);
      } else {
        FileReportForm report;
        report.shape = form == Form::grid ? FileReportShape::grid : FileReportShape::array;
        report.values = TableValues::intensity;
        FileReportData data{"frame.bmp", p.width, static_cast<std::int32_t>(height),     false,
                            {},          {},      std::span<const std::int16_t>(matrix), 0};
        write_file_report(expected, report, data);
      }
      // In this thread, and in bands shared among four.
      for (const unsigned threads : {1u, 4u}) {
        allow_pass_threads(threads);
        TextOut banded;
        BitmapFile file = BitmapFile::from_bytes(bytes);
        // 765 is 3 * 255, the greatest intensity a pixel of these pictures can have.
        PixelBandWriter writer(banded, form, "frame.bmp", width, height, bmp::kMissingPixel, 765);
        // Success is expected for the cut files as well: missing rows are not an error of the
        // write.
        EXPECT_TRUE(writer.write(file, layout, nullptr));
        EXPECT_EQ(banded.text(), expected.text())
            << p.name << ", form " << static_cast<int>(form) << ", " << threads << " threads";
      }
      // The setting outlives the inner loop, so it is put back to one thread before the next form,
      // the next picture and later tests.
      allow_pass_threads(1);
    }
  }
}

}  // namespace
}  // namespace lumeter
