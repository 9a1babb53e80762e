// Files of 54 bytes, the two headers and no pixel, that claim pictures of
// billions and trillions of pixels: every pass of the command-line mode
// answers within seconds, with its numbers, or with the memory message for
// the passes that hold the picture, instead of going through the missing
// rows one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/process.h"
#include "tools/bmp_writer.h"

namespace lumeter {
namespace {

using testing::ChildResult;
using testing::RunLimits;
using testing::TempDir;

struct Claim {
  const char* name;
  std::uint32_t width, height;
  std::uint16_t bits;
};

struct Pass {
  std::vector<std::string> options;
  // Whether the pass holds the whole picture, 24-bit and 8-bit (the summary
  // holds its intensities for the beam): such a pass is only asked of the
  // largest claims, which no memory holds.
  bool holds_24, holds_8;
};

std::string headers_only(const Claim& claim) {
  tools::BmpFormat format;
  format.width = static_cast<std::int32_t>(claim.width);
  format.height = static_cast<std::int32_t>(claim.height);
  format.bit_count = claim.bits;
  return tools::bmp_headers(format, 0);
}

#if defined(LUMETER_EMULATED)
// Under the emulator a report of millions of lines takes seconds: of the
// largest claims only the passes refused at once are asked for.
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

TEST(HugeClaims, EveryPassAnswersWithinSeconds) {
  const Claim claims[] = {
      {"wide24.bmp", 300000, 200000, 24},
      {"huge24.bmp", 3000000, 2000000, 24},
      {"wide8.bmp", 300000, 200000, 8},
      {"huge8.bmp", 3000000, 2000000, 8},
  };
  const Pass passes[] = {
      {{"-c"}, false, false},
      {{"-r"}, false, false},
      {{"-c", "-m"}, false, true},
      {{"-r", "-m"}, false, true},
      {{"-p"}, true, true},
      {{"-s"}, true, true},
      {{"-s", "-r", "--band=1:5"}, true, true},
      {{"-s", "-z", "--channel=g"}, true, true},
      {{"-c", "--band=1:5"}, false, false},
      {{"-r", "--band=1:5"}, false, false},
      {{"-c", "--channel=r"}, false, false},
      {{"-r", "-z", "--channel=b"}, false, false},
      {{"-c", "-m", "--channel=r"}, true, true},
      {{"-r", "-f", "csv"}, false, false},
      {{"-s", "-f", "csv"}, true, true},
  };
  TempDir dir;
  for (const Claim& claim : claims) {
    const std::string bytes = headers_only(claim);
    ASSERT_EQ(bytes.size(), 54u);
    testing::write_file(dir.file(claim.name), bytes);
  }
  for (const Claim& claim : claims) {
    const bool largest = claim.width > 1000000;
    for (const Pass& pass : passes) {
      const bool holds = claim.bits == 24 ? pass.holds_24 : pass.holds_8;
      if (holds ? !largest : largest && kEmulated) continue;
      const bool summary = pass.options[0] == "-s";
      RunLimits limits;
      limits.arguments = {"-q"};
      limits.arguments.insert(limits.arguments.end(), pass.options.begin(), pass.options.end());
      limits.arguments.push_back(claim.name);
      // Reports of millions of lines are not kept.
      if (!summary) limits.standard_output = "/dev/null";
      limits.time_limit = std::chrono::seconds(10);
      std::string context = claim.name;
      for (const std::string& option : pass.options) context += " " + option;

      const ChildResult run = testing::run_limited(dir.path().string(), "", limits);
      ASSERT_FALSE(run.timed_out) << context;
      ASSERT_EQ(run.signal, 0) << context;
      if (holds) {
        EXPECT_EQ(run.status, 1) << context;
        EXPECT_EQ(run.error,
                  "lumeter: " + std::string(claim.name) + ": not enough memory for this image\n")
            << context;
        continue;
      }
      // Headers alone: every row lies past the end, as the warning says
      // whatever -q says.
      EXPECT_EQ(run.status, 0) << context;
      EXPECT_EQ(run.error, "lumeter: " + std::string(claim.name) + ": " +
                               std::to_string(claim.height) +
                               " rows missing: the file is cut short\n")
          << context;
      if (summary) {
        const char separator = pass.options.back() == "csv" ? ',' : '\t';
        const std::string line = "\n" + std::string(claim.name) + separator +
                                 std::to_string(claim.width) + separator +
                                 std::to_string(claim.height) + separator;
        EXPECT_NE(run.output.find(line), std::string::npos) << context << "\n" << run.output;
      }
    }
  }
}

}  // namespace
}  // namespace lumeter
