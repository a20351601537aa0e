#include "detectors/running_mean.h"

#include "detectors/row_table.h"
#include "platform/memory.h"

namespace varnoskel {

RunningMean::RunningMean(std::int32_t channels, std::int32_t window) noexcept
    : delay_(channels, window / 2, window / 2 + 1),
      window_(window),
      channels_(channels),
      halfWindow_(window / 2),
      // The reciprocal is formed in double precision and stored as a 32-bit
      // float; the means multiply by it rather than divide by W.
      scale_(static_cast<float>(1.0 / static_cast<double>(window)))
{
    if (window < 1 || channels < 0) return;
    windows_ = allocateTable<float>(channels, window);
    zeroTable(windows_, channels, window);
    positions_ = platform::allocateArray<std::int32_t>(channels);
    sums_ = platform::allocateArray<float>(channels);
    reset();
}

RunningMean::~RunningMean()
{
    platform::release(positions_);
    releaseTable(windows_, channels_);
    platform::release(sums_);
}

bool RunningMean::valid() const noexcept
{
    return windows_ != nullptr && positions_ != nullptr && sums_ != nullptr && delay_.isValid() != 0;
}

void RunningMean::reset() noexcept
{
    if (windows_ == nullptr || positions_ == nullptr || sums_ == nullptr) return;
    zeroTable(windows_, channels_, window_);
    for (std::int32_t i = 0; i < channels_; ++i) {
        positions_[i] = 0;
        sums_[i] = 0.0f;
    }
}

std::int32_t RunningMean::process(float* const* output, float* const* input, std::int32_t n) noexcept
{
    if (!valid()) return 0;
    const float scale = scale_;
    const std::int32_t w = window_;
    for (std::int32_t i = 0; i < channels_; ++i) {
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
    delay_.process(input, 0, input, 0, n);
    return 0;
}

}  // namespace varnoskel
