#include "platform/math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vp = varnoskel::platform;

namespace {

struct UnaryCase {
    double x;
    double expected;
};

struct PowCase {
    double x;
    double y;
    double expected;
};

// Arguments and correctly rounded results from mpmath (make_math_reference.py).
#include "platform/math_reference.inc"

const UnaryCase kTanReference[] = {VRN_TAN_REFERENCE};
const UnaryCase kCosReference[] = {VRN_COS_REFERENCE};
const PowCase kPowReference[] = {VRN_POW_REFERENCE};

// The click decision's exponent: a 32-bit 1.15 widened to double.
const double kDecisionExponent = static_cast<double>(1.15f);

// Distance in ulps between two finite doubles of any signs.
std::int64_t ulpDistance(double a, double b)
{
    auto ordered = [](double v) {
        const std::int64_t bits = std::bit_cast<std::int64_t>(v);
        return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }

// Every result within 1 ulp of the correctly rounded one, and at least 99% of
// them exactly that one.
struct Agreement {
    int total = 0;
    int correctlyRounded = 0;

    void check(double result, double expected, const char* name, double x, double y = 0.0)
    {
        ++total;
        if (bitsOf(result) == bitsOf(expected)) {
            ++correctlyRounded;
            return;
        }
        EXPECT_LE(ulpDistance(result, expected), 1)
            << name << "(" << std::hexfloat << x << ", " << y << ") = " << result << ", expected " << expected;
    }

    void expectMostlyCorrectlyRounded(const char* name) const
    {
        EXPECT_GE(100 * correctlyRounded, 99 * total) << name << ": " << correctlyRounded << " of " << total;
        std::printf("%s: %d of %d correctly rounded\n", name, correctlyRounded, total);
    }
};

TEST(PlatformMath, TanAgreesWithHighPrecisionReference)
{
    Agreement agreement;
    for (const UnaryCase& c : kTanReference) {
        agreement.check(vp::tan(c.x), c.expected, "tan", c.x);
        EXPECT_EQ(bitsOf(vp::tan(-c.x)), bitsOf(-vp::tan(c.x))) << std::hexfloat << c.x;  // odd
    }
    agreement.expectMostlyCorrectlyRounded("tan");
}

TEST(PlatformMath, CosAgreesWithHighPrecisionReference)
{
    Agreement agreement;
    for (const UnaryCase& c : kCosReference) {
        agreement.check(vp::cos(c.x), c.expected, "cos", c.x);
        EXPECT_EQ(bitsOf(vp::cos(-c.x)), bitsOf(vp::cos(c.x))) << std::hexfloat << c.x;  // even
    }
    agreement.expectMostlyCorrectlyRounded("cos");
}

TEST(PlatformMath, PowAgreesWithHighPrecisionReference)
{
    Agreement agreement;
    for (const PowCase& c : kPowReference) agreement.check(vp::pow(c.x, c.y), c.expected, "pow", c.x, c.y);
    agreement.expectMostlyCorrectlyRounded("pow");
}

TEST(PlatformMath, TanAndCosOfTinyInfiniteAndNanArguments)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(bitsOf(vp::tan(0.0)), bitsOf(0.0));
    EXPECT_EQ(bitsOf(vp::tan(-0.0)), bitsOf(-0.0));
    EXPECT_EQ(vp::tan(1e-300), 1e-300);
    EXPECT_EQ(vp::tan(-5e-324), -5e-324);
    EXPECT_EQ(vp::cos(0.0), 1.0);
    EXPECT_EQ(vp::cos(-0.0), 1.0);
    EXPECT_EQ(vp::cos(5e-324), 1.0);
    for (double x : {inf, -inf, nan}) {
        EXPECT_TRUE(std::isnan(vp::tan(x))) << x;
        EXPECT_TRUE(std::isnan(vp::cos(x))) << x;
    }
}

TEST(PlatformMath, PowSpecialCases)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = 5e-324;  // smallest subnormal
    const PowCase cases[] = {
        // x^0 = 1 for every x, and 1^y = 1 for every y, NaN included
        {0.0, 0.0, 1.0}, {-0.0, -0.0, 1.0}, {nan, 0.0, 1.0}, {inf, -0.0, 1.0}, {-3.5, 0.0, 1.0},
        {1.0, nan, 1.0}, {1.0, inf, 1.0}, {1.0, -inf, 1.0}, {1.0, 1e300, 1.0},
        // NaN propagates otherwise
        {nan, 1.0, nan}, {nan, kDecisionExponent, nan}, {2.0, nan, nan}, {-1.0, nan, nan},
        // a negative x with a non-integer y
        {-2.0, 0.5, nan}, {-1e-10, kDecisionExponent, nan}, {-inf, 0.5, inf}, {-0.0, 0.5, 0.0},
        // zero bases
        {0.0, kDecisionExponent, 0.0}, {0.0, 3.0, 0.0}, {-0.0, 3.0, -0.0}, {-0.0, 2.0, 0.0},
        {0.0, -1.0, inf}, {-0.0, -1.0, -inf}, {-0.0, -2.0, inf}, {0.0, -inf, inf}, {0.0, inf, 0.0},
        // infinite bases
        {inf, kDecisionExponent, inf}, {inf, -2.0, 0.0}, {-inf, 3.0, -inf}, {-inf, -3.0, -0.0},
        {-inf, 2.0, inf}, {-inf, -2.0, 0.0},
        // infinite exponents
        {0.5, inf, 0.0}, {0.5, -inf, inf}, {2.0, inf, inf}, {2.0, -inf, 0.0}, {-1.0, inf, 1.0},
        {-1.0, -inf, 1.0}, {-0.5, inf, 0.0}, {-2.0, -inf, 0.0},
        // negative bases with integer exponents
        {-2.0, 3.0, -8.0}, {-2.0, 2.0, 4.0}, {-2.0, -1.0, -0.5}, {-1.0, 0x1p63, 1.0}, {-1.0, 0x1p53 + 1.0 + 1.0, 1.0},
        {-3.0, 0x1p53, inf},
        // exponents too small or too large to matter
        {2.0, 0x1p-70, 1.0}, {0.5, -0x1p-70, 1.0}, {1.0000000000000002, 0x1p63, inf}, {0.9999999999999999, 0x1p63, 0.0},
        {1.0000000000000002, -0x1p63, 0.0},
        // overflow, underflow and the subnormal range
        {10.0, 309.0, inf}, {-10.0, 309.0, -inf}, {10.0, -324.0, 0.0}, {-10.0, -325.0, -0.0}, {2.0, -1074.0, tiny},
        {2.0, -1075.0, 0.0}, {tiny, 1.0, tiny}, {tiny, 0.5, 0x1p-537}, {0x1p-1022, -1.0, 0x1p1022},
        {2.0, 1023.0, 0x1p1023}, {2.0, 1024.0, inf}, {0.5, -1023.0, 0x1p1023},
    };
    for (const PowCase& c : cases) {
        const double result = vp::pow(c.x, c.y);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(result)) << "pow(" << c.x << ", " << c.y << ") = " << result;
        } else {
            EXPECT_EQ(bitsOf(result), bitsOf(c.expected)) << std::hexfloat << "pow(" << c.x << ", " << c.y << ") = " << result;
        }
    }
}

// FNV-1a over the bits of each result.
struct ResultHash {
    std::uint64_t value = 14695981039346656037ULL;
    void add(double result)
    {
        std::uint64_t bits = bitsOf(result);
        for (int byte = 0; byte < 8; ++byte, bits >>= 8) value = (value ^ (bits & 0xff)) * 1099511628211ULL;
    }
};

// The same bits in every build: the point of computing these functions here.
// The constants were computed by the native build and hold in the win32 build.
TEST(PlatformMath, PowSweepGivesTheSameBitsInEveryBuild)
{
    ResultHash hash;
    // 50000 magnitudes in even steps over [1e-10, 4] and 50000 in ratio steps
    // of 1.0004 from 1e-10 (to about 0.05), as the click decision sees them.
    for (int i = 0; i < 50000; ++i) hash.add(vp::pow(1e-10 + 8e-5 * static_cast<double>(i), kDecisionExponent));
    double magnitude = 1e-10;
    for (int i = 0; i < 50000; ++i, magnitude *= 1.0004) hash.add(vp::pow(magnitude + 1e-10, kDecisionExponent));
    EXPECT_EQ(hash.value, 0x8d2b4778bc17d5faULL);
}

TEST(PlatformMath, TanAndCosSweepGivesTheSameBitsInEveryBuild)
{
    ResultHash hash;
    for (int i = 0; i < 10000; ++i) {
        const double x = 1.5707963267948966 * (static_cast<double>(i) / 10000.0);
        hash.add(vp::tan(x));
        hash.add(vp::cos(2.0 * x));
    }
    EXPECT_EQ(hash.value, 0x02a66e7e59156208ULL);
}

}  // namespace
