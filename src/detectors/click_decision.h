// The click decision of the click analysis engine: which samples of a block
// are clicks, from the magnitude delayed to the centre of the mean's window
// and the local mean beside it. Most samples are decided without the power
// function: by a proven bound on the threshold, and, with no hold running,
// four quiet samples at a time.
#pragma once

#include <cstdint>

#include "platform/simd.h"

namespace varnoskel {

/// The decision over one channel of a block: with T = pow(A + 1e-10, 1.15) ×
/// thresholdScale × 20 + 1e-10 from the local mean A and the ratio factor
/// r = 1/T, every run of samples with r × F > 1 (F the magnitude) starting at
/// an onset (also F > 0.005) is flagged from `lead` samples before it (never
/// before sample 0) to its last sample, and `hold` samples from its last
/// sample on, carried in holdCounter across blocks. Writes flags[0..n-1], 0 or 1.
template <simd::Path path = simd::kPath>
void decideClicks(const float* magnitudes, const float* localMean, std::int32_t* flags, std::int32_t n,
                  std::int32_t& holdCounter, float thresholdScale, std::int32_t minimumLead,
                  std::int32_t minimumHold) noexcept;

}  // namespace varnoskel
