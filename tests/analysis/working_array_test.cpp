// The working arrays take small blocks from operator new and blocks of 4 MiB
// and more from aligned_alloc: each must go back the way it came. A block
// freed the wrong way goes unnoticed by glibc but not by the sanitizer build,
// so the sizes here reach both kinds, the edge between them included, as a
// camera picture in pixel mode does.
#include "analysis/working_array.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace lumeter {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

template <class T>
void fill_and_free(std::size_t bytes) {
  WorkingArray<T> array(bytes / sizeof(T));
  array.front() = T{1};
  array.back() = T{2};
  EXPECT_EQ(array.front() + array.back(), T{3});
  if (bytes >= 4 * kMiB) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.data()) % (2 * kMiB), 0u)
        << bytes << " bytes are not aligned for huge pages";
  }
}

TEST(WorkingArray, BlocksOfEverySizeGoBackTheWayTheyCame) {
  const std::size_t sizes[] = {
      64, kMiB, 4 * kMiB - 8, 4 * kMiB, 4 * kMiB + 8, 4 * kMiB + 2 * kMiB, 48 * kMiB};
  for (std::size_t bytes : sizes) {
    fill_and_free<std::int16_t>(bytes);
    fill_and_free<std::int32_t>(bytes);
    fill_and_free<std::int64_t>(bytes);
  }
}

// Growing an array hands back each smaller block while the larger one is in
// use, across the edge between the two kinds.
TEST(WorkingArray, GrowingPastFourMebibytesFreesEachOldBlock) {
  WorkingArray<std::int32_t> array;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(6 * kMiB / sizeof(std::int32_t)); ++i) {
    array.push_back(i);
  }
  EXPECT_EQ(array[1'000'000], 1'000'000);
  EXPECT_EQ(array.back(), static_cast<std::int32_t>(array.size() - 1));
}

}  // namespace
}  // namespace lumeter
