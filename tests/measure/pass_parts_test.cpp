// How many parts a pass over a file is cut into: as many as its pixel data
// fills, so that a header claiming rows the file does not have costs one
// part, not a full set of sums for each of several threads.
#include "measure/pass_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bmp/header.h"
#include "support/bmp_fixture.h"

namespace lumeter {
namespace {

TEST(PassParts, AsManyAsThePixelDataInTheFileFills) {
  testing::TempDir dir;
  constexpr int kSide = 64;  // 64 rows of 192 bytes: 12 KiB of pixel data
  const std::string whole =
      testing::bmp_from_intensities(kSide, kSide, std::vector<int>(kSide * kSide, 300));
  testing::write_file(dir.file("whole.bmp"), whole);
  testing::write_file(dir.file("claim.bmp"), whole.substr(0, 54));
  testing::write_file(dir.file("half.bmp"), whole.substr(0, 54 + 6 * 1024));
  allow_pass_threads(4);
  set_least_part_bytes_for_testing(1024);
  const struct {
    const char* name;
    unsigned parts;
  } cases[] = {{"whole.bmp", 4}, {"half.bmp", 4}, {"claim.bmp", 1}};
  for (const auto& c : cases) {
    std::optional<BitmapFile> file = BitmapFile::open(dir.file(c.name));
    ASSERT_TRUE(file) << c.name;
    const PixelLayout layout = pixel_layout_of(read_bitmap_header(*file));
    EXPECT_EQ(most_parts(layout.width, layout.height), 4u) << c.name;
    EXPECT_EQ(reading_parts(*file, layout), c.parts) << c.name;
  }
  // Less than a part's worth in the file: one part.
  set_least_part_bytes_for_testing(8 * 1024);
  std::optional<BitmapFile> half = BitmapFile::open(dir.file("half.bmp"));
  const PixelLayout layout = pixel_layout_of(read_bitmap_header(*half));
  EXPECT_EQ(reading_parts(*half, layout), 1u);
  set_least_part_bytes_for_testing(kLeastPartBytes);
  allow_pass_threads(1);
}

// The threads kept from one call to the next run every part of every call
// once, whether calls come one after another, from several threads at once,
// or from inside a part.
TEST(PassParts, EveryPartRunsOnceHoweverCallsCome) {
  for (unsigned parts = 0; parts <= 9; ++parts) {
    for (int call = 0; call < 20; ++call) {
      std::vector<std::atomic<int>> ran(parts);
      run_parts(parts, [&](unsigned i) { ++ran[i]; });
      for (unsigned i = 0; i < parts; ++i) ASSERT_EQ(ran[i].load(), 1) << parts << " " << i;
    }
  }
  std::atomic<long> total{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&] {
      for (int call = 0; call < 100; ++call) {
        run_parts(4, [&](unsigned i) {
          // A part that runs parts of its own.
          run_parts(3, [&](unsigned k) { total += (i + 1) * 10 + k + 1; });
        });
      }
    });
  }
  for (std::thread& t : callers) t.join();
  // Σ over i of Σ over k of (10(i + 1) + k + 1) = 3 · 100 + 4 · 6, a call.
  EXPECT_EQ(total.load(), 6 * 100 * (3 * 100 + 4 * 6));
}

// A part that throws is thrown again once the others have ended.
TEST(PassParts, AFailedPartIsThrownOnceEveryPartHasEnded) {
  std::atomic<int> ended{0};
  EXPECT_THROW(run_parts(4,
                         [&](unsigned i) {
                           if (i == 2) throw std::runtime_error("part 2");
                           std::this_thread::sleep_for(std::chrono::milliseconds(20));
                           ++ended;
                         }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 3);
}

}  // namespace
}  // namespace lumeter
