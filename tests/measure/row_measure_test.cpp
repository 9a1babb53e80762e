// The passes over decoded rows, on files that end before the picture does:
// every pass, band, channel and form against the picture read a row at a
// time, so that the rows past the end, which come all at once, count as
// each of them would.
#include "measure/row_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "bmp/bmp_format.h"
#include "bmp/header.h"
#include "measure/fringes.h"
#include "measure/normalise.h"
#include "report/summary_lines.h"
#include "report/text_out.h"
#include "support/bmp_fixture.h"
#include "tools/bmp_writer.h"

namespace lumeter {
namespace {

// 2^30, or 1073741824. Each measure_rows call below expects true with it, so these small pictures
// stay within the limit.
constexpr std::uint64_t kBudget = std::uint64_t{1} << 30;

// A picture decoded one row at a time, top row first.
struct Decoded {
  // The layout and form read from the header. The tests hand the same two to measure_rows and
  // summarise, so both readings work from one description of the file.
  PixelLayout layout;
  PixelForm form;
  std::vector<std::int32_t> pixels;
  std::uint64_t saturated = 0;
  // One count for each row, as SummaryBuilder::add_row wants it; saturated is their sum.
  std::vector<std::uint32_t> row_saturated;
  // One bit a pixel, row after row: which are saturated.
  std::vector<std::uint8_t> saturated_bits;
  // The rows with a pixel missing, as the reader counts them row by row.
  MissingRows missing;

  // The product is taken in 64 bits, and nothing checks x or y against the picture. In a picture 5
  // wide, (2, 1) is entry 7.
  std::int32_t at(std::uint64_t x, std::uint64_t y) const { return pixels[y * layout.width + x]; }
};

// Reads the whole file through RowReader::next and keeps all that the expected results are worked
// out from. The header must give a form, since it is dereferenced unchecked.
Decoded decode(const std::string& bytes, Channel channel) {
  BitmapFile file = BitmapFile::from_bytes(bytes);
  const FormResult result = read_pixel_form(file, read_bitmap_header(file));
  Decoded d{result.layout, *result.form, {}, 0, {}, {}, {}};
  d.pixels.resize(std::uint64_t{d.layout.width} * d.layout.height);
  d.row_saturated.resize(d.layout.height);
  RowReader reader(file, d.layout, d.form, channel);
  // Asked for before the first row is read, because the loop takes saturated_marks() after each
  // one.
  reader.mark_saturated(true);
  const std::uint64_t stride = saturated_row_bytes(d.layout.width);
  // Each row begins on a byte of its own, stride bytes after the one above, so no byte holds bits
  // of two rows.
  d.saturated_bits.assign(stride * d.layout.height, 0);
  std::uint32_t y = 0, saturated = 0;
  std::span<const std::int32_t> row;
  while (reader.next(y, row, saturated)) {
    // The row goes where y says, not where the last one ended, so a file stored bottom row first
    // still ends up top row first.
    std::copy(row.begin(), row.end(), d.pixels.begin() + std::uint64_t{y} * d.layout.width);
    d.row_saturated[y] = saturated;
    d.saturated += saturated;
    const std::span<const std::uint8_t> marks = reader.saturated_marks();
    for (std::uint64_t x = 0; x < row.size(); ++x) {
      std::uint8_t& byte = d.saturated_bits[y * stride + x / 8];
      // The lowest bit is the leftmost pixel: x = 10 sets bit 2 of its row's byte 1, the value 4.
      // The cast is there because the | gives an int.
      if (marks[x] != 0) byte = static_cast<std::uint8_t>(byte | (1u << (x % 8)));
    }
  }
  // Taken after the loop, when the reader has handed out its last row.
  d.missing = reader.missing();
  return d;
}

// Both ends belong to the band, so 1 to 4 is four lines, and no band takes every line. A band that
// runs past the picture needs no clamping here, as it is only asked about lines that exist.
bool in_band(std::optional<LineBand> band, std::uint64_t line) {
  return !band || (line >= band->first && line <= band->last);
}

// The profile a pass makes of the decoded picture, and what it divides by.
std::vector<std::int64_t> profile_of(const Decoded& d, const PassChoice& choice,
                                     std::optional<LineBand> band, std::int64_t& start) {
  // A columns profile has an entry for each column and its band picks rows; a rows profile has an
  // entry for each row and its band picks columns.
  const bool columns = choice.mode == Mode::columns;
  const std::uint32_t width = d.layout.width, height = d.layout.height;
  std::vector<std::int64_t> profile(columns ? width : height, 0);
  start = 0;
  if (choice.source == Source::totals) {
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        if (in_band(band, columns ? y : x)) profile[columns ? x : y] += d.at(x, y);
      }
    }
    return profile;
  }
  // The first pixel above 0 and every pixel before it, rows from the top.
  std::int32_t best = 0;
  // These stay at (0, 0) when no pixel is above 0, so the profile is then the top row or the left
  // column. The strict comparison below keeps the first of equal pixels. The band plays no part in
  // this source.
  std::uint32_t best_x = 0, best_y = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      if (d.at(x, y) > best) {
        best = d.at(x, y);
        best_x = x;
        best_y = y;
      }
    }
  }
  for (std::uint32_t i = 0; i < profile.size(); ++i) {
    profile[i] = columns ? d.at(i, best_y) : d.at(best_x, i);
  }
  // The intensity before any shift, since the caller takes the minimum off the profile only
  // afterwards. A row through the maximum leaves start at 0.
  if (!columns) start = best;
  return profile;
}

void expect_measured_as_decoded(const std::string& bytes, Channel channel, const PassChoice& choice,
                                std::optional<LineBand> band, const std::string& context) {
  const Decoded d = decode(bytes, channel);
  BitmapFile file = BitmapFile::from_bytes(bytes);
  Measurement m;
  // An ASSERT leaves only this helper, so the caller's loops go on to the next case; the context
  // is what tells the cases apart.
  ASSERT_TRUE(measure_rows(file, d.layout, d.form, channel, choice, band, m, kBudget)) << context;
  EXPECT_EQ(m.saturated, d.saturated) << context;
  // A pixels pass is compared by its matrix alone. The whole picture is expected whatever the
  // band, and the profile checks below are not reached.
  if (choice.mode == Mode::pixels) {
    std::vector<std::int32_t> matrix(d.pixels);
    if (choice.zero_min) shift_minimum_to_zero(std::span(matrix));
    // The sizes must agree before the values are compared, because the three-iterator std::equal
    // below reads matrix.size() entries from held without knowing where it ends.
    ASSERT_EQ(m.matrix.size(), matrix.size()) << context;
    // The view is a variant over the element types a matrix can be held in. The generic lambda
    // compares values, so any of those types will do here; expect_wide_matrix is where the type
    // itself is checked.
    std::visit(
        [&](auto held) {
          EXPECT_TRUE(std::equal(matrix.begin(), matrix.end(), held.begin())) << context;
        },
        m.matrix.view());
    return;
  }
  std::int64_t start = 0;
  std::vector<std::int64_t> profile = profile_of(d, choice, band, start);
  // The order matters: start comes from the untouched picture, then the minimum goes, and the
  // divisor is found from the shifted values together with the old start. Shifting first would
  // lose the intensity that a column through the maximum is divided by.
  if (choice.zero_min) shift_minimum_to_zero(std::span(profile));
  std::vector<double> normalised(profile.size());
  const std::span<const std::int64_t> values(profile);
  normalise(values, find_divisor(values, start), std::span(normalised));
  // With both ends given, std::equal also fails on profiles of different lengths.
  EXPECT_TRUE(std::equal(profile.begin(), profile.end(), m.profile.begin(), m.profile.end()))
      << context;
  // NaN apart (a divisor of 0), the normalised values are the same doubles.
  ASSERT_EQ(m.normalised_profile.size(), normalised.size()) << context;
  // Exact equality is meant, with no tolerance: both sides should do the same arithmetic on the
  // same integers. NaN is unequal to itself, so a pair of them needs its own test.
  for (std::size_t i = 0; i < normalised.size(); ++i) {
    EXPECT_TRUE(m.normalised_profile[i] == normalised[i] ||
                (std::isnan(m.normalised_profile[i]) && std::isnan(normalised[i])))
        << context << ", entry " << i;
  }
}

void expect_summary_as_decoded(const std::string& bytes, Channel channel,
                               std::optional<LineBand> column_band,
                               std::optional<LineBand> row_band, bool zero_min,
                               const std::string& context) {
  // The expected summary is put together from its parts, the builder, the beam and the fringes,
  // all fed from the decoded picture, and then compared with what summarise makes of the file
  // itself.
  const Decoded d = decode(bytes, channel);
  SummaryBuilder builder(d.layout.width, d.layout.height);
  for (std::uint32_t y = 0; y < d.layout.height; ++y) {
    builder.add_row(y,
                    std::span(d.pixels).subspan(std::uint64_t{y} * d.layout.width, d.layout.width),
                    d.row_saturated[y]);
  }
  SummaryChoice choice;
  choice.column_band = column_band;
  choice.row_band = row_band;
  choice.zero_min = zero_min;
  Summary summary = builder.finish(zero_min);
  // Set by hand, because the builder is given rows of pixels and saturated counts but not which of
  // them were missing from the file.
  summary.missing = d.missing;
  // The beam's half-maximum widths come from the bands' lines in the picture.
  BeamSettings beam;
  // A band for the column profile is a range of rows, hence the rows fields here and in the
  // fringes. The last line is held to the picture: as a row band, 1 to 4 on a picture 2 wide
  // becomes columns 1 to 1.
  if (column_band) {
    beam.fwhm_rows_first = column_band->first;
    beam.fwhm_rows_last = std::min(column_band->last, d.layout.height - 1);
  }
  if (row_band) {
    beam.fwhm_columns_first = row_band->first;
    beam.fwhm_columns_last = std::min(row_band->last, d.layout.width - 1);
  }
  // The sum of three 8-bit samples is at most 765, so 16 bits are enough for these forms. The beam
  // and fringe calls below both read this one copy.
  const std::vector<std::int16_t> held(d.pixels.begin(), d.pixels.end());
  std::span<const std::uint8_t> bits;
  if (d.saturated > 0) bits = d.saturated_bits;
  summary.beam = measure_beam({held, d.layout.width, d.layout.height, 1, 1, bits}, beam);
  // The fringes over the same bands, with nothing taken off.
  FringePicture fringes{held, d.layout.width,     d.layout.height, 1, 1, 0, d.layout.width - 1,
                        0,    d.layout.height - 1};
  if (column_band) {
    fringes.first_row = column_band->first;
    fringes.last_row = std::min(column_band->last, d.layout.height - 1);
  }
  if (row_band) {
    fringes.first_column = row_band->first;
    fringes.last_column = std::min(row_band->last, d.layout.width - 1);
  }
  summary.fringes = measure_fringes(fringes, {});
  BitmapFile file = BitmapFile::from_bytes(bytes);
  TextOut expected, got;
  write_summary_line(expected, "f", summary, false);
  write_summary_line(got, "f", summarise(file, d.layout, d.form, channel, choice), false);
  // Comparing the printed lines covers all the columns at once, and a NaN field matches another
  // NaN, which EXPECT_EQ on the doubles would refuse.
  EXPECT_EQ(got.text(), expected.text()) << context;
}

// One kind of BMP to build: the bits of a pixel, the width, the header's compression field and the
// bytes between header and pixels, which are a colour table or the channel masks.
struct Form {
  int bits;
  std::int32_t width;
  std::uint32_t compression = 0;
  std::string after_header = {};
};

// The brightest pixel is the first of the greatest, rows from the top and
// each from the left; the column through it is divided by its intensity B
// after the shift, so that its own entry is (B - m) / B, not 1. Worked by
// hand, not by a second copy of the rule.
TEST(RowMeasure, TheBrightestPixelAndTheDivisorOfItsColumn) {
  // Runs one pass through the maximum over a small grey picture; the height follows from the
  // number of intensities. It uses EXPECT because an ASSERT cannot stand in a function that
  // returns a value.
  const auto measured = [](const std::vector<int>& top_first, int width, Mode mode, bool zero_min) {
    const std::string bytes =
        testing::bmp_from_intensities(width, static_cast<int>(top_first.size()) / width, top_first);
    BitmapFile file = BitmapFile::from_bytes(bytes);
    const FormResult form = read_pixel_form(file, read_bitmap_header(file));
    PassChoice choice;
    choice.mode = mode;
    choice.source = Source::line_through_maximum;
    choice.zero_min = zero_min;
    Measurement m;
    EXPECT_TRUE(measure_rows(file, form.layout, *form.form, Channel::sum, choice, std::nullopt, m,
                             kBudget));
    return m;
  };
  // 90 twice: in the top row's last column and the next row's first.
  const std::vector<int> tie = {10, 20, 90, 90, 5, 7, 1, 2, 3};
  // Taking the second 90 instead would give the row 90, 5, 7 here and the column 10, 90, 1 below.
  const Measurement row = measured(tie, 3, Mode::columns, false);
  EXPECT_EQ(std::vector<std::int64_t>(row.profile.begin(), row.profile.end()),
            (std::vector<std::int64_t>{10, 20, 90}));
  const Measurement column = measured(tie, 3, Mode::rows, false);
  EXPECT_EQ(std::vector<std::int64_t>(column.profile.begin(), column.profile.end()),
            (std::vector<std::int64_t>{90, 7, 3}));

  // B = 9, m = 2: the column 9, 2, 5 becomes 7, 0, 3 over 9.
  const Measurement shifted = measured({1, 9, 0, 2, 1, 5}, 2, Mode::rows, true);
  // The minimum is the profile's own, 2, and not the 0 elsewhere in the picture.
  EXPECT_EQ(std::vector<std::int64_t>(shifted.profile.begin(), shifted.profile.end()),
            (std::vector<std::int64_t>{7, 0, 3}));
  EXPECT_EQ(
      std::vector<double>(shifted.normalised_profile.begin(), shifted.normalised_profile.end()),
      (std::vector<double>{7.0 / 9.0, 0.0, 3.0 / 9.0}));
}

TEST(RowMeasure, RowsPastTheEndCountAsEachOfThemWould) {
  std::mt19937 random(5);
  // At least one byte in four is 255, so that saturated samples turn up often. The fixed seed
  // makes every run build the same files.
  auto byte = [&random] { return static_cast<char>(random() % 4 == 0 ? 255 : random() % 256); };
  std::string table;
  // The calls inside a braced list run from left to right, so the table is the same with every
  // compiler. Entries are four bytes: 8 bytes serve the two colours of 1 bit, 64 the sixteen of 4
  // bits.
  for (int e = 0; e < 256; ++e) table += {byte(), byte(), byte(), '\0'};
  const Form forms[] = {
      {1, 11, 0, table.substr(0, 8)},
      {4, 5, 0, table.substr(0, 64)},
      {8, 6, 0, table},
      {16, 3, 3, tools::bit_fields(0xF800, 0x07E0, 0x001F)},
      {24, 5},
      {32, 2},
  };
  constexpr std::int32_t kHeight = 7;
  // Every band also goes to the narrow pictures, where 1 to 4 ends past the last column of those 3
  // and 2 wide.
  const std::optional<LineBand> bands[] = {std::nullopt, LineBand{0, 0}, LineBand{1, 4}};
  const PassChoice choices[] = {
      {Mode::columns, Source::totals},
      {Mode::rows, Source::totals},
      {Mode::columns, Source::line_through_maximum},
      {Mode::rows, Source::line_through_maximum},
      {Mode::pixels, Source::totals},
  };
  for (const Form& form : forms) {
    tools::BmpFormat format;
    format.width = form.width;
    format.bit_count = static_cast<std::uint16_t>(form.bits);
    format.compression = form.compression;
    format.after_header = form.after_header;
    const std::uint64_t row_bytes = bmp::stored_row_bytes(static_cast<std::uint32_t>(form.bits),
                                                          static_cast<std::uint32_t>(form.width));
    std::string area;
    for (std::uint64_t i = 0; i < row_bytes * kHeight; ++i) area += byte();
    // With rows of 8 bytes, as for 8 bits and 6 pixels, the cuts below leave 0, 4, 16, 25 and 56
    // bytes of pixels; the last removes nothing.
    const std::uint64_t start = format.pixel_start();
    // No pixel, a row cut inside, whole rows, every row.
    for (std::uint64_t cut : {start, start + row_bytes / 2, start + 2 * row_bytes,
                              start + 3 * row_bytes + 1, start + row_bytes * kHeight}) {
      for (bool top_down : {false, true}) {
        // A negative height means the top row is stored first. The same cut then costs the bottom
        // rows, where a bottom-up file loses the top ones.
        format.height = top_down ? -kHeight : kHeight;
        format.cut_at = cut;
        const std::string bytes = tools::bmp_file(format, area);
        for (Channel channel : {Channel::sum, Channel::green}) {
          const std::string file_context = std::to_string(form.bits) + " bit, cut at " +
                                           std::to_string(cut) + (top_down ? ", top-down" : "") +
                                           (channel == Channel::sum ? "" : ", green");
          for (const std::optional<LineBand>& band : bands) {
            const std::string context =
                file_context +
                (band ? ", band " + std::to_string(band->first) + ":" + std::to_string(band->last)
                      : "");
            for (bool zero_min : {false, true}) {
              // A copy, so that zero_min can be set on it while the table stays const.
              for (PassChoice choice : choices) {
                choice.zero_min = zero_min;
                expect_measured_as_decoded(
                    bytes, channel, choice, band,
                    context + ", pass " + std::to_string(static_cast<int>(choice.mode)) +
                        (choice.source == Source::totals ? " totals" : " max") +
                        (zero_min ? ", zero_min" : ""));
              }
              expect_summary_as_decoded(bytes, channel, band, std::nullopt, zero_min, context);
              expect_summary_as_decoded(bytes, channel, std::nullopt, band, zero_min, context);
            }
          }
        }
      }
    }
  }
}

// Pictures of 16-bit samples keep their intensities whole in the pass's
// matrix: grey and one channel as 16 bits unsigned, the sum of three in 32;
// the minimum shift and the divisor work on them as on 8-bit ones.
template <class Held>
void expect_wide_matrix(const std::string& bytes, Channel channel, bool zero_min,
                        const std::vector<std::int64_t>& want, std::int64_t divisor,
                        const std::string& context) {
  BitmapFile file = BitmapFile::from_bytes(bytes);
  const FormResult read = read_bitmap_form(file);
  ASSERT_TRUE(read.form) << context << ": " << read.refusal;
  PassChoice choice;
  choice.mode = Mode::pixels;
  choice.zero_min = zero_min;
  Measurement m;
  ASSERT_TRUE(
      measure_rows(file, read.layout, *read.form, channel, choice, std::nullopt, m, kBudget))
      << context;
  const PixelView view = m.matrix.view();
  // The alternative must be exactly Held, and it is asserted first because std::get throws on any
  // other.
  ASSERT_TRUE(std::holds_alternative<std::span<const Held>>(view)) << context;
  const std::span<const Held> held = std::get<std::span<const Held>>(view);
  EXPECT_EQ(std::vector<std::int64_t>(held.begin(), held.end()), want) << context;
  // For a whole matrix the divisor expected is the greatest value after the shift, unlike that of
  // a column through the maximum, which keeps its intensity from before it.
  EXPECT_EQ(m.matrix_divisor, divisor) << context;
}

// High byte first, as PGM and PPM store samples when the maximum is above 255: 1000 becomes 0x03
// 0xE8. Each sample must lie in 0 to 65535.
std::string big_endian(std::initializer_list<int> samples) {
  std::string bytes;
  for (const int v : samples) {
    bytes += static_cast<char>(v >> 8);
    bytes += static_cast<char>(v & 0xFF);
  }
  return bytes;
}

TEST(RowMeasure, WideSamplesKeepTheirTypeAndShiftTheirMinimum) {
  const std::string grey = "P5\n3 2\n65535\n" + big_endian({1000, 65535, 40000, 2000, 30000, 5000});
  // The sums are 65535 × 3 = 196605, too large for 16 bits, and 10 + 20 + 30000 = 30030, which is
  // the minimum taken off below. Blue alone is 65535 and 30000.
  const std::string colour = "P6\n2 1\n65535\n" + big_endian({65535, 65535, 65535, 10, 20, 30000});
  for (const bool zero_min : {false, true}) {
    const std::string how = zero_min ? ", minimum to zero" : "";
    const std::int64_t g = zero_min ? 1000 : 0;
    expect_wide_matrix<std::uint16_t>(
        grey, Channel::grey, zero_min,
        {1000 - g, 65535 - g, 40000 - g, 2000 - g, 30000 - g, 5000 - g}, 65535 - g, "grey" + how);
    const std::int64_t s = zero_min ? 30030 : 0;
    expect_wide_matrix<std::int32_t>(colour, Channel::sum, zero_min, {196605 - s, 30030 - s},
                                     196605 - s, "sum" + how);
    const std::int64_t b = zero_min ? 30000 : 0;
    expect_wide_matrix<std::uint16_t>(colour, Channel::blue, zero_min, {65535 - b, 30000 - b},
                                      65535 - b, "blue" + how);
  }
}

}  // namespace
}  // namespace lumeter
