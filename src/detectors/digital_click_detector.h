// Method 0x103, "Digital click Detection": flags every sample that differs
// from the median of itself and its two neighbours by more than a quarter of
// the threshold. It runs one sample behind (latency 1), carrying the last two
// samples of every channel across blocks.
#pragma once

#include <cstdint>

#include <varnoskel/detector.h>

#include "platform/simd.h"

namespace varnoskel {

/// The per-sample test with the two carried samples of every channel.
class SingleSampleClickFinder {
public:
    /// Both carried samples start at 0.0 for every channel.
    explicit SingleSampleClickFinder(std::int32_t channels) noexcept;
    ~SingleSampleClickFinder();
    SingleSampleClickFinder(const SingleSampleClickFinder&) = delete;
    SingleSampleClickFinder& operator=(const SingleSampleClickFinder&) = delete;

    /// threshold × 0.25, stored as a 32-bit float.
    void setThreshold(float threshold) noexcept;
    bool valid() const noexcept;

    /// Writes flags 0 to n-1 of every channel: flag k refers to sample k-1 of
    /// this block (flag 0 to the last sample of the previous block). Returns
    /// the channel count. The vector path tests four samples at once.
    template <simd::Path path = simd::kPath>
    std::int32_t process(float* const* samples, std::int32_t* const* flags,
                         std::int32_t n) noexcept;

    /// 1 when quarterThreshold < |b - m| (m the median of a, b, c), formed in
    /// double precision; 0 otherwise, also when the difference is not a number.
    static std::int32_t standsOut(float a, float b, float c, float quarterThreshold) noexcept;

private:
    std::int32_t channels_;
    float quarterThreshold_ = 0.0f;
    float* previousButOne_;
    float* previous_;
};

class DigitalClickDetector final : public DetectorImplementation<DigitalClickDetector> {
public:
    DigitalClickDetector(std::int32_t channelCount, std::int32_t blockLength,
                         std::int32_t sampleRate, const float* parameterValues,
                         std::int32_t methodId, std::int64_t startPosition) noexcept;

    std::int32_t VRN_THISCALL analyse(float** channels, std::int32_t** flagRows,
                                      std::int32_t frameCount) override;
    bool valid() const noexcept { return finder_.valid(); }

private:
    float threshold_;
    SingleSampleClickFinder finder_;
};

}  // namespace varnoskel
