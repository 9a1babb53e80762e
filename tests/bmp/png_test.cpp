// PNG pictures written by libpng itself, measured through the real binary:
// an Adam7-interlaced picture reads as the same picture stored row after
// row, and a palette is grey only where every entry's red, green and blue
// are equal.
#include <gtest/gtest.h>

#if defined(LUMETER_PNG_TIFF)
#include <png.h>

#include <csetjmp>
#endif
#include <cstdint>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/process.h"

namespace lumeter {
namespace {

#if defined(LUMETER_PNG_TIFF)

using testing::ChildResult;
using testing::TempDir;
using testing::write_file;

struct PngPicture {
  std::uint32_t width = 0, height = 0;
  int depth = 8;
  int colour = PNG_COLOR_TYPE_GRAY;
  bool interlaced = false;
  std::vector<png_color> palette;
  // The rows as PNG stores them: samples of `depth` bits, most significant
  // byte first.
  std::vector<std::vector<std::uint8_t>> rows;
};

void append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}
void no_flush(png_structp) {}

// Calls libpng for `out`; false when it gave up. Holds nothing with a
// destructor across libpng's long jump.
bool write_jumping(png_structp png, png_infop info, const PngPicture* p, std::string* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, append, no_flush);
  png_set_IHDR(png, info, p->width, p->height, p->depth, p->colour,
               p->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!p->palette.empty()) {
    png_set_PLTE(png, info, p->palette.data(), static_cast<int>(p->palette.size()));
  }
  png_write_info(png, info);
  // libpng makes the seven passes of an interlaced picture from whole rows
  // handed over once a pass.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (const std::vector<std::uint8_t>& row : p->rows) {
      png_write_row(png, const_cast<png_bytep>(row.data()));
    }
  }
  png_write_end(png, nullptr);
  return true;
}

std::string png_file(const PngPicture& picture) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::string out;
  const bool written = info != nullptr && write_jumping(png, info, &picture, &out);
  png_destroy_write_struct(&png, &info);
  return written ? out : std::string();
}

// The interlace method of a PNG file: the last byte of its IHDR chunk,
// which comes first, after the 8 bytes of the signature and the chunk's
// length and type.
int interlace_method(const std::string& file) {
  if (file.size() < 29 || file.compare(12, 4, "IHDR") != 0) return -1;
  return static_cast<unsigned char>(file[8 + 8 + 12]);
}

// `lumeter -p -f csv` of a matrix: a line a row, values by commas.
std::string csv_matrix(const std::vector<std::vector<int>>& values) {
  std::string out;
  for (const std::vector<int>& row : values) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c != 0) out += ',';
      out += std::to_string(row[c]);
    }
    out += '\n';
  }
  return out;
}

class Png : public ::testing::Test {
 protected:
  ChildResult run(std::vector<std::string> arguments) {
    testing::RunLimits limits;
    limits.arguments = {"-q"};
    limits.arguments.insert(limits.arguments.end(), arguments.begin(), arguments.end());
    return testing::run_limited(dir_.path().string(), "", limits);
  }
  TempDir dir_;
};

// Pictures of sizes that leave some of the seven passes short or empty,
// grey of 8 and 16 bits and RGB: the interlaced file gives the same pixels,
// profiles and summary as the same picture stored row after row.
TEST_F(Png, AnInterlacedPictureIsThePictureItHolds) {
  const struct {
    std::uint32_t width, height;
    int depth, colour;
  } sizes[] = {{1, 1, 8, PNG_COLOR_TYPE_GRAY},   {3, 2, 8, PNG_COLOR_TYPE_GRAY},
               {37, 23, 8, PNG_COLOR_TYPE_GRAY}, {64, 48, 16, PNG_COLOR_TYPE_GRAY},
               {29, 9, 8, PNG_COLOR_TYPE_RGB},   {9, 29, 16, PNG_COLOR_TYPE_RGB}};
  for (const auto& s : sizes) {
    const std::string context = std::to_string(s.width) + " x " + std::to_string(s.height) + ", " +
                                std::to_string(s.depth) + " bits, colour type " +
                                std::to_string(s.colour);
    const int channels = s.colour == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const int greatest = s.depth == 16 ? 65535 : 255;
    PngPicture picture;
    picture.width = s.width;
    picture.height = s.height;
    picture.depth = s.depth;
    picture.colour = s.colour;
    // A spot over a slope, each sample its own value: a pixel from the
    // wrong place of the wrong pass shows.
    std::vector<std::vector<int>> intensities(s.height, std::vector<int>(s.width, 0));
    for (std::uint32_t r = 0; r < s.height; ++r) {
      std::vector<std::uint8_t> row;
      for (std::uint32_t c = 0; c < s.width; ++c) {
        const double dx = c - s.width / 2.0, dy = r - s.height / 2.0;
        for (int k = 0; k < channels; ++k) {
          const double spot = 0.7 * greatest / (1 + (dx * dx + dy * dy) / 20.0);
          const int v = static_cast<int>(spot) + static_cast<int>((r * 7 + c * 3 + k * 5) % 41);
          intensities[r][c] += v;
          if (s.depth == 16) row.push_back(static_cast<std::uint8_t>(v >> 8));
          row.push_back(static_cast<std::uint8_t>(v & 0xFF));
        }
      }
      picture.rows.push_back(row);
    }
    const std::string stored = png_file(picture);
    picture.interlaced = true;
    const std::string interlaced = png_file(picture);
    ASSERT_EQ(interlace_method(stored), 0) << context;
    ASSERT_EQ(interlace_method(interlaced), 1) << context;
    ASSERT_NE(interlaced, stored) << context;
    write_file(dir_.file("stored.png"), stored);
    write_file(dir_.file("interlaced.png"), interlaced);

    const ChildResult pixels = run({"-p", "-f", "csv", "interlaced.png"});
    EXPECT_EQ(pixels.status, 0) << context << pixels.error;
    EXPECT_EQ(pixels.output, csv_matrix(intensities)) << context;
    for (const std::vector<std::string>& pass :
         {std::vector<std::string>{"-c", "-f", "csv"}, {"-r", "-f", "list"}, {"-s", "-f", "csv"}}) {
      std::vector<std::string> arguments = pass;
      arguments.push_back("stored.png");
      const ChildResult one = run(arguments);
      arguments.back() = "interlaced.png";
      ChildResult other = run(arguments);
      EXPECT_EQ(one.status, 0) << context << one.error;
      // The file's name is the one difference a report may show.
      for (std::size_t at; (at = other.output.find("interlaced.png")) != std::string::npos;) {
        other.output.replace(at, 14, "stored.png");
      }
      EXPECT_EQ(other.output, one.output) << context << " " << pass[0];
    }
  }
}

// A palette whose entries all have red, green and blue equal is grey, its
// pixels measured by that level; where one entry of it (the last) differs
// in a single channel, the picture is in colour, its pixels measured by the
// sum of the three, and --channel=grey refuses it.
TEST_F(Png, APaletteIsGreyOnlyWhereEveryEntryIsGrey) {
  const struct {
    const char* name;
    int red, green, blue;  // added to the last entry's grey level
  } palettes[] = {{"all grey", 0, 0, 0},
                  {"blue differs", 0, 0, 1},
                  {"green differs", 0, 1, 0},
                  {"red differs", 1, 0, 0}};
  for (const auto& p : palettes) {
    PngPicture picture;
    picture.width = 4;
    picture.height = 2;
    picture.colour = PNG_COLOR_TYPE_PALETTE;
    for (int i = 0; i < 8; ++i) {
      const auto level = static_cast<png_byte>(30 * i + 10);
      picture.palette.push_back({level, level, level});
    }
    picture.palette.back().red = static_cast<png_byte>(picture.palette.back().red + p.red);
    picture.palette.back().green = static_cast<png_byte>(picture.palette.back().green + p.green);
    picture.palette.back().blue = static_cast<png_byte>(picture.palette.back().blue + p.blue);
    picture.rows = {{7, 0, 1, 2}, {3, 4, 5, 6}};
    write_file(dir_.file("palette.png"), png_file(picture));
    const bool grey = p.red == 0 && p.green == 0 && p.blue == 0;
    std::vector<std::vector<int>> want(2, std::vector<int>(4));
    for (std::size_t r = 0; r < 2; ++r) {
      for (std::size_t c = 0; c < 4; ++c) {
        const png_color& e = picture.palette[picture.rows[r][c]];
        want[r][c] = grey ? e.red : e.red + e.green + e.blue;
      }
    }
    const ChildResult pixels = run({"-p", "-f", "csv", "palette.png"});
    EXPECT_EQ(pixels.status, 0) << p.name << pixels.error;
    EXPECT_EQ(pixels.output, csv_matrix(want)) << p.name;
    const ChildResult as_grey = run({"-p", "-f", "csv", "--channel=grey", "palette.png"});
    EXPECT_EQ(as_grey.status, grey ? 0 : 1) << p.name << as_grey.error;
    EXPECT_EQ(as_grey.output, grey ? csv_matrix(want) : "") << p.name;
  }
}

#else

TEST(Png, AnInterlacedPictureIsThePictureItHolds) { GTEST_SKIP() << "a build without libpng"; }

#endif

}  // namespace
}  // namespace lumeter
