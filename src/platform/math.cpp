// tan, cos and pow from IEEE-754 basic operations only. Every operation here
// is a double operation rounded to nearest (SSE2 on both targets, no fused
// multiply-add, no x87, no long double) or an integer operation on the bits of
// a double, so the results are the same bits on every target.
//
// pow follows the method of the table-driven pow of Szabolcs Nagy (Arm
// optimized-routines, also the pow of musl and glibc), in its form without
// fused multiply-add: log(x) to about 68 bits as a head and a tail from a
// 128-entry table, y * log(x) as a head and a tail, and exp of that from a
// 128-entry table of 2^(i/128). The code is our own; the tables and
// coefficients are computed by make_math_tables.py.
//
// tan and cos reduce the argument by pi/2 exactly (the integer product of the
// significand with the bits of 2/pi), then evaluate sin and cos of the
// remainder as double-double Taylor series (about 100 correct bits) and round
// once. They are slow (a microsecond) and meant for filter design, not for
// per-sample work.
#include "platform/math.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "platform/math_tables.h"

namespace varnoskel::platform {
namespace {

namespace tables = math_tables;

constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;
constexpr std::uint64_t kOneBits = 0x3ff0000000000000ULL;       // 1.0
constexpr std::uint64_t kInfinityBits = 0x7ff0000000000000ULL;  // +inf

inline std::uint64_t bitsOf(double value) noexcept { return std::bit_cast<std::uint64_t>(value); }
inline double fromBits(std::uint64_t bits) noexcept { return std::bit_cast<double>(bits); }

// Sign and exponent field of a double.
inline std::uint32_t top12(double value) noexcept { return static_cast<std::uint32_t>(bitsOf(value) >> 52); }

// A 32-bit unsigned integer as a double, exactly, without an integer
// conversion instruction (a 64-bit one would use the x87 unit on i686).
inline double fromUint32(std::uint32_t value) noexcept
{
    return fromBits(0x4330000000000000ULL | value) - 0x1p52;
}

// ---------------------------------------------------------------------------
// Double-double arithmetic: a value hi + lo with |lo| <= half an ulp of hi.

struct DoubleDouble {
    double hi;
    double lo;
};

// a + b exactly as a rounded sum and its error, for any a and b.
inline DoubleDouble twoSum(double a, double b) noexcept
{
    const double sum = a + b;
    const double bPart = sum - a;
    const double error = (a - (sum - bPart)) + (b - bPart);
    return {sum, error};
}

// a + b exactly, where |a| >= |b| (or a = 0).
inline DoubleDouble fastTwoSum(double a, double b) noexcept
{
    const double sum = a + b;
    return {sum, b - (sum - a)};
}

// a * b exactly as a rounded product and its error, by Veltkamp's split into
// 26-bit halves (no fused multiply-add). |a|, |b| < 2^995.
inline DoubleDouble twoProduct(double a, double b) noexcept
{
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    const double aScaled = kSplitter * a;
    const double aHi = aScaled - (aScaled - a);
    const double aLo = a - aHi;
    const double bScaled = kSplitter * b;
    const double bHi = bScaled - (bScaled - b);
    const double bLo = b - bHi;
    const double product = a * b;
    const double error = ((aHi * bHi - product) + aHi * bLo + aLo * bHi) + aLo * bLo;
    return {product, error};
}

inline DoubleDouble add(DoubleDouble a, DoubleDouble b) noexcept
{
    DoubleDouble high = twoSum(a.hi, b.hi);
    const DoubleDouble low = twoSum(a.lo, b.lo);
    high = fastTwoSum(high.hi, high.lo + low.hi);
    return fastTwoSum(high.hi, high.lo + low.lo);
}

inline DoubleDouble multiply(DoubleDouble a, DoubleDouble b) noexcept
{
    const DoubleDouble product = twoProduct(a.hi, b.hi);
    return fastTwoSum(product.hi, product.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DoubleDouble negate(DoubleDouble a) noexcept { return {-a.hi, -a.lo}; }

// a / b by three quotient digits, each from the remainder of the previous.
inline DoubleDouble divide(DoubleDouble a, DoubleDouble b) noexcept
{
    const double q1 = a.hi / b.hi;
    DoubleDouble remainder = add(a, negate(multiply(b, {q1, 0.0})));
    const double q2 = remainder.hi / b.hi;
    remainder = add(remainder, negate(multiply(b, {q2, 0.0})));
    const double q3 = remainder.hi / b.hi;
    return add(fastTwoSum(q1, q2), {q3, 0.0});
}

// ---------------------------------------------------------------------------
// tan and cos

// x = quadrant * pi/2 + remainder (quadrant modulo 4), |remainder| <= pi/4.
struct QuarterTurns {
    std::uint32_t quadrant;
    DoubleDouble remainder;
};

// Bits q .. q + 31 of the 320-bit integer held in `limbs` (least significant
// limb first); q >= 0, bits beyond the top are 0.
std::uint32_t bitsAt(const std::uint32_t (&limbs)[10], int q) noexcept
{
    const int word = q >> 5;
    const int shift = q & 31;
    const std::uint64_t low = word < 10 ? limbs[word] : 0;
    const std::uint64_t high = word + 1 < 10 ? limbs[word + 1] : 0;
    return static_cast<std::uint32_t>(((high << 32) | low) >> shift);
}

// Reduces a positive finite x > pi/4 (Payne and Hanek's method): x = m 2^e
// with an integer m < 2^53, and x * 2/pi modulo 4 is m times a 256-bit window
// of the bits of 2/pi, the bits before the window giving multiples of 4 and
// those after it less than 2^-170. The fraction is kept to 192 bits, so even
// the closest double to a multiple of pi/2 (about 2^-61 away) keeps more than
// 106 significant bits.
QuarterTurns reducePositive(double x) noexcept
{
    const std::uint64_t bits = bitsOf(x);
    const int e = static_cast<int>(bits >> 52) - 1075;
    const std::uint64_t m = (bits & 0x000fffffffffffffULL) | 0x0010000000000000ULL;

    // Word k of 2/pi contributes m * word * 2^(e - 32 k - 32): a multiple of 4
    // for k <= (e - 34) / 32.
    const int firstWord = e >= 34 ? (e - 34) / 32 + 1 : 0;
    std::uint32_t window[8];  // least significant first
    for (int t = 0; t < 8; ++t) window[t] = tables::kTwoOverPiWords[firstWord + 7 - t];

    std::uint32_t product[10] = {};
    const std::uint32_t mWords[2] = {static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(m >> 32)};
    for (int a = 0; a < 2; ++a) {
        std::uint64_t carry = 0;
        for (int t = 0; t < 8; ++t) {
            const std::uint64_t sum = static_cast<std::uint64_t>(window[t]) * mWords[a] + product[t + a] + carry;
            product[t + a] = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
        for (int t = 8 + a; carry != 0 && t < 10; ++t) {
            const std::uint64_t sum = static_cast<std::uint64_t>(product[t]) + carry;
            product[t] = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
    }

    // The product is x * 2/pi scaled by 2^point (point in 223 .. 309).
    const int point = 32 * (firstWord + 8) - e;
    std::uint32_t quadrant = bitsAt(product, point) & 3;
    std::uint32_t fraction[6];  // most significant first
    for (int j = 0; j < 6; ++j) fraction[j] = bitsAt(product, point - 32 * (j + 1));

    // A fraction of one half or more goes to the next quadrant as fraction - 1.
    const bool negative = (fraction[0] & 0x80000000U) != 0;
    if (negative) {
        quadrant = (quadrant + 1) & 3;
        std::uint64_t carry = 1;  // two's complement: ~fraction + 1
        for (int j = 5; j >= 0; --j) {
            const std::uint64_t sum = static_cast<std::uint64_t>(~fraction[j]) + carry;
            fraction[j] = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
    }

    // The 192-bit fraction as a double-double, smallest words first.
    DoubleDouble turns = {fromUint32(fraction[5]) * 0x1p-192, 0.0};
    double weight = 0x1p-160;
    for (int j = 4; j >= 0; --j, weight *= 0x1p32) turns = add({fromUint32(fraction[j]) * weight, 0.0}, turns);

    DoubleDouble remainder = multiply(turns, {tables::kHalfPi.hi, tables::kHalfPi.lo});
    if (negative) remainder = negate(remainder);
    return {quadrant, remainder};
}

constexpr double kQuarterPi = 0x1.921fb54442d18p-1;  // the double just below pi/4

// x = quadrant * pi/2 + remainder for a finite x.
QuarterTurns reduce(double x) noexcept
{
    if (x >= -kQuarterPi && x <= kQuarterPi) return {0, {x, 0.0}};
    if (x > 0.0) return reducePositive(x);
    const QuarterTurns turns = reducePositive(-x);
    return {(4 - turns.quadrant) & 3, negate(turns.remainder)};
}

// sum_k series[k] * (r^2)^k by Horner's rule in double-double.
DoubleDouble evaluateSeries(const tables::DoubleDoubleConstant (&series)[tables::kTaylorTerms], DoubleDouble r2) noexcept
{
    DoubleDouble sum = {series[tables::kTaylorTerms - 1].hi, series[tables::kTaylorTerms - 1].lo};
    for (int k = tables::kTaylorTerms - 2; k >= 0; --k) sum = add(multiply(sum, r2), {series[k].hi, series[k].lo});
    return sum;
}

// sin(r) for |r| <= pi/4.
DoubleDouble sinOfRemainder(DoubleDouble r) noexcept
{
    return multiply(r, evaluateSeries(tables::kSinTaylor, multiply(r, r)));
}

// cos(r) for |r| <= pi/4.
DoubleDouble cosOfRemainder(DoubleDouble r) noexcept { return evaluateSeries(tables::kCosTaylor, multiply(r, r)); }

// Below this magnitude tan(x) rounds to x and cos(x) to 1 (the next terms,
// x^3/3 and x^2/2, are below a quarter of an ulp).
constexpr double kTinyAngle = 0x1p-27;

// ---------------------------------------------------------------------------
// pow

// Bits of 0x1.69555p-1, about sqrt(1/2): log works on z = x / 2^k in
// [0x1.69555p-1, 0x1.69555p0), so that log(z) is near 0 where z is near 1.
constexpr std::uint64_t kLogOffset = 0x3fe6955500000000ULL;

// log(x) = hi + lo for the bits `ix` of a positive x (a subnormal x given as
// the bits of x * 2^52 with 52 taken off the exponent field, which wraps).
// |lo| is below about 2^-52 |hi|; the sum is good to about 2^-68 relative.
inline DoubleDouble logWithTail(std::uint64_t ix) noexcept
{
    using tables::kLogPoly;
    // x = 2^k z, the subinterval index i from the top bits of z's significand.
    const std::uint64_t offsetBits = ix - kLogOffset;
    const int i = static_cast<int>((offsetBits >> (52 - tables::kLogTableBits)) % tables::kLogTableSize);
    const int k = static_cast<int>(static_cast<std::int64_t>(offsetBits) >> 52);  // arithmetic shift
    const std::uint64_t iz = ix - (offsetBits & (0xfffULL << 52));
    const double z = fromBits(iz);
    const double kd = static_cast<double>(k);
    const tables::LogEntry& entry = tables::kLogTable[i];

    // r = z/c - 1 = rHi + rLo, both exact: zHi keeps 21 significant bits and
    // 1/c has 8, so zHi/c has 29 and lies within 2^-6 of 1.
    const double zHi = fromBits((iz + (1ULL << 31)) & (~0ULL << 32));
    const double zLo = z - zHi;
    const double rHi = zHi * entry.inverseC - 1.0;
    const double rLo = zLo * entry.inverseC;
    const double r = rHi + rLo;

    // log(x) = k ln2 + log(c) + log1p(r); t1 is exact.
    const double t1 = kd * tables::kLn2Hi + entry.logC;
    const double t2 = t1 + r;
    const double lo1 = kd * tables::kLn2Lo + entry.logCTail;
    const double lo2 = t1 - t2 + r;  // |t1| >= |r| or t1 = 0 (checked by the table generator)

    // The -r^2/2 term: its exact part -rHi^2/2 goes into the head.
    const double minusHalfR = -0.5 * r;
    const double minusHalfRHi = -0.5 * rHi;
    const double minusHalfRHiSquared = rHi * minusHalfRHi;  // exact: rHi has at most 22 bits
    const double hi = t2 + minusHalfRHiSquared;
    const double lo3 = rLo * (minusHalfR + minusHalfRHi);  // -(r^2 - rHi^2)/2
    const double lo4 = t2 - hi + minusHalfRHiSquared;

    // log1p(r) - r + r^2/2 = r^3 * poly(r).
    const double r2 = r * r;
    const double poly = kLogPoly[0] + r * kLogPoly[1] + r2 * (kLogPoly[2] + r * kLogPoly[3] + r2 * (kLogPoly[4] + r * kLogPoly[5]));
    const double p = r2 * r * poly;

    const double lo = lo1 + lo2 + lo3 + lo4 + p;
    const double head = hi + lo;
    return {head, hi - head + lo};
}

constexpr double kOverflowed = std::numeric_limits<double>::infinity();

// exp(r) * scale for an exponent outside the range of `scaleBits`: |x| in
// [512, 1024). `scaleBits` are the bits of 2^(k/128) with the sign, whose
// exponent field may have wrapped.
double scaleLargeExponent(double expMinusOne, std::uint64_t scaleBits, std::uint64_t ki) noexcept
{
    if ((ki & 0x80000000ULL) == 0) {
        // k > 0: take 2^1009 out of the scale and multiply it back at the end
        // (overflowing to inf where the result is too large).
        const double scale = fromBits(scaleBits - (1009ULL << 52));
        return 0x1p1009 * (scale + scale * expMinusOne);
    }
    // k < 0: scale up by 2^1022, round, and scale back down.
    const std::uint64_t upBits = scaleBits + (1022ULL << 52);
    const double scale = fromBits(upBits);
    double result = scale + scale * expMinusOne;
    if (result < 1.0 && result > -1.0) {
        // The result will be subnormal: round it once to its final precision
        // (as 1 + result, whose ulp is that of the subnormal result times
        // 2^1022) before the exact scaling, instead of rounding twice.
        const double one = result < 0.0 ? -1.0 : 1.0;
        double lo = scale - result + scale * expMinusOne;
        const double hi = one + result;
        lo = one - hi + result + lo;
        result = (hi + lo) - one;
        if (result == 0.0) result = fromBits(upBits & kSignBit);  // a zero keeps its sign
    }
    return 0x1p-1022 * result;
}

// exp(x + xTail), negated when `sign` is the sign bit; |xTail| < 2^-16 and
// xTail much smaller than x.
inline double expWithTail(double x, double xTail, std::uint64_t sign) noexcept
{
    using tables::kExpPoly;
    std::uint32_t magnitudeTop = top12(x) & 0x7ff;
    bool largeExponent = false;
    // Unsigned wrap: true for |x| < 2^-54 and for |x| >= 512.
    if (magnitudeTop - top12(0x1p-54) >= top12(512.0) - top12(0x1p-54)) {
        if (magnitudeTop < top12(0x1p-54)) {
            const double one = 1.0 + x;  // exp(x) rounds to 1 (or its neighbour next to 1)
            return sign != 0 ? -one : one;
        }
        if (magnitudeTop >= top12(1024.0)) {
            const double magnitude = (bitsOf(x) >> 63) != 0 ? 0.0 : kOverflowed;
            return sign != 0 ? -magnitude : magnitude;
        }
        largeExponent = true;
    }

    // x = k ln2/128 + r with an integer k and |r| <= ln2/256 (plus the tail).
    // Adding 1.5 * 2^52 rounds k to an integer in the low bits of its double.
    constexpr double kShift = 0x1.8p52;
    const double shifted = tables::kInvLn2N * x + kShift;
    const std::uint64_t ki = bitsOf(shifted);
    const double kd = shifted - kShift;
    double r = x - kd * tables::kLn2NHi - kd * tables::kLn2NLo;  // x - kd * kLn2NHi is exact
    r += xTail;

    // 2^(k/128) = scale * (1 + tail) with the power of 2 of k/128 in the
    // exponent field.
    const tables::ExpEntry& entry = tables::kExpTable[ki % tables::kExpTableSize];
    const std::uint64_t scaleBits = entry.scaleBits + (ki << (52 - tables::kExpTableBits)) + sign;

    // exp(x) = scale + scale * (tail + expm1(r)).
    const double r2 = r * r;
    const double expMinusOne = entry.tail + r + r2 * (kExpPoly[0] + r * kExpPoly[1]) + r2 * r2 * (kExpPoly[2] + r * kExpPoly[3]);
    if (largeExponent) return scaleLargeExponent(expMinusOne, scaleBits, ki);
    const double scale = fromBits(scaleBits);
    return scale + scale * expMinusOne;
}

enum class IntegerKind { NotInteger, Odd, Even };

// Whether the finite non-zero double with bits `iy` is an integer, and its parity.
IntegerKind integerKind(std::uint64_t iy) noexcept
{
    const int exponent = static_cast<int>((iy >> 52) & 0x7ff);
    if (exponent < 0x3ff) return IntegerKind::NotInteger;  // |y| < 1
    if (exponent > 0x3ff + 52) return IntegerKind::Even;   // |y| >= 2^53
    const std::uint64_t unit = 1ULL << (0x3ff + 52 - exponent);
    if ((iy & (unit - 1)) != 0) return IntegerKind::NotInteger;
    return (iy & unit) != 0 ? IntegerKind::Odd : IntegerKind::Even;
}

// True for +-0, +-inf and NaN.
inline bool isZeroInfinityOrNan(std::uint64_t bits) noexcept { return 2 * bits - 1 >= 2 * kInfinityBits - 1; }

}  // namespace

double tan(double x) noexcept
{
    const double magnitude = x < 0.0 ? -x : x;
    if (!(magnitude <= std::numeric_limits<double>::max())) return x - x;  // inf or NaN: NaN
    if (magnitude < kTinyAngle) return x;
    const QuarterTurns turns = reduce(x);
    const DoubleDouble sine = sinOfRemainder(turns.remainder);
    const DoubleDouble cosine = cosOfRemainder(turns.remainder);
    // tan(r + pi/2) = -cos(r) / sin(r)
    const DoubleDouble tangent = (turns.quadrant & 1) == 0 ? divide(sine, cosine) : negate(divide(cosine, sine));
    return tangent.hi;
}

double cos(double x) noexcept
{
    const double magnitude = x < 0.0 ? -x : x;
    if (!(magnitude <= std::numeric_limits<double>::max())) return x - x;  // inf or NaN: NaN
    if (magnitude < kTinyAngle) return 1.0;
    const QuarterTurns turns = reduce(x);
    switch (turns.quadrant) {
    case 0: return cosOfRemainder(turns.remainder).hi;
    case 1: return -sinOfRemainder(turns.remainder).hi;
    case 2: return -cosOfRemainder(turns.remainder).hi;
    default: return sinOfRemainder(turns.remainder).hi;
    }
}

double pow(double x, double y) noexcept
{
    std::uint64_t ix = bitsOf(x);
    const std::uint64_t iy = bitsOf(y);
    std::uint32_t topX = top12(x);
    const std::uint32_t topY = top12(y);
    std::uint64_t sign = 0;

    // Leave the fast path for x not positive normal, and for |y| < 2^-65 or
    // |y| >= 2^63 (inf and NaN included): there x^y rounds to 1, or overflows
    // or underflows, unless x is 1.
    if (topX - 0x001 >= 0x7ff - 0x001 || (topY & 0x7ff) - 0x3be >= 0x43e - 0x3be) {
        if (isZeroInfinityOrNan(iy)) {
            if (2 * iy == 0) return 1.0;                   // x^+-0 = 1, also for a NaN x
            if (ix == kOneBits) return 1.0;                // 1^y = 1, also for a NaN y
            if (2 * ix > 2 * kInfinityBits || 2 * iy > 2 * kInfinityBits) return x + y;  // NaN
            if (2 * ix == 2 * kOneBits) return 1.0;        // (-1)^+-inf = 1
            if ((2 * ix < 2 * kOneBits) == ((iy >> 63) == 0)) return 0.0;  // |x| < 1, y = +inf or |x| > 1, y = -inf
            return y * y;                                  // +inf
        }
        if (isZeroInfinityOrNan(ix)) {
            // +-0, +-inf or NaN to a finite non-zero power.
            double x2 = x * x;
            if ((ix >> 63) != 0 && integerKind(iy) == IntegerKind::Odd) x2 = -x2;
            return (iy >> 63) != 0 ? 1.0 / x2 : x2;
        }
        if ((ix >> 63) != 0) {
            // A finite negative x: defined for an integer y, negative for an odd one.
            const IntegerKind kind = integerKind(iy);
            if (kind == IntegerKind::NotInteger) return std::numeric_limits<double>::quiet_NaN();
            if (kind == IntegerKind::Odd) sign = kSignBit;
            ix &= ~kSignBit;
            topX &= 0x7ff;
        }
        if ((topY & 0x7ff) - 0x3be >= 0x43e - 0x3be) {
            // Here y is even if x was negative.
            if (ix == kOneBits) return 1.0;
            if ((topY & 0x7ff) < 0x3be) return 1.0;  // |y log x| < 2^-55
            return (ix > kOneBits) == (topY < 0x800) ? kOverflowed : 0.0;
        }
        if (topX == 0) {
            // Subnormal x: normalise, then take 52 off the exponent field.
            ix = bitsOf(x * 0x1p52) & ~kSignBit;
            ix -= 52ULL << 52;
        }
    }

    const DoubleDouble logX = logWithTail(ix);
    // y * log(x) as eHi + eLo: eHi is the exact product of 26-bit heads.
    const double yHi = fromBits(iy & (~0ULL << 27));
    const double yLo = y - yHi;
    const double logHi = fromBits(bitsOf(logX.hi) & (~0ULL << 27));
    const double logLo = logX.hi - logHi + logX.lo;
    const double eHi = yHi * logHi;
    const double eLo = yLo * logHi + y * logLo;  // |eLo| < 2^-25 |eHi|
    return expWithTail(eHi, eLo, sign);
}

}  // namespace varnoskel::platform
