#include "detectors/filter_design.h"

#include "platform/math.h"

namespace varnoskel {
namespace {

constexpr double kPi = 3.141592653589793;  // the 64-bit float nearest pi

// An analogue prototype section has degree 2, so a digital section has degree
// at most 4: the scratch tables below are fixed local arrays of that size.
constexpr std::int32_t kMaxAnalogDegree = 2;
constexpr std::int32_t kMaxDigitalDegree = 2 * kMaxAnalogDegree;

// base^exponent by repeated multiplication starting from 1.0. For the
// exponents that occur here (0, 1, 2) this is the correctly rounded power, so
// the design does not depend on the accuracy of a platform's pow.
double integerPower(double base, std::int32_t exponent) noexcept
{
    double power = 1.0;
    for (std::int32_t e = 0; e < exponent; ++e) power = power * base;
    return power;
}

std::int32_t factorial(std::int32_t n) noexcept
{
    std::int32_t product = 1;
    for (std::int32_t k = 2; k <= n; ++k) product *= k;
    return product;
}

// C(m, j) from integer factorials.
std::int32_t binomial(std::int32_t m, std::int32_t j) noexcept
{
    return factorial(m) / (factorial(m - j) * factorial(j));
}

bool isBandKind(FilterKind kind) noexcept { return kind == FilterKind::BandPass || kind == FilterKind::BandStop; }

// The highest power 0 .. maxPower at which either polynomial has a non-zero
// coefficient (0 when none has).
std::int32_t highestNonZeroPower(const double* numerator, const double* denominator,
                                 std::int32_t maxPower) noexcept
{
    for (std::int32_t m = maxPower; m > 0; --m)
        if (numerator[m] != 0.0 || denominator[m] != 0.0) return m;
    return 0;
}

// Exchanges element j with element degree - j, j = 0 .. degree.
void reversePolynomial(double* polynomial, std::int32_t degree) noexcept
{
    for (std::int32_t j = 0, k = degree; j < k; ++j, --k) {
        const double t = polynomial[j];
        polynomial[j] = polynomial[k];
        polynomial[k] = t;
    }
}

// s -> s / edge: the coefficient of s^m times 1 / edge^m, m = 0 .. degree.
void scaleFrequency(double* numerator, double* denominator, std::int32_t degree, double edge) noexcept
{
    for (std::int32_t m = 0; m <= degree; ++m) {
        const double factor = 1.0 / integerPower(edge, m);
        numerator[m] = numerator[m] * factor;
        denominator[m] = denominator[m] * factor;
    }
}

// s -> (s^2 + centreSquared) / (bandwidth s) on one polynomial of `degree`:
// the result, of degree 2 x degree, replaces elements 0 .. 2 x degree.
void mapToBand(double* polynomial, std::int32_t degree, double bandwidth, double centreSquared) noexcept
{
    double mapped[kMaxDigitalDegree + 1] = {};
    for (std::int32_t m = 0; m <= degree; ++m) {
        for (std::int32_t j = 0; j <= m; ++j) {
            const double term = static_cast<double>(binomial(m, j)) * integerPower(centreSquared, j) *
                                integerPower(bandwidth, degree - m) * polynomial[m];
            mapped[degree + m - 2 * j] += term;
        }
    }
    for (std::int32_t k = 0; k <= 2 * degree; ++k) polynomial[k] = mapped[k];
}

// Prototype section `section` (1-based) of the Butterworth low-pass of `order`
// with cutoff 1 rad/s: numerator 1, denominator s^2 - 2 cos(theta) s + 1.
// `length` elements are set (3 for the edge kinds, 5 for the band kinds).
void buildPrototypeSection(std::int32_t order, std::int32_t section, double* numerator,
                           double* denominator, std::int32_t length) noexcept
{
    const std::int32_t k = order + 2 * section - 1;
    const double theta = static_cast<double>(k) * (1.0 / static_cast<double>(2 * order)) * kPi;
    for (std::int32_t m = 0; m < length; ++m) {
        numerator[m] = 0.0;
        denominator[m] = 0.0;
    }
    numerator[0] = 1.0;
    denominator[0] = 1.0;
    denominator[1] = -2.0 * platform::cos(theta);
    denominator[2] = 1.0;
}

// Designs sections 1 .. order/2 of `kind` (after all checks) into the caller's
// records: b0..bN into numerator elements 0..N, a1..aN into denominator
// elements 0..N-1, with N = 2 for the edge kinds and 4 for the band kinds.
// The transform's result is not examined: a prototype section has degree 2.
void designSections(double* const* numerators, double* const* denominators, std::int32_t order,
                    FilterKind kind, double edge1, double edge2) noexcept
{
    const std::int32_t degree = isBandKind(kind) ? kMaxDigitalDegree : kMaxAnalogDegree;
    for (std::int32_t i = 1; i <= order / 2; ++i) {
        double analogNumerator[kMaxDigitalDegree + 1];
        double analogDenominator[kMaxDigitalDegree + 1];
        buildPrototypeSection(order, i, analogNumerator, analogDenominator, degree + 1);
        double b[kMaxDigitalDegree + 1] = {};
        double a[kMaxDigitalDegree + 1] = {};
        transformAnalogSection(analogNumerator, analogDenominator, kind, edge1, edge2, b, a);
        double* numerator = numerators[i - 1];
        double* denominator = denominators[i - 1];
        for (std::int32_t r = 0; r <= degree; ++r) numerator[r] = b[r];
        for (std::int32_t r = 1; r <= degree; ++r) denominator[r - 1] = a[r];
    }
}

}  // namespace

std::int32_t transformAnalogSection(double* analogNumerator, double* analogDenominator,
                                    FilterKind kind, double edge1, double edge2,
                                    double* digitalNumerator, double* digitalDenominator) noexcept
{
    const std::int32_t L = highestNonZeroPower(analogNumerator, analogDenominator, kMaxAnalogDegree);
    if (L == 0) return -1;

    // Pre-warped edges in the analogue domain of s = (1 - z^-1) / (1 + z^-1).
    const double wa = platform::tan(kPi * edge1);
    double bandwidth = 0.0;
    double centreSquared = 0.0;
    if (isBandKind(kind)) {
        const double wb = platform::tan(kPi * edge2);
        bandwidth = wb - wa;
        centreSquared = wb * wa;
    }

    // High-pass and band-stop replace s by its reciprocal first: the two
    // polynomials are reversed, then mapped as low-pass or band-pass.
    if (kind == FilterKind::HighPass || kind == FilterKind::BandStop) {
        reversePolynomial(analogNumerator, L);
        reversePolynomial(analogDenominator, L);
    }
    if (kind == FilterKind::LowPass || kind == FilterKind::HighPass) {
        scaleFrequency(analogNumerator, analogDenominator, L, wa);
    } else if (isBandKind(kind)) {
        mapToBand(analogNumerator, L, bandwidth, centreSquared);
        mapToBand(analogDenominator, L, bandwidth, centreSquared);
    }
    // Any other kind is not mapped.

    const std::int32_t mappedDegree = isBandKind(kind) ? 2 * L : L;
    const std::int32_t N = highestNonZeroPower(analogNumerator, analogDenominator, mappedDegree);
    if (N == 0) return 0;

    // P[r][c]: coefficient of z^-r in (1 - z^-1)^c (1 + z^-1)^(N - c). All
    // entries are small integers, held exactly.
    double P[kMaxDigitalDegree + 1][kMaxDigitalDegree + 1];
    for (std::int32_t c = 0; c <= N; ++c) P[0][c] = 1.0;
    double binomialNr = 1.0;
    for (std::int32_t r = 1; r <= N; ++r) {
        binomialNr = binomialNr * static_cast<double>(N - r + 1) / static_cast<double>(r);
        P[r][0] = binomialNr;
    }
    for (std::int32_t r = 1; r <= N; ++r)
        for (std::int32_t c = 1; c <= N; ++c) P[r][c] = P[r][c - 1] - P[r - 1][c] - P[r - 1][c - 1];

    double b[kMaxDigitalDegree + 1];
    double a[kMaxDigitalDegree + 1];
    for (std::int32_t r = N; r >= 0; --r) {
        double numeratorSum = 0.0;
        double denominatorSum = 0.0;
        for (std::int32_t c = 0; c <= N; ++c) {
            numeratorSum += P[r][c] * analogNumerator[c];
            denominatorSum += P[r][c] * analogDenominator[c];
        }
        b[r] = numeratorSum;
        a[r] = denominatorSum;
    }

    const double g = 1.0 / a[0];
    for (std::int32_t r = 0; r <= N; ++r) digitalNumerator[r] = g * b[r];
    for (std::int32_t r = 1; r <= N; ++r) digitalDenominator[r] = g * a[r];
    return 0;
}

std::int32_t designEdgeFilter(double* const* numerators, double* const* denominators,
                              std::int32_t order, float cutoff, float sampleRate,
                              FilterKind kind) noexcept
{
    // The remainder takes the sign of order: a negative odd order passes here
    // and designs nothing below.
    if (order % 2 == 1) return OddOrder;
    if (isBandKind(kind)) return WrongKind;
    FilterKind designKind = kind;
    if (kind == FilterKind::LowPass) {
        // 0.495 is a 64-bit constant; the product is formed in double precision.
        if (static_cast<double>(cutoff) > 0.495 * static_cast<double>(sampleRate)) return CutoffTooHigh;
    } else if (kind == FilterKind::HighPass) {
        if (cutoff < 0.0f) return NegativeFrequency;
    } else {
        designKind = FilterKind::LowPass;
    }
    const double w = static_cast<double>(cutoff) / static_cast<double>(sampleRate);
    if (order / 2 < 1) return ResultOk;  // no section to design, nothing written
    designSections(numerators, denominators, order, designKind, w, w);
    return ResultOk;
}

std::int32_t designBandFilter(double* const* numerators, double* const* denominators,
                              std::int32_t order, float lowEdge, float highEdge,
                              float sampleRate, FilterKind kind) noexcept
{
    if (order % 2 == 1) return OddOrder;
    if (kind == FilterKind::LowPass || kind == FilterKind::HighPass) return WrongKind;
    // 0.5 is a 32-bit constant: half the sample rate as a 32-bit float.
    if (highEdge > 0.5f * sampleRate) return EdgeTooHigh;
    if (lowEdge < 0.0f) return NegativeFrequency;
    // The two checks above test the edges as passed, before they are ordered.
    if (kind >= FilterKind::BandPass && lowEdge > highEdge) {
        const float t = lowEdge;
        lowEdge = highEdge;
        highEdge = t;
    }
    if (kind < FilterKind::LowPass || kind > FilterKind::BandStop) return KindOutOfRange;
    const double reciprocalRate = 1.0 / static_cast<double>(sampleRate);
    const double w1 = static_cast<double>(lowEdge) * reciprocalRate;
    const double w2 = static_cast<double>(highEdge) * reciprocalRate;
    if (order / 2 < 1) return ResultOk;  // no section to design, nothing written
    designSections(numerators, denominators, order, kind, w1, w2);
    return ResultOk;
}

}  // namespace varnoskel
