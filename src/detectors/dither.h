// The dither of the click analysis engine: a tiny noise added to a copy of
// the audio before the filter, from a linear congruential generator with one
// 32-bit state per thread, starting at 1 and never reseeded (so results
// depend on what else the thread ran before; wrappers give every detector a
// thread of its own).
#pragma once

#include <cstdint>

#include "platform/simd.h"

namespace varnoskel {

/// The thread's generator: its next value, 0 to 32767.
std::int32_t nextDither() noexcept;

/// Writes dithered[j] = samples[j] + (r × k - 0.5) × 3e-8 for j from 0 to n-1, in
/// double precision and rounded once, with r the generator's next value
/// drawn from `state` (advanced by n steps) and k the 32-bit float nearest
/// 1/32767; 0.5 and 3e-8 are 32-bit constants.
template <simd::Path path = simd::kPath>
void ditherRow(float* dithered, const float* samples, std::int32_t n, std::uint32_t& state) noexcept;

/// ditherRow over `channels` rows in channel order, from the thread's
/// generator, whose state is read once and written back once (where
/// thread-local storage is emulated, as on MinGW, every access is a call).
void ditherRows(float* const* dithered, const float* const* samples, std::int32_t channels,
                std::int32_t n) noexcept;

}  // namespace varnoskel
