/*
 * Keeps the newest frames of a stream in one ring per channel and extends the stream past its end
 * from them. reset must come first, since push and mirrored take remainders by capacity_. push
 * moves next_ and kept_ on, and mirrored finds the oldest and the last frame from those two.
 */
#include "stream_tail.h"

#include <algorithm>

namespace varnoskel::session {

void StreamTail::reset(std::int32_t channelCount, std::int64_t capacity)
{
    channelCount_ = channelCount;
    capacity_ = std::max<std::int64_t>(1, capacity);
    next_ = 0;
    kept_ = 0;
    samples_.assign(static_cast<std::size_t>(channelCount) * static_cast<std::size_t>(capacity_), 0.0f);
}

void StreamTail::push(const float* const* rows, std::int32_t n)
{
    // Only the last capacity_ frames of a longer push can stay.
    const std::int64_t skip = std::max<std::int64_t>(0, n - capacity_);
    // With capacity 4, next_ 1 and n 6, skip is 2 and writing starts at 3: one frame fits before
    // the ring's end, three more go in from 0, and next_ ends at 3.
    std::int64_t position = (next_ + skip) % capacity_;
    for (std::int64_t done = skip; done < n;) {
        const std::int64_t piece = std::min<std::int64_t>(n - done, capacity_ - position);
        for (std::int32_t c = 0; c < channelCount_; ++c)
            std::copy(rows[c] + done, rows[c] + done + piece,
                      samples_.begin() + static_cast<std::ptrdiff_t>(c * capacity_ + position));
        done += piece;
        position = (position + piece) % capacity_;
    }
    next_ = position;
    kept_ = std::min(capacity_, kept_ + n);
}

float StreamTail::mirrored(std::int32_t c, std::int64_t k) const
{
    // Kept frame j: 0 the oldest, m - 1 the last.
    const std::int64_t m = kept_;
    const auto frame = [&](std::int64_t j) {
        // The left operand of % can be negative and the remainder keeps its sign, hence the added
        // capacity_: capacity 4, next_ 1, m 3, j 0 gives -2, then 2.
        const std::int64_t ring = ((next_ - m + j) % capacity_ + capacity_) % capacity_;
        return samples_[static_cast<std::size_t>(c * capacity_ + ring)];
    };
    const float last = frame(m - 1);
    if (m == 1) return last;
    // Past the oldest kept frame the reflection holds its last value.
    const float mirror = frame(std::max<std::int64_t>(0, m - 2 - k));
    return static_cast<float>(2.0 * static_cast<double>(last) - static_cast<double>(mirror));
}

}  // namespace varnoskel::session
