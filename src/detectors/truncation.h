// Conversion of a double to a 32-bit integer by truncation toward zero, as
// the detectors' settings and decisions use it.
#pragma once

#include <cstdint>

namespace varnoskel {

/// The low 32 bits of the 64-bit truncation of `value`. A value outside the
/// 64-bit range, or not a number, gives what x86 gives for it, the
/// "indefinite" 0x8000000000000000, whose low half is 0.
inline std::int32_t truncateToInt32(double value) noexcept
{
    if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value))));
}

}  // namespace varnoskel
