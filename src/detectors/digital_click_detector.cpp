/*
 * Detects single-sample clicks in a multichannel stream by comparing each sample with the median
 * of itself and its two neighbours. The detector takes its threshold from the first parameter
 * value, hands a quarter of it to the finder, and passes every block straight to the finder's
 * process. A sample can only be judged once its right neighbour has arrived, so each channel keeps
 * two samples between blocks and the flags lag by one. Blocks must therefore arrive in stream
 * order.
 */
#include "detectors/digital_click_detector.h"

#include <cmath>

#include "platform/memory.h"

namespace varnoskel {

SingleSampleClickFinder::SingleSampleClickFinder(std::int32_t channels) noexcept
    : channels_(channels),
      previousButOne_(platform::allocateArray<float>(channels)),
      previous_(platform::allocateArray<float>(channels))
{
    // The null test sits in the loop condition, so a failed allocation skips the fill and is left
    // for valid() to report.
    for (std::int32_t c = 0; c < channels && previousButOne_ != nullptr; ++c) previousButOne_[c] = 0.0f;
    for (std::int32_t c = 0; c < channels && previous_ != nullptr; ++c) previous_[c] = 0.0f;
}

SingleSampleClickFinder::~SingleSampleClickFinder()
{
    platform::release(previousButOne_);
    platform::release(previous_);
}

void SingleSampleClickFinder::setThreshold(float threshold) noexcept
{
    quarterThreshold_ = threshold * 0.25f;
}

bool SingleSampleClickFinder::valid() const noexcept
{
    // process indexes both arrays without testing them, so it relies on this being true.
    return previousButOne_ != nullptr && previous_ != nullptr;
}

std::int32_t SingleSampleClickFinder::standsOut(float a, float b, float c, float quarterThreshold) noexcept
{
    // Each comparison is false when either side is not a number.
    float median;
    // For 0, 1, 0 the median is c = 0 and the distance 1; on a ramp 0, 1, 2 it is b itself and the
    // distance 0. A centre that is not a number gives 0, but beside such a neighbour the other two
    // samples can still yield 1.
    if (a <= b) {
        if (b <= c)
            median = b;
        else
            median = a <= c ? c : a;
    } else {
        if (a <= c)
            median = a;
        else
            median = b <= c ? c : b;
    }
    const double distance = std::fabs(static_cast<double>(b) - static_cast<double>(median));
    return static_cast<double>(quarterThreshold) < distance ? 1 : 0;
}

#if VARNOSKEL_VECTOR_PATHS
namespace {

inline __m128 select(__m128 mask, __m128 ifSet, __m128 otherwise) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, otherwise));
}

// standsOut for the centres x[0] to x[3], as flags 0 or 1 into f[0..3]: the
// same comparisons (SSE2's ordered ones, false when either side is not a
// number) pick the same median, and the difference is widened, subtracted,
// stripped of its sign and compared in double precision as there.
inline void fourStandOut(const float* x, std::int32_t* f, __m128d quarterThreshold) noexcept
{
    const __m128 a = _mm_loadu_ps(x - 1);
    const __m128 b = _mm_loadu_ps(x);
    const __m128 c = _mm_loadu_ps(x + 1);
    const __m128 ab = _mm_cmple_ps(a, b);
    const __m128 bc = _mm_cmple_ps(b, c);
    const __m128 ac = _mm_cmple_ps(a, c);
    const __m128 median = select(ab, select(bc, b, select(ac, c, a)), select(ac, a, select(bc, c, b)));
    const simd::DoublePairs centres = simd::widen(b);
    const simd::DoublePairs medians = simd::widen(median);
    // Only the sign bit is set in -0.0, so the and-not below acts as fabs.
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d low = _mm_cmplt_pd(quarterThreshold, _mm_andnot_pd(sign, _mm_sub_pd(centres.low, medians.low)));
    const __m128d high = _mm_cmplt_pd(quarterThreshold, _mm_andnot_pd(sign, _mm_sub_pd(centres.high, medians.high)));
    // The four 64-bit masks as four 32-bit ones, then 1 where set.
    const __m128 masks = _mm_shuffle_ps(_mm_castpd_ps(low), _mm_castpd_ps(high), _MM_SHUFFLE(2, 0, 2, 0));
    // The shift must be logical: it turns an all-ones mask into 1, where an arithmetic one would
    // leave -1.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(f), _mm_srli_epi32(_mm_castps_si128(masks), 31));
}

}  // namespace
#endif

template <simd::Path path>
std::int32_t SingleSampleClickFinder::process(float* const* samples, std::int32_t* const* flags,
                                            std::int32_t n) noexcept
{
    const float q = quarterThreshold_;
    for (std::int32_t channel = 0; channel < channels_; ++channel) {
        const float* x = samples[channel];
        std::int32_t* f = flags[channel];
        float& p2 = previousButOne_[channel];
        float& p1 = previous_[channel];
        // The first two flags need carried samples, so they are formed apart from the loops, which
        // read only this block.
        if (n >= 1) f[0] = standsOut(p2, p1, x[0], q);
        if (n >= 2) f[1] = standsOut(p1, x[0], x[1], q);
        std::int32_t j = 1;
#if VARNOSKEL_VECTOR_PATHS
        if constexpr (simd::kVector<path>) {
            const __m128d quarterThreshold = _mm_set1_pd(static_cast<double>(q));
            // Four centres read x[j - 1] to x[j + 4], hence the bound. With n = 6, one pass at j =
            // 1 reads x[0] to x[5] and writes f[2] to f[5], leaving nothing for the scalar loop.
            for (; j + 4 <= n - 1; j += 4) fourStandOut(x + j, f + j + 1, quarterThreshold);
        }
#endif
        for (; j <= n - 2; ++j) f[j + 1] = standsOut(x[j - 1], x[j], x[j + 1], q);
        if (n >= 2) {
            p2 = x[n - 2];
            p1 = x[n - 1];
        } else if (n == 1) {
            // A one-sample block shifts the history by one; p1 must be copied before it is
            // overwritten. An empty block leaves both values as they were.
            p2 = p1;
            p1 = x[0];
        }
    }
    return channels_;
}

// The template's body is visible only here, so other source files link against these two
// instantiations.
template std::int32_t SingleSampleClickFinder::process<simd::Path::scalar>(float* const*, std::int32_t* const*,
                                                                          std::int32_t) noexcept;
template std::int32_t SingleSampleClickFinder::process<simd::Path::vector>(float* const*, std::int32_t* const*,
                                                                          std::int32_t) noexcept;

DigitalClickDetector::DigitalClickDetector(std::int32_t channelCount, std::int32_t blockLength,
                                           std::int32_t sampleRate, const float* parameterValues,
                                           std::int32_t methodId,
                                           std::int64_t startPosition) noexcept
    : DetectorImplementation(channelCount, blockLength, sampleRate, parameterValues, methodId,
                             startPosition),
      threshold_(parameterValues[0]),
      finder_(channelCount)
{
    finder_.setThreshold(threshold_);
    // Flag k describes sample k - 1, which is the delay announced here.
    latency = 1;
}

std::int32_t VRN_THISCALL DigitalClickDetector::analyse(float** channels,
                                                        std::int32_t** flagRows,
                                                        std::int32_t frameCount)
{
    // The result is the channel count, not the number of frames handled.
    return finder_.process(channels, flagRows, frameCount);
}

}  // namespace varnoskel
