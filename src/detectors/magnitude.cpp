/*
 * Clears sign bits in place, four samples per step on the vector path, then singly for what
 * remains.
 */
#include "detectors/magnitude.h"

#include <cmath>

namespace varnoskel {

template <simd::Path path>
void takeMagnitude(float* row, std::int32_t n) noexcept
{
    std::int32_t j = 0;
#if VARNOSKEL_VECTOR_PATHS
    if constexpr (simd::kVector<path>) {
        // Four samples at a time: the sign bit masked off.
        const __m128 magnitudeBits = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        for (; j + 4 <= n; j += 4) _mm_storeu_ps(row + j, _mm_and_ps(_mm_loadu_ps(row + j), magnitudeBits));
    }
#endif
    // With n = 10 the vector loop stops at j = 8, leaving two samples; the scalar path starts at
    // 0.
    for (; j < n; ++j) row[j] = std::fabs(row[j]);
}

// The template body is visible only here, so callers elsewhere link to these instantiations.
template void takeMagnitude<simd::Path::scalar>(float*, std::int32_t) noexcept;
template void takeMagnitude<simd::Path::vector>(float*, std::int32_t) noexcept;

}  // namespace varnoskel
