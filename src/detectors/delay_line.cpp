#include "detectors/delay_line.h"

#include <cstring>

namespace varnoskel {

namespace {

void copySamples(float* destination, const float* source, std::int32_t count) noexcept
{
    if (count > 0) std::memcpy(destination, source, sizeof(float) * static_cast<std::size_t>(count));
}

}  // namespace

DelayLine::DelayLine(std::int32_t channels, std::int32_t delay, std::int32_t maximumBlock) noexcept
    : channels_(channels), delay_(delay), maximumBlock_(maximumBlock)
{
    allocateBuffers();
}

void DelayLine::allocateBuffers() noexcept
{
    buffers_ = platform::ChannelRows<float>();
    // With a maximum block of 0 the staged path would never advance.
    if (channels_ < 0 || delay_ < 0 || maximumBlock_ < 1) return;
    // The sum is formed in 64 bits: delay + maximum block may exceed 32 bits.
    buffers_ = platform::ChannelRows<float>(channels_, static_cast<std::int64_t>(delay_) + maximumBlock_);
}

void DelayLine::setDelay(std::int32_t delay) noexcept
{
    delay_ = delay;
    allocateBuffers();
}

void DelayLine::clear() noexcept
{
    if (!valid()) return;
    for (std::int32_t i = 0; i < channels_; ++i) platform::zeroElements(buffers_[i], delay_);
}

void DelayLine::process(const float* const* input, std::int32_t inputOffset, float* const* output,
                        std::int32_t outputOffset, std::int32_t count) noexcept
{
    if (count <= 0 || !valid()) return;
    const std::int32_t d = delay_;
    for (std::int32_t i = 0; i < channels_; ++i) {
        const float* src = input[i] + inputOffset;
        float* dst = output[i] + outputOffset;
        float* buffer = buffers_[i];
        if (src != dst && count >= d) {
            // Direct: history, then the input up to its last d samples,
            // which become the new history.
            copySamples(dst, buffer, d);
            copySamples(dst + d, src, count - d);
            copySamples(buffer, src + (count - d), d);
            continue;
        }
        if (src == dst && count >= d && d <= maximumBlock_) {
            // In place: the last d inputs wait in the working space, the
            // rest moves up by d, the history fills the front and the
            // waiting inputs become the history. Every sample moves once.
            float* waiting = buffer + d;
            copySamples(waiting, src + (count - d), d);
            if (count > d) std::memmove(dst + d, src, sizeof(float) * static_cast<std::size_t>(count - d));
            copySamples(dst, buffer, d);
            copySamples(buffer, waiting, d);
            continue;
        }
        // Staged, for counts shorter than the delay (and in place where the
        // working space is shorter than the delay):
        // each chunk is appended behind the history, the oldest k samples go
        // out, and the rest moves down to the front (overlapping, source
        // ahead of destination).
        for (std::int32_t remaining = count; remaining != 0;) {
            const std::int32_t k = remaining < maximumBlock_ ? remaining : maximumBlock_;
            copySamples(buffer + d, src, k);
            copySamples(dst, buffer, k);
            if (d > 0) std::memmove(buffer, buffer + k, sizeof(float) * static_cast<std::size_t>(d));
            src += k;
            dst += k;
            remaining -= k;
        }
    }
}

}  // namespace varnoskel
