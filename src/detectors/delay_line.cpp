#include "detectors/delay_line.h"

#include <cstring>

#include "platform/memory.h"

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

DelayLine::~DelayLine()
{
    releaseBuffers();
}

void DelayLine::allocateBuffers() noexcept
{
    // With a maximum block of 0 the staged path would never advance.
    if (channels_ < 0 || delay_ < 0 || maximumBlock_ < 1) return;
    buffers_ = platform::allocateArray<float*>(channels_);
    if (buffers_ == nullptr) return;
    // The sum is formed in 64 bits: delay + maximum block may exceed 32 bits.
    const std::int64_t length = static_cast<std::int64_t>(delay_) + maximumBlock_;
    for (std::int32_t i = 0; i < channels_; ++i) {
        buffers_[i] = platform::allocateArray<float>(length);
        if (buffers_[i] != nullptr) std::memset(buffers_[i], 0, sizeof(float) * static_cast<std::size_t>(delay_));
    }
}

void DelayLine::releaseBuffers() noexcept
{
    if (buffers_ == nullptr) return;
    for (std::int32_t i = 0; i < channels_; ++i) platform::release(buffers_[i]);
    platform::release(buffers_);
    buffers_ = nullptr;
}

bool DelayLine::complete() const noexcept
{
    if (buffers_ == nullptr) return false;
    for (std::int32_t i = 0; i < channels_; ++i)
        if (buffers_[i] == nullptr) return false;
    return true;
}

std::int32_t DelayLine::isValid() const noexcept
{
    return complete() ? 1 : 0;
}

void DelayLine::setDelay(std::int32_t delay) noexcept
{
    releaseBuffers();
    delay_ = delay;
    allocateBuffers();
}

void DelayLine::clear() noexcept
{
    if (!complete()) return;
    for (std::int32_t i = 0; i < channels_; ++i)
        std::memset(buffers_[i], 0, sizeof(float) * static_cast<std::size_t>(delay_));
}

void DelayLine::process(float* const* input, std::int32_t inputOffset, float* const* output,
                        std::int32_t outputOffset, std::int32_t count) noexcept
{
    if (count <= 0 || !complete()) return;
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
        // Staged, for in-place use and for counts shorter than the delay:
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
