// The smoothing filter of "Click Detection 1" and "2": a two-tap filter that
// smooths the host's samples in place before the click analysis engine sees
// them (and so the audio handed back is smoothed too).
#pragma once

#include <cstdint>

#include "platform/simd.h"

namespace varnoskel {

/// y[t] = x[t] + c·x[t-1] per channel, in place, the previous input carried
/// across blocks; formed in double precision and rounded once.
class FirstOrderFilter {
public:
    explicit FirstOrderFilter(std::int32_t channels) noexcept;
    ~FirstOrderFilter();
    FirstOrderFilter(const FirstOrderFilter&) = delete;
    FirstOrderFilter& operator=(const FirstOrderFilter&) = delete;

    bool valid() const noexcept { return previousInputs_ != nullptr; }
    void setCoefficient(float coefficient) noexcept { coefficient_ = coefficient; }
    float coefficient() const noexcept { return coefficient_; }
    template <simd::Path path = simd::kPath>
    void process(float* const* rows, std::int32_t n) noexcept;

private:
    std::int32_t channels_;
    float* previousInputs_;
    float coefficient_ = 0.95f;
};

}  // namespace varnoskel
