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
#include <cstring>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/png_chunks.h"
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
  // The palette's transparency (tRNS), one alpha an entry; empty for none.
  std::vector<png_byte> transparency;
  // Chunks written before the picture data: a text, and private chunks.
  std::vector<png_text> texts;
  std::vector<png_unknown_chunk> chunks;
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
  if (!p->transparency.empty()) {
    png_set_tRNS(png, info, p->transparency.data(), static_cast<int>(p->transparency.size()),
                 nullptr);
  }
  if (!p->texts.empty()) {
    png_set_text(png, info, p->texts.data(), static_cast<int>(p->texts.size()));
  }
  if (!p->chunks.empty()) {
    png_set_unknown_chunks(png, info, p->chunks.data(), static_cast<int>(p->chunks.size()));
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

using testing::big_endian;
using testing::png_chunk;

class Png : public ::testing::Test {
 protected:
  ChildResult run(std::vector<std::string> arguments, const std::string& input = "") {
    testing::RunLimits limits;
    limits.arguments = {"-q"};
    limits.arguments.insert(limits.arguments.end(), arguments.begin(), arguments.end());
    // Standard input, when given, is a pipe.
    limits.piped_input = !input.empty();
    return testing::run_limited(dir_.path().string(), input, limits);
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
// sum of the three, and --channel=grey refuses it. A palette's transparency
// changes no pixel's measure.
TEST_F(Png, APaletteIsGreyOnlyWhereEveryEntryIsGrey) {
  const struct {
    const char* name;
    int red, green, blue;  // added to the last entry's grey level
    bool transparency;
  } palettes[] = {{"all grey", 0, 0, 0, false},
                  {"blue differs", 0, 0, 1, false},
                  {"green differs", 0, 1, 0, false},
                  {"red differs", 1, 0, 0, false},
                  {"all grey, with transparency", 0, 0, 0, true},
                  {"blue differs, with transparency", 0, 0, 1, true}};
  for (const auto& p : palettes) {
    PngPicture picture;
    picture.width = 4;
    picture.height = 2;
    picture.colour = PNG_COLOR_TYPE_PALETTE;
    for (int i = 0; i < 8; ++i) {
      const auto level = static_cast<png_byte>(30 * i + 10);
      picture.palette.push_back({level, level, level});
      if (p.transparency) picture.transparency.push_back(static_cast<png_byte>(255 - 20 * i));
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

// Large chunks before the picture data, which lumeter does not use: a
// picture from a pipe reads as the same picture by name, every chunk read
// once. A transparency chunk over 1 MiB, which libpng passes over by name,
// is refused from a pipe, where it would have to be read twice.
TEST_F(Png, APictureFromAPipeIsThePictureByName) {
  // 4 x 4, a spot of 9 over a floor of 1: total 30, peak 9 at (1, 2).
  const std::vector<std::vector<std::uint8_t>> rows = {
      {1, 1, 1, 1}, {1, 3, 1, 1}, {1, 9, 4, 1}, {1, 2, 1, 1}};
  std::string text(1200 * 1000, 'x');
  char keyword[] = "Comment";
  std::vector<png_byte> private_bytes(2 * 1000 * 1000, 0x5A);
  const auto with = [&](int colour, bool text_chunk, bool private_chunk) {
    PngPicture picture;
    picture.width = 4;
    picture.height = 4;
    picture.colour = colour;
    picture.rows = rows;
    if (colour == PNG_COLOR_TYPE_PALETTE) {
      // Index i: red i, green 2i, blue 0, so each pixel sums to 3i.
      for (int i = 0; i < 10; ++i) {
        picture.palette.push_back(
            {static_cast<png_byte>(i), static_cast<png_byte>(2 * i), static_cast<png_byte>(0)});
      }
    }
    if (text_chunk) {
      png_text entry{};
      entry.compression = PNG_TEXT_COMPRESSION_NONE;
      entry.key = keyword;
      entry.text = text.data();
      entry.text_length = text.size();
      picture.texts.push_back(entry);
    }
    if (private_chunk) {
      png_unknown_chunk chunk{};
      std::memcpy(chunk.name, "prVt", 5);
      chunk.data = private_bytes.data();
      chunk.size = private_bytes.size();
      chunk.location = PNG_HAVE_IHDR;
      picture.chunks.push_back(chunk);
    }
    return png_file(picture);
  };
  const std::string grey = with(PNG_COLOR_TYPE_GRAY, false, false);
  ASSERT_GT(grey.size(), 33u);
  // After the signature and the header chunk, before the palette or the
  // picture data.
  const auto inserted = [&](const std::string& file, const std::string& chunk) {
    return file.substr(0, 33) + chunk + file.substr(33);
  };
  const struct {
    const char* name;
    std::string file;
    std::string total;
  } cases[] = {
      {"no chunk", grey, "30"},
      {"a 1.2 MB text", with(PNG_COLOR_TYPE_GRAY, true, false), "30"},
      {"a 2 MB private chunk", with(PNG_COLOR_TYPE_GRAY, false, true), "30"},
      {"both, and a palette after them", with(PNG_COLOR_TYPE_PALETTE, true, true), "90"},
      {"a 2 MB private chunk by hand", inserted(grey, png_chunk("prVt", std::string(2 << 20, 'y'))),
       "30"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.file.compare(12, 4, "IHDR"), 0) << c.name;
    ASSERT_GT(c.file.size(), c.name == cases[0].name ? 0u : 1000000u) << c.name;
    write_file(dir_.file("chunks.png"), c.file);
    for (const std::vector<std::string>& pass :
         {std::vector<std::string>{"-s"}, {"-p", "-f", "csv"}, {"-c", "-f", "list"}}) {
      std::vector<std::string> arguments = pass;
      arguments.push_back("chunks.png");
      const ChildResult named = run(arguments);
      arguments.back() = "-";
      ChildResult piped = run(arguments, c.file);
      EXPECT_EQ(named.status, 0) << c.name << " " << pass[0] << named.error;
      EXPECT_EQ(piped.status, 0) << c.name << " " << pass[0] << piped.error;
      EXPECT_EQ(piped.error, "") << c.name << " " << pass[0];
      std::string from_pipe = named.output;
      for (std::size_t at; (at = from_pipe.find("chunks.png")) != std::string::npos;) {
        from_pipe.replace(at, 10, "-");
      }
      EXPECT_EQ(piped.output, from_pipe) << c.name << " " << pass[0];
      if (pass[0] == "-s") {
        EXPECT_NE(named.output.find("\nchunks.png\t4\t4\t" + c.total + "\t"), std::string::npos)
            << c.name << named.output;
      }
    }
  }

  const std::string transparency = inserted(grey, png_chunk("tRNS", std::string(2 << 20, '\0')));
  write_file(dir_.file("transparency.png"), transparency);
  const ChildResult named = run({"-s", "transparency.png"});
  EXPECT_EQ(named.status, 0) << named.error;
  EXPECT_NE(named.output.find("\ntransparency.png\t4\t4\t30\t"), std::string::npos) << named.output;
  const ChildResult piped = run({"-s", "-"}, transparency);
  EXPECT_EQ(piped.error,
            "lumeter: -: a PNG's palette and transparency over 1 MiB cannot be read from a "
            "pipe\n");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.output.find("\n-\t"), std::string::npos) << piped.output;
}

#else

TEST(Png, AnInterlacedPictureIsThePictureItHolds) { GTEST_SKIP() << "a build without libpng"; }

#endif

}  // namespace
}  // namespace lumeter
