#include "detectors/dither.h"

namespace varnoskel {
namespace {

thread_local std::uint32_t ditherState = 1;

// The multiplier and increment of s generator steps at once: the state
// after s steps = multiplier(s) × state + increment(s), mod 2^32.
constexpr std::uint32_t multiplierOfSteps(int steps)
{
    std::uint32_t m = 1;
    for (int s = 0; s < steps; ++s) m *= kDitherMultiplier;
    return m;
}
constexpr std::uint32_t incrementOfSteps(int steps)
{
    std::uint32_t c = 0;
    for (int s = 0; s < steps; ++s) c = c * kDitherMultiplier + kDitherIncrement;
    return c;
}

}  // namespace

std::int32_t nextDither() noexcept { return stepDither(ditherState); }

std::uint32_t threadDitherState() noexcept { return ditherState; }
void setThreadDitherState(std::uint32_t state) noexcept { ditherState = state; }

std::uint32_t ditherStateAfter(std::uint32_t state, std::uint64_t steps) noexcept
{
    // The step is s -> m s + c; doing it twice is s -> m² s + (m c + c).
    std::uint32_t m = kDitherMultiplier;
    std::uint32_t c = kDitherIncrement;
    for (; steps != 0; steps >>= 1) {
        if ((steps & 1u) != 0) state = m * state + c;
        c = m * c + c;
        m = m * m;
    }
    return state;
}

template <simd::Path path>
void ditherRow(float* dithered, const float* samples, std::int32_t n, std::uint32_t& state) noexcept
{
    const float* const x = samples;
    std::int32_t j = 0;
#if VARNOSKEL_VECTOR_PATHS
    // Four samples at a time: lane l holds the state of sample j + l, and
    // all four lanes advance by four steps at once (the 32-bit products are
    // formed from SSE2's 64-bit ones; unsigned arithmetic wraps as the scalar
    // generator's does). The 15-bit values convert to double exactly, and
    // each lane is multiplied, subtracted, multiplied, added and rounded as
    // the scalar code below.
    if (simd::kVector<path> && n >= 4) {
        const __m128i stepFour = _mm_set1_epi32(static_cast<std::int32_t>(multiplierOfSteps(4)));
        const __m128i addFour = _mm_set1_epi32(static_cast<std::int32_t>(incrementOfSteps(4)));
        const __m128i fifteenBits = _mm_set1_epi32(0x7FFF);
        const __m128d kv = _mm_set1_pd(kDitherUnit), halfv = _mm_set1_pd(kDitherHalf),
                      amplitudev = _mm_set1_pd(kDitherAmplitude);
        auto after = [state](int steps) {
            return static_cast<std::int32_t>(multiplierOfSteps(steps) * state + incrementOfSteps(steps));
        };
        __m128i states = _mm_setr_epi32(after(1), after(2), after(3), after(4));
        for (;;) {
            const __m128i r = _mm_and_si128(_mm_srli_epi32(states, 16), fifteenBits);
            const simd::DoublePairs samples = simd::widen(_mm_loadu_ps(x + j));
            const __m128d rLow = _mm_cvtepi32_pd(r);
            const __m128d rHigh = _mm_cvtepi32_pd(_mm_shuffle_epi32(r, _MM_SHUFFLE(3, 2, 3, 2)));
            const __m128d low = _mm_add_pd(samples.low, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(rLow, kv), halfv), amplitudev));
            const __m128d high =
                _mm_add_pd(samples.high, _mm_mul_pd(_mm_sub_pd(_mm_mul_pd(rHigh, kv), halfv), amplitudev));
            _mm_storeu_ps(dithered + j, simd::narrow(low, high));
            j += 4;
            if (j + 4 > n) break;
            // 32-bit products of lanes 0 and 2, then of lanes 1 and 3, interleaved back.
            const __m128i even = _mm_mul_epu32(states, stepFour);
            const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(states, 32), stepFour);
            states = _mm_add_epi32(_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                                      _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0))),
                                   addFour);
        }
        state = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(states, _MM_SHUFFLE(3, 3, 3, 3))));
    }
#endif
    for (; j < n; ++j) dithered[j] = ditherSample(x[j], stepDither(state));
}

template void ditherRow<simd::Path::scalar>(float*, const float*, std::int32_t, std::uint32_t&) noexcept;
template void ditherRow<simd::Path::vector>(float*, const float*, std::int32_t, std::uint32_t&) noexcept;

}  // namespace varnoskel
