// Small compressed pictures that claim billions of pixels, through the
// binary under an address-space limit far below the claims: every pass
// refuses them at once as cut short, before anything is allocated for the
// rows their coded bytes cannot hold.
#include "support/coded_claims.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bmp/pixel_form.h"
#include "support/bmp_fixture.h"
#include "support/process.h"

namespace lumeter {
namespace {

using testing::ChildResult;
using testing::RunLimits;
using testing::TempDir;

// Runs each picture through four modes, one child process per run, and compares the whole of
// standard error, so one extra warning fails the test as well.
TEST(CodedClaims, EveryPassRefusesAClaimTheCodedBytesCannotHold) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#elif defined(LUMETER_EMULATED)
  GTEST_SKIP() << "under the emulator an address-space limit falls on the emulator's own "
                  "memory, not on the program's";
#else
  std::string rows;
  // One row: a run of 0x35 = 53 pixels, the full width, then the end-of-line code 0 0. The length
  // 4 is needed because a plain literal would stop at its first zero byte.
  for (int i = 0; i < 800; ++i) rows += std::string("\x35\xc8\0\0", 4);
  const struct {
    const char* name;
    std::string bytes;
    // `held` is a ceiling on the rows, not a count of those coded: fuzzed.bmp codes 800 rows and
    // ended.bmp one.
    std::uint64_t held, claimed;
  } claims[] = {
#if defined(LUMETER_PNG_TIFF)
    {"strip.tif", testing::tiff_one_strip(100000, 100000, 8, testing::stored_zlib(9735)), 111,
     100000},
    {"claim.png", testing::png_claim(100000, 100000, testing::stored_zlib(960)), 20, 100000},
#endif
    {"fuzzed.bmp", testing::rle8_claim(53, 301989925, rows), 222726, 301989925},
    {"ended.bmp", testing::rle8_claim(16, 500000000, std::string("\x10\x64\0\x01", 4)), 65793,
     500000000},
  };
  TempDir dir;
  for (const auto& claim : claims) testing::write_file(dir.file(claim.name), claim.bytes);
  for (const auto& claim : claims) {
    for (const char* mode : {"-c", "-r", "-p", "-s"}) {
      RunLimits limits;
      // 1 GiB, while the smallest claim, ended.bmp, is 16 * 500000000 = 8 thousand million pixels.
      limits.address_space = rlim_t{1} << 30;
      limits.arguments = {mode, claim.name};
      const ChildResult run = testing::run_limited(dir.path().string(), "", limits);
      const std::string context = std::string(claim.name) + " " + mode;
      EXPECT_EQ(run.signal, 0) << context;
      EXPECT_EQ(run.status, 1) << context;
      EXPECT_EQ(run.error, "lumeter: " + std::string(claim.name) + ": the file is cut short: its " +
                               "coded data holds at most " + std::to_string(claim.held) +
                               " of its " + std::to_string(claim.claimed) + " rows\n")
          << context;
      // Output need not be empty: a heading alone passes, but no later line may start with 1 and a
      // tab.
      EXPECT_EQ(run.output.find("\n1\t"), std::string::npos) << context;
    }
  }
#endif
}

}  // namespace
}  // namespace lumeter
