#include "detectors/running_mean.h"

#include "platform/memory.h"

namespace varnoskel {

RunningMean::RunningMean(std::int32_t channels, std::int32_t window) noexcept
    : window_(window),
      channels_(channels),
      halfWindow_(window / 2),
      // The reciprocal is formed in double precision and stored as a 32-bit
      // float; the means multiply by it rather than divide by W.
      scale_(static_cast<float>(1.0 / static_cast<double>(window)))
{
    if (window < 1 || channels < 0) return;
    windows_ = platform::ChannelRows<float>(channels, window);
    positions_ = platform::allocateArray<std::int32_t>(channels);
    sums_ = platform::allocateArray<float>(channels);
    reset();
}

RunningMean::~RunningMean()
{
    platform::release(positions_);
    platform::release(sums_);
}

bool RunningMean::valid() const noexcept
{
    return windows_.valid() && positions_ != nullptr && sums_ != nullptr;
}

void RunningMean::reset() noexcept
{
    if (!windows_.valid() || positions_ == nullptr || sums_ == nullptr) return;
    windows_.zero();
    for (std::int32_t i = 0; i < channels_; ++i) {
        positions_[i] = 0;
        sums_[i] = 0.0f;
    }
}

template <simd::Path path>
std::int32_t RunningMean::process(float* const* output, const float* const* input, std::int32_t n) noexcept
{
    if (!valid()) return 0;
    const float scale = scale_;
    const std::int32_t w = window_;
    std::int32_t i = 0;
#if VARNOSKEL_VECTOR_PATHS
    // Two channels at a time, one in each of the two low 32-bit lanes, while
    // their ring positions agree (they always do: every channel takes the
    // same samples). Each lane takes the same two 32-bit roundings in the
    // same order as below and the same product, so the sums and means keep
    // every bit.
    const __m128 scales = _mm_set1_ps(scale);
    for (; simd::kVector<path> && i + 2 <= channels_ && positions_[i] == positions_[i + 1]; i += 2) {
        const float* x0 = input[i];
        const float* x1 = input[i + 1];
        float* mean0 = output[i];
        float* mean1 = output[i + 1];
        float* ring0 = windows_[i];
        float* ring1 = windows_[i + 1];
        __m128 sum = _mm_unpacklo_ps(_mm_set_ss(sums_[i]), _mm_set_ss(sums_[i + 1]));
        std::int32_t p = positions_[i];
        for (std::int32_t j = 0; j < n; ++j) {
            const __m128 samples = _mm_unpacklo_ps(_mm_load_ss(x0 + j), _mm_load_ss(x1 + j));
            const __m128 oldest = _mm_unpacklo_ps(_mm_load_ss(ring0 + p), _mm_load_ss(ring1 + p));
            sum = _mm_sub_ps(sum, oldest);
            sum = _mm_add_ps(samples, sum);
            ring0[p] = x0[j];
            ring1[p] = x1[j];
            if (++p == w) p = 0;
            const __m128 means = _mm_mul_ps(sum, scales);
            mean0[j] = _mm_cvtss_f32(means);
            mean1[j] = simd::secondLane(means);
        }
        sums_[i] = _mm_cvtss_f32(sum);
        sums_[i + 1] = simd::secondLane(sum);
        positions_[i] = p;
        positions_[i + 1] = p;
    }
#endif
    for (; i < channels_; ++i) {
        const float* x = input[i];
        float* mean = output[i];
        float* ring = windows_[i];
        float sum = sums_[i];
        std::int32_t p = positions_[i];
        for (std::int32_t j = 0; j < n; ++j) {
            const float sample = x[j];
            // Two 32-bit roundings per sample, in this order: the oldest
            // sample leaves the total, then the newest joins it.
            sum = sum - ring[p];
            sum = sample + sum;
            ring[p] = sample;
            if (++p == w) p = 0;
            mean[j] = sum * scale;
        }
        sums_[i] = sum;
        positions_[i] = p;
    }
    return 0;
}

template std::int32_t RunningMean::process<simd::Path::scalar>(float* const*, const float* const*,
                                                                std::int32_t) noexcept;
template std::int32_t RunningMean::process<simd::Path::vector>(float* const*, const float* const*,
                                                                std::int32_t) noexcept;

}  // namespace varnoskel
