// The base of the multichannel filter family: several calling forms (one
// frame, a block of the default length, a block of given length, in place,
// with element offsets) all reduce to the one virtual block operation
// process(input channels, output channels, count) that a filter implements.
// Channels are passed as arrays of per-channel sample pointers, channel 0
// first; counts and offsets are in samples.
#pragma once

#include <cstdint>

#include "toolbox/signal_containers.h"

namespace varnoskel {

/// Sample types: double, float and int32_t (the 4-byte integer samples).
template <class T>
class MultichannelFilter {
public:
    /// Records the fields and allocates both pointer tables (input channel
    /// count and output channel count entries).
    MultichannelFilter(std::int32_t inputChannels, std::int32_t outputChannels, float sampleRate,
                       std::int32_t defaultBlockLength) noexcept;
    /// The same fields, the last two arguments in the other order.
    MultichannelFilter(std::int32_t inputChannels, std::int32_t outputChannels,
                       std::int32_t defaultBlockLength, float sampleRate) noexcept;
    /// Sample rate -1.0 and default block length -1 (neither given).
    MultichannelFilter(std::int32_t inputChannels, std::int32_t outputChannels) noexcept;
    virtual ~MultichannelFilter();
    MultichannelFilter(const MultichannelFilter&) = delete;
    MultichannelFilter& operator=(const MultichannelFilter&) = delete;

    // The virtual operations, in this order.

    /// Filters one frame (one sample per channel, channel 0 first): points
    /// every table entry at its channel's element of the frame and processes
    /// 1 sample.
    virtual void processFrame(T* inputFrame, T* outputFrame);
    /// processFrame with the same frame for input and output.
    virtual void processFrameInPlace(T* frame);
    /// process with the default block length.
    virtual void processBlock(T* const* inputChannels, T* const* outputChannels);
    /// process in place with the default block length.
    virtual void processBlockInPlace(T* const* channels);
    /// Filters `count` samples of every channel; input and output may be the
    /// same arrays. The base does nothing.
    virtual void process(T* const* inputChannels, T* const* outputChannels, std::int32_t count);
    /// process with the same pointer array for input and output.
    virtual void processInPlace(T* const* channels, std::int32_t count);
    /// process from inputChannels[c] + inputOffset to outputChannels[c] +
    /// outputOffset, through the pointer tables.
    virtual void processWithOffsets(T* const* inputChannels, std::int32_t inputOffset,
                                    T* const* outputChannels, std::int32_t outputOffset,
                                    std::int32_t count);
    /// Always 0.
    virtual std::int32_t status() const;
    /// Clears the filter's state; the base has none.
    virtual void reset();

    /// False when a pointer table could not be allocated; the calling forms
    /// that go through the tables (frame, offsets) then do nothing.
    bool valid() const noexcept { return inputTable_.hasStorage() && outputTable_.hasStorage(); }
    std::int32_t inputChannelCount() const noexcept { return inputChannelCount_; }
    std::int32_t outputChannelCount() const noexcept { return outputChannelCount_; }
    /// In Hz; -1.0 when not given.
    float sampleRate() const noexcept { return sampleRate_; }
    /// In samples; -1 when not given.
    std::int32_t defaultBlockLength() const noexcept { return defaultBlockLength_; }

protected:
    std::int32_t inputChannelCount_;
    std::int32_t outputChannelCount_;
    float sampleRate_;
    std::int32_t defaultBlockLength_;
    SignalVector<T*> inputTable_;
    SignalVector<T*> outputTable_;
};

extern template class MultichannelFilter<double>;
extern template class MultichannelFilter<float>;
extern template class MultichannelFilter<std::int32_t>;

}  // namespace varnoskel
