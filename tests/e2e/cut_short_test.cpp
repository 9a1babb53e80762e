// Pictures with rows missing (a file cut short, run-length codes or coded
// data that end early, a failed check) through the real binary: each is
// warned of in every mode, -q or not, and flagged cut-short in the summary.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/png_chunks.h"
#include "support/process.h"
#include "tools/bmp_writer.h"

namespace lumeter {
namespace {

using testing::big_endian;
using testing::ChildResult;
using testing::png_chunk;
using testing::TempDir;
using testing::write_file;

std::string little_endian(std::uint32_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// 4 x 4 grey levels of 40 each, the ways each form stores them.
constexpr int kSide = 4;
constexpr char kLevel = 40;

// 24 bits, bottom-up, rows of 12 bytes from offset 54.
std::string bmp24() {
  return testing::bmp_from_intensities(kSide, kSide, std::vector<int>(kSide * kSide, 3 * kLevel));
}

// RLE8 of two colours (black, grey 40): the bottom two rows, each a run of
// four pixels and an end of line, then `tail`.
std::string rle8(const std::string& tail) {
  const std::string stream = std::string("\x04\x01\x00\x00\x04\x01\x00\x00", 8) + tail;
  tools::BmpFormat format;
  format.width = kSide;
  format.height = kSide;
  format.bit_count = 8;
  format.compression = 1;
  format.colours_used = 2;
  format.after_header = std::string(4, '\0') + std::string(3, kLevel) + '\0';
  return tools::bmp_headers(format, stream.size()) + stream;
}

std::string pgm() { return "P5\n4 4\n255\n" + std::string(kSide * kSide, kLevel); }

// An 8-bit grey PNG whose one IDAT holds a stored deflate block of the rows
// (filter 0 each); `bad_crc` spoils the IDAT's check.
std::string png(bool bad_crc) {
  std::string raw;
  for (int r = 0; r < kSide; ++r) raw += '\0' + std::string(kSide, kLevel);
  std::uint32_t a = 1, b = 0;
  for (const char c : raw) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  const auto n = static_cast<std::uint16_t>(raw.size());
  const std::string zlib = std::string("\x78\x01\x01", 3) + little_endian(n, 2) +
                           little_endian(static_cast<std::uint16_t>(~n), 2) + raw +
                           big_endian((b << 16) | a);
  std::string idat = png_chunk("IDAT", zlib);
  if (bad_crc) idat.back() = static_cast<char>(idat.back() ^ 1);
  return "\x89PNG\r\n\x1a\n" +
         png_chunk("IHDR", big_endian(kSide) + big_endian(kSide) + std::string("\x08\0\0\0\0", 5)) +
         idat + png_chunk("IEND", "");
}

// A little-endian uncompressed TIFF in one strip, its pixels last.
std::string tiff() {
  const std::uint32_t pixel = 8 + 2 + 8 * 12 + 4;
  const std::uint32_t tags[][3] = {
      {256, 4, kSide}, {257, 4, kSide}, {258, 3, 8},     {259, 3, 1},
      {262, 3, 1},     {273, 4, pixel}, {278, 4, kSide}, {279, 4, kSide * kSide}};
  std::string out = "II*" + std::string(1, '\0') + little_endian(8, 4) + little_endian(8, 2);
  for (const auto& tag : tags) {
    out += little_endian(tag[0], 2) + little_endian(tag[1], 2) + little_endian(1, 4);
    out += little_endian(tag[2], 4);
  }
  out += little_endian(0, 4);
  return out + std::string(kSide * kSide, kLevel);
}

std::string cut(std::string bytes, std::size_t off_the_end) {
  bytes.resize(bytes.size() - off_the_end);
  return bytes;
}

struct Case {
  const char* name;
  std::string whole;
  std::string broken;
  // What standard error says of the broken one.
  std::string warning;
  bool library = false;  // read through libpng or libtiff
};

std::vector<Case> cases() {
  return {
      // Two whole rows and five bytes of the third: two rows missing.
      {"cut24.bmp", bmp24(), cut(bmp24(), 12 + 7),
       "lumeter: cut24.bmp: 2 rows missing: the file is cut short\n"},
      {"ended.bmp", rle8(std::string("\x04\x01\x00\x00\x04\x01\x00\x01", 8)),
       rle8(std::string("\x00\x01", 2)),
       "lumeter: ended.bmp: 2 rows missing: the run-length codes end the bitmap early\n"},
      {"cutrle.bmp", rle8(std::string("\x04\x01\x00\x00\x04\x01\x00\x01", 8)), rle8(""),
       "lumeter: cutrle.bmp: 2 rows missing: the file is cut short\n"},
      // Nine samples of sixteen.
      {"cut.pgm", pgm(), cut(pgm(), 7),
       "lumeter: cut.pgm: 2 rows missing: the file is cut short\n"},
      {"cut.tif", tiff(), cut(tiff(), 7),
       "lumeter: cut.tif: 2 rows missing: the file is cut short\n", true},
      // Cut inside the IDAT's data: libpng decodes no row.
      {"cut.png", png(false), cut(png(false), 12 + 10 + 4),
       "lumeter: cut.png: 4 rows missing: the file is cut short\n", true},
      // libpng checks the IDAT once its data is used up: the last row is lost.
      {"crc.png", png(false), png(true),
       "lumeter: crc.png: 1 row missing: the picture data is corrupt (IDAT: CRC error)\n", true},
  };
}

// The last field of the summary's one line: its flags.
std::string flags_of(const std::string& output) {
  const std::string line = output.substr(output.find('\n') + 1);
  return line.substr(line.rfind('\t') + 1);
}

TEST(CutShort, EveryModeWarnsOfTheRowsMissingAndTheSummaryFlagsThem) {
  TempDir dir;
  const auto run = [&](std::vector<std::string> arguments) {
    testing::RunLimits limits;
    limits.arguments = std::move(arguments);
    return testing::run_limited(dir.path().string(), "", limits);
  };
  const std::vector<std::vector<std::string>> modes = {{"-s"},
                                                       {"-q", "-s"},
                                                       {"-c"},
                                                       {"-q", "-r"},
                                                       {"-p"},
                                                       {"-c", "--channel=r"},
                                                       {"-q", "-s", "-r"}};
  for (const Case& c : cases()) {
#if !defined(LUMETER_PNG_TIFF)
    if (c.library) continue;
#endif
    const std::string whole = std::string("whole-") + c.name;
    write_file(dir.file(whole), c.whole);
    write_file(dir.file(c.name), c.broken);
    for (std::vector<std::string> mode : modes) {
      std::string context = c.name;
      for (const std::string& option : mode) context += " " + option;
      const bool summary = mode.back() == "-s";
      mode.push_back(whole);
      const ChildResult intact = run(mode);
      EXPECT_EQ(intact.error, "") << context;
      EXPECT_EQ(intact.status, 0) << context;
      if (summary) {
        EXPECT_EQ(flags_of(intact.output).find("cut-short"), std::string::npos) << context;
      }
      mode.back() = c.name;
      const ChildResult broken = run(mode);
      EXPECT_EQ(broken.error, c.warning) << context;
      EXPECT_EQ(broken.status, 0) << context;
      // The word comes after the beam's flags.
      if (summary) {
        EXPECT_TRUE(flags_of(broken.output).ends_with("cut-short\n")) << context;
      }
    }
  }
}

// After the beam's flags, the word comes last; a saturated picture cut
// short says both, the rows missing first, and -q keeps only them.
TEST(CutShort, TheWordComesLastAndOutlastsQuiet) {
  TempDir dir;
  std::vector<int> dark(16 * 16, 0);
  dark[15 * 16] = 765;  // bottom left, in the first stored row
  write_file(dir.file("spot.bmp"), cut(testing::bmp_from_intensities(16, 16, dark), 48 * 10));
  const auto run = [&](std::vector<std::string> arguments) {
    testing::RunLimits limits;
    limits.arguments = std::move(arguments);
    return testing::run_limited(dir.path().string(), "", limits);
  };
  const ChildResult loud = run({"-s", "spot.bmp"});
  EXPECT_EQ(loud.error,
            "lumeter: spot.bmp: 10 rows missing: the file is cut short\n"
            "lumeter: spot.bmp: 1 pixel saturated\n");
  EXPECT_EQ(flags_of(loud.output), "saturated;clipped;lit-corner;cut-short\n");
  const ChildResult quiet = run({"-q", "-s", "spot.bmp"});
  EXPECT_EQ(quiet.error, "lumeter: spot.bmp: 10 rows missing: the file is cut short\n");
  EXPECT_EQ(quiet.output, loud.output);
}

}  // namespace
}  // namespace lumeter
