// Damage found from the difference of two channels. In a dual-mono
// transfer the two channels carry the same bits; where they are the same
// over `context` samples of audio before and after a short span and differ
// inside it, that span is damage in one of them, whether a detector marked
// it or not. This scanner follows each pair of channels sample by sample
// and says when such a span is complete (its context after it seen); the
// repair stream then tells which channel carries it and copies the other's
// samples over it.
#pragma once

#include <cstdint>
#include <vector>

namespace varnoskel::repair {

class TwinDifference {
public:
    /// Channels at most this many apart are compared: every pair of a
    /// stream of up to 9 channels (7.1 included), and a cost linear in the
    /// channel count beyond.
    static constexpr std::int32_t kPairReach = 8;

    /// A span where the two channels of a pair differ, [start, end) in
    /// frames from the stream's start, between `context` samples where they
    /// are the same (and not all zero) on either side.
    struct Span {
        std::int32_t first;   // the pair's channels, first < second
        std::int32_t second;
        std::int64_t start;
        std::int64_t end;
    };

    TwinDifference() = default;
    /// channels: of the stream (no pairs with fewer than 2); context: the
    /// samples, the same in both channels, that must stand either side of
    /// a span (at least 1). Throws std::bad_alloc.
    TwinDifference(std::int32_t channels, std::int32_t context);

    bool active() const { return !pairs_.empty(); }
    /// Frames scanned so far.
    std::int64_t scanned() const { return scanned_; }
    /// The farthest the scan may go in one call to scan(): where the
    /// earliest span could be complete, or `context` samples on (a span that
    /// opens within the scan cannot be complete before then). More than
    /// scanned().
    std::int64_t reach() const;
    /// Scans frames [scanned(), to) (to <= reach()), `sample(channel,
    /// offset)` giving each one's float; spans complete at `to` are left
    /// in completed() until the next scan.
    template <typename Sample>
    void scan(std::int64_t to, const Sample& sample);
    const std::vector<Span>& completed() const { return completed_; }

private:
    struct Pair {
        std::int32_t first;
        std::int32_t second;
        std::int64_t same = 0;          // samples the same in a row, up to the last scanned
        std::int64_t audible = -1;      // the last frame the same in both and not zero
        bool open = false;              // within a span that differs
        bool anchored = false;          // and it had the context before it
        std::int64_t start = 0;
        std::int64_t lastDiffer = 0;
    };
    std::vector<Pair> pairs_;
    std::vector<Span> completed_;       // one per pair at most
    std::int64_t context_ = 1;
    std::int64_t scanned_ = 0;
};

template <typename Sample>
void TwinDifference::scan(std::int64_t to, const Sample& sample)
{
    completed_.clear();
    for (Pair& pair : pairs_) {
        for (std::int64_t t = scanned_; t < to; ++t) {
            const std::uint32_t a = sample(pair.first, t);
            const std::uint32_t b = sample(pair.second, t);
            if (a != b) {
                if (!pair.open) {
                    pair.open = true;
                    pair.start = t;
                    // The context before: the same bits for `context`
                    // samples, some of them audio (digital silence is the
                    // same in any two channels).
                    pair.anchored = pair.same >= context_ && pair.audible >= t - context_;
                }
                pair.lastDiffer = t;
                pair.same = 0;
                continue;
            }
            ++pair.same;
            if ((a & 0x7fffffffu) != 0) pair.audible = t;
            if (pair.open && pair.same == context_) {
                pair.open = false;
                if (pair.anchored && pair.audible > pair.lastDiffer)
                    completed_.push_back(Span{pair.first, pair.second, pair.start, pair.lastDiffer + 1});
            }
        }
    }
    scanned_ = to;
}

}  // namespace varnoskel::repair
