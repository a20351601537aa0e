// One second-order recursive section per channel (direct form I), with
// coefficients and state in 64-bit floats whatever the sample type:
// y = b0·x + b1·x1 + b2·x2 - a1·y1 - a2·y2 (a0 = 1, not stored).
#pragma once

#include <cstdint>

#include "toolbox/multichannel_filter.h"
#include "toolbox/signal_containers.h"

namespace varnoskel {

/// Sample types: double and float. Input and output channel counts are equal.
template <class T>
class BiquadFilter : public MultichannelFilter<T> {
public:
    /// The identity filter (b0 = 1.0, all others 0.0), all state 0.0.
    explicit BiquadFilter(std::int32_t channels) noexcept;
    /// a1, a2 from `aPair` (two values), b0, b1, b2 from `bTriple` (three
    /// values), all state 0.0. Without either array it is the identity filter.
    BiquadFilter(std::int32_t channels, const double* aPair, const double* bTriple) noexcept;
    ~BiquadFilter() override;

    /// Filters `count` samples of each channel, continuing from the state the
    /// previous call left; input and output may be the same arrays. Does
    /// nothing when the filter is not valid().
    void process(T* const* inputChannels, T* const* outputChannels, std::int32_t count) override;
    /// Always 0.
    std::int32_t status() const override;
    /// Sets every state value of every channel to 0.0.
    void reset() override;
    /// Replaces the five coefficients (a1, a2 from `aPair`; b0, b1, b2 from
    /// `bTriple`) and keeps the state. Null arrays leave the coefficients.
    virtual void setCoefficients(const double* aPair, const double* bTriple);

    /// False when a pointer table or a state array could not be allocated;
    /// such a filter processes nothing. (Hides the base's valid(): the
    /// virtual operations stay exactly those above.)
    bool valid() const noexcept;

private:
    double a1_ = 0.0;
    double a2_ = 0.0;
    double b0_ = 1.0;
    double b1_ = 0.0;
    double b2_ = 0.0;
    // Per channel: the last two outputs and the last two inputs.
    SignalVector<double> y1_;
    SignalVector<double> y2_;
    SignalVector<double> x1_;
    SignalVector<double> x2_;
};

extern template class BiquadFilter<double>;
extern template class BiquadFilter<float>;

}  // namespace varnoskel
