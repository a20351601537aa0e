// The last samples of a stream, kept so that its end can be continued by a
// point reflection about its last sample: the k-th sample after the end is
// 2 x[n-1] - x[n-2-k]. Value and slope carry on through the end, so a signal
// cut mid-slope makes no step and no corner there that a detector could
// take for a click. When the mirror runs longer than the m samples kept it
// holds its last value, 2 x[n-1] - x[n-m] (x[n-1] with one sample kept).
#pragma once

#include <cstdint>
#include <vector>

namespace varnoskel::session {

class StreamTail {
public:
    /// Keeps up to `capacity` frames of `channelCount` channels. Throws
    /// std::bad_alloc.
    void reset(std::int32_t channelCount, std::int64_t capacity);

    /// Appends n frames, rows[c][0 .. n).
    void push(const float* const* rows, std::int32_t n);

    /// Frames kept: the stream's length or the capacity, the smaller.
    std::int64_t kept() const { return kept_; }

    /// Channel c's mirrored sample k frames after the end (k >= 0), formed
    /// in double and rounded once; needs kept() > 0.
    float mirrored(std::int32_t c, std::int64_t k) const;

private:
    std::int32_t channelCount_ = 0;
    std::int64_t capacity_ = 0;
    std::int64_t next_ = 0;  // ring position of the next frame
    std::int64_t kept_ = 0;
    std::vector<float> samples_;  // channel c at [c * capacity_, (c + 1) * capacity_)
};

}  // namespace varnoskel::session
