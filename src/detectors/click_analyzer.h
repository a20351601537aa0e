// The click analysis engine behind "Click Detection 1" and "Click Detection 2".
// Per block it filters a dithered copy of the audio (high-pass or band-pass),
// takes the magnitude, smooths it with a 13-point running median and a
// 1200-sample running mean, and flags every run of samples whose magnitude,
// delayed to the centre of the mean's window, exceeds an adaptive threshold
// that grows with the 1.15th power of the local mean; each run is flagged with
// a lead before it and a hold after it that grow with its peak. The audio
// comes back delayed by the latency so that it lines up with the flags.
// Each stage has a file of its own: dither, iir_cascade, magnitude,
// running_median, running_mean, delay_line, click_decision.
#pragma once

#include <cstdint>

#include "detectors/delay_line.h"
#include "detectors/iir_cascade.h"
#include "detectors/running_mean.h"
#include "detectors/running_median.h"
#include "platform/channel_rows.h"
#include "platform/simd.h"

namespace varnoskel {

class ClickAnalyzer {
public:
    /// The largest block, in samples per channel, that process accepts.
    static constexpr std::int32_t kCapacity = 8192;

    /// Builds the engine for `channels` channels: a band-pass (2000 to 15000
    /// Hz) or high-pass (15000 Hz) cascade of order 2 until the owner sets the
    /// real frequencies, latency 607.
    ClickAnalyzer(float sampleRate, std::int32_t channels, bool bandPass) noexcept;
    ~ClickAnalyzer();
    ClickAnalyzer(const ClickAnalyzer&) = delete;
    ClickAnalyzer& operator=(const ClickAnalyzer&) = delete;

    /// False when any allocation failed at construction (or at set band-pass);
    /// such an engine must not process.
    bool valid() const noexcept;

    /// Clears the delay lines, the cascade, the running mean and medians and
    /// the working rows; the hold counters are kept.
    void reset() noexcept;

    void setThresholdScale(float scale) noexcept { thresholdScale_ = scale; }
    void setMinimumLead(std::int32_t samples) noexcept { minimumLead_ = samples; }
    void setMinimumHold(std::int32_t samples) noexcept { minimumHold_ = samples; }
    /// Redesigns the cascade as a high-pass at `cutoff` Hz; the latency stays.
    void setHighPass(float cutoff) noexcept;
    /// Redesigns the cascade as a band-pass from `low` to `high` Hz and sets
    /// the latency to 606 + truncation(20000 / (high - low) + 0.5); the audio
    /// delay is re-set to it, which empties its history.
    void setBandPass(float low, float high) noexcept;
    /// Samples by which the returned audio and the flags lag the input.
    std::int32_t latency() const noexcept { return latency_; }

    /// Writes flags 0 to n-1 of every row (1 marks a click sample) and
    /// replaces audio samples 0 to n-1 by the audio delayed by the latency.
    /// Returns 0, or -1 without touching anything when n exceeds kCapacity.
    /// The vector path dithers inside the cascade instead of through the
    /// dithered rows (see IirCascade::processDithered).
    template <simd::Path path = simd::kPath>
    std::int32_t process(std::int32_t* const* flags, float* const* audio, std::int32_t n) noexcept;

private:
    float thresholdScale_ = 2.0f;
    std::int32_t channels_;
    DelayLine audioDelay_;
    DelayLine magnitudeDelay_;
    // Working rows of kCapacity samples per channel.
    platform::ChannelRows<float> magnitude_;
    platform::ChannelRows<float> localMean_;
    platform::ChannelRows<float> ditheredInput_;
    platform::ChannelRows<float> median_;
    std::int32_t* holdCounters_ = nullptr;
    IirCascade cascade_;
    std::int32_t latency_ = 607;
    RunningMean runningMean_;
    RunningMedian* runningMedians_ = nullptr;  // one per channel
    std::int32_t minimumLead_ = 3;
    std::int32_t minimumHold_ = 7;
};

}  // namespace varnoskel
