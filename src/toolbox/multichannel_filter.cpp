/*
 * Turns the different ways of calling a filter into calls of the virtual process, which a derived
 * class overrides to do the filtering. The in-place and default-length forms pass the caller's
 * pointer arrays straight on, while the frame and offset forms first fill the two member tables
 * with shifted pointers. Those tables are rewritten by each such call, so two threads must not use
 * these forms on one filter at once.
 */
#include "toolbox/multichannel_filter.h"

namespace varnoskel {

template <class T>
MultichannelFilter<T>::MultichannelFilter(std::int32_t inputChannels, std::int32_t outputChannels,
                                          float sampleRate, std::int32_t defaultBlockLength) noexcept
    : inputChannelCount_(inputChannels),
      outputChannelCount_(outputChannels),
      sampleRate_(sampleRate),
      defaultBlockLength_(defaultBlockLength),
      inputTable_(inputChannels),
      outputTable_(outputChannels)
{
}

template <class T>
MultichannelFilter<T>::MultichannelFilter(std::int32_t inputChannels, std::int32_t outputChannels,
                                          std::int32_t defaultBlockLength, float sampleRate) noexcept
    : MultichannelFilter(inputChannels, outputChannels, sampleRate, defaultBlockLength)
{
}

// The types of the last two arguments pick the overload: a float followed by an int32_t selects
// the constructor that fills the fields.
template <class T>
MultichannelFilter<T>::MultichannelFilter(std::int32_t inputChannels,
                                          std::int32_t outputChannels) noexcept
    : MultichannelFilter(inputChannels, outputChannels, -1.0f, std::int32_t{-1})
{
}

template <class T>
MultichannelFilter<T>::~MultichannelFilter() = default;

template <class T>
void MultichannelFilter<T>::processFrame(T* inputFrame, T* outputFrame)
{
    if (!valid()) return;
    // A frame holds its channels side by side, so each channel becomes a run of one sample: with
    // two channels the entries are inputFrame and inputFrame + 1.
    for (std::int32_t c = 0; c < inputChannelCount_; ++c) inputTable_[c] = inputFrame + c;
    for (std::int32_t c = 0; c < outputChannelCount_; ++c) outputTable_[c] = outputFrame + c;
    process(inputTable_.elementArray(), outputTable_.elementArray(), 1);
}

template <class T>
void MultichannelFilter<T>::processFrameInPlace(T* frame)
{
    processFrame(frame, frame);
}

template <class T>
void MultichannelFilter<T>::processBlock(T* const* inputChannels, T* const* outputChannels)
{
    // Without a default length the count passed here is -1; in BiquadFilter the sample loop then
    // makes no pass and the state stays as it was.
    process(inputChannels, outputChannels, defaultBlockLength_);
}

template <class T>
void MultichannelFilter<T>::processBlockInPlace(T* const* channels)
{
    process(channels, channels, defaultBlockLength_);
}

template <class T>
void MultichannelFilter<T>::process(T* const*, T* const*, std::int32_t)
{
}

template <class T>
void MultichannelFilter<T>::processInPlace(T* const* channels, std::int32_t count)
{
    process(channels, channels, count);
}

template <class T>
void MultichannelFilter<T>::processWithOffsets(T* const* inputChannels, std::int32_t inputOffset,
                                               T* const* outputChannels, std::int32_t outputOffset,
                                               std::int32_t count)
{
    // This checks the tables only; a derived filter with storage of its own has to check that in
    // process, as BiquadFilter does.
    if (!valid()) return;
    // The shifted pointers go into the member table, so the caller's pointer arrays stay
    // unchanged.
    for (std::int32_t c = 0; c < inputChannelCount_; ++c) inputTable_[c] = inputChannels[c] + inputOffset;
    for (std::int32_t c = 0; c < outputChannelCount_; ++c)
        outputTable_[c] = outputChannels[c] + outputOffset;
    process(inputTable_.elementArray(), outputTable_.elementArray(), count);
}

template <class T>
std::int32_t MultichannelFilter<T>::status() const
{
    return 0;
}

template <class T>
void MultichannelFilter<T>::reset()
{
}

template class MultichannelFilter<double>;
template class MultichannelFilter<float>;
template class MultichannelFilter<std::int32_t>;

}  // namespace varnoskel
