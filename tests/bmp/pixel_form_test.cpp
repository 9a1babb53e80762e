// The forms of bitmap pixels the command-line mode reads, and the row reader:
// every form bottom-up and top-down, each channel, saturation and the marks of
// the saturated pixels, padding, indexes beyond the colour table, files cut
// anywhere in the pixels, at every block size, the rows past the end given as
// one run; what is refused, and where the pixel data starts.
#include "bmp/pixel_form.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "bmp/bitmap_file.h"
#include "bmp/bmp_format.h"
#include "bmp/header.h"
#include "support/reference.h"
#include "tools/bmp_writer.h"

namespace lumeter {
namespace {

using Rows = std::vector<std::vector<std::uint32_t>>;
// Used as a cut it lies beyond the end of the file, so nothing is cut. One table below also tests
// for it by value before adding a header size, since a sum with this maximum would wrap round to a
// small offset.
constexpr std::uint64_t kWhole = std::numeric_limits<std::uint64_t>::max();

// A pixel's red, green and blue values as the reader should take them
// (scaled to 0-255), -1 for a byte past the end of the file.
struct Rgb {
  // Plain ints, so that -1 for a lost byte stands apart from all the values 0 to 255.
  int red, green, blue;
};
// Read through value_of this gives -1 in a single channel and -3 in the sum, which is how a
// missing pixel shows in the tests below.
constexpr Rgb kMissing = {-1, -1, -1};
// Black, expected where an index lies beyond the colour table. Such a pixel is present in the
// file, so it reads as 0 and not as missing.
constexpr Rgb kNone = {0, 0, 0};

constexpr Channel kChannels[] = {Channel::sum, Channel::red, Channel::green, Channel::blue};

// Adds the three values as they stand, with a lost byte counting as -1. A 24-bit pixel of which
// just the blue byte 255 is left is {-1, -1, 255}: the sum is 253, red and green are -1, and blue
// is 255.
std::int32_t value_of(const Rgb& rgb, Channel channel) {
  switch (channel) {
    case Channel::red:
    case Channel::grey:
      return rgb.red;
    case Channel::green:
      return rgb.green;
    case Channel::blue:
      return rgb.blue;
    case Channel::sum:
      break;
  }
  return rgb.red + rgb.green + rgb.blue;
}

// Only the top code scales to 255, so a channel read as 255 is saturated.
bool saturated_in(const Rgb& rgb, Channel channel) {
  // The sum itself says nothing of saturation: {85, 85, 85} adds up to 255 with no channel at its
  // top, while {255, 0, 7} adds up to 262 and is saturated through red. So for the sum the
  // channels are looked at one by one.
  if (channel != Channel::sum) return value_of(rgb, channel) == 255;
  return rgb.red == 255 || rgb.green == 255 || rgb.blue == 255;
}

const char* name_of(Channel channel) {
  switch (channel) {
    case Channel::red:
      return "red";
    case Channel::green:
      return "green";
    case Channel::blue:
      return "blue";
    case Channel::grey:
      return "grey";
    case Channel::sum:
      break;
  }
  return "sum";
}

// How a fixture's file is stored, besides its rows.
struct Fixture {
  // The defaults describe a plain 24-bit file with a 40-byte information header, so a case names
  // just what differs from that. The width has to be given.
  int bits = 24;
  std::int32_t width = 0;
  std::uint32_t compression = 0;
  std::uint32_t info_header_size = 40;
  // The masks of a longer information header, at offset 54.
  std::string info_extra{};
  // Bit fields or a colour table after the information header.
  std::string after_header{};
  // Left at 0, the table has the full size for the bit count: the cases below expect 256 entries
  // for 8 bits and 2 for 1 bit.
  std::uint32_t colours_used = 0;
  // Optional because 0 is a value under test: a case that writes a zero offset into the header
  // must differ from one that leaves the field to the writer.
  std::optional<std::uint32_t> off_bits{};
  // Filler bytes between the headers, with any table, and the pixels. Two table entries and a gap
  // of 100 put the pixels at 54 + 8 + 100 = 162.
  std::uint32_t gap = 0;
};

// Turns a fixture into the writer's format. The rows are not held in the fixture, so the same one
// serves files of different heights and both directions.
tools::BmpFormat format_of(const Fixture& fixture, std::size_t rows, bool top_down) {
  tools::BmpFormat format;
  format.width = fixture.width;
  // A negative height is how a bitmap says that its top row is stored first. The count is cast to
  // a signed type before the minus, as negating the unsigned size would wrap.
  format.height = top_down ? -static_cast<std::int32_t>(rows) : static_cast<std::int32_t>(rows);
  format.bit_count = static_cast<std::uint16_t>(fixture.bits);
  format.compression = fixture.compression;
  format.info_header_size = fixture.info_header_size;
  format.info_extra = fixture.info_extra;
  format.after_header = fixture.after_header;
  format.colours_used = fixture.colours_used;
  format.off_bits = fixture.off_bits;
  format.gap = fixture.gap;
  return format;
}

// A stored row padded with 255s, the bits after the last index set too.
std::string stored_row(int bits, const std::vector<std::uint32_t>& pixels) {
  std::string row = tools::packed_row(bits, pixels, '\xff');
  // The bits of the row that carry pixels. The rest, up to the end of the padding, must have no
  // effect on what is read, so it is filled with ones, which would show as wrong values or as
  // false saturation if a reader took them in.
  const std::uint64_t used = std::uint64_t{static_cast<std::uint32_t>(bits)} * pixels.size();
  // The first pixel sits in the high bits, so the spare bits are the low ones. Ten pixels of 1 bit
  // use 2 bits of the second byte: 10 % 8 = 2, and the mask (1 << 6) - 1 = 0x3F sets the other
  // six. When the row ends on a byte bound there is nothing to fill, and row[used / 8] could lie
  // past the end of the string.
  if (bits < 8 && used % 8 != 0) row[used / 8] |= static_cast<char>((1u << (8 - used % 8)) - 1);
  return row;
}

// The file of `top_first` rows (colour table indexes or pixel values), cut
// after `cut_at` bytes.
std::string bitmap(const Fixture& fixture, const Rows& top_first, bool top_down,
                   std::uint64_t cut_at = kWhole) {
  tools::BmpFormat format = format_of(fixture, top_first.size(), top_down);
  format.cut_at = cut_at;
  std::string area;
  for (std::size_t stored = 0; stored < top_first.size(); ++stored) {
    // Rows are handed over top first, and a bottom-up file wants them reversed: of three rows,
    // stored row 0 is number 3 - 1 - 0 = 2, the bottom one.
    area += stored_row(fixture.bits, top_first[top_down ? stored : top_first.size() - 1 - stored]);
  }
  return tools::bmp_file(format, area);
}

// Asks with one bottom-up row, as what stands before the pixels does not hang on height or
// direction. For a plain 24-bit file this is 54, and with the 256-entry grey table 54 + 1024 =
// 1078.
std::uint64_t pixel_start(const Fixture& fixture) {
  return format_of(fixture, 1, false).pixel_start();
}

// The entries must lie in 0 to 255: the casts to a byte would turn a -1 into 255, so kMissing
// cannot be written as a table entry. Tests that want a missing entry cut the file instead.
std::string table_of(const std::vector<Rgb>& entries) {
  std::vector<std::array<std::uint8_t, 3>> rgb;
  for (const Rgb& e : entries) {
    rgb.push_back({static_cast<std::uint8_t>(e.red), static_cast<std::uint8_t>(e.green),
                   static_cast<std::uint8_t>(e.blue)});
  }
  return tools::colour_table(rgb);
}

// With entry v holding grey v, an 8-bit index and the level expected for it are the same number.
std::string grey_table() {
  std::vector<Rgb> entries;
  for (int v = 0; v < 256; ++v) entries.push_back({v, v, v});
  return table_of(entries);
}

// What a reader gives for a whole file.
struct Read {
  // Empty when the form was accepted. After a refusal the form is absent and the vectors below
  // stay empty.
  std::string refusal;
  std::optional<PixelForm> form;
  PixelLayout layout;
  std::vector<std::int32_t> picture;     // top row first
  std::vector<std::uint32_t> saturated;  // each picture row's
  std::vector<std::uint32_t> order;      // the picture rows, as given
  std::vector<std::uint8_t> marks;       // read marking: each pixel's, top row first
};

// The marks a reader gives with a row whose count is `saturated`: one a
// pixel, 0 or 1, that add up to the count.
void expect_marks(std::span<const std::uint8_t> marks, std::uint32_t width,
                  std::uint32_t saturated) {
  // An ASSERT in a helper leaves the helper and not its caller, so the callers check the size
  // again before they copy the marks.
  ASSERT_EQ(marks.size(), width);
  EXPECT_TRUE(std::all_of(marks.begin(), marks.end(), [](std::uint8_t m) { return m <= 1; }));
  // The type of the start value is the type of the sum. Begun with a byte, the count would wrap
  // after 255 marked pixels.
  EXPECT_EQ(std::accumulate(marks.begin(), marks.end(), std::uint32_t{0}), saturated);
}

// Reads the header, then the form, then each row through RowReader::next, and puts every row in
// its place by the picture row number that the reader gives. The order of arrival is kept apart,
// so a test can check the position and the order separately.
Read read_file(BitmapFile file, Channel channel, std::size_t block = PixelScanner::kBlockBytes,
               bool marking = false) {
  const BitmapHeader header = read_any_bitmap_header(file);
  FormResult result = read_pixel_form(file, header);
  Read read{result.refusal, result.form, result.layout, {}, {}, {}, {}};
  // A refusal is a result and not a failure here, as the tests of refused forms read the text from
  // it.
  if (!result.form) return read;
  const PixelLayout& layout = result.layout;
  // The fills are values that no row can deliver: INT32_MIN is below the lowest value, -3, no row
  // is UINT32_MAX pixels wide here, and a mark is 0 or 1 and so not 2. A row that the reader skips
  // keeps its fill and fails the later comparison.
  read.picture.assign(std::size_t{layout.width} * layout.height, INT32_MIN);
  read.saturated.assign(layout.height, UINT32_MAX);
  if (marking) read.marks.assign(read.picture.size(), 2);
  RowReader reader(file, layout, *result.form, channel, block);
  reader.mark_saturated(marking);
  std::uint32_t row = 0, saturated = 0;
  std::span<const std::int32_t> values;
  while (reader.next(row, values, saturated)) {
    EXPECT_EQ(values.size(), layout.width);
    EXPECT_LT(row, layout.height);
    // The two expectations above record a failure but go on, so this break is what keeps the copy
    // below inside the picture.
    if (values.size() != layout.width || row >= layout.height) break;
    std::copy(values.begin(), values.end(), read.picture.begin() + std::size_t{row} * layout.width);
    read.saturated[row] = saturated;
    read.order.push_back(row);
    // Fetched after next, as the marks belong to the row just given. A reader that was not told to
    // mark must give an empty span.
    const std::span<const std::uint8_t> marks = reader.saturated_marks();
    if (!marking) {
      EXPECT_TRUE(marks.empty());
      continue;
    }
    expect_marks(marks, layout.width, saturated);
    // Stops after a wrong number of marks, which expect_marks has reported already, before the
    // copy could run over the row.
    if (marks.size() != layout.width) break;
    std::copy(marks.begin(), marks.end(), read.marks.begin() + std::size_t{row} * layout.width);
  }
  // Asked again after the end, the reader must still say that there is nothing more and not begin
  // anew.
  EXPECT_FALSE(reader.next(row, values, saturated));
  return read;
}

Read read_bytes(const std::string& bytes, Channel channel,
                std::size_t block = PixelScanner::kBlockBytes, bool marking = false) {
  return read_file(BitmapFile::from_bytes(bytes), channel, block, marking);
}

// Checks a read against the expected pixels, top row first, and a read that
// marked against the saturated pixels among them.
void expect_picture(const Read& read, const std::vector<Rgb>& expected, std::uint32_t width,
                    Channel channel, const std::string& context) {
  // These assertions end the helper alone. The size check has to come first, since the loops below
  // index the picture by the size of the expected pixels.
  ASSERT_TRUE(read.form) << context << ": " << read.refusal;
  ASSERT_EQ(read.picture.size(), expected.size()) << context;
  // The height is not passed in but follows from the pixels, so the expected list must hold whole
  // rows: 20 pixels at width 10 are 2 rows.
  const std::size_t height = expected.size() / width;
  for (std::size_t r = 0; r < height; ++r) {
    std::uint32_t saturated = 0;
    for (std::size_t c = 0; c < width; ++c) {
      const Rgb& pixel = expected[r * width + c];
      EXPECT_EQ(read.picture[r * width + c], value_of(pixel, channel))
          << context << ", " << name_of(channel) << ": x " << c + 1 << ", y " << r + 1;
      // Adds 1 for each saturated pixel, so that the count of the row is checked even when the
      // reader did not mark.
      saturated += saturated_in(pixel, channel);
      // The marks are empty unless the read asked for them, so one check serves both ways of
      // reading.
      if (!read.marks.empty()) {
        EXPECT_EQ(read.marks[r * width + c], saturated_in(pixel, channel) ? 1 : 0)
            << context << ", " << name_of(channel) << ", marked: x " << c + 1 << ", y " << r + 1;
      }
    }
    EXPECT_EQ(read.saturated[r], saturated)
        << context << ", " << name_of(channel) << ": y " << r + 1;
  }
}

// The rows are what is written into the file, and the expected list is what should come out of it
// as one flat sequence of pixels. Both run from the top left, so pixel (c, r) of the rows is
// expected[r * width + c].
struct FormCase {
  const char* name;
  Fixture fixture;
  Rows rows;                  // top first: colour table indexes or pixel values
  std::vector<Rgb> expected;  // top first
};

// Packs 5-bit codes from 0 to 31, with no masking, so a larger code would spill into the next
// channel. rgb555(1, 2, 3) is 1024 + 64 + 3 = 0x0443.
std::uint32_t rgb555(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r << 10 | g << 5 | b;
}
// Green has 6 bits here, so its codes go up to 63: rgb565(0, 32, 0) is 0x0400.
std::uint32_t rgb565(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return r << 11 | g << 5 | b;
}
// Sets the unused top byte to 255, so that a reader which took it for a channel, or for a sign of
// saturation, would be caught.
std::uint32_t bgrx(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// Codes of fewer than 8 bits are expected as code * 255 / top code, rounded to the nearest. Of 5
// bits, 1 gives 8, 3 gives 25 (24.7) and 16 gives 132 (131.6). Of 6 bits, 32 gives 130 (129.5) and
// 62 gives 251. The top codes 31 and 63 give exactly 255 and are the saturated ones.
std::vector<FormCase> form_cases() {
  // Red, green and blue differ within each colour, so that channels taken in the wrong order
  // cannot pass. The second one saturates in red and in the sum, but not in green or blue.
  const Rgb a = {10, 20, 30}, b = {255, 0, 7};
  // The table of three entries for 4 bits. The indexes 3, 7 and 15 in its rows have no entry and
  // must come out black.
  const Rgb c0 = {1, 2, 3}, c1 = {255, 255, 255}, c2 = {0, 128, 255};
  const Rgb d0 = {9, 8, 7}, d1 = {255, 1, 2}, d2 = {3, 255, 4}, d3 = {5, 6, 255};
  const Rgb e0 = {255, 255, 0}, e1 = {0, 9, 255};
  const Rgb white = {255, 255, 255};
  // The masks, and not the usual places, decide where a channel lies. With red in the low bits and
  // blue in the high ones, the code 31 is pure red, {255, 0, 0}, and 31 << 11 | 1 << 5 is {0, 4,
  // 255}. Alpha bits are set in some pixels and must change nothing: 0x8000 under the 1-5-5-5
  // masks is black.
  return {
      {"1 bit",
       {.bits = 1, .width = 10, .after_header = table_of({a, b})},
       {{1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 1, 1, 0, 0, 0, 0, 0, 1, 0}},
       {b, a, a, a, a, a, a, a, a, b, a, b, b, a, a, a, a, a, b, a}},
      // Each channel at its top in some pixels, and a column's pixels unlike.
      {"1 bit, every channel at the top",
       {.bits = 1, .width = 11, .after_header = table_of({e0, e1})},
       {{0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0}, {1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
       {e0, e1, e1, e0, e1, e1, e1, e1, e1, e1, e0, e1, e0, e0, e1, e1, e1, e1, e1, e1, e1, e1}},
      {"4 bit, 3 colours used",
       {.bits = 4, .width = 5, .after_header = table_of({c0, c1, c2}), .colours_used = 3},
       {{0, 1, 2, 3, 15}, {2, 2, 1, 0, 7}},
       {c0, c1, c2, kNone, kNone, c2, c2, c1, c0, kNone}},
      {"8 bit grey",
       {.bits = 8, .width = 5, .after_header = grey_table()},
       {{0, 1, 128, 254, 255}, {255, 7, 7, 7, 0}},
       {{0, 0, 0},
        {1, 1, 1},
        {128, 128, 128},
        {254, 254, 254},
        white,
        white,
        {7, 7, 7},
        {7, 7, 7},
        {7, 7, 7},
        {0, 0, 0}}},
      {"8 bit, 4 colours used",
       {.bits = 8, .width = 3, .after_header = table_of({d0, d1, d2, d3}), .colours_used = 4},
       {{0, 1, 4}, {200, 3, 2}},
       {d0, d1, kNone, kNone, d3, d2}},
      {"16 bit 5-5-5, bit 15 set",
       {.bits = 16, .width = 3},
       {{0x7FFF, 0x8000, rgb555(1, 2, 3)},
        {rgb555(31, 0, 0), rgb555(16, 15, 30), rgb555(0, 31, 1)}},
       {white, {0, 0, 0}, {8, 16, 25}, {255, 0, 0}, {132, 123, 247}, {0, 255, 8}}},
      {"16 bit 5-6-5 bit fields",
       {.bits = 16,
        .width = 3,
        .compression = 3,
        .after_header = tools::bit_fields(0xF800, 0x07E0, 0x001F)},
       {{rgb565(31, 63, 31), rgb565(0, 32, 0), rgb565(15, 1, 16)},
        {rgb565(0, 63, 0), rgb565(1, 62, 0), rgb565(31, 0, 31)}},
       {white, {0, 130, 0}, {123, 4, 132}, {0, 255, 0}, {8, 251, 0}, {255, 0, 255}}},
      {"16 bit 5-6-5 bit fields, blue high",
       {.bits = 16,
        .width = 1,
        .compression = 3,
        .after_header = tools::bit_fields(0x001F, 0x07E0, 0xF800)},
       {{31}, {31u << 11 | 1u << 5}},
       {{255, 0, 0}, {0, 4, 255}}},
      {"16 bit 5-5-5 bit fields, V5 header",
       {.bits = 16,
        .width = 1,
        .compression = 3,
        .info_header_size = 124,
        .info_extra = tools::bit_fields(0x7C00, 0x03E0, 0x001F)},
       {{rgb555(31, 31, 31)}, {rgb555(2, 4, 6)}},
       {white, {16, 33, 49}}},
      {"16 bit 1-5-5-5 alpha bit fields",
       {.bits = 16,
        .width = 2,
        .compression = 6,
        .after_header = tools::bit_fields(0x7C00, 0x03E0, 0x001F, 0x8000)},
       {{0xFFFF, 0x8000}, {rgb555(3, 0, 0), rgb555(0, 0, 31)}},
       {white, {0, 0, 0}, {25, 0, 0}, {0, 0, 255}}},
      {"24 bit",
       {.bits = 24, .width = 3},
       {{0x010203, 0xFF0000, 0x0A141E}, {0x0000FF, 0x040404, 0x6400C8}},
       {{1, 2, 3}, {255, 0, 0}, {10, 20, 30}, {0, 0, 255}, {4, 4, 4}, {100, 0, 200}}},
      {"24 bit, every channel at the top, a row with none",
       {.bits = 24, .width = 5},
       {{0xFF0000, 0x00FF00, 0x0000FF, 0x102030, 0xFFFFFF},
        {0x00FF00, 0x0000FF, 0x405060, 0xFF0000, 0x0A0B0C},
        {0x010101, 0x020202, 0x030303, 0x040404, 0xFEFEFE}},
       {{255, 0, 0},
        {0, 255, 0},
        {0, 0, 255},
        {16, 32, 48},
        white,
        {0, 255, 0},
        {0, 0, 255},
        {64, 80, 96},
        {255, 0, 0},
        {10, 11, 12},
        {1, 1, 1},
        {2, 2, 2},
        {3, 3, 3},
        {4, 4, 4},
        {254, 254, 254}}},
      {"32 bit, unused byte 255",
       {.bits = 32, .width = 3},
       {{bgrx(1, 2, 3), bgrx(255, 0, 0), bgrx(0, 0, 0)},
        {bgrx(0, 255, 255), bgrx(128, 64, 32), bgrx(255, 255, 255)}},
       {{1, 2, 3}, {255, 0, 0}, {0, 0, 0}, {0, 255, 255}, {128, 64, 32}, white}},
      {"32 bit fields, red low",
       {.bits = 32,
        .width = 2,
        .compression = 3,
        .after_header = tools::bit_fields(0x0000FF, 0x00FF00, 0xFF0000)},
       {{0xFF1E140A, 0xFF0201FF}, {0x00FF0000, 0x00070707}},
       {{10, 20, 30}, {255, 1, 2}, {0, 0, 255}, {7, 7, 7}}},
      {"32 bit alpha bit fields",
       {.bits = 32,
        .width = 1,
        .compression = 6,
        .after_header = tools::bit_fields(0xFF0000, 0x00FF00, 0x0000FF, 0xFF000000)},
       {{0xFF040506}, {0x00FFFF00}},
       {{4, 5, 6}, {255, 255, 0}}},
      {"32 bit fields, V4 header",
       {.bits = 32,
        .width = 2,
        .compression = 3,
        .info_header_size = 108,
        .info_extra = tools::bit_fields(0xFF000000, 0x00FF0000, 0x0000FF00, 0xFF)},
       {{0x010203FF, 0xFF000000}, {0x00FFFF00, 0x80402000}},
       {{1, 2, 3}, {255, 0, 0}, {0, 255, 255}, {128, 64, 32}}},
  };
}

// Crosses each form with both directions, four channels, three block sizes and marking on and off.
// The pixels expected are the same in all of them, as none of these may change what a picture
// holds.
TEST(RowReader, ReadsEveryFormInEveryChannelBothWays) {
  for (const FormCase& form : form_cases()) {
    const auto width = static_cast<std::uint32_t>(form.fixture.width);
    const auto height = static_cast<std::uint32_t>(form.rows.size());
    // The rows are given top first either way, so the expected pixels hold for both directions and
    // only the stored order differs.
    for (bool top_down : {false, true}) {
      const std::string file = bitmap(form.fixture, form.rows, top_down);
      for (Channel channel : kChannels) {
        // Blocks of 4 and 5 bytes end inside rows, and inside 24-bit pixels.
        for (std::size_t block : {std::size_t{4}, std::size_t{5}, PixelScanner::kBlockBytes}) {
          // Marking is tried both ways, because asking for marks must leave the values and the
          // counts as they are.
          for (bool marking : {false, true}) {
            const std::string context = std::string(form.name) + (top_down ? ", top-down" : "") +
                                        ", block " + std::to_string(block);
            const Read read = read_bytes(file, channel, block, marking);
            expect_picture(read, form.expected, width, channel, context);
            ASSERT_EQ(read.order.size(), height) << context;
            for (std::uint32_t stored = 0; stored < height; ++stored) {
              // The reader gives rows in file order under their picture numbers. For two rows a
              // bottom-up file gives 1 and then 0, a top-down one 0 and then 1.
              EXPECT_EQ(read.order[stored], top_down ? stored : height - 1 - stored) << context;
            }
          }
        }
      }
    }
  }
}

// A cut file reads as the whole one, but for the pixels with bytes past the
// cut: 24-bit ones keep the bytes they have, others count as missing.
std::vector<Rgb> expected_when_cut(const FormCase& form, bool top_down, std::uint64_t cut) {
  // Works out which bytes each pixel covers and compares them with the cut. It starts from the
  // pixels of the whole file and changes those that reach past the end.
  const Fixture& fixture = form.fixture;
  const auto width = static_cast<std::uint32_t>(fixture.width);
  const std::size_t height = form.rows.size();
  const std::uint64_t row_bytes =
      bmp::stored_row_bytes(static_cast<std::uint32_t>(fixture.bits), width);
  std::vector<Rgb> expected = form.expected;
  for (std::size_t r = 0; r < height; ++r) {
    const std::size_t stored = top_down ? r : height - 1 - r;
    for (std::uint32_t c = 0; c < width; ++c) {
      // Counted in bits, as several pixels may share a byte. At 1 bit, column 9 starts at bit 9,
      // in byte 1 of the row, so losing that byte loses columns 8 and 9 together when the width is
      // 10.
      const std::uint64_t first_bit = std::uint64_t{c} * static_cast<std::uint32_t>(fixture.bits);
      const std::uint64_t first = pixel_start(fixture) + stored * row_bytes + first_bit / 8;
      // The byte with the pixel's last bit. At 24 bits, column 1 covers bits 24 to 47, so bytes 3
      // to 5 of the row; at 4 bits, column 1 begins and ends in byte 0.
      const std::uint64_t last = pixel_start(fixture) + stored * row_bytes +
                                 (first_bit + static_cast<std::uint32_t>(fixture.bits) - 1) / 8;
      Rgb& pixel = expected[r * width + c];
      // The cut is the number of bytes kept, so the last byte in the file is cut - 1 and a pixel
      // that ends there is still whole. Cuts inside the padding after the last row therefore
      // change nothing.
      if (last < cut) continue;
      // Any other form needs all the bytes of a pixel to get at its value, so losing one loses the
      // pixel. A 24-bit pixel whose first byte is gone has nothing left either.
      if (fixture.bits != 24 || first >= cut) {
        pixel = kMissing;
        continue;
      }
      // Blue, then green, then red.
      if (first + 1 >= cut) pixel.green = -1;
      // Red is the last of the three bytes, so it is lost in every pixel that gets this far. With
      // the first byte at 54, a cut at 55 leaves blue alone, and a cut at 56 leaves blue and
      // green.
      pixel.red = -1;
    }
  }
  return expected;
}

TEST(RowReader, CountsPixelsPastTheEndMissingAtEveryCut) {
  for (const FormCase& form : form_cases()) {
    for (bool top_down : {false, true}) {
      const std::string whole = bitmap(form.fixture, form.rows, top_down);
      // Begins one byte before the pixels, where the cut falls into the header, the masks or the
      // colour table, and goes up to one byte short of the whole file.
      for (std::uint64_t cut = pixel_start(form.fixture) - 1; cut < whole.size(); ++cut) {
        const std::vector<Rgb> expected = expected_when_cut(form, top_down, cut);
        for (Channel channel : kChannels) {
          for (std::size_t block : {std::size_t{4}, std::size_t{7}, PixelScanner::kBlockBytes}) {
            for (bool marking : {false, true}) {
              const std::string context = std::string(form.name) + (top_down ? ", top-down" : "") +
                                          ", cut at " + std::to_string(cut) + ", block " +
                                          std::to_string(block);
              expect_picture(read_bytes(whole.substr(0, cut), channel, block, marking), expected,
                             static_cast<std::uint32_t>(form.fixture.width), channel, context);
            }
          }
        }
      }
    }
  }
}

// The expected pixels are written out by hand here, so that the rule is also checked without the
// arithmetic of expected_when_cut.
TEST(RowReader, CutPixelsCountAsTheRuleSays) {
  // Index 0 saturates in red and index 1 in nothing, so a missing pixel wrongly read as index 0
  // would show both in its value and in the count.
  const std::string table = table_of({{255, 0, 0}, {0, 1, 2}});
  const struct {
    const char* name;
    Fixture fixture;
    Rows rows;
    // Written as the full rows, then whole pixels, then odd bytes. In the first case a row is 9
    // bytes padded to 12, and 3 + 1 more keep the first pixel of the second row and the blue byte
    // of the next.
    std::uint64_t kept;  // bytes of the pixel area in the file
    std::vector<Rgb> expected;
  } cases[] = {
      // The second row keeps the blue byte (255) of its second pixel.
      {"24 bit",
       {.bits = 24, .width = 3},
       {{1, 2, 3}, {0x0A0B0C, 0xFFFFFF, 0x102030}},
       12 + 3 + 1,
       {{0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {10, 11, 12}, {-1, -1, 255}, kMissing}},
      {"24 bit, two bytes",
       {.bits = 24, .width = 1},
       {{0x010203}, {0x102030}},
       4 + 2,
       {{1, 2, 3}, {-1, 0x20, 0x30}}},
      // Pixels cut by the end count missing, and their bytes never saturate.
      {"16 bit",
       {.bits = 16, .width = 3},
       {{0, 0, 0}, {0x7FFF, 0x7FFF, 0x7FFF}},
       8 + 2 + 1,
       {kNone, kNone, kNone, {255, 255, 255}, kMissing, kMissing}},
      {"32 bit",
       {.bits = 32, .width = 2},
       {{0, 0}, {0xFFFFFF, 0xFFFFFF}},
       8 + 3,
       {kNone, kNone, kMissing, kMissing}},
      {"1 bit",
       {.bits = 1, .width = 10, .after_header = table},
       {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
       4 + 1,
       {{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0},
        {255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {0, 1, 2},   {0, 1, 2},   {0, 1, 2},   {0, 1, 2},
        {0, 1, 2},   {0, 1, 2},   {0, 1, 2},   {0, 1, 2},   kMissing,    kMissing}},
      // The padding of the last row is not needed.
      {"8 bit",
       {.bits = 8, .width = 3, .after_header = table, .colours_used = 2},
       {{1, 1, 1}, {0, 1, 0}},
       4 + 3,
       {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {255, 0, 0}, {0, 1, 2}, {255, 0, 0}}},
  };
  for (const auto& test : cases) {
    for (Channel channel : kChannels) {
      // Stored top-down, so that the bytes kept are those of the top rows and the cut falls in the
      // bottom row, in the order in which the cases are written.
      const std::string file =
          bitmap(test.fixture, test.rows, true, pixel_start(test.fixture) + test.kept);
      for (bool marking : {false, true}) {
        expect_picture(read_bytes(file, channel, PixelScanner::kBlockBytes, marking), test.expected,
                       static_cast<std::uint32_t>(test.fixture.width), channel, test.name);
      }
    }
  }
}

TEST(RowReader, RowsPastTheEndAreMissingInEveryRow) {
  // The file ends where the pixels start.
  const Fixture fixture = {.bits = 16, .width = 3};
  const Rows rows(4, std::vector<std::uint32_t>(3, 0));
  // Cut at offset 54, so the header is whole and claims four rows while not one byte of them is
  // there.
  const std::string file = bitmap(fixture, rows, false, pixel_start(fixture));
  for (Channel channel : kChannels) {
    for (bool marking : {false, true}) {
      expect_picture(read_bytes(file, channel, PixelScanner::kBlockBytes, marking),
                     std::vector<Rgb>(12, kMissing), 3, channel, "none");
    }
  }
}

TEST(RowReader, MarksNothingWithoutASaturatedPixel) {
  // Every channel just below its top code; the padding and the unused byte
  // of 32 bits are 255.
  const struct {
    // The codes are one below the top ones: the 5-bit 30 scales to 247 and the 6-bit 62 to 251. A
    // reader that tested for high values instead of the top code would mark them.
    const char* name;
    Fixture fixture;
    Rows rows;
  } cases[] = {
      {"1 bit",
       {.bits = 1, .width = 9, .after_header = table_of({{254, 0, 1}, {0, 254, 253}})},
       {{0, 1, 0, 1, 0, 1, 1, 1, 0}, {1, 1, 0, 0, 1, 0, 1, 0, 1}}},
      {"8 bit grey",
       {.bits = 8, .width = 3, .after_header = grey_table()},
       {{254, 0, 7}, {1, 2, 253}}},
      {"16 bit 5-6-5 bit fields",
       {.bits = 16,
        .width = 3,
        .compression = 3,
        .after_header = tools::bit_fields(0xF800, 0x07E0, 0x001F)},
       {{rgb565(30, 62, 30), 0, rgb565(1, 2, 3)}, {rgb565(0, 62, 0), rgb565(30, 0, 0), 7}}},
      {"24 bit",
       {.bits = 24, .width = 3},
       {{0xFEFEFE, 0, 0x7F7F7F}, {0xFE0000, 0x00FE00, 0x0000FE}}},
      {"32 bit",
       {.bits = 32, .width = 2},
       {{bgrx(254, 254, 254), bgrx(0, 0, 0)}, {bgrx(1, 2, 3), 0}}},
  };
  for (const auto& test : cases) {
    for (Channel channel : kChannels) {
      for (std::size_t block : {std::size_t{4}, PixelScanner::kBlockBytes}) {
        const Read read = read_bytes(bitmap(test.fixture, test.rows, false), channel, block, true);
        ASSERT_TRUE(read.form) << test.name;
        // All zeros also shows that marks were given for every row, as the fill of read_file is 2.
        EXPECT_EQ(read.marks, std::vector<std::uint8_t>(read.picture.size(), 0))
            << test.name << ", " << name_of(channel) << ", block " << block;
        EXPECT_EQ(read.saturated, std::vector<std::uint32_t>(test.rows.size(), 0))
            << test.name << ", " << name_of(channel) << ", block " << block;
      }
    }
  }
}

// What a reader's runs give for a whole file, as read_file gives it, and how
// many runs there were.
Read read_runs(const std::string& bytes, Channel channel, std::size_t block, bool marking,
               std::size_t& runs) {
  // Does with next_run what read_file does with next: it spreads each run over the picture rows it
  // stands for, so that the two results can be compared whole. The order of the rows is left
  // empty.
  BitmapFile file = BitmapFile::from_bytes(bytes);
  FormResult result = read_pixel_form(file, read_bitmap_header(file));
  Read read{result.refusal, result.form, result.layout, {}, {}, {}, {}};
  // Set before the refusal can return, so the caller never finds an old count.
  runs = 0;
  if (!result.form) return read;
  const PixelLayout& layout = result.layout;
  read.picture.assign(std::size_t{layout.width} * layout.height, INT32_MIN);
  read.saturated.assign(layout.height, UINT32_MAX);
  if (marking) read.marks.assign(read.picture.size(), 2);
  RowReader reader(file, layout, *result.form, channel, block);
  reader.mark_saturated(marking);
  // One value stands for a missing pixel throughout a channel: -1 alone, and three times -1 for
  // the sum. The reader must name the same one.
  const std::int32_t missing = channel == Channel::sum ? -3 : -1;
  EXPECT_EQ(reader.missing_value(), missing);
  RowRun run;
  while (reader.next_run(run)) {
    ++runs;
    EXPECT_EQ(run.intensities.size(), layout.width);
    // A run without rows would bring the loop no nearer to the end.
    EXPECT_GE(run.rows, 1u);
    // Added in 64 bits, since a first row near the top of the 32-bit range plus a row count could
    // wrap and seem to fit.
    EXPECT_LE(std::uint64_t{run.first_picture_row} + run.rows, layout.height);
    if (run.intensities.size() != layout.width ||
        std::uint64_t{run.first_picture_row} + run.rows > layout.height) {
      break;
    }
    // Only rows past the end come several at a time.
    EXPECT_TRUE(run.rows == 1 || run.missing);
    // Holds in one direction only: a run flagged missing must have all its pixels missing. A row
    // may have all its pixels missing without the flag, as when the file ends inside its single
    // pixel.
    const bool all_missing = std::all_of(run.intensities.begin(), run.intensities.end(),
                                         [missing](std::int32_t v) { return v == missing; });
    EXPECT_TRUE(!run.missing || (all_missing && run.saturated == 0));
    const std::span<const std::uint8_t> marks = reader.saturated_marks();
    if (marking) {
      expect_marks(marks, layout.width, run.saturated);
      if (marks.size() != layout.width) break;
    } else {
      EXPECT_TRUE(marks.empty());
    }
    // The run begins at its lowest picture row and covers the ones after it, whichever way the
    // file is stored. All of them share the one row of values, the count and the marks.
    for (std::uint32_t row = run.first_picture_row; row < run.first_picture_row + run.rows; ++row) {
      // The fill doubles as a sign that the row has not been given yet, so overlapping runs are
      // caught here. Rows left out keep the fill and differ from the reading row by row.
      EXPECT_EQ(read.saturated[row], UINT32_MAX) << "row " << row << " given twice";
      std::copy(run.intensities.begin(), run.intensities.end(),
                read.picture.begin() + std::size_t{row} * layout.width);
      read.saturated[row] = run.saturated;
      if (marking) {
        std::copy(marks.begin(), marks.end(), read.marks.begin() + std::size_t{row} * layout.width);
      }
    }
  }
  EXPECT_FALSE(reader.next_run(run));
  return read;
}

// Reading row by row, which other tests compare with known pixels, serves as the measure for
// reading in runs. So no expected pixels are worked out here.
TEST(RowReader, RunsGiveTheRowsOneAtATime) {
  for (const FormCase& form : form_cases()) {
    // Six rows, the file cut anywhere in them.
    Rows rows;
    // The repeated rows make the picture tall enough for a cut to leave several whole rows past
    // the end, without which a run of more than one row could not occur.
    for (int i = 0; i < 3; ++i) rows.insert(rows.end(), form.rows.begin(), form.rows.end());
    const std::uint64_t row_bytes =
        bmp::stored_row_bytes(static_cast<std::uint32_t>(form.fixture.bits),
                              static_cast<std::uint32_t>(form.fixture.width));
    for (bool top_down : {false, true}) {
      const std::string whole = bitmap(form.fixture, rows, top_down);
      // Unlike the test of the cuts above, the last round takes the whole file, where no row is
      // missing.
      for (std::uint64_t cut = pixel_start(form.fixture) - 1; cut <= whole.size(); ++cut) {
        const std::string file = whole.substr(0, cut);
        // Stored rows with a byte in the file, one at a time; then the first
        // row past the end, which shows where the file ends, and the rest as
        // one run.
        const std::uint64_t in_file =
            cut > pixel_start(form.fixture)
                ? (cut - pixel_start(form.fixture) + row_bytes - 1) / row_bytes
                : 0;
        for (Channel channel : kChannels) {
          for (std::size_t block : {std::size_t{4}, PixelScanner::kBlockBytes}) {
            for (bool marking : {false, true}) {
              const std::string context = std::string(form.name) + (top_down ? ", top-down" : "") +
                                          ", cut at " + std::to_string(cut) + ", block " +
                                          std::to_string(block) + ", " + name_of(channel) +
                                          (marking ? ", marked" : "");
              const Read one_by_one = read_bytes(file, channel, block, marking);
              std::size_t runs = 0;
              const Read in_runs = read_runs(file, channel, block, marking, runs);
              ASSERT_TRUE(in_runs.form) << context;
              EXPECT_EQ(in_runs.picture, one_by_one.picture) << context;
              EXPECT_EQ(in_runs.saturated, one_by_one.saturated) << context;
              EXPECT_EQ(in_runs.marks, one_by_one.marks) << context;
              // An upper limit, as how few runs come is what matters here. With six rows and two
              // of them in the file, 2 + 2 = 4 runs are allowed; with all six in the file, the row
              // count limits it to 6 and not 8.
              EXPECT_LE(runs, std::min<std::uint64_t>(in_file + 2, rows.size())) << context;
            }
          }
        }
      }
    }
  }
}

// An entry is stored as blue, green, red and an unused byte, so a cut inside it loses red first. A
// cut after 4 + 1 bytes keeps entry 0 whole and the blue 6 of entry 1, which becomes {-1, -1, 6}.
// Entries wholly past the end still count towards the size of the table.
TEST(PixelForm, ReadsTheColourTableAndItsBytesPastTheEnd) {
  const std::string table = table_of({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  const struct {
    const char* name;
    int bits;
    std::uint32_t colours_used;
    std::uint64_t cut;  // bytes kept after the information header
    // Their number is what the reader should hold, and not what the header claims: a 1-bit index
    // can name two entries, so the third colour of the header is dropped.
    std::vector<Rgb> entries;
  } cases[] = {
      {"3 used", 8, 3, kWhole, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {"more used than 1 bit has", 1, 3, kWhole, {{1, 2, 3}, {4, 5, 6}}},
      {"cut after a blue byte", 8, 3, 4 + 1, {{1, 2, 3}, {-1, -1, 6}, kMissing}},
      {"cut after a green byte", 4, 2, 4 + 2, {{1, 2, 3}, {-1, 5, 6}}},
      {"cut at the table", 1, 0, 0, {kMissing, kMissing}},
  };
  for (const auto& test : cases) {
    const Fixture fixture = {
        .bits = test.bits, .width = 1, .after_header = table, .colours_used = test.colours_used};
    // The headers take 14 + 40 = 54 bytes, and the cut is counted from there. The marker for no
    // cut is passed on as it is, since adding to it would wrap.
    const std::uint64_t cut = test.cut == kWhole ? kWhole : 54 + test.cut;
    // The one pixel has index 1, so in an uncut file it reads as entry 1: 4 + 5 + 6 = 15.
    const Read read = read_bytes(bitmap(fixture, {{1}}, false, cut), Channel::sum);
    ASSERT_TRUE(read.form) << test.name;
    ASSERT_EQ(read.form->colour_table.size(), test.entries.size()) << test.name;
    for (std::size_t e = 0; e < test.entries.size(); ++e) {
      const TableEntry& got = read.form->colour_table[e];
      EXPECT_EQ(got.red, test.entries[e].red) << test.name << " entry " << e;
      EXPECT_EQ(got.green, test.entries[e].green) << test.name << " entry " << e;
      EXPECT_EQ(got.blue, test.entries[e].blue) << test.name << " entry " << e;
    }
    // The pixel lies after the table, so it is missing whenever the table is cut.
    EXPECT_EQ(read.picture[0], test.cut == kWhole ? 15 : bmp::kMissingPixel) << test.name;
  }
}

TEST(PixelForm, RefusesWhatItDoesNotRead) {
  // Shared by the forms that are refused for their compression code or for its pairing with the
  // bit count, so 8 bits with bit fields get this text too. A bit count or masks that do not fit
  // get the other text, which names the bits.
  const std::string compressed = "compressed bitmap not supported";
  const struct {
    const char* name;
    // Under bit fields the refused cases differ from the read ones in one thing each: channel
    // widths other than 8-8-8 at 32 bits, or 5-5-5 and 5-6-5 at 16, masks that are zero, overlap,
    // have a hole, or lie beyond the pixel. Where an 8-bit mask begins is free: 0x1FE00000 starts
    // at bit 21 and is accepted.
    Fixture fixture;
    std::uint64_t cut;
    std::string refusal;  // empty: read
  } cases[] = {
      {"RLE8 of 4 bits", {.bits = 4, .width = 1, .compression = 1}, kWhole, compressed},
      {"RLE4 of 8 bits", {.bits = 8, .width = 1, .compression = 2}, kWhole, compressed},
      {"OS/2 Huffman",
       {.bits = 1, .width = 1, .compression = 3, .info_header_size = 64},
       kWhole,
       compressed},
      {"OS/2 24 bit run-length",
       {.bits = 24, .width = 1, .compression = 4, .info_header_size = 64},
       kWhole,
       compressed},
      {"24 bit run-length", {.bits = 24, .width = 1, .compression = 1}, kWhole, compressed},
      {"JPEG", {.bits = 0, .width = 1, .compression = 4}, kWhole, compressed},
      {"PNG", {.bits = 0, .width = 1, .compression = 5}, kWhole, compressed},
      {"CMYK", {.bits = 32, .width = 1, .compression = 11}, kWhole, compressed},
      {"8 bit with bit fields", {.bits = 8, .width = 1, .compression = 3}, kWhole, compressed},
      {"24 bit with bit fields", {.bits = 24, .width = 1, .compression = 3}, kWhole, compressed},
      {"1 bit with alpha bit fields",
       {.bits = 1, .width = 1, .compression = 6},
       kWhole,
       compressed},
      {"2 bit", {.bits = 2, .width = 1}, kWhole, "bitmap form not supported (2 bit)"},
      {"0 bit", {.bits = 0, .width = 1}, kWhole, "bitmap form not supported (0 bit)"},
      {"48 bit", {.bits = 48, .width = 1}, kWhole, "bitmap form not supported (48 bit)"},
      {"64 bit", {.bits = 64, .width = 1}, kWhole, "bitmap form not supported (64 bit)"},
      {"32 bit 10-10-10",
       {.bits = 32,
        .width = 1,
        .compression = 3,
        .after_header = tools::bit_fields(0x3FF00000, 0x000FFC00, 0x000003FF)},
       kWhole,
       "bitmap form not supported (32 bit)"},
      {"32 bit without masks",
       {.bits = 32, .width = 1, .compression = 3, .after_header = tools::bit_fields(0, 0, 0)},
       kWhole,
       "bitmap form not supported (32 bit)"},
      {"32 bit overlapping masks",
       {.bits = 32,
        .width = 1,
        .compression = 3,
        .after_header = tools::bit_fields(0xFF0000, 0xFF0000, 0xFF)},
       kWhole,
       "bitmap form not supported (32 bit)"},
      {"32 bit mask with a hole",
       {.bits = 32,
        .width = 1,
        .compression = 3,
        .after_header = tools::bit_fields(0x0F0F0000, 0xFF00, 0xFF)},
       kWhole,
       "bitmap form not supported (32 bit)"},
      {"16 bit 4-4-4",
       {.bits = 16,
        .width = 1,
        .compression = 3,
        .after_header = tools::bit_fields(0x0F00, 0x00F0, 0x000F)},
       kWhole,
       "bitmap form not supported (16 bit)"},
      {"16 bit 6-5-5",
       {.bits = 16,
        .width = 1,
        .compression = 3,
        .after_header = tools::bit_fields(0xFC00, 0x03E0, 0x001F)},
       kWhole,
       "bitmap form not supported (16 bit)"},
      {"16 bit mask past 16 bits",
       {.bits = 16,
        .width = 1,
        .compression = 3,
        .after_header = tools::bit_fields(0x1F0000, 0x07E0, 0x001F)},
       kWhole,
       "bitmap form not supported (16 bit)"},
      {"16 bit 4-4-4 in a V5 header",
       {.bits = 16,
        .width = 1,
        .compression = 3,
        .info_header_size = 124,
        .info_extra = tools::bit_fields(0x0F00, 0x00F0, 0x000F)},
       kWhole,
       "bitmap form not supported (16 bit)"},
      {"32 bit 8-bit masks off byte bounds",
       {.bits = 32,
        .width = 1,
        .compression = 3,
        .after_header = tools::bit_fields(0x1FE00000, 0x001FE000, 0x00000FF0)},
       kWhole,
       ""},
      // Masks the file ends inside are not judged: the pixels are missing too.
      {"32 bit masks cut",
       {.bits = 32,
        .width = 1,
        .compression = 3,
        .after_header = tools::bit_fields(0x3FF00000, 0x000FFC00, 0x000003FF)},
       54 + 11,
       ""},
  };
  for (const auto& test : cases) {
    // Bit counts of no form are written as zero bytes.
    tools::BmpFormat format = format_of(test.fixture, 1, false);
    format.cut_at = test.cut;
    // Eight zero bytes hold one pixel of the widest count tried, 64 bits. The values do not
    // matter, as just the refusal is looked at.
    const Read read = read_bytes(tools::bmp_file(format, std::string(8, '\0')), Channel::sum);
    EXPECT_EQ(read.refusal, test.refusal) << test.name;
    // Ties the two together: a form exists exactly when no refusal text is given.
    EXPECT_EQ(read.form.has_value(), test.refusal.empty()) << test.name;
  }
  // Run-length rows are bottom-up only.
  for (const std::uint32_t compression : {1u, 2u}) {
    // The pairings that are read when bottom-up, code 1 with 8 bits and code 2 with 4, so the
    // direction alone is the ground for refusing.
    const Fixture fixture{.bits = compression == 1 ? 8 : 4, .width = 1, .compression = compression};
    const Read read = read_bytes(tools::bmp_file(format_of(fixture, 1, true), std::string(8, '\0')),
                                 Channel::sum);
    EXPECT_EQ(read.refusal, compressed) << "top-down RLE, compression " << compression;
  }
}

// The file of `top_first` rows under an OS/2 information header of `size`
// bytes (12, 16 or 64), the colour table of a 40-byte header's fixture in
// the header's own entries.
std::string os2_bitmap(std::uint32_t size, const Fixture& fixture, const Rows& top_first) {
  std::string area;
  // The index is tested before it is lowered, so it runs over the rows from the last to 0 and
  // stops there; with an unsigned index a test for r >= 0 would never end the loop.
  for (std::size_t r = top_first.size(); r-- > 0;) area += stored_row(fixture.bits, top_first[r]);
  // The headers of 16 and 64 bytes go through the common writer with another size. The one of 12
  // bytes has narrower fields and shorter table entries, so it is put together by hand below.
  if (size != 12) {
    Fixture os2 = fixture;
    os2.info_header_size = size;
    return bitmap(os2, top_first, false);
  }
  std::string table;
  // Table entries under a 12-byte header have three bytes, so the fourth of each is left out: the
  // 8 bytes of two colours become 6.
  for (std::size_t at = 0; at + 4 <= fixture.after_header.size(); at += 4) {
    table += fixture.after_header.substr(at, 3);
  }
  // Writes the lowest byte first, as bitmap headers store their numbers: le(32, 4) is 0x20
  // followed by three zero bytes.
  const auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  // The file header, the information header and the table. With two colours that is 14 + 12 + 6 =
  // 32.
  const auto offset = static_cast<std::uint32_t>(14 + 12 + table.size());
  // Width and height take two bytes each in this header, so both must stay below 65536. There is
  // no field for the compression or for the colours used.
  return "BM" + le(offset + static_cast<std::uint32_t>(area.size()), 4) + le(0, 4) + le(offset, 4) +
         le(12, 4) + le(static_cast<std::uint32_t>(fixture.width), 2) +
         le(static_cast<std::uint32_t>(top_first.size()), 2) + le(1, 2) +
         le(static_cast<std::uint32_t>(fixture.bits), 2) + table + area;
}

TEST(PixelForm, ReadsOs2HeadersWhereTheirFieldsAre) {
  for (const FormCase& form : form_cases()) {
    const int bits = form.fixture.bits;
    // Leaves the cases of 1, 8 and 24 bits with nothing special in the header. The 12-byte header
    // could not state a compression or a number of colours, and masks have no place in it.
    if (bits == 16 || bits == 32 || form.fixture.info_header_size != 40 ||
        form.fixture.compression != 0 || form.fixture.colours_used != 0) {
      continue;
    }
    const auto width = static_cast<std::uint32_t>(form.fixture.width);
    for (const std::uint32_t size : {12u, 16u, 64u}) {
      const std::string file = os2_bitmap(size, form.fixture, form.rows);
      for (Channel channel : kChannels) {
        const std::string context = std::string(form.name) + ", " + std::to_string(size) + " bytes";
        const Read read = read_bytes(file, channel);
        expect_picture(read, form.expected, width, channel, context);
        EXPECT_EQ(read.layout.height, form.rows.size()) << context;
        EXPECT_FALSE(read.layout.top_down) << context;
        // The pixels start where the header says, right after the table.
        EXPECT_EQ(read.layout.data_offset,
                  file.size() - form.rows.size() *
                                    bmp::stored_row_bytes(static_cast<std::uint32_t>(bits), width))
            << context;
      }
    }
  }
}

// A run-length coded bitmap of `width` x `height` pixels, 8 or 4 bits, whose
// colour table entry i is grey 10 * i + 5 (entry 25, white, saturates).
std::string run_length_bitmap(int bits, std::int32_t width, std::int32_t height,
                              const std::string& stream, std::uint64_t cut_at = kWhole) {
  // The stream goes into the file as the pixel area, without any row padding. Cutting at an offset
  // therefore cuts the stream itself.
  std::vector<Rgb> entries;
  // With 26 entries for 8 bits, index 25 is 255 and lets a stream hold saturated pixels. The 16
  // entries of 4 bits end at 10 * 15 + 5 = 155, so nothing saturates there.
  for (int i = 0; i < (bits == 8 ? 26 : 16); ++i) {
    const int v = i == 25 ? 255 : 10 * i + 5;
    entries.push_back({v, v, v});
  }
  tools::BmpFormat format;
  format.width = width;
  format.height = height;
  format.bit_count = static_cast<std::uint16_t>(bits);
  format.compression = bits == 8 ? 1 : 2;
  format.after_header = table_of(entries);
  format.colours_used = static_cast<std::uint32_t>(entries.size());
  format.cut_at = cut_at;
  return tools::bmp_file(format, stream);
}

// In the indexes of a run-length picture, a pixel of a missing row.
constexpr std::uint32_t kM = UINT32_MAX;

// The greys of run_length_bitmap for a picture of table indexes, top first.
std::vector<Rgb> greys_of(const Rows& indexes) {
  std::vector<Rgb> out;
  for (const std::vector<std::uint32_t>& row : indexes) {
    for (const std::uint32_t i : row) {
      // For the mark of a missing row this number means nothing and is dropped on the next line.
      // An index is otherwise spread over three equal channels, so index 3 is {35, 35, 35} and its
      // sum 105.
      const int v = i == 25 ? 255 : static_cast<int>(10 * i + 5);
      out.push_back(i == kM ? kMissing : Rgb{v, v, v});
    }
  }
  return out;
}

struct RunLengthCase {
  const char* name;
  int bits;
  // Holds zero bytes, so the cases build it from literals with the s suffix, which keep their full
  // length. A plain literal would end at its first zero.
  std::string stream;
  Rows expected;  // top first, the indexes
};

// In the delta case 01 03 sets column 0 to 3, 00 02 02 00 moves two to the right, and 01 04 sets
// column 3 to 4, which leaves 3 0 0 4. After the end of line, 00 02 01 01 goes one right and one
// up, so 01 05 sets column 1 of the third row from the bottom. What was passed over is index 0.
std::vector<RunLengthCase> run_length_cases() {
  using namespace std::string_literals;
  // Whether the row at the end is missing depends on what the stream said of it. 04 01 00 00 00 01
  // fills the bottom row, ends it and ends the bitmap, so the second row is missing. With 00 00 in
  // place of 00 01 the second row is ended as well, so it is present and all index 0.
  return {
      {"encoded runs and end of line",
       8,
       "\x02\x03\x02\x19\x00\x00"s  // bottom row: 3 3 25 25
       "\x04\x01\x00\x00"s          // next: 1 1 1 1
       "\x01\x07\x00\x01"s,         // top row: 7 then 0s, end of bitmap
       {{7, 0, 0, 0}, {1, 1, 1, 1}, {3, 3, 25, 25}}},
      {"absolute runs, odd ones padded",
       8,
       "\x00\x03\x01\x02\x03\x00\x01\x09\x00\x00"s  // 1 2 3 (pad) 9
       "\x00\x04\x04\x05\x06\x07\x00\x00"s,         // 4 5 6 7
       {{4, 5, 6, 7}, {1, 2, 3, 9}}},
      {"a run past the row's end is cut there",
       8,
       "\x03\x02\x09\x04\x00\x00"s                   // 2 2 2 4, then five 4s cut
       "\x00\x05\x01\x02\x03\x04\x05\x00\x00\x00"s,  // 1 2 3 4, 5 cut
       {{1, 2, 3, 4}, {2, 2, 2, 4}}},
      {"deltas within a row and up the rows",
       8,
       "\x01\x03\x00\x02\x02\x00\x01\x04\x00\x00"s  // 3 0 0 4
       "\x00\x02\x01\x01\x01\x05\x00\x01"s,         // a row up, one right: 5
       {{0, 5, 0, 0}, {0, 0, 0, 0}, {3, 0, 0, 4}}},
      // The rows after the end of the data, or of the bitmap, are missing;
      // the row it ends in too when the stream says nothing of it.
      {"the stream ends early", 8, "\x02\x06"s, {{kM, kM, kM, kM}, {kM, kM, kM, kM}, {6, 6, 0, 0}}},
      {"no end of line: the next row is not reached",
       8,
       "\x02\x06\x02\x07\x02\x08"s,
       {{kM, kM, kM, kM}, {6, 6, 7, 7}}},
      {"the end of bitmap after an end of line",
       8,
       "\x04\x01\x00\x00\x00\x01"s,
       {{kM, kM, kM, kM}, {kM, kM, kM, kM}, {1, 1, 1, 1}}},
      {"the end of bitmap after a delta up the rows",
       8,
       "\x04\x01\x00\x02\x01\x02\x00\x01"s,  // the row passed over is 0
       {{kM, kM, kM, kM}, {kM, kM, kM, kM}, {0, 0, 0, 0}, {1, 1, 1, 1}}},
      {"an empty row, then the end of the data",
       8,
       "\x04\x01\x00\x00\x00\x00"s,
       {{kM, kM, kM, kM}, {0, 0, 0, 0}, {1, 1, 1, 1}}},
      {"4 bits: encoded runs alternate, absolute runs pad to 16 bits",
       4,
       "\x05\x12\x00\x00"s                   // 1 2 1 2 1
       "\x00\x03\x34\x50\x02\x66\x00\x01"s,  // 3 4 5 6 6
       {{3, 4, 5, 6, 6}, {1, 2, 1, 2, 1}}},
      {"4 bits: an absolute run of 2 bytes and a run past the end",
       4,
       "\x00\x04\x12\x34\x09\x77\x00\x00"s,
       {{1, 2, 3, 4, 7}}},
  };
}

TEST(RowReader, DecodesRunLengthStreams) {
  for (const RunLengthCase& test : run_length_cases()) {
    // The picture size comes from the expected rows, so each case needs at least one row, and all
    // its rows must be equally long.
    const auto width = static_cast<std::int32_t>(test.expected[0].size());
    const auto height = static_cast<std::int32_t>(test.expected.size());
    const std::string file = run_length_bitmap(test.bits, width, height, test.stream);
    for (Channel channel : kChannels) {
      // Blocks of 4 bytes end inside runs and escapes.
      for (std::size_t block : {std::size_t{4}, PixelScanner::kBlockBytes}) {
        for (bool marking : {false, true}) {
          const Read read = read_bytes(file, channel, block, marking);
          expect_picture(read, greys_of(test.expected), static_cast<std::uint32_t>(width), channel,
                         test.name);
          // Runs give the same, the rows after the stream's end as one.
          std::size_t runs = 0;
          const Read by_runs = read_runs(file, channel, block, marking, runs);
          expect_picture(by_runs, greys_of(test.expected), static_cast<std::uint32_t>(width),
                         channel, std::string(test.name) + ", runs");
          // Rows go missing whole, so the first index tells for the entire row.
          const auto missing = static_cast<std::size_t>(
              std::count_if(test.expected.begin(), test.expected.end(),
                            [](const std::vector<std::uint32_t>& row) { return row[0] == kM; }));
          // Each row present may come alone. The missing ones may take two runs: the row at which
          // the end is found, and all the others together. With one row missing the limit is one.
          EXPECT_LE(runs, test.expected.size() - missing + std::min<std::size_t>(missing, 2))
              << test.name;
        }
      }
    }
  }
}

// A stream cut at any byte sets a part of what the whole one sets: every
// pixel is as in the whole file or index 0, but for the rows after the cut,
// missing whole.
TEST(RowReader, RunLengthStreamsCutAtEveryByte) {
  for (const RunLengthCase& test : run_length_cases()) {
    const auto width = static_cast<std::int32_t>(test.expected[0].size());
    const auto height = static_cast<std::int32_t>(test.expected.size());
    const std::string whole = run_length_bitmap(test.bits, width, height, test.stream);
    const std::vector<Rgb> expected = greys_of(test.expected);
    // The first cut leaves the headers and the table but nothing of the stream; the last takes off
    // a single byte.
    for (std::uint64_t cut = whole.size() - test.stream.size(); cut < whole.size(); ++cut) {
      const Read read =
          read_bytes(run_length_bitmap(test.bits, width, height, test.stream, cut), Channel::sum);
      ASSERT_TRUE(read.form) << test.name;
      // Top first: the missing rows are the first ones, whole.
      bool present = false;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::int32_t v = read.picture[i];
        // Rows are stored bottom-up, so those after the cut are at the top of the picture. The
        // flag is looked at anew where a row starts and, once set, stays set: from the first row
        // that is present downwards, no row may be missing.
        if (i % static_cast<std::size_t>(width) == 0) present = present || v != -3;
        // In a row that is present, a pixel has its final value or is still at index 0, whose sum
        // is 3 * 5 = 15, because the run that would set it was cut off.
        EXPECT_TRUE(present ? v == value_of(expected[i], Channel::sum) || v == 15 : v == -3)
            << test.name << ", cut at " << cut << ", pixel " << i << ": " << v;
      }
      // With no stream at all, even the bottom row is missing and not filled with index 0.
      if (cut == whole.size() - test.stream.size()) {
        EXPECT_TRUE(std::all_of(read.picture.begin(), read.picture.end(), [](std::int32_t v) {
          return v == -3;
        })) << test.name;
      }
    }
  }
}

// Writes everything before anyone reads, and this works because the bytes fit the buffer: a larger
// write would wait for a reader that comes only afterwards.
BitmapFile piped(const std::string& bytes) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  EXPECT_LT(bytes.size(), std::size_t{4096});  // fits the pipe's buffer
  EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(ends[1]);
  // By now the write end is closed, and so the reader will find an end after the last byte; while
  // it was open, a read would wait for more. Opening by the descriptor's name gives the file a
  // descriptor of its own, so the first one can be closed afterwards.
  std::optional<BitmapFile> file = BitmapFile::open("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  if (!file) {
    // ADD_FAILURE records the failure and goes on, and a function that returns a value cannot use
    // the fatal assertions. An empty file is given back so the caller has something to read.
    ADD_FAILURE() << "the pipe cannot be opened";
    return BitmapFile::from_bytes("");
  }
  EXPECT_FALSE(file->seekable());
  return std::move(*file);
}

// A header that claims far more rows than the stream codes: the rows after
// its end come as one missing run, however many. From a pipe, whose end is
// not known when the form is read, the claim is not refused at once.
TEST(RowReader, RowsAfterARunLengthStreamEndsComeAsOneRun) {
  using namespace std::string_literals;
  // All three code 16 pixels of index 2, one full row, and differ in what follows: the end of the
  // bitmap, an end of line, or nothing.
  for (const std::string& stream : {"\x10\x02\x00\x01"s, "\x10\x02\x00\x00"s, "\x10\x02"s}) {
    BitmapFile file = piped(run_length_bitmap(8, 16, 500'000'000, stream));
    const FormResult form = read_pixel_form(file, read_bitmap_header(file));
    ASSERT_TRUE(form.form);
    // Uses the reader directly and not read_runs, which would set aside a picture of 16 *
    // 500,000,000 values.
    RowReader reader(file, form.layout, *form.form, Channel::sum);
    RowRun run;
    ASSERT_TRUE(reader.next_run(run));
    // The stream begins with the bottom row, so the first run is the last picture row.
    EXPECT_EQ(run.first_picture_row, 499'999'999u);
    EXPECT_EQ(run.rows, 1u);
    EXPECT_FALSE(run.missing);
    // Index 2 is grey 25, so the sum of each pixel is 75.
    EXPECT_EQ(std::vector<std::int32_t>(run.intensities.begin(), run.intensities.end()),
              std::vector<std::int32_t>(16, 75));
    ASSERT_TRUE(reader.next_run(run));
    // Picks out the stream with the end of line. There the reader has moved on to the next row
    // before it finds the end, so that row comes as a run of its own.
    if (stream.size() == 4 && stream[3] == 0) {
      // After an end of line the stream ends before a word of the next row.
      EXPECT_EQ(run.first_picture_row, 499'999'998u);
      EXPECT_EQ(run.rows, 1u);
      EXPECT_TRUE(run.missing);
      ASSERT_TRUE(reader.next_run(run));
    }
    EXPECT_EQ(run.first_picture_row, 0u);
    // One present row leaves 499,999,999 missing ones. After an end of line one of these has been
    // given already, so a row fewer is left.
    EXPECT_EQ(run.rows, stream.size() == 4 && stream[3] == 0 ? 499'999'998u : 499'999'999u);
    EXPECT_TRUE(run.missing);
    EXPECT_EQ(std::vector<std::int32_t>(run.intensities.begin(), run.intensities.end()),
              std::vector<std::int32_t>(16, -3));
    EXPECT_FALSE(reader.next_run(run));
  }
}

TEST(PixelForm, PixelDataStartsAfterTheHeaderBitFieldsAndTable) {
  // Two entries of four bytes, so a table that ends at offset 54 + 8 = 62.
  const std::string table2 = table_of({{1, 1, 1}, {2, 2, 2}});
  const std::string fields = tools::bit_fields(0xFF0000, 0xFF00, 0xFF);
  const struct {
    const char* name;
    Fixture fixture;
    // The headers, then masks or table, then any gap. A header offset that points into these is
    // passed over: 58 lies inside the table that ends at 62, so 62 holds. Masks inside a V4 or V5
    // header add nothing, so 14 + 108 = 122, while after a 40-byte header they add 12, or 16 with
    // alpha: 66 and 70.
    std::uint64_t data_offset;
    // The number of entries is limited by the bit count: 300 colours claimed at 8 bits give 256,
    // and the pixels then start at 54 + 1024 = 1078.
    std::size_t table_entries;
  } cases[] = {
      {"8 bit, 256 colours", {.bits = 8, .width = 1, .after_header = grey_table()}, 1078, 256},
      {"8 bit, 2 used, bfOffBits 0",
       {.bits = 8, .width = 1, .after_header = table2, .colours_used = 2, .off_bits = 0},
       62,
       2},
      {"8 bit, 2 used, bfOffBits inside the table",
       {.bits = 8, .width = 1, .after_header = table2, .colours_used = 2, .off_bits = 58},
       62,
       2},
      {"8 bit, 2 used, a gap",
       {.bits = 8, .width = 1, .after_header = table2, .colours_used = 2, .gap = 100},
       162,
       2},
      {"8 bit, 300 used",
       {.bits = 8, .width = 1, .after_header = grey_table(), .colours_used = 300, .off_bits = 0},
       1078,
       256},
      {"1 bit, V5 header, bfOffBits 0",
       {.bits = 1, .width = 1, .info_header_size = 124, .after_header = table2, .off_bits = 0},
       146,
       2},
      {"16 bit", {.bits = 16, .width = 1, .off_bits = 0}, 54, 0},
      {"16 bit bit fields, a gap",
       {.bits = 16,
        .width = 1,
        .compression = 3,
        .after_header = tools::bit_fields(0xF800, 0x07E0, 0x001F),
        .gap = 34},
       100,
       0},
      {"32 bit bit fields, bfOffBits 0",
       {.bits = 32, .width = 1, .compression = 3, .after_header = fields, .off_bits = 0},
       66,
       0},
      {"32 bit alpha bit fields, bfOffBits 54",
       {.bits = 32,
        .width = 1,
        .compression = 6,
        .after_header = tools::bit_fields(0xFF0000, 0xFF00, 0xFF, 0xFF000000),
        .off_bits = 54},
       70,
       0},
      {"32 bit bit fields, V4 header, bfOffBits 60",
       {.bits = 32,
        .width = 1,
        .compression = 3,
        .info_header_size = 108,
        .info_extra = fields,
        .off_bits = 60},
       122,
       0},
      {"32 bit, V5 header, bfOffBits 0",
       {.bits = 32, .width = 1, .info_header_size = 124, .off_bits = 0},
       138,
       0},
      // 24-bit files start where the dialogue reads them.
      {"24 bit, V5 header, bfOffBits 0",
       {.bits = 24, .width = 1, .info_header_size = 124, .off_bits = 0},
       54,
       0},
      {"24 bit, a gap", {.bits = 24, .width = 1, .gap = 1946}, 2000, 0},
  };
  for (const auto& test : cases) {
    const Read read = read_bytes(bitmap(test.fixture, {{0}}, false), Channel::sum);
    ASSERT_TRUE(read.form) << test.name << ": " << read.refusal;
    EXPECT_EQ(read.layout.data_offset, test.data_offset) << test.name;
    EXPECT_EQ(read.form->colour_table.size(), test.table_entries) << test.name;
  }
}

// A bitmap written into a pipe, read from its other end.
TEST(RowReader, ReadsPipesAsFiles) {
  // From a pipe biClrUsed is gone: the table is what lies before the pixels.
  for (const FormCase& form : form_cases()) {
    // In the 4-bit case the pixels start at 66, which leaves 12 bytes for the table after offset
    // 54, or three entries. So the indexes beyond them come out black here too.
    const std::string file = bitmap(form.fixture, form.rows, false);
    for (Channel channel : kChannels) {
      // Each channel gets a new pipe, as the bytes of a pipe can be read just once.
      expect_picture(read_file(piped(file), channel), form.expected,
                     static_cast<std::uint32_t>(form.fixture.width), channel,
                     std::string(form.name) + ", piped");
    }
  }
}

// The expected values come from a separate reader in the test support, so the two have to agree on
// every cut of the same bytes. Only the sums are compared, not the saturation.
TEST(RowReader, ReadsTwentyFourBitsAsTheByteRule) {
  // Random bytes, every cut of the file, blocks ending inside pixels.
  std::uint32_t seed = 12345;
  // A fixed seed gives the same bytes in each run, so a failure can be repeated. The top 8 bits of
  // the state are taken because the low bits of such a generator repeat after a few steps.
  auto next_byte = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>(seed >> 24);
  };
  // These widths need all four amounts of padding: 3 bytes of pixels need 1, 6 need 2, 9 need 3
  // and 12 need none.
  for (std::int32_t width : {1, 2, 3, 4, 5, 7}) {
    constexpr std::int32_t kHeight = 3;
    const Fixture fixture = {.bits = 24, .width = width};
    std::string area;
    const std::uint64_t row_bytes = bmp::stored_row_bytes(24, static_cast<std::uint32_t>(width));
    // The padding is random as well, so a reader that let it into a pixel would not agree with the
    // reference.
    for (std::uint64_t i = 0; i < kHeight * row_bytes; ++i) area += next_byte();
    for (bool top_down : {false, true}) {
      const std::string whole = tools::bmp_file(format_of(fixture, kHeight, top_down), area);
      // Runs from the bare headers, where all the pixels are missing, up to and including the
      // whole file.
      for (std::size_t cut = 54; cut <= whole.size(); ++cut) {
        const std::string file = whole.substr(0, cut);
        const testing::ReferenceImage expected =
            testing::reference_read(file, 54, static_cast<std::uint32_t>(width), kHeight, top_down);
        // A block of 4 bytes ends inside a pixel, while one of 6 holds two whole pixels as long as
        // it begins at a pixel's start.
        for (std::size_t block : {std::size_t{4}, std::size_t{6}, PixelScanner::kBlockBytes}) {
          EXPECT_EQ(read_bytes(file, Channel::sum, block).picture, expected.matrix)
              << "width " << width << ", cut at " << cut << ", block " << block;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumeter
