// The one place that knows about x86: loops that vectorise much better with
// AVX2 are compiled twice there, and the processor picks its version when
// the program starts. Elsewhere (64-bit ARM, say) they are compiled once.
#pragma once

// LUMETER_NO_CPU_CLONES compiles them once there too, for tools such as
// ThreadSanitizer that cannot run the start-up code picking a version.
#if defined(__x86_64__) && !defined(LUMETER_NO_CPU_CLONES)
#define LUMETER_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUMETER_AVX2_CLONES
#endif
