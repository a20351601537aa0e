/*
 * Keeps a minimum and maximum per bucket and channel in arrays whose size is fixed at
 * construction. Incoming frames are cut at bucket borders and folded in; when the next frame would
 * fall past the last bucket, neighbours are merged and the bucket length doubles, so the outline
 * gets coarser but still covers the whole stream.
 */
#include "waveform_envelope.h"

#include <algorithm>
#include <cmath>

namespace varnoskel::cli {

// The bucket length is rounded up so the expected frames fit: 1000 frames in 300 buckets give
// length 4 and use 250.
WaveformEnvelope::WaveformEnvelope(int channels, int capacity, std::int64_t expectedFrames)
    : channels_(std::max(channels, 1)),
      capacity_(std::max(capacity, 2)),
      bucketLength_(expectedFrames > 0 ? (expectedFrames + capacity_ - 1) / capacity_ : 1),
      minimum_(static_cast<std::size_t>(channels_) * static_cast<std::size_t>(capacity_)),
      maximum_(minimum_.size())
{
    bucketLength_ = std::max<std::int64_t>(bucketLength_, 1);
}

int WaveformEnvelope::bucketCount() const
{
    return static_cast<int>((frames_ + bucketLength_ - 1) / bucketLength_);
}

// Works in place: bucket b is written from 2b and 2b + 1, which ascending order has not yet
// overwritten. An odd last bucket moves down alone.
void WaveformEnvelope::mergePairs()
{
    const int used = bucketCount();
    for (int c = 0; c < channels_; ++c) {
        for (int b = 0; 2 * b < used; ++b) {
            float low = minimum_[index(c, 2 * b)];
            float high = maximum_[index(c, 2 * b)];
            if (2 * b + 1 < used) {
                low = std::min(low, minimum_[index(c, 2 * b + 1)]);
                high = std::max(high, maximum_[index(c, 2 * b + 1)]);
            }
            minimum_[index(c, b)] = low;
            maximum_[index(c, b)] = high;
        }
    }
    bucketLength_ *= 2;
}

void WaveformEnvelope::add(const float* const* rows, std::int32_t frames)
{
    std::int32_t i = 0;
    while (i < frames) {
        const std::int64_t frame = frames_;
        while (frame / bucketLength_ >= capacity_) mergePairs();
        const std::int64_t bucket = frame / bucketLength_;
        // The first frame of a bucket overwrites its values instead of merging with them, since
        // the slot may still hold zeros or leftovers from before a merge.
        const bool fresh = frame == bucket * bucketLength_;
        // Stops at the bucket's end, so one run never spans two buckets and holds at least one
        // frame.
        const std::int32_t run = static_cast<std::int32_t>(
            std::min<std::int64_t>(frames - i, (bucket + 1) * bucketLength_ - frame));
        for (int c = 0; c < channels_; ++c) {
            const auto [low, high] = std::minmax_element(rows[c] + i, rows[c] + i + run);
            float& lowest = minimum_[index(c, static_cast<int>(bucket))];
            float& highest = maximum_[index(c, static_cast<int>(bucket))];
            lowest = fresh ? *low : std::min(lowest, *low);
            highest = fresh ? *high : std::max(highest, *high);
            peak_ = std::max({peak_, std::fabs(*low), std::fabs(*high)});
        }
        i += run;
        frames_ += run;  // counted as it goes: a merge needs the buckets filled so far
    }
}

}  // namespace varnoskel::cli
