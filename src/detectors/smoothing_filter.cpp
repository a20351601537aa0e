/*
 * Runs a two-tap filter over each channel's row in place, carrying one past input per channel from
 * block to block. The constructor allocates and clears that history, and process reads it without
 * a check, so valid() must be true first. The vector loop takes whole groups of four and the
 * scalar loop finishes the row.
 */
#include "detectors/smoothing_filter.h"

#include <algorithm>

#include "platform/memory.h"

namespace varnoskel {

FirstOrderFilter::FirstOrderFilter(std::int32_t channels) noexcept
    : channels_(channels), previousInputs_(platform::allocateArray<float>(channels))
{
    // With a zero history, the first output of each channel equals its first input.
    if (previousInputs_ != nullptr) std::fill(previousInputs_, previousInputs_ + channels, 0.0f);
}

FirstOrderFilter::~FirstOrderFilter() { platform::release(previousInputs_); }

template <simd::Path path>
void FirstOrderFilter::process(float* const* rows, std::int32_t n) noexcept
{
    const double c = static_cast<double>(coefficient_);
    for (std::int32_t i = 0; i < channels_; ++i) {
        float* row = rows[i];
        float previous = previousInputs_[i];
        std::int32_t j = 0;
#if VARNOSKEL_VECTOR_PATHS
        if constexpr (simd::kVector<path>) {
            // Four samples at a time: each output is c x[j-1] + x[j]
            // widened, multiplied, added and rounded exactly as below. The
            // outputs depend on inputs only, so the group's inputs are read
            // before its outputs overwrite them.
            const __m128d coefficient = _mm_set1_pd(c);
            __m128 inputs = _mm_set1_ps(previous);  // lane 3: x[j-1]
            for (; j + 4 <= n; j += 4) {
                const __m128 current = _mm_loadu_ps(row + j);
                // [x[j-1], x[j], x[j+1], x[j+2]]
                const __m128 spread = _mm_shuffle_ps(inputs, current, _MM_SHUFFLE(0, 0, 3, 3));
                const simd::DoublePairs before = simd::widen(_mm_shuffle_ps(spread, current, _MM_SHUFFLE(2, 1, 2, 0)));
                const simd::DoublePairs now = simd::widen(current);
                const __m128d low = _mm_add_pd(_mm_mul_pd(coefficient, before.low), now.low);
                const __m128d high = _mm_add_pd(_mm_mul_pd(coefficient, before.high), now.high);
                _mm_storeu_ps(row + j, simd::narrow(low, high));
                inputs = current;
            }
            // Lane 3 is the last input the groups consumed, unfiltered. With n = 10 that is x[7],
            // from which the scalar loop goes on to samples 8 and 9.
            if (j > 0) previous = _mm_cvtss_f32(_mm_shuffle_ps(inputs, inputs, _MM_SHUFFLE(3, 3, 3, 3)));
        }
#endif
        for (; j < n; ++j) {
            // Keep the input before its slot is overwritten, since the next sample needs x, not y.
            // With c = 0.95 and a zero history, inputs 1, 2 give 1, 2.95.
            const float x = row[j];
            row[j] = static_cast<float>(c * static_cast<double>(previous) + static_cast<double>(x));
            previous = x;
        }
        // An empty block stores the old value back unchanged.
        previousInputs_[i] = previous;
    }
}

template void FirstOrderFilter::process<simd::Path::scalar>(float* const*, std::int32_t) noexcept;
template void FirstOrderFilter::process<simd::Path::vector>(float* const*, std::int32_t) noexcept;

}  // namespace varnoskel
