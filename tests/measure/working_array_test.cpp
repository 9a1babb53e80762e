// The working arrays take small blocks from operator new and blocks of two
// huge pages (4 MiB with 4 KiB pages) and more from aligned_alloc: each must go back the way it
// came. A block freed the wrong way goes unnoticed by glibc but not by the sanitizer build, so the
// sizes here reach both kinds, the edge between them included, as a camera picture in pixel mode
// does.
#include "measure/working_array.h"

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
  if (bytes >= 2 * huge_page_bytes()) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.data()) % huge_page_bytes(), 0u)
        << bytes << " bytes are not aligned for huge pages";
  }
}

TEST(WorkingArray, BlocksOfEverySizeGoBackTheWayTheyCame) {
  const std::size_t edge = 2 * huge_page_bytes();
  ASSERT_LE(edge, 64 * kMiB) << "huge pages this large are not tried here";
  const std::size_t sizes[] = {64, kMiB, edge - 8, edge, edge + 8, edge + edge / 2, 12 * edge};
  for (std::size_t bytes : sizes) {
    fill_and_free<std::int16_t>(bytes);
    fill_and_free<std::int32_t>(bytes);
    fill_and_free<std::int64_t>(bytes);
  }
}

// Growing an array hands back each smaller block while the larger one is in
// use, across the edge between the two kinds.
TEST(WorkingArray, GrowingPastTheEdgeFreesEachOldBlock) {
  WorkingArray<std::int32_t> array;
  const std::size_t bytes = 3 * huge_page_bytes();
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(bytes / sizeof(std::int32_t)); ++i) {
    array.push_back(i);
  }
  EXPECT_EQ(array[1'000'000], 1'000'000);
  EXPECT_EQ(array.back(), static_cast<std::int32_t>(array.size() - 1));
}

}  // namespace
}  // namespace lumeter
