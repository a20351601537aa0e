/*
 * Turns each overlapping block into the held zeros now due, its new sounding frames, and a silent
 * tail carried to the next call.
 */
#include "host_blocks.h"

#include <algorithm>

namespace varnoskel::vamp {

HostBlocks::Take HostBlocks::take(const float* const* rows)
{
    const std::int64_t blockStart = blocks_ * step_;
    const std::int64_t blockEnd = blockStart + block_;
    ++blocks_;
    Take take;
    // With block 1024 and step 256, the second block starts at 256 and 1024 frames have arrived,
    // so begin is 768.
    const std::int64_t firstNew = std::max(arrived_, blockStart);
    if (firstNew >= blockEnd) return take;
    arrived_ = blockEnd;
    const auto begin = static_cast<std::int32_t>(firstNew - blockStart);
    // The last frame with a sample other than zero in any channel.
    std::int32_t sounding = block_;
    while (sounding > begin) {
        bool silent = true;
        for (std::int32_t c = 0; c < channels_ && silent; ++c) silent = rows[c][sounding - 1] == 0.0f;
        if (!silent) break;
        --sounding;
    }
    if (sounding == begin) {
        held_ += block_ - begin;
        return take;
    }
    take.heldZeros = held_;
    take.offset = begin;
    take.frames = sounding - begin;
    // Assigned, not added: the earlier zeros leave with this take.
    held_ = block_ - sounding;
    return take;
}

}  // namespace varnoskel::vamp
