// The one place that knows about x86: loops that vectorise much better with
// AVX2 are compiled twice there, and the processor picks its version when
// the program starts. Elsewhere (64-bit ARM, say) they are compiled once.
#pragma once

#if defined(__x86_64__)
#define LUMETER_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUMETER_AVX2_CLONES
#endif
