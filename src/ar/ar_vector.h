// Vector support of the AR toolkit, in one place. SSE2 where the compiler
// targets it (both builds do); on x86-64 outside Windows also kernels of
// 256-bit AVX vectors and, for the widest loops, of 512-bit AVX-512F
// vectors, each taken at run time where the processor and the system have
// them (Windows on i686 does not keep the stack aligned for them). A build
// with VARNOSKEL_VECTOR_PATHS=0 (the `scalar` preset) has none of them.
//
// Every kernel forms each lane's value with the scalar twin's operations in
// the scalar twin's order: SSE2 and AVX round each lane as the scalar
// instruction does, and fuse no multiply with an add (FMA is never enabled).
#pragma once

#if defined(__SSE2__) && !(defined(VARNOSKEL_VECTOR_PATHS) && VARNOSKEL_VECTOR_PATHS == 0)
#define VARNOSKEL_AR_SSE2 1
#include <emmintrin.h>
#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__))
#define VARNOSKEL_AR_AVX 1
#include <immintrin.h>
#define VARNOSKEL_AR_AVX_KERNEL __attribute__((target("avx")))
#define VARNOSKEL_AR_AVX512 1
#define VARNOSKEL_AR_AVX512_KERNEL __attribute__((target("avx512f")))
#endif
#endif

namespace varnoskel::ar {

/// The kernels a loop of the toolkit can run on, narrowest first. A loop
/// without kernels of a path runs those of the widest path under it.
enum class VectorPath { scalar, sse2, avx, avx512 };

/// Whether this build and this processor run `path`.
inline bool hasVectorPath(VectorPath path)
{
    switch (path) {
    case VectorPath::scalar: return true;
#if defined(VARNOSKEL_AR_SSE2)
    case VectorPath::sse2: return true;
#endif
#if defined(VARNOSKEL_AR_AVX)
    case VectorPath::avx: {
        static const bool avx = __builtin_cpu_supports("avx");
        return avx;
    }
#endif
#if defined(VARNOSKEL_AR_AVX512)
    case VectorPath::avx512: {
        static const bool avx512 = __builtin_cpu_supports("avx512f");
        return avx512;
    }
#endif
    default: return false;
    }
}

/// The widest path this build and this processor run: what the toolkit uses.
inline VectorPath widestVectorPath()
{
    static const VectorPath widest = hasVectorPath(VectorPath::avx512) ? VectorPath::avx512
                                     : hasVectorPath(VectorPath::avx)  ? VectorPath::avx
                                     : hasVectorPath(VectorPath::sse2) ? VectorPath::sse2
                                                                       : VectorPath::scalar;
    return widest;
}

}  // namespace varnoskel::ar
