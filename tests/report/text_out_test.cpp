#include "report/text_out.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace lumeter {
namespace {

std::string printf_g(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string ours(double value, int width) {
  TextOut out;
  out.put_g(value, width);
  return std::string(out.text());
}

TEST(TextOut, GeneralFormatIsPrintfs) {
  const double zero = 0.0;
  const double special[] = {0.0, -0.0, 1.0, 0.666666666, 2.0 / 3, 1.0 / 3, 0.5, 0.0001, 0.00001,
                            0.000123456789, 123456, 1234567, 999999.5, 9.999995e-5, 1e100,
                            -1e-300, 5e-324, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), zero / zero,
                            std::nan(""), -std::nan("")};
  for (double v : special) {
    EXPECT_EQ(ours(v, 0), printf_g("%g", v)) << v;
    EXPECT_EQ(ours(v, 10), printf_g("%-10g", v)) << v;
    EXPECT_EQ(ours(v, 9), printf_g("%-9g", v)) << v;
  }
  std::mt19937_64 random(5);
  std::uniform_int_distribution<int> numerator(-3, 2000000), denominator(0, 3000000);
  for (int i = 0; i < 200000; ++i) {
    const double v = static_cast<double>(numerator(random)) / denominator(random);
    ASSERT_EQ(ours(v, 10), printf_g("%-10g", v)) << v;
  }
}

TEST(TextOut, IntegerFieldsArePrintfs) {
  for (const char* format : {"%d", "%9d", "%10d", "%15d"}) {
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
  out.put_int(2'295'000'000, 9);
  out.put('|');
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
  EXPECT_EQ(std::ftell(file), 5000000);
  std::fclose(file);
}

}  // namespace
}  // namespace lumeter
