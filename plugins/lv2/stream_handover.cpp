/*
 * Runs audio through the current stream in pieces of at most pieceLength_ frames while a next
 * stream, if one was handed in, hears the same input into scratch rows. The process() loop
 * compares nextFed_ with twice the next stream's latency, and on reaching it swaps the streams and
 * returns the old one. The row tables are members refilled for each piece, so calls on one object
 * must not overlap.
 */
#include "stream_handover.h"

#include <algorithm>

namespace varnoskel::lv2 {

StreamHandover::StreamHandover(std::int32_t channels, std::int32_t pieceLength)
    : channels_(channels), pieceLength_(pieceLength)
{
    const auto rows = static_cast<std::size_t>(channels);
    scratch_.assign(rows * static_cast<std::size_t>(pieceLength), 0.0f);
    scratchRows_.resize(rows);
    // These pointers stay valid because scratch_ is not resized after construction.
    for (std::size_t c = 0; c < rows; ++c) scratchRows_[c] = scratch_.data() + c * static_cast<std::size_t>(pieceLength);
    inRows_.resize(rows);
    outRows_.resize(rows);
}

void StreamHandover::restart(std::unique_ptr<DeclickStream> stream)
{
    next_.reset();
    current_.reset();
    current_ = std::move(stream);
    nextFed_ = 0;
    clicksBefore_ = 0;
}

std::unique_ptr<DeclickStream> StreamHandover::handIn(std::unique_ptr<DeclickStream> next)
{
    std::unique_ptr<DeclickStream> displaced = std::move(next_);
    next_ = std::move(next);
    // A replacement settles from zero, however far the displaced stream had got; handing in null
    // cancels the settling.
    nextFed_ = 0;
    return displaced;
}

std::int64_t StreamHandover::clicksRepaired() const
{
    return clicksBefore_ + (current_ ? current_->clicksRepaired() : 0);
}

std::unique_ptr<DeclickStream> StreamHandover::process(const float* const* input, float* const* output,
                                                       std::int32_t frames)
{
    std::unique_ptr<DeclickStream> retired;
    for (std::int32_t done = 0; done < frames;) {
        std::int32_t n = std::min(pieceLength_, frames - done);
        for (std::int32_t c = 0; c < channels_; ++c) {
            inRows_[static_cast<std::size_t>(c)] = input[c] + done;
            outRows_[static_cast<std::size_t>(c)] = output[c] + done;
        }
        if (next_ && current_) {
            // Up to the handover frame exactly, so that where it falls does
            // not depend on the host's blocks.
            const std::int64_t settle = 2 * static_cast<std::int64_t>(next_->latency()) - nextFed_;
            // With a latency of 1000 and 1536 frames fed, settle is 464: a 512-frame piece is cut
            // to 464, and the other 48 go to the new stream.
            if (settle > 0) n = static_cast<std::int32_t>(std::min<std::int64_t>(n, settle));
            // The settling stream first: the host's rows may be one, and
            // the current stream overwrites them.
            if (settle > 0) {
                next_->process(inRows_.data(), scratchRows_.data(), n);
                nextFed_ += n;
                current_->process(inRows_.data(), outRows_.data(), n);
                done += n;
                continue;
            }
            // Both streams counted clicks while settling. With 7 in the current and 2 in the next,
            // 5 is added here, so the total stays 7 across the swap.
            clicksBefore_ += current_->clicksRepaired() - next_->clicksRepaired();
            // This happens at most once per call, since next_ is null afterwards, so retired is
            // not overwritten.
            retired = std::move(current_);
            current_ = std::move(next_);
        } else if (next_) {
            current_ = std::move(next_);
        }
        if (current_) {
            current_->process(inRows_.data(), outRows_.data(), n);
        } else {
            for (std::int32_t c = 0; c < channels_; ++c)
                if (outRows_[static_cast<std::size_t>(c)] != inRows_[static_cast<std::size_t>(c)])
                    std::copy(inRows_[static_cast<std::size_t>(c)], inRows_[static_cast<std::size_t>(c)] + n,
                              outRows_[static_cast<std::size_t>(c)]);
        }
        done += n;
    }
    return retired;
}

}  // namespace varnoskel::lv2
