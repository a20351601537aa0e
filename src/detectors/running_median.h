// A median filter over a sliding window of the last N samples of one channel
// (N odd), carried across blocks. The window is a ring of values with a rank
// for every slot; each new sample updates the ranks in one pass over the
// window, without sorting. The output for input sample t is the median of
// samples t-N+1 to t, so it lags the window's centre by N / 2 samples.
// The vector path of the 13-sample window takes its medians from a min/max
// network instead wherever that gives the same bits, and rebuilds the ranks
// when it hands over to the rank update (see processNetwork).
#pragma once

#include <cstdint>

#include "platform/simd.h"

namespace varnoskel {

class RunningMedian {
public:
    /// Starts the window as N zeros. An even N (including 0), an N below 1 or
    /// a failed allocation leaves the filter invalid and without storage.
    explicit RunningMedian(std::int32_t length) noexcept;
    ~RunningMedian();
    RunningMedian(const RunningMedian&) = delete;
    RunningMedian& operator=(const RunningMedian&) = delete;

    /// True when the filter has its storage; an invalid filter must not be used.
    bool valid() const noexcept;

    /// For i from 0 to count-1, input[i] enters the window and output[i]
    /// receives the median. output may be the same array as input. Returns
    /// count; an invalid filter writes nothing. The vector path updates the
    /// ranks of windows of up to kVectorSlots samples all at once.
    template <simd::Path path = simd::kPath>
    std::int32_t process(float* output, const float* input, std::int32_t count) noexcept;

    /// process with one array: each sample is replaced by its median.
    void processInPlace(float* samples, std::int32_t count) noexcept;

    /// N / 2 truncated: the rank of the median and the filter's delay in samples.
    std::int32_t delay() const noexcept { return half_; }
    std::int32_t length() const noexcept { return length_; }

    /// Puts N zeros back into the window without reallocating.
    void reset() noexcept;

    /// Windows of up to this many samples are updated with SSE2, all slots at once.
    static constexpr std::int32_t kVectorSlots = 16;
    /// The window whose vector path runs the min/max network.
    static constexpr std::int32_t kNetworkWindow = 13;

private:
    // The rank update slot by slot, for any N.
    void processSlots(float* output, const float* input, std::int32_t count) noexcept;
#if VARNOSKEL_VECTOR_PATHS
    // The same update over all kVectorSlots slots at once, in stretches
    // whose ranks fit 16 bits; processSlots takes over where they might not.
    void processVectors(float* output, const float* input, std::int32_t count) noexcept;
    void processStretch(float* output, const float* input, std::int32_t count) noexcept;
    // The 13-sample window: network medians over clean stretches, the rank
    // update over the rest.
    void processNetwork(float* output, const float* input, std::int32_t count) noexcept;
    // Network medians of `count` clean samples; leaves the ranks stale.
    void networkRun(float* output, const float* input, std::int32_t count) noexcept;
    // The ranks the rank update would hold now, from the values and their ages.
    void rebuildRanks() noexcept;
#endif

    std::int32_t length_;
    std::int32_t half_;
    std::int32_t slotCount_ = 0;      // slots in storage: N, or kVectorSlots with padding
    float* values_ = nullptr;         // the window's samples in ring order
    std::int32_t* ranks_ = nullptr;   // 0-based rank of each slot's value
    std::int32_t incomingRank_ = 0;   // equals ranks_[position_] between samples
    std::int32_t position_ = 0;       // slot of the oldest sample, receives the next
    // State of the network path (13-sample window, vector path only):
    std::int32_t filled_ = 0;         // samples since reset, at most N: slots not yet replaced hold the starting zeros
    std::int32_t unclean_ = 0;        // upcoming samples whose window still holds a -0.0 or a not-a-number
    bool ordered_ = true;             // no not-a-number has entered since reset, so the ranks sort the values
    bool ranksCurrent_ = true;        // ranks_ and incomingRank_ describe values_
};

}  // namespace varnoskel
