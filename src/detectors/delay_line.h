// A multichannel delay line: every channel of a 32-bit float signal comes out
// delayed by the same whole number of samples, across block boundaries, from
// one set of channel arrays into another or in place. The first `delay`
// outputs of a stream are 0.0.
#pragma once

#include <cstdint>

#include "platform/channel_rows.h"

namespace varnoskel {

class DelayLine {
public:
    /// Allocates one buffer of delay + maximumBlock samples per channel, all
    /// zero. A failed allocation, a negative channel count or delay, or a
    /// maximum block below 1 leaves the line invalid.
    DelayLine(std::int32_t channels, std::int32_t delay, std::int32_t maximumBlock) noexcept;

    /// True when the buffers exist; an invalid line does nothing.
    bool valid() const noexcept { return buffers_.valid(); }

    /// Drops the buffers and the delayed history, then allocates afresh for
    /// `delay` samples: the next `delay` outputs are 0.0. Allocates; a failure
    /// leaves the line invalid.
    void setDelay(std::int32_t delay) noexcept;

    /// For every channel i reads `count` samples of input[i] from element
    /// inputOffset and writes `count` delayed samples to output[i] from
    /// element outputOffset. In place (same start) or between separate
    /// arrays; arrays that overlap at different starts are not supported.
    /// Does nothing for count 0 or less, or on an invalid line.
    void process(const float* const* input, std::int32_t inputOffset, float* const* output,
                         std::int32_t outputOffset, std::int32_t count) noexcept;

    /// Zeroes the delayed history, so the next `delay` outputs are 0.0.
    /// Does nothing on an invalid line.
    void clear() noexcept;

    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    /// The delay in samples.
    std::int32_t delay() const noexcept { return delay_; }
    std::int32_t channels() const noexcept { return channels_; }
    /// The most samples moved through a channel buffer's working space at once.
    std::int32_t maximumBlock() const noexcept { return maximumBlock_; }

private:
    void allocateBuffers() noexcept;

    std::int32_t channels_;
    std::int32_t delay_;
    std::int32_t maximumBlock_;
    // channels_ pointers, each to delay_ + maximumBlock_ samples: positions
    // 0 to delay_-1 hold the last delay_ input samples, oldest first; the
    // rest is working space for the in-place and staged paths and holds
    // nothing between calls.
    platform::ChannelRows<float> buffers_;
};

}  // namespace varnoskel
