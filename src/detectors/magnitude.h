// The magnitude stage of the click analysis engine: every filtered sample
// replaced by its absolute value.
#pragma once

#include <cstdint>

#include "platform/simd.h"

namespace varnoskel {

/// row[j] = |row[j]| for j from 0 to n-1: the sign bit cleared and nothing
/// else, also of not-a-number (as fabs does).
template <simd::Path path = simd::kPath>
void takeMagnitude(float* row, std::int32_t n) noexcept;

}  // namespace varnoskel
