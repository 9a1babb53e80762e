// The command line's summary, bands, channels, saturation warnings and
// camera bitmap forms, through the real binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bmp/bmp_format.h"
#include "support/bmp_fixture.h"
#include "support/process.h"
#include "tools/bmp_writer.h"

namespace lumeter {
namespace {

using testing::ChildResult;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kTry = "Try 'lumeter --help' for more information.\n";
const std::string kHeader =
    "file\twidth\theight\ttotal\tpeak\tpeak_x\tpeak_y\tsaturated\tbackground\tnoise\t"
    "centroid_x\tcentroid_y\td4sigma\td4sigma_x\td4sigma_y\tcentroid_x_err\tcentroid_y_err\t"
    "d4sigma_err\td4sigma_x_err\td4sigma_y_err\tazimuth\tellipticity\tfwhm_x\t"
    "fwhm_y\tfringe_spacing\tfringe_angle\tperiod_x\tperiod_y\tvisibility\tfringe_phase\tflags\n";

// A file of the given B, G, R bytes a pixel, top row first.
std::string colour_bitmap(int width, int height, const std::vector<std::array<int, 3>>& bgr) {
  // Stored rows are padded to a multiple of four bytes: a 24-bit row of 2 pixels has 6 bytes of
  // colour and takes 8.
  const std::uint64_t row_bytes = bmp::stored_row_bytes(24, static_cast<std::uint32_t>(width));
  std::string area;
  // A bitmap of positive height stores its bottom row first, so the rows given top first are
  // walked backwards.
  for (int r = height - 1; r >= 0; --r) {
    const std::size_t row_start = area.size();
    for (int c = 0; c < width; ++c) {
      for (int b : bgr[static_cast<std::size_t>(r * width + c)])
        area.push_back(static_cast<char>(b));
    }
    // The size is counted from this row's start, so the zeros added fill up this row alone.
    area.resize(row_start + row_bytes, '\0');
  }
  return testing::bmp_with_pixel_area(width, height, area);
}

// Each test gets a fresh fixture and so an empty directory of its own. The program runs inside
// that directory, which lets the tests pass bare names and find the same names in messages and
// table lines.
class CommandLineSummary : public ::testing::Test {
 protected:
  ChildResult run(std::vector<std::string> arguments, const std::string& input = "") {
    testing::RunLimits limits;
    limits.arguments = std::move(arguments);
    return testing::run_limited(dir_.path().string(), input, limits);
  }
  TempDir dir_;
};

TEST_F(CommandLineSummary, OneLineABitmapInCommandLineOrder) {
  // 3 x 2: top row 30 60 90, bottom row 0 765 0.
  write_file(dir_.file("a.bmp"), testing::bmp_from_intensities(3, 2, {30, 60, 90, 0, 765, 0}));
  write_file(dir_.file("b.bmp"), testing::bmp_from_intensities(1, 1, {0}));
  const ChildResult result = run({"-s", "a.bmp", "missing.bmp", "b.bmp"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.error,
            "lumeter: a.bmp: 1 pixel saturated\n"
            "lumeter: missing.bmp: could not open file: No such file or directory\n");
  ASSERT_EQ(result.output.rfind(kHeader, 0), 0u) << result.output;
  const std::string a = result.output.substr(
      kHeader.size(), result.output.find('\n', kHeader.size()) + 1 - kHeader.size());
  EXPECT_EQ(a.rfind("a.bmp\t3\t2\t945\t765\t2\t2\t1\t", 0), 0u) << a;
  EXPECT_NE(
      result.output.find(
          "\nb.bmp\t1\t1\t0\t0\t1\t1\t0\t0\t0\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan"
          "\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tnan\tblack-level;no-beam\n"),
      std::string::npos)
      << result.output;
  const ChildResult own = run({"-s", "--force", "-o", "a.bmp", "b.bmp", "a.bmp"});
  EXPECT_EQ(own.error, "lumeter: the table a.bmp would replace the bitmap a.bmp\n" + kTry);
  EXPECT_EQ(own.status, 2);
  EXPECT_EQ(read_file(dir_.file("a.bmp")).rfind("BM", 0), 0u);
  const ChildResult csv = run({"-s", "-q", "-f", "csv", "a.bmp"});
  EXPECT_EQ(csv.error, "");
  EXPECT_EQ(csv.output.rfind("file,width,height,total,peak,", 0), 0u);
}

// No a.bmp is written here, so each of these errors must be found from the arguments before a
// bitmap is opened. Status 2 tells them from the 1 of a file that fails. A band needs two numbers,
// the first at least 1 and not above the second.
TEST_F(CommandLineSummary, UsageErrors) {
  const struct {
    std::vector<std::string> arguments;
    std::string what;
  } cases[] = {
      {{"-s", "-p", "a.bmp"}, "-s does not fit -p"},
      {{"-s", "-m", "a.bmp"}, "-s does not fit -m"},
      {{"-s", "-v", "intensity", "a.bmp"}, "-s does not fit -v"},
      {{"-s", "-f", "list", "a.bmp"}, "format 'list' does not fit -s"},
      {{"--band=3", "a.bmp"}, "invalid band '3'"},
      {{"--band=0:2", "a.bmp"}, "invalid band '0:2'"},
      {{"--band=5:2", "a.bmp"}, "invalid band '5:2'"},
      {{"--band", "1:x", "a.bmp"}, "invalid band '1:x'"},
      {{"--band=1:2", "-m", "a.bmp"}, "--band does not fit -m"},
      {{"--band=1:2", "-p", "a.bmp"}, "--band does not fit -p"},
      {{"--channel=x", "a.bmp"}, "invalid channel 'x'"},
      {{"-s", "-o", "dir/", "a.bmp"}, "-s writes one table: -o must name a file"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run(c.arguments);
    EXPECT_EQ(result.error, "lumeter: " + c.what + "\n" + kTry) << c.what;
    EXPECT_EQ(result.status, 2) << c.what;
  }
}

TEST_F(CommandLineSummary, BandsAndChannelsOfReports) {
  // 2 x 3, B G R: rows (top first) give distinct channels.
  const std::vector<std::array<int, 3>> pixels = {{1, 2, 3},    {4, 5, 6},    {7, 8, 9},
                                                  {10, 11, 12}, {13, 14, 15}, {16, 17, 255}};
  // The channels are in the order B, G, R, so the single 255 is the red of the bottom right pixel.
  write_file(dir_.file("c.bmp"), colour_bitmap(2, 3, pixels));
  // Column totals of the rows 2 to 3, red channel: 9 + 15, 12 + 255.
  const ChildResult band =
      run({"-q", "--band=2:3", "--channel=r", "-f", "list", "-v", "intensity", "c.bmp"});
  EXPECT_EQ(band.output,
            "Image file name: c.bmp\nImage width: 2 pixels\nImage height: 3 pixels\n\n{24,267}\n");
  // Row totals over column 2, green channel.
  const ChildResult rows =
      run({"-q", "-r", "--band=2:2", "--channel", "g", "-f", "list", "-v", "intensity", "c.bmp"});
  EXPECT_EQ(rows.output,
            "Image file name: c.bmp\nImage width: 2 pixels\nImage height: 3 pixels\n\n{5,11,17}\n");
  // The band 2:4 is well formed, and only the picture's height of 3 rules it out. It is thus an
  // error of the file with status 1, not a usage error.
  const ChildResult outside = run({"--band=2:4", "c.bmp"});
  EXPECT_EQ(outside.error, "lumeter: c.bmp: band 2:4 outside the picture (2 x 3)\n");
  EXPECT_EQ(outside.status, 1);
  // The warning counts pixels with a channel at 255; -q silences it.
  EXPECT_EQ(run({"c.bmp"}).error, "lumeter: c.bmp: 1 pixel saturated\n");
  // Only the measured channel counts: the blue values end at 16, so the red 255 gives no warning.
  EXPECT_EQ(run({"--channel=b", "c.bmp"}).error, "");
}

// An 8-bit file of grey levels, top row first, through a grey colour table.
std::string grey_bitmap(int width, int height, const std::vector<int>& levels) {
  tools::BmpFormat format;
  format.width = width;
  format.height = height;
  format.bit_count = 8;
  // The pixel bytes are indices into this table, and with a grey table an index is its own grey
  // level.
  format.after_header = tools::grey_colour_table();
  std::string area;
  for (int r = height - 1; r >= 0; --r) {
    std::string row;
    for (int c = 0; c < width; ++c) row += static_cast<char>(levels[std::size_t(r * width + c)]);
    // A row of 3 one-byte pixels is filled up to 4 bytes.
    row.resize(bmp::stored_row_bytes(8, static_cast<std::uint32_t>(width)), '\0');
    area += row;
  }
  return tools::bmp_file(format, area);
}

TEST_F(CommandLineSummary, AGreyPictureIsMeasuredByItsGreyLevel) {
  // The column totals are 10 + 1, 20 + 2 and 255 + 3. The sum channel adds three equal channels
  // and so gives three times as much: 33, 66, 774.
  write_file(dir_.file("grey.bmp"), grey_bitmap(3, 2, {10, 20, 255, 1, 2, 3}));
  // Blue, green and red differ in every pixel, which makes this picture a colour one for the
  // refusals at the end.
  write_file(dir_.file("c.bmp"),
             colour_bitmap(3, 2, std::vector<std::array<int, 3>>(6, {1, 2, 3})));
  const std::string head =
      "Image file name: grey.bmp\nImage width: 3 pixels\nImage height: 2 pixels\n\n";
  const struct {
    std::vector<std::string> channel;
    std::string totals;
  } cases[] = {
      {{}, "{11,22,258}\n"},
      {{"--channel=grey"}, "{11,22,258}\n"},
      {{"--channel=sum"}, "{33,66,774}\n"},
      {{"--channel=g"}, "{11,22,258}\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"-q", "-f", "list", "-v", "intensity"};
    arguments.insert(arguments.end(), c.channel.begin(), c.channel.end());
    arguments.push_back("grey.bmp");
    const ChildResult result = run(arguments);
    EXPECT_EQ(result.output, head + c.totals) << ::testing::PrintToString(c.channel);
  }
  // The summary's peak is the grey level, saturated at 255.
  const ChildResult summary = run({"-s", "-f", "csv", "grey.bmp"});
  // The total of the six levels is 291, and the peak 255 lies in column 3 of row 1.
  EXPECT_NE(summary.output.find("\ngrey.bmp,3,2,291,255,3,1,1,"), std::string::npos)
      << summary.output;
  EXPECT_EQ(summary.error, "lumeter: grey.bmp: 1 pixel saturated\n");
  // --saturation moves where a channel saturates, in every form.
  EXPECT_EQ(run({"--saturation=20", "grey.bmp"}).error, "lumeter: grey.bmp: 2 pixels saturated\n");
  // The first pixel reaches 200 in red, the second 150 in blue. A limit of 200 therefore catches
  // one pixel and a limit of 150 both, while the greens 2 and 3 stay below either.
  write_file(dir_.file("rgb.bmp"), colour_bitmap(2, 1, {{1, 2, 200}, {150, 3, 4}}));
  EXPECT_EQ(run({"--saturation=200", "rgb.bmp"}).error, "lumeter: rgb.bmp: 1 pixel saturated\n");
  // The peak of a colour picture is the sum of a pixel's channels: 1 + 2 + 200 = 203 beats 150 + 3
  // + 4 = 157. The total is 360.
  EXPECT_NE(run({"--saturation=150", "-s", "-q", "-f", "csv", "rgb.bmp"})
                .output.find("\nrgb.bmp,2,1,360,203,1,1,2,"),
            std::string::npos);
  EXPECT_EQ(run({"--saturation=150", "rgb.bmp"}).error, "lumeter: rgb.bmp: 2 pixels saturated\n");
  EXPECT_EQ(run({"--saturation=150", "--channel=g", "rgb.bmp"}).error, "");
  EXPECT_EQ(run({"--saturation=0", "rgb.bmp"}).error,
            "lumeter: invalid saturation level '0'\n" + kTry);
  // Asked for grey, a colour picture is refused, and so is a dark frame of colour.
  const ChildResult colour = run({"-q", "--channel=grey", "c.bmp", "grey.bmp"});
  EXPECT_EQ(colour.error, "lumeter: c.bmp: not a grey picture\n");
  EXPECT_EQ(colour.status, 1);
  // The bitmap measured is grey here, so the message has to name the dark frame as the one
  // refused.
  const ChildResult dark = run({"-q", "-s", "--dark=c.bmp", "grey.bmp"});
  EXPECT_EQ(dark.error, "lumeter: c.bmp: not a grey picture\n");
  EXPECT_EQ(dark.status, 1);
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// A beam whose top is clipped by the camera says so; a saturated pixel far
// from the beam, outside its area, does not make it a saturated beam.
TEST_F(CommandLineSummary, RowsAfterARunLengthStreamEndsAreMissing) {
  // 3 x 4 in RLE8 through a grey table: the bottom row 100 100 100, then the
  // end of bitmap; the three rows above count -1 a pixel, as past the end of
  // a file.
  tools::BmpFormat format;
  format.width = 3;
  format.height = 4;
  format.bit_count = 8;
  format.compression = 1;
  format.after_header = tools::grey_colour_table();
  write_file(dir_.file("rle.bmp"), tools::bmp_file(format, std::string("\x03\x64\x00\x01", 4)));
  const struct {
    const char* mode;
    std::string report;
  } cases[] = {
      {"-c", "column,intensity,normalised\n1,97,1\n2,97,1\n3,97,1\n"},
      {"-r", "row,intensity,normalised\n1,-3,-0.01\n2,-3,-0.01\n3,-3,-0.01\n4,300,1\n"},
      {"-p", "-1,-1,-1\n-1,-1,-1\n-1,-1,-1\n100,100,100\n"},
  };
  for (const auto& c : cases) {
    const ChildResult result = run({"-q", "-f", "csv", c.mode, "rle.bmp"});
    EXPECT_EQ(result.output, c.report) << c.mode;
    EXPECT_EQ(result.status, 0) << c.mode;
  }
  const ChildResult summary = run({"-q", "-s", "-f", "csv", "rle.bmp"});
  EXPECT_NE(summary.output.find("\nrle.bmp,3,4,291,100,1,4,0,"), std::string::npos)
      << summary.output;
}

// A grey PGM of `width` x `height` pixels of level `level`, 8-bit samples
// below maxval 256, else 16-bit ones.
std::string flat_pgm(int width, int height, int maxval, int level) {
  std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                    std::to_string(maxval) + "\n";
  for (int i = 0; i < width * height; ++i) {
    if (maxval > 255) out += static_cast<char>(level >> 8);
    out += static_cast<char>(level & 0xFF);
  }
  return out;
}

TEST_F(CommandLineSummary, ADarkFrameIsOfTheBitmapsSizeAndSampleWidth) {
  // 4 x 4 frames: 8-bit of 10 and 3, 16-bit of 5000 and 768 (maxval 1000:
  // still 16-bit samples), and a BMP of grey 10.
  write_file(dir_.file("spot8.pgm"), flat_pgm(4, 4, 255, 10));
  write_file(dir_.file("dark8.pgm"), flat_pgm(4, 4, 255, 3));
  write_file(dir_.file("spot16.pgm"), flat_pgm(4, 4, 65535, 5000));
  write_file(dir_.file("dark16.pgm"), flat_pgm(4, 4, 65535, 768));
  write_file(dir_.file("dark1000.pgm"), flat_pgm(4, 4, 1000, 768));
  write_file(dir_.file("small.pgm"), flat_pgm(2, 4, 255, 3));
  write_file(dir_.file("spot.bmp"), grey_bitmap(4, 4, std::vector<int>(16, 10)));
  const struct {
    std::string dark, bitmap;
    std::string total;  // empty: refused with `error`
    std::string error;
  } cases[] = {
      {"dark8.pgm", "spot8.pgm", "112", ""},
      {"dark8.pgm", "spot.bmp", "112", ""},
      {"dark16.pgm", "spot16.pgm", "67712", ""},
      {"dark1000.pgm", "spot16.pgm", "67712", ""},
      {"dark16.pgm", "spot8.pgm", "", "dark frame is 16-bit, the bitmap is 8-bit"},
      {"dark1000.pgm", "spot.bmp", "", "dark frame is 16-bit, the bitmap is 8-bit"},
      {"dark8.pgm", "spot16.pgm", "", "dark frame is 8-bit, the bitmap is 16-bit"},
      {"small.pgm", "spot8.pgm", "", "dark frame is 2 x 4, the bitmap is 4 x 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dark + " on " + c.bitmap);
    const ChildResult result = run({"-q", "-s", "-f", "csv", "--dark=" + c.dark, c.bitmap});
    if (c.total.empty()) {
      EXPECT_EQ(result.error, "lumeter: " + c.bitmap + ": " + c.error + "\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.output.find('\n' + c.bitmap), std::string::npos) << result.output;
    } else {
      EXPECT_EQ(result.error, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_NE(result.output.find('\n' + c.bitmap + ",4,4," + c.total + ","), std::string::npos)
          << result.output;
    }
  }
}

TEST(CommandLineBeam, SaturatedMeansInsideTheArea) {
  TempDir dir;
  const auto spot = [](double peak, bool hot_corner) {
    std::vector<int> values;
    for (int y = 1; y <= 150; ++y) {
      for (int x = 1; x <= 200; ++x) {
        const double r2 = (x - 90.5) * (x - 90.5) + (y - 70.5) * (y - 70.5);
        values.push_back(
            std::min(765, static_cast<int>(std::lround(30 + peak * std::exp(-r2 / 200)))));
      }
    }
    if (hot_corner) values[0] = 765;
    return values;
  };
  write_file(dir.file("clipped.bmp"), testing::bmp_from_intensities(200, 150, spot(1500, false)));
  // The fixture fills blue first: below 255 no channel is at its top.
  write_file(dir.file("corner.bmp"), testing::bmp_from_intensities(200, 150, spot(200, true)));
  testing::RunLimits limits;
  limits.arguments = {"-s", "-q", "clipped.bmp", "corner.bmp"};
  const ChildResult result = testing::run_limited(dir.path().string(), "", limits);
  ASSERT_EQ(result.status, 0) << result.error;
  const auto flags = [&](const std::string& name) {
    const std::size_t at = result.output.find("\n" + name + "\t");
    const std::size_t end = result.output.find('\n', at + 1);
    const std::string line = result.output.substr(at + 1, end - at - 1);
    return line.substr(line.rfind('\t') + 1);
  };
  EXPECT_EQ(flags("clipped.bmp"), "saturated");
  // The hot pixel is all the noise the picture shows, and as noise of every
  // pixel it would move the width by more than 3 %.
  EXPECT_EQ(flags("corner.bmp"), "low-signal");
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// One grey picture of a noisy beam, `top_first` grey levels.
std::vector<std::uint8_t> grey_beam(int width, int height) {
  // The fixed seed gives the same picture on every run, and the unsigned state wraps at 32 bits by
  // definition. The noise is taken from bit 16 up because the low bits of such a generator repeat
  // after short periods.
  std::vector<std::uint8_t> grey;
  std::uint32_t state = 12345;
  for (int y = 1; y <= height; ++y) {
    for (int x = 1; x <= width; ++x) {
      state = state * 1103515245u + 12345u;
      // The remainder 0 to 6 becomes -3 to 3. Levels thus stay between 9 and 195, so no pixel is
      // saturated and the clamp is only a guard.
      const double noise = static_cast<double>((state >> 16) % 7) - 3;
      // The unequal squares and the mixed term make the spot a tilted ellipse, so a picture read
      // upside down would give another azimuth.
      const double r2 =
          (x - 80.3) * (x - 80.3) + 2 * (y - 60.6) * (y - 60.6) + (x - 80.3) * (y - 60.6);
      grey.push_back(static_cast<std::uint8_t>(
          std::clamp(std::lround(12 + 180 * std::exp(-r2 / 120) + noise), 0L, 255L)));
    }
  }
  return grey;
}

// The picture in a form: 8-bit grey palette, 24 or 32 bits, stored either
// way up.
std::string grey_file(const std::vector<std::uint8_t>& grey, int width, int height, int bits,
                      bool top_down) {
  tools::BmpFormat format;
  format.width = width;
  // A negative height in the header marks a bitmap stored top row first. The row order in the loop
  // below must agree with this sign.
  format.height = top_down ? -height : height;
  format.bit_count = static_cast<std::uint16_t>(bits);
  if (bits == 8) {
    format.after_header = tools::grey_colour_table();
    format.colours_used = 256;
  }
  std::string area;
  for (int stored = 0; stored < height; ++stored) {
    // With 121 rows stored bottom up, stored row 0 is picture row 120.
    const int row = top_down ? stored : height - 1 - stored;
    std::vector<std::uint32_t> pixels;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t g = grey[static_cast<std::size_t>(row * width + x)];
      // With 8 bits the value is the table index. Otherwise the level is repeated in all three
      // colour bytes, 0x40 becoming 0x404040, and the fourth byte of a 32-bit pixel stays 0.
      pixels.push_back(bits == 8 ? g : g | g << 8 | g << 16);
    }
    area += tools::packed_row(bits, pixels);
  }
  return tools::bmp_file(format, area);
}

// The camera's counts of one grey picture are the same line in every form,
// stored either way up, with any number of jobs and from a pipe.
TEST(CommandLineBeam, EveryFormGivesTheSameLine) {
  TempDir dir;
  // An odd width brings in row padding: 163 pixels take 164 bytes at 8 bits and 492 instead of 489
  // at 24 bits, while 32 bits need none.
  constexpr int kWidth = 163, kHeight = 121;
  const std::vector<std::uint8_t> grey = grey_beam(kWidth, kHeight);
  std::vector<std::string> names;
  for (const int bits : {8, 24, 32}) {
    for (const bool top_down : {false, true}) {
      const std::string name = std::to_string(bits) + (top_down ? "-top-down" : "") + ".bmp";
      write_file(dir.file(name), grey_file(grey, kWidth, kHeight, bits, top_down));
      names.push_back(name);
    }
  }
  const auto lines = [&](std::vector<std::string> arguments, const std::string& input = "") {
    testing::RunLimits limits;
    // A single channel puts the forms on one scale. By default a grey table picture is measured by
    // its level but a colour one by the sum of its channels.
    limits.arguments = {"-s", "-q", "--channel=r"};
    limits.arguments.insert(limits.arguments.end(), arguments.begin(), arguments.end());
    const ChildResult result = testing::run_limited(dir.path().string(), input, limits);
    EXPECT_EQ(result.status, 0) << result.error;
    // Each line without its file name.
    std::vector<std::string> out;
    // Searching for the first line end skips the header.
    std::size_t at = result.output.find('\n') + 1;
    while (at < result.output.size()) {
      const std::size_t end = result.output.find('\n', at);
      const std::string line = result.output.substr(at, end - at);
      // The file name is cut off because it differs from form to form, and so does standard
      // input's.
      out.push_back(line.substr(line.find('\t')));
      at = end + 1;
    }
    return out;
  };
  std::vector<std::string> one_job = names, four_jobs = names;
  one_job.insert(one_job.begin(), "-j1");
  four_jobs.insert(four_jobs.begin(), "-j4");
  const std::vector<std::string> first = lines(one_job);
  // This stops the test before first[0] is read from an empty list.
  ASSERT_EQ(first.size(), names.size());
  for (const std::string& line : first) EXPECT_EQ(line, first[0]);
  // The whole lists are compared, so four jobs must also keep the number of lines.
  EXPECT_EQ(lines(four_jobs), first);
  EXPECT_EQ(lines({"-"}, grey_file(grey, kWidth, kHeight, 8, false)),
            std::vector<std::string>{first[0]});
  // And the line describes a beam.
  EXPECT_EQ(first[0].find("no-beam"), std::string::npos) << first[0];
}

}  // namespace
}  // namespace lumeter

namespace lumeter {
namespace {

// The summary's fringe columns and flags through the binary: no fringes on a
// spot or two, fringes over the dark level found in the corners, over 0
// where fringes fill the picture.
TEST(CommandLineFringes, OnlyWhereThereAreOverTheDarkLevel) {
  TempDir dir;
  const double pi = std::acos(-1.0);
  const auto picture = [&](const char* name, int width, int height, auto intensity) {
    std::vector<int> values;
    for (int y = 1; y <= height; ++y) {
      for (int x = 1; x <= width; ++x) {
        values.push_back(std::clamp(static_cast<int>(std::lround(intensity(x, y))), 0, 765));
      }
    }
    write_file(dir.file(name), testing::bmp_from_intensities(width, height, values));
  };
  // Below 255 the fixture's blue channel, which it fills first, is not at its
  // top: nothing is saturated.
  const auto spot = [](double x, double y, double cx, double cy, double d4sigma) {
    const double s = d4sigma / 4;
    return std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * s * s));
  };
  picture("spot.bmp", 160, 120,
          [&](double x, double y) { return 10 + 200 * spot(x, y, 80, 60, 28); });
  picture("two.bmp", 160, 120, [&](double x, double y) {
    return 10 + 200 * spot(x, y, 50, 60, 20) + 130 * spot(x, y, 115, 60, 20);
  });
  // Fringes of V 0.8 under an envelope over a dark level of 20.
  picture("slit.bmp", 240, 60, [&](double x, double y) {
    return 20 + 120 * spot(x, y * 3, 120, 90, 120) * (1 + 0.8 * std::cos(2 * pi * x / 12.5));
  });
  // Fringes of V 0.5 over 0 filling the picture.
  picture("filled.bmp", 240, 60,
          [&](double x, double) { return 140 * (1 + 0.5 * std::cos(2 * pi * x / 12.5)); });
  testing::RunLimits limits;
  limits.arguments = {"-s", "-q", "spot.bmp", "two.bmp", "slit.bmp", "filled.bmp"};
  const ChildResult result = testing::run_limited(dir.path().string(), "", limits);
  ASSERT_EQ(result.status, 0) << result.error;
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string field; std::getline(words, field, '\t');) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    lines.push_back(fields);
  }
  ASSERT_EQ(lines.size(), 5u) << result.output;
  const auto field = [&](std::size_t line, const std::string& name) {
    const auto at = std::find(lines[0].begin(), lines[0].end(), name);
    return at == lines[0].end() ? std::string("no column") : lines[line][at - lines[0].begin()];
  };
  const char* const fringe_columns[] = {"fringe_spacing", "fringe_angle", "period_x",
                                        "period_y",       "visibility",   "fringe_phase"};
  for (const std::size_t line : {1u, 2u}) {
    for (const char* column : fringe_columns) EXPECT_EQ(field(line, column), "nan") << line;
  }
  EXPECT_EQ(field(1, "flags"), "");
  EXPECT_EQ(field(2, "flags"), "multiple-beams");
  EXPECT_NEAR(std::stod(field(3, "fringe_spacing")), 12.5, 0.01);
  EXPECT_NEAR(std::stod(field(3, "visibility")), 0.8, 0.02);
  EXPECT_EQ(field(3, "flags").find("no-dark-level"), std::string::npos) << field(3, "flags");
  EXPECT_NEAR(std::stod(field(4, "fringe_spacing")), 12.5, 0.01);
  EXPECT_NEAR(std::stod(field(4, "visibility")), 0.5, 0.01);
  const std::string filled = field(4, "flags");
  EXPECT_EQ(filled.substr(filled.size() - std::strlen("no-dark-level")), "no-dark-level") << filled;
  EXPECT_EQ(filled.find("multiple-beams"), std::string::npos) << filled;
}

}  // namespace
}  // namespace lumeter
