// The one place that knows about x86: loops that vectorise much better with
// AVX2 are compiled twice there, and the processor picks its version when
// the program starts; the kernels written with x86's intrinsics live here,
// each with the plain form that other processors (64-bit ARM, say) run.
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// LUMETER_NO_CPU_CLONES compiles them once there too, for tools such as
// ThreadSanitizer that cannot run the start-up code picking a version.
#if defined(__x86_64__) && !defined(LUMETER_NO_CPU_CLONES)
#define LUMETER_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUMETER_AVX2_CLONES
#endif

// The same for function templates, of which GCC clones each instance and
// clang none: compiled once there.
#if defined(__clang__)
#define LUMETER_AVX2_TEMPLATE_CLONES
#else
#define LUMETER_AVX2_TEMPLATE_CLONES LUMETER_AVX2_CLONES
#endif

namespace lumeter::cpu {

#if defined(__x86_64__) && !defined(LUMETER_NO_CPU_CLONES)
// Sums and their greatest, sixteen pixels an iteration, for as many pixels
// as leave four bytes to read past the last of them; returns how many it did.
// The four pixels of each 12 bytes are spread to four bytes each (the fourth
// 0) by a shuffle within each 128-bit half, then summed in two multiply-adds
// by ones; packing to 16 bits and one permutation put them back in order.
__attribute__((target("avx2"))) inline std::uint64_t intensities_greatest_avx2(
    const std::uint8_t* p, std::uint64_t whole, std::int16_t* out, std::int16_t& greatest) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                          1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i ones8 = _mm256_set1_epi8(1);
  const __m256i ones16 = _mm256_set1_epi16(1);
  __m256i top = _mm256_set1_epi16(greatest);
  std::uint64_t i = 0;
  for (; 3 * i + 52 <= 3 * whole; i += 16) {
    const std::uint8_t* q = p + 3 * i;
    const __m256i a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12)), 1);
    const __m256i b = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 24))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 36)), 1);
    const __m256i sa =
        _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(a, spread), ones8), ones16);
    const __m256i sb =
        _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(b, spread), ones8), ones16);
    const __m256i sums = _mm256_permute4x64_epi64(_mm256_packs_epi32(sa, sb), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sums);
    top = _mm256_max_epi16(top, sums);
  }
  alignas(32) std::int16_t lanes[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), top);
  for (const std::int16_t lane : lanes) greatest = std::max(greatest, lane);
  return i;
}

inline const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// The sums of the first pixels of `whole` three-byte pixels at `p` into
// out[0 ..], and their greatest into `greatest`, as far as a vector kernel
// of this processor does them; returns how many it did (0 without one).
inline std::uint64_t intensities_greatest(const std::uint8_t* p, std::uint64_t whole,
                                          std::int16_t* out, std::int16_t& greatest) {
#if defined(__x86_64__) && !defined(LUMETER_NO_CPU_CLONES)
  if (kHasAvx2) return intensities_greatest_avx2(p, whole, out, greatest);
#else
  (void)p;
  (void)whole;
  (void)out;
  (void)greatest;
#endif
  return 0;
}

#if defined(__x86_64__)
// The sum of `count` bytes: SSE2's psadbw adds eight bytes into a 64-bit lane
// an instruction, with no widening.
inline std::uint64_t byte_sum(const std::uint8_t* p, std::uint64_t count) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, b = zero;
  std::uint64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    a = _mm_add_epi64(a, _mm_sad_epu8(x, zero));
    b = _mm_add_epi64(b, _mm_sad_epu8(y, zero));
  }
  a = _mm_add_epi64(a, b);
  std::uint64_t sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(a)) +
                      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a)));
  for (; i < count; ++i) sum += p[i];
  return sum;
}
#else
// Sixteen 16-bit lanes take 256 bytes each (at most 65,280) before they are
// added up: a plain vector add, where a direct 64-bit sum would widen every byte.
inline std::uint64_t byte_sum(const std::uint8_t* p, std::uint64_t count) {
  constexpr std::uint64_t kLanes = 16;
  constexpr std::uint64_t kChunk = kLanes * 256;
  std::uint64_t sum = 0;
  std::uint64_t i = 0;
  for (; i + kChunk <= count; i += kChunk) {
    std::uint16_t lanes[kLanes] = {};
    for (std::uint64_t k = 0; k < kChunk; k += kLanes) {
      for (std::uint64_t l = 0; l < kLanes; ++l) {
        lanes[l] = static_cast<std::uint16_t>(lanes[l] + p[i + k + l]);
      }
    }
    std::uint32_t chunk = 0;
    for (std::uint16_t lane : lanes) chunk += lane;
    sum += chunk;
  }
  for (; i < count; ++i) sum += p[i];
  return sum;
}
#endif

}  // namespace lumeter::cpu
