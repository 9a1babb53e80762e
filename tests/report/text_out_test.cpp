/*
 * Holds the number fields of TextOut to the C library's printf, and its buffering to the bytes
 * that arrive in a file. The number tests send the same values through TextOut and through
 * snprintf and compare the joined texts, so most expectations follow the platform instead of a
 * list kept by hand. The later tests write to temporary files through a stream or its descriptor,
 * and to /dev/full for a write that must fail.
 */
#include "report/text_out.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace lumeter {
namespace {

// 64 characters are ample: with six significant digits the longest number is of the form
// -1.79769e+308, and the widest field used here has 10.
std::string printf_g(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Each value in each field, through one TextOut and through snprintf.
void expect_like_printf(const std::vector<double>& values) {
  const struct {
    const char* format;
    int width;
  } fields[] = {{"%g", 0}, {"%-9g", 9}, {"%-10g", 10}};
  for (const auto& field : fields) {
    TextOut out;
    std::string expected;
    for (double v : values) {
      out.put_g(v, field.width);
      // The bar marks the end of the field, so a missing or surplus blank cannot pass for part of
      // the next value.
      out.put('|');
      expected += printf_g(field.format, v) + "|";
    }
    // A failed ASSERT returns from this function only, so the fields after it are skipped but the
    // calling test goes on.
    ASSERT_EQ(out.text(), expected) << field.format;
  }
}

TEST(TextOut, GeneralFormatIsPrintfs) {
  const double zero = 0.0;
  // Chosen around the changes of notation: 0.0001 stays decimal while 0.00001 becomes 1e-05, and
  // 999999.5 rounds up to 1e+06. Not-a-number appears with both signs, which printf can write
  // differently.
  expect_like_printf({0.0,
                      -0.0,
                      1.0,
                      0.666666666,
                      2.0 / 3,
                      1.0 / 3,
                      0.5,
                      0.0001,
                      0.00001,
                      0.000123456789,
                      123456,
                      1234567,
                      999999.5,
                      9.999995e-5,
                      1e100,
                      -1e-300,
                      5e-324,
                      std::numeric_limits<double>::max(),
                      std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(),
                      zero / zero,
                      std::nan(""),
                      -std::nan("")});
  // Quotients like the normalised values, many repeated, so that the table of
  // recent values is both hit and overwritten.
  std::mt19937_64 random(5);
  std::uniform_int_distribution<int> numerator(-3, 2000000), denominator(0, 3000000), small(0, 800);
  std::vector<double> values;
  for (int i = 0; i < 100000; ++i) {
    // The numerator becomes a double first, so a denominator of 0 gives an infinity or
    // not-a-number and not an integer division by zero.
    values.push_back(static_cast<double>(numerator(random)) / denominator(random));
    // At most 801 different quotients in 100000 draws, which supplies the repeats.
    values.push_back(small(random) / 765.0);
  }
  expect_like_printf(values);
}

TEST(TextOut, IntegerFieldsArePrintfs) {
  for (const char* format : {"%d", "%9d", "%10d", "%15d"}) {
    // The width is read from the format itself: "%d" has none and gives 0, and for "%15d" atoi
    // reads 15 and stops at the d.
    const int width = format[1] == 'd' ? 0 : std::atoi(format + 1);
    TextOut out;
    std::string expected;
    for (int v = -2100; v <= 2100; ++v) {
      out.put_int(v, width);
      char text[32];
      std::snprintf(text, sizeof text, format, v);
      expected += text;
    }
    EXPECT_EQ(out.text(), expected) << format;
  }
}

TEST(TextOut, IntegersAreRightAligned) {
  TextOut out;
  out.put_int(120, 15);
  out.put('|');
  out.put_int(-3, 10);
  out.put('|');
  // Ten digits in a field of 9: the field grows and no digit is lost. The value is also beyond 32
  // signed bits.
  out.put_int(2'295'000'000, 9);
  out.put('|');
  // The smallest 64-bit integer, written as a subtraction because 9223372036854775808 does not fit
  // a signed literal.
  out.put_int(-9'223'372'036'854'775'807 - 1);
  EXPECT_EQ(out.text(), "            120|        -3|2295000000|-9223372036854775808");
}

TEST(TextOut, GrowsInMemoryAndFlushesToItsTarget) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    TextOut out(file);
    for (int i = 0; i < 500000; ++i) out.put("0123456789");
    out.flush();
    EXPECT_TRUE(out.ok());
  }
  // 500000 times 10 characters. The stream is still usable after the TextOut is gone, so closing
  // it is left to the test.
  EXPECT_EQ(std::ftell(file), 5000000);
  std::fclose(file);
}

// A block put through goes out after the text buffered before it and
// before the text put after it, into a descriptor or a stream alike; a
// failed write is reported.
TEST(TextOut, PutThroughKeepsTheTextInOrder) {
  std::string block(3 << 20, 'x');
  for (std::size_t i = 0; i < block.size(); i += 4096) block[i] = '\n';
  const std::string expected = "head\n" + block + "tail\n";
  for (const bool descriptor : {true, false}) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
      TextOut out = descriptor ? TextOut(FdTarget{fileno(file)}) : TextOut(file);
      out.put("head\n");
      out.put_through(block);
      out.put("tail\n");
      out.flush();
      EXPECT_TRUE(out.ok());
    }
    std::fflush(file);
    // Room for one byte more than expected, so output that is too long shows up as a difference.
    std::string written(expected.size() + 1, '\0');
    std::rewind(file);
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 3 MiB.
    EXPECT_TRUE(written == expected) << (descriptor ? "descriptor" : "stream");
  }
  TextOut memory;
  memory.put("a");
  memory.put_through("b");
  EXPECT_EQ(memory.text(), "ab");

  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  TextOut out(FdTarget{fileno(full)});
  // No flush follows: the error must be known as soon as put_through returns.
  out.put_through(block);
  EXPECT_EQ(out.error(), ENOSPC);
  std::fclose(full);
}

}  // namespace
}  // namespace lumeter
