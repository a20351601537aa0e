#include "detectors/digital_click_detector.h"

#include <cmath>

#include "platform/memory.h"

namespace varnoskel {

SingleSampleClickFinder::SingleSampleClickFinder(std::int32_t channels) noexcept
    : channels_(channels),
      previousButOne_(platform::allocateArray<float>(channels)),
      previous_(platform::allocateArray<float>(channels))
{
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
    return previousButOne_ != nullptr && previous_ != nullptr;
}

std::int32_t SingleSampleClickFinder::standsOut(float a, float b, float c, float quarterThreshold) noexcept
{
    // Each comparison is false when either side is not a number.
    float median;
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

std::int32_t SingleSampleClickFinder::process(float* const* samples, std::int32_t* const* flags,
                                            std::int32_t n) noexcept
{
    const float q = quarterThreshold_;
    for (std::int32_t channel = 0; channel < channels_; ++channel) {
        const float* x = samples[channel];
        std::int32_t* f = flags[channel];
        float& p2 = previousButOne_[channel];
        float& p1 = previous_[channel];
        if (n >= 1) f[0] = standsOut(p2, p1, x[0], q);
        if (n >= 2) f[1] = standsOut(p1, x[0], x[1], q);
        for (std::int32_t j = 1; j <= n - 2; ++j) f[j + 1] = standsOut(x[j - 1], x[j], x[j + 1], q);
        if (n >= 2) {
            p2 = x[n - 2];
            p1 = x[n - 1];
        } else if (n == 1) {
            p2 = p1;
            p1 = x[0];
        }
    }
    return channels_;
}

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
    latency = 1;
}

std::int32_t VRN_THISCALL DigitalClickDetector::analyse(float** channels,
                                                        std::int32_t** flagRows,
                                                        std::int32_t frameCount)
{
    return finder_.process(channels, flagRows, frameCount);
}

}  // namespace varnoskel
