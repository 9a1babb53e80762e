/*
 * Holds the CSV writers to exact bytes for small tables and to lossless reading back for large
 * ones. Short cases compare the text itself, while the larger ones write into a TextOut, parse the
 * result with the strict reader here and compare every field with the value that went in. Doubles
 * are compared by their bits, apart from not-a-numbers. The last test sends the same output
 * through a temporary file and expects what the in-memory buffer gave. Random inputs come from
 * fixed seeds, so a failure repeats on the next run.
 */
#include "report/csv_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/pixel_reference.h"

namespace lumeter {
namespace {

using Records = std::vector<std::vector<std::string>>;

// A strict reader of RFC 4180 text with LF line ends: fields in quotes may
// hold anything, a quote in them doubled; fields out of quotes hold no quote
// and no CR; every record ends with LF. Nothing for text that breaks a rule.
std::optional<Records> read_csv(std::string_view text) {
  // Finished fields gather in `fields` until an LF moves them into `records` as one record. Empty
  // text gives no records, while a lone LF gives one record with a single empty field.
  Records records;
  std::vector<std::string> fields;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::string field;
    if (text[pos] == '"') {
      ++pos;
      for (;;) {
        // The text ran out inside an open quote.
        if (pos == text.size()) return std::nullopt;
        const char c = text[pos++];
        // A quote inside a quoted field is judged by the character after it: a second quote adds
        // one quote to the field, anything else closes it. So "a""b" in quotes reads as a"b.
        if (c != '"') {
          field += c;
        } else if (pos < text.size() && text[pos] == '"') {
          field += '"';
          ++pos;
        } else {
          break;
        }
      }
    } else {
      while (pos < text.size() && text[pos] != ',' && text[pos] != '\n') {
        if (text[pos] == '"' || text[pos] == '\r') return std::nullopt;
        field += text[pos++];
      }
    }
    // A field must be followed by something, so a last line without its LF is refused here, and
    // the read below stays inside the text.
    if (pos == text.size()) return std::nullopt;
    const char end = text[pos++];
    // Matters after a closing quote, where just a comma or an LF may follow: "a"b is refused. An
    // unquoted field has already stopped at one of the two.
    if (end != ',' && end != '\n') return std::nullopt;
    fields.push_back(std::move(field));
    if (end == '\n') {
      records.push_back(std::move(fields));
      // A moved-from vector has no promised content, so it is cleared before the next record
      // starts.
      fields.clear();
    }
  }
  // Text that ends right after a comma, such as "a,", leaves the loop with a field that no LF has
  // closed.
  if (!fields.empty()) return std::nullopt;
  return records;
}

// Text that breaks a rule fails the test but still yields an empty list, so callers assert the
// record count before they index into it.
Records records_of(std::string_view text) {
  std::optional<Records> records = read_csv(text);
  EXPECT_TRUE(records.has_value()) << "not CSV: " << text.substr(0, 200);
  return records.value_or(Records{});
}

// The whole field has to be the number: strtoll skips what it can't use at the end, so its end
// pointer must land on the end of the string, and an empty field fails too.
std::int64_t read_int(const std::string& field) {
  char* end = nullptr;
  const long long value = std::strtoll(field.c_str(), &end, 10);
  EXPECT_TRUE(!field.empty() && end == field.c_str() + field.size()) << field;
  return value;
}

// Same whole-field check as read_int. strtod also takes "inf" and "-inf", so infinities read back
// through here as well.
double read_double(const std::string& field) {
  char* end = nullptr;
  const double value = std::strtod(field.c_str(), &end);
  EXPECT_TRUE(!field.empty() && end == field.c_str() + field.size()) << field;
  return value;
}

// The same double bit for bit; any not-a-number is written "nan".
void expect_read_back(const std::string& field, double value) {
  // Sign and payload of a not-a-number are not kept in the text, so the bits can't be compared and
  // the word itself is checked.
  if (std::isnan(value)) {
    EXPECT_EQ(field, "nan");
    return;
  }
  const double read = read_double(field);
  // Compared as bits because == holds 0.0 and -0.0 equal, and a lost minus sign would go
  // unnoticed.
  std::uint64_t a, b;
  std::memcpy(&a, &value, sizeof a);
  std::memcpy(&b, &read, sizeof b);
  EXPECT_EQ(a, b) << field;
}

// A whole profile table as the reports write it: the header and the lines.
void write_csv_table(TextOut& out, bool columns, TableValues values,
                     std::span<const std::int64_t> profile, std::span<const double> normalised) {
  write_csv_profile_header(out, columns, values);
  write_csv_profile_lines(out, values, profile, normalised);
}
// The file name as third argument selects this overload. It also asks for the "file" column in the
// header, which has to match the name that starts each line.
void write_csv_table(TextOut& out, bool columns, std::string_view file_name, TableValues values,
                     std::span<const std::int64_t> profile, std::span<const double> normalised) {
  write_csv_profile_header(out, columns, values, true);
  write_csv_profile_lines(out, file_name, values, profile, normalised);
}

// Runs a writer against a TextOut with no file behind it. The text is copied into a string because
// `out` is gone once this returns.
std::string text_of(const std::function<void(TextOut&)>& write) {
  TextOut out;
  write(out);
  return std::string(out.text());
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Edge values and random ones: any bit pattern (every kind of double,
// not-a-numbers of many payloads and both signs among them), and quotients
// like normalised values, many of them repeated.
std::vector<double> test_doubles() {
  // Signed zeros, the neighbours of 1, the smallest and largest magnitudes, and infinities and
  // not-a-numbers of both signs: values where a shortened or rounded form would most easily read
  // back as another double.
  std::vector<double> values{0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             1e-05,
                             0.1,
                             2.0 / 3,
                             std::nextafter(1.0, 0.0),
                             std::nextafter(1.0, 2.0),
                             0.9999999999999999,
                             123456789012345680.0,
                             1e21,
                             1e22,
                             1e23,
                             5e-324,
                             -5e-324,
                             2.2250738585072009e-308,
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::lowest(),
                             kNan,
                             -kNan,
                             std::nan("0x1234"),
                             kInf,
                             -kInf};
  std::mt19937_64 random(11);
  std::uniform_int_distribution<int> numerator(-3, 2000000), denominator(1, 3000000), small(0, 800);
  // Three values a round on top of the 25 above, so 90025 in all. The tests below size their other
  // data by this count.
  for (int i = 0; i < 30000; ++i) {
    const std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
    values.push_back(static_cast<double>(numerator(random)) / denominator(random));
    // There are 801 possible quotients for 30000 draws, which is where the repeats come from.
    values.push_back(small(random) / 765.0);
  }
  return values;
}

TEST(CsvFormat, HeaderLines) {
  // All twelve combinations of column or row, the three value choices, and with or without the
  // file column.
  const struct {
    bool columns;
    TableValues values;
    bool file_column;
    const char* expected;
  } cases[] = {
      {true, TableValues::both, false, "column,intensity,normalised\n"},
      {true, TableValues::intensity, false, "column,intensity\n"},
      {true, TableValues::normalised, false, "column,normalised\n"},
      {false, TableValues::both, false, "row,intensity,normalised\n"},
      {false, TableValues::intensity, false, "row,intensity\n"},
      {false, TableValues::normalised, false, "row,normalised\n"},
      {true, TableValues::both, true, "file,column,intensity,normalised\n"},
      {true, TableValues::intensity, true, "file,column,intensity\n"},
      {true, TableValues::normalised, true, "file,column,normalised\n"},
      {false, TableValues::both, true, "file,row,intensity,normalised\n"},
      {false, TableValues::intensity, true, "file,row,intensity\n"},
      {false, TableValues::normalised, true, "file,row,normalised\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of([&](TextOut& o) {
                write_csv_profile_header(o, c.columns, c.values, c.file_column);
              }),
              c.expected);
  }
}

TEST(CsvFormat, ExactBytes) {
  // 120 / 180 is 0.6666666666666666 in the shortest form that reads back as the same double, and
  // 1.0 is written as "1" without a decimal point; the expected texts below rest on both.
  const std::vector<std::int64_t> profile{120, 180};
  const std::vector<double> normalised{120.0 / 180, 1.0};
  const std::vector<std::int16_t> pixels{1, 2, 3, 4, 5, 6};
  const std::vector<std::int16_t> profile_pixels{120, 180};  // normalised by 180
  const std::vector<double> normalised_pixels{0.25, 0.5, -0.0, 1e-05, kInf, -kNan};
  // The smallest 32-bit value is written as a difference because 2147483648 does not fit an int.
  const std::vector<std::int32_t> wide_values{-2000, 1023,       1024,
                                              -1024, 2147483647, -2147483647 - 1};
  // The ends of the 64-bit range, paired with non-finite values so that one case covers the
  // longest integers and the words nan, inf and -inf.
  const std::vector<std::int64_t> wide_profile{std::numeric_limits<std::int64_t>::max(),
                                               std::numeric_limits<std::int64_t>::min(), 0, -1};
  const std::vector<double> non_finite{kNan, -kNan, kInf, -kInf};
  // Each case captures the data above by reference and runs in the loop at the end, while that
  // data is still alive. Where a table leaves out a column, an empty span stands in for its
  // values.
  const struct {
    const char* name;
    std::function<void(TextOut&)> write;
    std::string expected;
  } cases[] = {
      {"columns, both",
       [&](TextOut& o) { write_csv_table(o, true, TableValues::both, profile, normalised); },
       "column,intensity,normalised\n1,120,0.6666666666666666\n2,180,1\n"},
      {"rows, intensity, a file",
       [&](TextOut& o) { write_csv_table(o, false, "a.bmp", TableValues::intensity, profile, {}); },
       "file,row,intensity\na.bmp,1,120\na.bmp,2,180\n"},
      {"columns, normalised",
       [&](TextOut& o) { write_csv_table(o, true, TableValues::normalised, {}, normalised); },
       "column,normalised\n1,0.6666666666666666\n2,1\n"},
      {"lines of two files",
       [&](TextOut& o) {
         // Two calls in a row into the same output: the second adds no header and numbers its
         // entries from 1 again. The name with a comma and quotes is quoted on each of its lines,
         // the plain one is not.
         write_csv_profile_lines(o, "b, \"x\".bmp", TableValues::both, profile, normalised);
         write_csv_profile_lines(o, "c.bmp", TableValues::both, std::span(profile).first(1),
                                 std::span(normalised).first(1));
       },
       "\"b, \"\"x\"\".bmp\",1,120,0.6666666666666666\n\"b, \"\"x\"\".bmp\",2,180,1\n"
       "c.bmp,1,120,0.6666666666666666\n"},
      {"lines with no file",
       [&](TextOut& o) { write_csv_profile_lines(o, TableValues::both, profile, normalised); },
       "1,120,0.6666666666666666\n2,180,1\n"},
      {"lines of an empty file name",
       [&](TextOut& o) { write_csv_profile_lines(o, "", TableValues::intensity, profile, {}); },
       ",1,120\n,2,180\n"},
      {"no entries", [&](TextOut& o) { write_csv_table(o, false, TableValues::both, {}, {}); },
       "row,intensity,normalised\n"},
      {"wide intensities, non_finite values",
       [&](TextOut& o) { write_csv_profile_lines(o, TableValues::both, wide_profile, non_finite); },
       "1,9223372036854775807,nan\n2,-9223372036854775808,nan\n3,0,inf\n4,-1,-inf\n"},
      {"pixels 3x2",
       [&](TextOut& o) { write_csv_pixels(o, std::span<const std::int16_t>(pixels), 3); },
       "1,2,3\n4,5,6\n"},
      {"pixels 2x3",
       [&](TextOut& o) { write_csv_pixels(o, std::span<const std::int16_t>(pixels), 2); },
       "1,2\n3,4\n5,6\n"},
      {"pixels 1x1",
       [&](TextOut& o) { write_csv_pixels(o, std::span<const std::int16_t>(pixels).first(1), 1); },
       "1\n"},
      {"pixels of one column",
       [&](TextOut& o) { write_csv_pixels(o, std::span<const std::int16_t>(pixels), 1); },
       "1\n2\n3\n4\n5\n6\n"},
      // Values no 16-bit matrix holds, nor one divisor makes: the plain CSV
      // that the reports are held to (pixel_texts_test.cpp).
      {"pixels beyond pixel values",
       [&](TextOut& o) {
         testing::reference_csv_pixels(o, std::span<const std::int32_t>(wide_values), 3);
       },
       "-2000,1023,1024\n-1024,2147483647,-2147483648\n"},
      {"normalised pixels 3x2",
       [&](TextOut& o) {
         testing::reference_csv_pixels(o, std::span<const double>(normalised_pixels), 3);
       },
       "0.25,0.5,-0\n1e-05,inf,nan\n"},
      {"normalised pixels 1x1",
       [&](TextOut& o) {
         // The pixels go in as integers along with the divisor: 120 with 180 must give the same
         // digits as the quotient 120.0 / 180 in the profile cases.
         write_csv_normalised_pixels(o, std::span<const std::int16_t>(profile_pixels).first(1), 1,
                                     180);
       },
       "0.6666666666666666\n"},
      {"normalised pixels of one column",
       [&](TextOut& o) {
         write_csv_normalised_pixels(o, std::span<const std::int16_t>(profile_pixels), 1, 180);
       },
       "0.6666666666666666\n1\n"},
      {"no pixels",
       [&](TextOut& o) { write_csv_normalised_pixels(o, std::span<const std::int16_t>(), 4, 180); },
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.write), c.expected) << c.name;
}

TEST(CsvFormat, FieldsAreQuotedWhenTheyMustBe) {
  // A comma, a quote, a CR or an LF calls for quotes around the field; a space does not, and an
  // empty field stays empty. Line breaks inside are kept as they are, and a lone quote becomes
  // four: two around it and itself doubled.
  const struct {
    const char* field;
    const char* expected;
  } cases[] = {
      {"frame 01.bmp", "frame 01.bmp"},
      {"", ""},
      {"a,b.bmp", "\"a,b.bmp\""},
      {"say \"hi\".bmp", "\"say \"\"hi\"\".bmp\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"a, \"b\"\r\n.bmp", "\"a, \"\"b\"\"\r\n.bmp\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of([&](TextOut& o) { write_csv_field(o, c.field); }), c.expected) << c.field;
  }
}

TEST(CsvFormat, FileNamesReadBack) {
  const std::vector<std::int64_t> profile{7, 8, 9};
  const std::vector<double> normalised{0.5, 0.75, 1};
  // Several of these names hold line breaks, so counting lines would mislead; the parsed records
  // are counted instead, a header and three entries.
  for (const std::string name : {"plain.bmp", "", "a,b.bmp", "\"quoted\".bmp", "\"", "\",\"",
                                 "two\nlines.bmp", "cr\r.bmp", "all, \"of\"\r\nit\n"}) {
    TextOut out;
    write_csv_table(out, true, name, TableValues::both, profile, normalised);
    const Records records = records_of(out.text());
    ASSERT_EQ(records.size(), 4u) << name;
    EXPECT_EQ(records[0], (std::vector<std::string>{"file", "column", "intensity", "normalised"}));
    for (std::size_t k = 0; k < 3; ++k) {
      // Entries are numbered from 1. The values 0.5, 0.75 and 1 are exact in binary, so their
      // texts can be written out here.
      const std::vector<std::string> expected{name, std::to_string(k + 1),
                                              std::to_string(profile[k]),
                                              k == 0   ? "0.5"
                                              : k == 1 ? "0.75"
                                                       : "1"};
      EXPECT_EQ(records[k + 1], expected) << name;
    }
  }
}

TEST(CsvFormat, ProfileValuesReadBackExactly) {
  const std::vector<double> normalised = test_doubles();
  std::vector<std::int64_t> profile{0, 1, -1, std::numeric_limits<std::int64_t>::max(),
                                    std::numeric_limits<std::int64_t>::min()};
  std::mt19937_64 random(3);
  // Shifting a 64-bit value right by 0 to 63 places spreads the numbers over many lengths, from a
  // digit or so to the full width. Each is followed by its negative.
  while (profile.size() < normalised.size()) {
    profile.push_back(static_cast<std::int64_t>(random() >> (random() % 64)));
    profile.push_back(-profile.back());
  }
  // Values are added in pairs, so with an even target the five starting values would lead one past
  // it. The writer needs as many intensities as normalised values.
  profile.resize(normalised.size());
  // Comma, quote and LF in one name make every data record start with a quoted field that spans
  // two lines.
  const std::string name = "x, \"y\"\n.bmp";
  for (const TableValues values :
       {TableValues::both, TableValues::intensity, TableValues::normalised}) {
    TextOut out;
    write_csv_table(out, false, name, values, profile, normalised);
    const Records records = records_of(out.text());
    ASSERT_EQ(records.size(), profile.size() + 1);
    // File and row come first, then one value column or two.
    const std::size_t fields = values == TableValues::both ? 4 : 3;
    EXPECT_EQ(records[0].size(), fields);
    for (std::size_t k = 0; k < profile.size(); ++k) {
      const std::vector<std::string>& r = records[k + 1];
      ASSERT_EQ(r.size(), fields) << k;
      EXPECT_EQ(r[0], name);
      EXPECT_EQ(read_int(r[1]), static_cast<std::int64_t>(k + 1));
      if (values != TableValues::normalised) {
        EXPECT_EQ(read_int(r[2]), profile[k]);
      }
      // The normalised value is the last field: index 3 when the intensity stands before it, index
      // 2 when it is alone.
      if (values != TableValues::intensity) expect_read_back(r[fields - 1], normalised[k]);
    }
  }
}

TEST(CsvFormat, PixelValuesReadBackExactly) {
  constexpr std::uint32_t kWidth = 7;
  std::vector<double> normalised = test_doubles();
  // Trims to whole rows: 90025 values become 12860 rows of 7, or 90020, and the last five are
  // dropped.
  normalised.resize(normalised.size() / kWidth * kWidth);
  std::vector<std::int32_t> intensities{0,
                                        1,
                                        -1,
                                        765,
                                        -765,
                                        1023,
                                        1024,
                                        -1024,
                                        -1025,
                                        std::numeric_limits<std::int32_t>::max(),
                                        std::numeric_limits<std::int32_t>::min()};
  std::mt19937 random(9);
  std::uniform_int_distribution<int> pixel(-1100, 1100);
  // Pixel-like values alternate with arbitrary 32-bit patterns. Eleven starting values plus pairs
  // reach 90021, so the resize below takes one off to match the 90020 doubles.
  while (intensities.size() < normalised.size()) {
    intensities.push_back(pixel(random));
    intensities.push_back(static_cast<std::int32_t>(random()));
  }
  intensities.resize(normalised.size());

  // Any double and any 32-bit intensity, through the plain CSV that the
  // reports are held to (pixel_texts_test.cpp).
  TextOut out;
  testing::reference_csv_pixels(out, std::span<const double>(normalised), kWidth);
  Records records = records_of(out.text());
  ASSERT_EQ(records.size(), normalised.size() / kWidth);
  for (std::size_t i = 0; i < normalised.size(); ++i) {
    // Value i belongs in record i / 7, field i % 7, so i = 9 is the third field of the second
    // record. The row's width is asserted before it is indexed.
    ASSERT_EQ(records[i / kWidth].size(), kWidth);
    expect_read_back(records[i / kWidth][i % kWidth], normalised[i]);
  }

  // Drops the text of the doubles so that the record count below covers the intensities alone.
  // `records` holds its own strings and does not depend on the buffer.
  out.discard();
  testing::reference_csv_pixels(out, std::span<const std::int32_t>(intensities), kWidth);
  records = records_of(out.text());
  ASSERT_EQ(records.size(), intensities.size() / kWidth);
  for (std::size_t i = 0; i < intensities.size(); ++i) {
    ASSERT_EQ(records[i / kWidth].size(), kWidth);
    EXPECT_EQ(read_int(records[i / kWidth][i % kWidth]), intensities[i]);
  }
}

// Through a file, where the buffer is handed on whenever it fills up.
TEST(CsvFormat, LargeFormsThroughAFileAreThoseInMemory) {
  const std::vector<double> normalised = test_doubles();
  std::vector<std::int64_t> profile(normalised.size());
  // The squares run up to 90024 * 90024, about 8.1e9, so the later intensities need more than 32
  // bits.
  for (std::size_t k = 0; k < profile.size(); ++k) profile[k] = static_cast<std::int64_t>(k * k);
  const auto write = [&](TextOut& o) {
    write_csv_table(o, true, "a,b", TableValues::both, profile, normalised);
    testing::reference_csv_pixels(o, std::span<const double>(normalised), 5);
  };
  // The same lambda writes both times, first into memory for the expected text and then into the
  // file, so a difference can come only from the way out.
  const std::string expected = text_of(write);
  // Keeps the test meaningful: a short text might never fill the buffer, and the handing on would
  // go untried.
  ASSERT_GT(expected.size(), std::size_t{4} << 20);

  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  TextOut out(file);
  write(out);
  // Whatever is still buffered has to be handed on before the result is checked and the file is
  // read back.
  out.flush_through();
  EXPECT_TRUE(out.ok());
  // Room for one byte more than expected, so that a file that is too long shows up as a longer
  // string. The count from fread then cuts it to what was really there.
  std::string written(expected.size() + 1, '\0');
  // A stream that was written to must be repositioned or flushed before it is read; this also goes
  // back to the start.
  std::rewind(file);
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(written == expected);
}

}  // namespace
}  // namespace lumeter
