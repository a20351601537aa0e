// The transcendental functions the detectors need, computed here from IEEE-754
// basic operations only (+ - * /, comparisons and bit manipulation of doubles),
// so that every build gives the same bits: the C libraries of the targets
// disagree in the last bit of tan, cos and pow.
#pragma once

namespace varnoskel::platform {

/// Tangent of `x` (radians), any finite x: within 1 ulp and correctly rounded
/// but for arguments within about 2^-100 (relative) of a rounding boundary.
/// NaN for an infinite or NaN argument; tan(-0) = -0.
double tan(double x) noexcept;

/// Cosine of `x` (radians), any finite x, with the accuracy of tan(). NaN for
/// an infinite or NaN argument.
double cos(double x) noexcept;

/// `x` raised to the power `y` as the C standard defines pow's special cases
/// (pow(x, +-0) = 1, pow(1, y) = 1, a negative x with a non-integer y gives
/// NaN, 0 to a negative power gives inf, NaN propagates). Elsewhere within
/// about 0.52 ulp (subnormal results included) and correctly rounded in more
/// than 99.9% of cases. About 20 ns a call on x86-64.
double pow(double x, double y) noexcept;

}  // namespace varnoskel::platform
