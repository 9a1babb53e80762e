#include "analysis/memory_budget.h"

#include <unistd.h>

namespace lumeter {
namespace {

std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t result;
  if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
  return result;
}

std::optional<std::uint64_t> sum(std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) {
  std::uint64_t result;
  if (!a || !b || __builtin_add_overflow(*a, *b, &result)) return std::nullopt;
  return result;
}

std::uint64_t pass_memory_limit = 0;

}  // namespace

std::optional<std::uint64_t> pass_bytes(char mode, char source, std::uint32_t width,
                                        std::uint32_t height) {
  // A profile entry and its normalised twin: 8 + 8 bytes.
  constexpr std::uint64_t kProfileEntry = 16;
  // An intensity and its normalised twin: 4 + 8 bytes.
  constexpr std::uint64_t kMatrixEntry = 12;
  // The line through the maximum works on one row of intensities at a time,
  // and in column mode keeps the brightest row found so far beside it.
  constexpr std::uint64_t kRowEntry = 4;
  switch (mode) {
    case 'p':
      return product(kMatrixEntry, std::uint64_t{width} * height);
    case 'c':
    case 'r': {
      const std::uint64_t count = mode == 'c' ? width : height;
      // Column totals gather 16- and 32-bit partial sums of each byte of a
      // row; the line through the maximum holds one row of intensities.
      constexpr std::uint64_t kColumnSums = 3 * (2 + 4);
      const std::uint64_t rows_held = mode == 'c' ? 2 : 1;
      const std::uint64_t scratch = source == 'm'   ? rows_held * kRowEntry * width
                                    : mode == 'c' ? kColumnSums * width
                                                  : 0;
      return sum(product(kProfileEntry, count), scratch);
    }
    default:
      return std::nullopt;
  }
}

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

void limit_pass_memory(std::uint64_t bytes) { pass_memory_limit = bytes; }

bool pass_fits_in_memory(char mode, char source, std::uint32_t width, std::uint32_t height) {
  const std::optional<std::uint64_t> bytes = pass_bytes(mode, source, width, height);
  const std::uint64_t limit = pass_memory_limit != 0 ? pass_memory_limit : physical_memory_bytes();
  return bytes && *bytes <= limit;
}

}  // namespace lumeter
