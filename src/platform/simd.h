// Vector support, in one place. VARNOSKEL_VECTOR_PATHS (1 where the compiler
// targets SSE2, which both builds do; 0 when the build sets it so, as the
// `scalar` preset does) decides whether the vector paths are compiled.
//
// Every stage with a vector path has a scalar twin that gives the same
// bits: SSE2 rounds each lane exactly as the scalar instruction does and
// fuses nothing, and each path forms its values in the scalar code's order.
// Stages take a Path as a template argument, so that a test can run both in
// one binary and compare them; the library runs kPath.
#pragma once

#ifndef VARNOSKEL_VECTOR_PATHS
#if defined(__SSE2__)
#define VARNOSKEL_VECTOR_PATHS 1
#else
#define VARNOSKEL_VECTOR_PATHS 0
#endif
#endif

#if VARNOSKEL_VECTOR_PATHS
#include <emmintrin.h>
#endif

namespace varnoskel::simd {

enum class Path { scalar, vector };

/// The path the library runs: the vector one where it is compiled.
inline constexpr Path kPath = VARNOSKEL_VECTOR_PATHS ? Path::vector : Path::scalar;

/// Whether `path` runs vector code in this build (never without the switch).
template <Path path>
inline constexpr bool kVector = VARNOSKEL_VECTOR_PATHS && path == Path::vector;

#if VARNOSKEL_VECTOR_PATHS
/// Four 32-bit floats widened exactly to two pairs of doubles: lanes 0 and 1
/// in `low`, lanes 2 and 3 in `high`.
struct DoublePairs {
    __m128d low;
    __m128d high;
};

inline DoublePairs widen(__m128 four) noexcept
{
    return {_mm_cvtps_pd(four), _mm_cvtps_pd(_mm_movehl_ps(four, four))};
}

/// The four doubles rounded once each to 32-bit floats, back in lane order.
inline __m128 narrow(__m128d low, __m128d high) noexcept
{
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

/// Lane 1 of a float vector (lane 0 is _mm_cvtss_f32).
inline float secondLane(__m128 values) noexcept
{
    return _mm_cvtss_f32(_mm_shuffle_ps(values, values, _MM_SHUFFLE(1, 1, 1, 1)));
}
#endif

}  // namespace varnoskel::simd
