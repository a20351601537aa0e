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

// The generator's multiplier and increment (32-bit, wrapping).
inline constexpr std::uint32_t kDitherMultiplier = 214013u;
inline constexpr std::uint32_t kDitherIncrement = 2531011u;

/// One step of the generator on a state held by the caller: its value, 0 to 32767.
inline std::int32_t stepDither(std::uint32_t& state) noexcept
{
    state = state * kDitherMultiplier + kDitherIncrement;
    return static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
}

// The dither's 32-bit constants, widened: k (the 32-bit float nearest
// 1/32767), 0.5 and 3e-8.
inline constexpr double kDitherUnit = static_cast<double>(3.0518509447574615e-05f);
inline constexpr double kDitherHalf = static_cast<double>(0.5f);
inline constexpr double kDitherAmplitude = static_cast<double>(3e-8f);

/// The sample x dithered by the generator value r, in double precision and
/// rounded once: x + (r × k - 0.5) × 3e-8.
inline float ditherSample(float x, std::int32_t r) noexcept
{
    return static_cast<float>(static_cast<double>(x) +
                              (static_cast<double>(r) * kDitherUnit - kDitherHalf) * kDitherAmplitude);
}

/// The state `steps` generator steps after `state`.
std::uint32_t ditherStateAfter(std::uint32_t state, std::uint64_t steps) noexcept;

/// The thread's generator state, for a stage that draws from it as it goes:
/// read once before, written back once after.
std::uint32_t threadDitherState() noexcept;
void setThreadDitherState(std::uint32_t state) noexcept;

/// Writes dithered[j] = samples[j] + (r × k - 0.5) × 3e-8 for j from 0 to n-1, in
/// double precision and rounded once, with r the generator's next value
/// drawn from `state` (advanced by n steps) and k the 32-bit float nearest
/// 1/32767; 0.5 and 3e-8 are 32-bit constants.
template <simd::Path path = simd::kPath>
void ditherRow(float* dithered, const float* samples, std::int32_t n, std::uint32_t& state) noexcept;

}  // namespace varnoskel
