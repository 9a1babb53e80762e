// The memory check counts what a pass really holds: its figure equals the
// peak the working arrays reach during a real pass, in every mode and source.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "measure/memory_budget.h"
#include "measure/pass_parts.h"
#include "measure/working_array.h"
#include "support/bmp_fixture.h"
#include "support/dialogue.h"

namespace lumeter {
namespace {

TEST(PassMemory, TheCheckCountsThePeakOfARealPass) {
  constexpr std::uint32_t kWidth = 301, kHeight = 203;
  std::vector<int> values;
  for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) values.push_back(static_cast<int>(i % 766));
  testing::TempDir dir;
  testing::write_file(dir.file("pic.bmp"), testing::bmp_from_intensities(kWidth, kHeight, values));
  std::FILE* screen = std::fopen("/dev/null", "w");
  ASSERT_NE(screen, nullptr);
  const struct {
    const char* answers;
    Mode mode;
    Source source;
  } passes[] = {
      {"c\nt\nn\n\n", Mode::columns, Source::totals},
      {"c\nm\ny\n\n", Mode::columns, Source::line_through_maximum},
      {"r\nt\nn\n\n", Mode::rows, Source::totals},
      {"r\nm\ny\n\n", Mode::rows, Source::line_through_maximum},
      {"p\ny\n\nn\n", Mode::pixels, Source::totals},
  };
  // In one thread, and cut into parts for four, each with sums of its own.
  set_least_part_bytes_for_testing(1);
  for (const unsigned threads : {1u, 4u}) {
    allow_pass_threads(threads);
    for (const auto& pass : passes) {
      const std::size_t before = working_memory.in_use;
      working_memory.reset_peak();
      testing::run_in_process(dir.path().string(), std::string("pic.bmp\n") + pass.answers + "\n",
                              screen);
      EXPECT_EQ(working_memory.peak - before, pass_bytes(pass.mode, pass.source, kWidth, kHeight))
          << pass.answers << threads << " threads";
      EXPECT_EQ(working_memory.in_use, before) << "everything is given back: " << pass.answers;
    }
  }
  allow_pass_threads(1);
  set_least_part_bytes_for_testing(kLeastPartBytes);
  std::fclose(screen);
}

}  // namespace
}  // namespace lumeter
