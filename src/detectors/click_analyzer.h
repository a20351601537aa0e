// The click analysis engine behind "Click Detection 1" and "Click Detection 2".
// Per block it filters a dithered copy of the audio (high-pass or band-pass),
// takes the magnitude, smooths it with a 13-point running median and a
// 1200-sample running mean, and flags every run of samples whose magnitude,
// delayed to the centre of the mean's window, exceeds an adaptive threshold
// that grows with the 1.15th power of the local mean; each run is flagged with
// a lead before it and a hold after it that grow with its peak. The audio
// comes back delayed by the latency so that it lines up with the flags.
#pragma once

#include <cstdint>

#include "detectors/delay_line.h"
#include "detectors/iir_cascade.h"
#include "detectors/running_mean.h"
#include "detectors/running_median.h"

namespace varnoskel {

/// The dither generator: a linear congruential generator with one 32-bit
/// state per thread, starting at 1 and never reseeded. Returns 0 to 32767.
std::int32_t nextDither() noexcept;

/// Writes dithered[j] = x[j] + (r × k - 0.5) × 3e-8 for j from 0 to n-1, in
/// double precision and rounded once, with r the generator's next value
/// drawn from `state` (advanced by n steps) and k the 32-bit float nearest
/// 1/32767; 0.5 and 3e-8 are 32-bit constants.
void ditherRow(float* dithered, const float* x, std::int32_t n, std::uint32_t& state) noexcept;

/// The decision over one channel of a block: with T = pow(A + 1e-10, 1.15) ×
/// thresholdScale × 20 + 1e-10 from the local mean A and the ratio factor
/// r = 1/T, every run of samples with r × F > 1 starting at an onset (also
/// F > 0.005) is flagged from `lead` samples before it (never before sample
/// 0) to its last sample, and `hold` samples from its last sample on,
/// carried in holdCounter across blocks. Writes flags[0..n-1], 0 or 1.
void decideClicks(const float* magnitude, const float* localMean, std::int32_t* flags,
                  std::int32_t n, std::int32_t& holdCounter, float thresholdScale,
                  std::int32_t minimumLead, std::int32_t minimumHold) noexcept;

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
    std::int32_t process(std::int32_t* const* flags, float* const* audio, std::int32_t n) noexcept;

private:
    float sampleRate_;
    float thresholdScale_ = 2.0f;
    std::int32_t channels_;
    DelayLine audioDelay_;
    DelayLine magnitudeDelay_;
    float** delayedAudio_ = nullptr;
    float** magnitude_ = nullptr;
    float** localMean_ = nullptr;
    float** ditheredInput_ = nullptr;
    float** median_ = nullptr;
    std::int32_t* holdCounters_ = nullptr;
    IirCascade cascade_;
    std::int32_t latency_ = 607;
    RunningMean runningMean_;
    RunningMedian* runningMedians_ = nullptr;  // one per channel
    std::int32_t minimumLead_ = 3;
    std::int32_t minimumHold_ = 7;
};

}  // namespace varnoskel
