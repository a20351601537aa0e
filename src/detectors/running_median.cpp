#include "detectors/running_median.h"

#include "platform/memory.h"

namespace varnoskel {

RunningMedian::RunningMedian(std::int32_t length) noexcept : length_(length), half_(length / 2)
{
    if (length < 1 || length % 2 == 0) return;
    values_ = platform::allocateArray<float>(length);
    ranks_ = platform::allocateArray<std::int32_t>(length);
    reset();
}

RunningMedian::~RunningMedian()
{
    platform::release(values_);
    platform::release(ranks_);
}

bool RunningMedian::valid() const noexcept
{
    return values_ != nullptr && ranks_ != nullptr;
}

void RunningMedian::reset() noexcept
{
    if (!valid()) return;
    for (std::int32_t j = 0; j < length_; ++j) {
        values_[j] = 0.0f;
        ranks_[j] = j;
    }
    position_ = 0;
    incomingRank_ = 0;
}

std::int32_t RunningMedian::process(float* output, const float* input, std::int32_t count) noexcept
{
    if (!valid()) return count;
    const std::int32_t n = length_;
    const std::int32_t half = half_;
    float* const values = values_;
    std::int32_t* const ranks = ranks_;
    std::int32_t position = position_;
    std::int32_t incoming = incomingRank_;
    for (std::int32_t i = 0; i < count; ++i) {
        const float x = input[i];
        values[position] = x;
        // The sample being replaced had rank r0. In one pass, everything
        // ranked above r0 that x exceeds moves down one (the removal), and
        // everything ranked below r0 that x does not exceed moves up one
        // (the insertion): a newcomer equal to values already in the window
        // ranks below all of them. The comparison is false when either side
        // is not a number. The pass includes the replaced slot itself, which
        // never changes: it now holds x (x > x is false) and its rank is r0
        // (r0 < r0 is false). The newcomer's rank gains one per move down
        // and loses one per move up. Written without branches, since the
        // comparisons of a noisy signal are unpredictable.
        const std::int32_t r0 = incoming;
        std::int32_t moves = 0;
        for (std::int32_t j = 0; j < n; ++j) {
            const std::int32_t rank = ranks[j];
            const std::int32_t aboveMask = -static_cast<std::int32_t>(x > values[j]);
            const std::int32_t below = static_cast<std::int32_t>(rank < r0);
            const std::int32_t over = static_cast<std::int32_t>(rank > r0);
            const std::int32_t step = (below & ~aboveMask) - (over & aboveMask);  // +1 up, -1 down
            ranks[j] = rank + step;
            moves -= step;
        }
        incoming = r0 + moves;
        ranks[position] = incoming;
        if (++position == n) position = 0;
        incoming = ranks[position];
        // The ranks are a permutation while the window holds numbers, so
        // exactly one slot carries the median rank. Not-a-number samples
        // compare inconsistently and can break the permutation; when no slot
        // carries the rank, the newest sample is passed through. Scanning
        // down keeps the lowest matching slot without an early exit.
        std::int32_t slot = n;
        for (std::int32_t j = n - 1; j >= 0; --j) slot = ranks[j] == half ? j : slot;
        output[i] = slot < n ? values[slot] : x;
    }
    position_ = position;
    incomingRank_ = incoming;
    return count;
}

void RunningMedian::processInPlace(float* samples, std::int32_t count) noexcept
{
    process(samples, samples, count);
}

}  // namespace varnoskel
