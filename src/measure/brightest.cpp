#include "measure/brightest.h"

#include <algorithm>

#include "bmp/cpu_clones.h"

namespace lumeter {
namespace {

// Chunks of 256 bytes are tested whole, a test that vectorises, before the
// one that holds the value is searched.
template <class Value>
[[gnu::always_inline]] inline std::size_t first_in_chunks(const Value* v, std::size_t count,
                                                          Value value) {
  constexpr std::size_t kChunk = 256 / sizeof(Value);
  std::size_t at = 0;
  for (; at + kChunk <= count; at += kChunk) {
    Value found = 0;  // not a bool, for GCC 12 to vectorise it
    for (std::size_t k = 0; k < kChunk; ++k) found |= v[at + k] == value ? 1 : 0;
    if (found != 0) break;
  }
  return static_cast<std::size_t>(std::find(v + at, v + count, value) - v);
}

}  // namespace

LUMETER_AVX2_CLONES
std::size_t first_of(const std::int16_t* v, std::size_t count, std::int16_t value) {
  return first_in_chunks(v, count, value);
}

LUMETER_AVX2_CLONES
std::size_t first_of(const std::int32_t* v, std::size_t count, std::int32_t value) {
  return first_in_chunks(v, count, value);
}

}  // namespace lumeter
