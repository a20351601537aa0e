// A multichannel moving average over the last W samples of each channel,
// carried across blocks. Each channel's sum is a running 32-bit float total,
// updated by one subtraction and one addition per sample and never
// recomputed from the window, so its rounding accumulates for the life of
// the object (a total that should be zero after loud input may be left
// slightly off zero). The mean at stream position t covers samples t - W + 1
// to t, whose centre lies W / 2 samples back (half a sample less for an even
// W): the engine delays its magnitude by halfWindow() to line up with it.
#pragma once

#include <cstdint>

#include "platform/channel_rows.h"
#include "platform/simd.h"

namespace varnoskel {

class RunningMean {
public:
    /// Starts every window as W zeros (as if preceded by silence). A window
    /// below 1, a negative channel count or a failed allocation leaves the
    /// mean invalid.
    RunningMean(std::int32_t channels, std::int32_t window) noexcept;
    ~RunningMean();
    RunningMean(const RunningMean&) = delete;
    RunningMean& operator=(const RunningMean&) = delete;

    /// True when every part was allocated; an invalid mean must not be used.
    bool valid() const noexcept;

    /// Writes the means of samples 0 to n-1 of every channel into output
    /// (rows of at least n samples); input is only read. Returns 0; does
    /// nothing on an invalid mean. The vector path runs two channels at
    /// once, one in each of two 32-bit lanes.
    template <simd::Path path = simd::kPath>
    std::int32_t process(float* const* output, const float* const* input, std::int32_t n) noexcept;

    /// W / 2 truncated: how far, in samples, the centre of a window lies
    /// behind its newest sample.
    std::int32_t halfWindow() const noexcept { return halfWindow_; }
    std::int32_t window() const noexcept { return window_; }

    /// Puts W zeros back into every window and zeroes the sums. Allocates nothing.
    void reset() noexcept;

private:
    platform::ChannelRows<float> windows_;  // channels_ rows of window_ samples, ring order
    std::int32_t* positions_ = nullptr;  // per channel, the slot of the oldest sample
    std::int32_t window_;
    std::int32_t channels_;
    std::int32_t halfWindow_;
    float* sums_ = nullptr;  // per channel, the running total of its window
    float scale_;            // 1 / W as a 32-bit float
};

}  // namespace varnoskel
