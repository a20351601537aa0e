/*
 * Runs a second-order recursive filter over each channel separately, with one set of coefficients
 * for all channels. process loads a channel's four state values, updates them sample by sample and
 * stores them back, so a stream may be cut into calls of different lengths. setCoefficients
 * changes only the coefficients and reset only the state, so either can be done between calls
 * without the other.
 */
#include "toolbox/biquad_filter.h"

#include <type_traits>

namespace varnoskel {

template <class T>
BiquadFilter<T>::BiquadFilter(std::int32_t channels) noexcept
    : BiquadFilter(channels, nullptr, nullptr)
{
}

template <class T>
BiquadFilter<T>::BiquadFilter(std::int32_t channels, const double* aPair, const double* bTriple) noexcept
    : MultichannelFilter<T>(channels, channels),
      y1_(channels),
      y2_(channels),
      x1_(channels),
      x2_(channels)
{
    BiquadFilter::setCoefficients(aPair, bTriple);  // no virtual dispatch during construction
}

template <class T>
BiquadFilter<T>::~BiquadFilter() = default;

template <class T>
bool BiquadFilter<T>::valid() const noexcept
{
    return MultichannelFilter<T>::valid() && y1_.hasStorage() && y2_.hasStorage() &&
           x1_.hasStorage() && x2_.hasStorage();
}

template <class T>
void BiquadFilter<T>::process(T* const* inputChannels, T* const* outputChannels, std::int32_t count)
{
    if (!valid()) return;
    for (std::int32_t c = 0; c < this->inputChannelCount_; ++c) {
        const T* input = inputChannels[c];
        T* output = outputChannels[c];
        double y1 = y1_[c];
        double y2 = y2_[c];
        double x1 = x1_[c];
        double x2 = x2_[c];
        for (std::int32_t k = 0; k < count; ++k) {
            const double x = static_cast<double>(input[k]);  // read before output[k] may overwrite it
            // The feed-forward terms are summed in a different order for the
            // two sample types; the last bit of y depends on it.
            double y;
            if constexpr (std::is_same_v<T, double>)
                y = (b1_ * x1 + b0_ * x) + b2_ * x2;
            else
                y = (b2_ * x2 + b0_ * x) + b1_ * x1;
            // y stays in double and is fed back unrounded; only the stored output is narrowed to
            // T. With b0 1, a1 -0.5 and the rest 0, the input 1, 0, 0 gives 1, 0.5, 0.25.
            y = y - a1_ * y1;
            y = y - a2_ * y2;
            output[k] = static_cast<T>(y);
            // The older value must be moved first, or both delays would hold the newest sample.
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
        }
        y1_[c] = y1;
        y2_[c] = y2;
        x1_[c] = x1;
        x2_[c] = x2;
    }
}

template <class T>
std::int32_t BiquadFilter<T>::status() const
{
    return 0;
}

template <class T>
void BiquadFilter<T>::reset()
{
    y1_.fill(0.0);
    y2_.fill(0.0);
    x1_.fill(0.0);
    x2_.fill(0.0);
}

template <class T>
void BiquadFilter<T>::setCoefficients(const double* aPair, const double* bTriple)
{
    // One missing array leaves all five values alone, so during construction the member
    // initialisers remain and give the identity filter.
    if (aPair == nullptr || bTriple == nullptr) return;
    a1_ = aPair[0];
    a2_ = aPair[1];
    b0_ = bTriple[0];
    b1_ = bTriple[1];
    b2_ = bTriple[2];
}

template class BiquadFilter<double>;
template class BiquadFilter<float>;

}  // namespace varnoskel
