// Butterworth designs against scipy.signal and against the responses the
// design promises; the result codes and the order of their checks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "detectors/filter_design.h"

namespace varnoskel {
namespace {

using enum FilterKind;

constexpr double kPi = 3.141592653589793;
// A design of order N uses N / 2 sections, so four sections hold orders up to 8. A table row or
// test case with a higher order would run past the arrays sized by this constant.
constexpr int kMaxSections = 4;
constexpr int kResponsePoints = 16;  // at (k + 0.5) / 32 of the sample rate

// Coefficients of z^-k, normalised so that the leading denominator coefficient is 1. That 1 is not
// stored, so a[k] belongs to z^-(k + 1) while b[k] belongs to z^-k.
struct SectionReference {
    double b[5];  // b0 .. b4 (b3, b4 zero for second-order sections)
    double a[4];  // a1 .. a4
};

// Filled by aggregate initialisation from the generated rows, so the order of the fields must stay
// in step with the table.
struct DesignReference {
    std::int32_t kind;  // as the generated table writes it; see filterKind()
    std::int32_t order;
    float frequency1;  // cutoff or lower edge, Hz
    float frequency2;  // upper edge, Hz
    float sampleRate;
    // Just the first order / 2 entries are compared with a design.
    SectionReference sections[kMaxSections];
    // Rows without a reference response are skipped by the whole-response test but still serve the
    // other table-driven tests.
    bool hasResponse;
    double response[kResponsePoints][2];  // butter's response, {re, im}

    FilterKind filterKind() const { return static_cast<FilterKind>(kind); }
};

// Four of the tests loop over this table, so a new row must satisfy the section, gain and
// half-power checks at once, and the symmetry check if it is a band-pass.
const DesignReference kReferences[] = {
#include "filter_design_table.inc"
};

// False for values outside the enumeration too, which is why design() sends those to the edge
// routine.
bool isBand(FilterKind kind) { return kind == BandPass || kind == BandStop; }

// Caller-owned section records, filled with a sentinel so that the test sees
// which elements a design wrote.
struct Records {
    // Compared exactly, never with a tolerance, so it has to be a value that no design produces as
    // a coefficient.
    static constexpr double kSentinel = 12345.678;
    double numerator[kMaxSections][SectionRecordLength];
    double denominator[kMaxSections][SectionRecordLength];
    double* numerators[kMaxSections];
    double* denominators[kMaxSections];

    // The pointer arrays refer to this object's own storage. A copied Records would still point
    // into the original, so pass it by reference and build a new one for each design to get fresh
    // sentinels.
    Records()
    {
        for (int s = 0; s < kMaxSections; ++s) {
            for (int k = 0; k < SectionRecordLength; ++k) numerator[s][k] = denominator[s][k] = kSentinel;
            numerators[s] = numerator[s];
            denominators[s] = denominator[s];
        }
    }
    // Looks at all four sections, not just those the order asks for, so a stray write into a later
    // section is caught as well.
    bool untouched() const
    {
        for (int s = 0; s < kMaxSections; ++s)
            for (int k = 0; k < SectionRecordLength; ++k)
                if (numerator[s][k] != kSentinel || denominator[s][k] != kSentinel) return false;
        return true;
    }
};

// Picks the routine by kind and hands back its result code. For an edge kind f2 is dropped, so the
// table and the cases may hold any value there. A test that needs a kind refused by the wrong
// routine must call that routine directly.
std::int32_t design(Records& records, FilterKind kind, std::int32_t order, float f1, float f2, float rate)
{
    if (isBand(kind))
        return designBandFilter(records.numerators, records.denominators, order, f1, f2, rate, kind);
    return designEdgeFilter(records.numerators, records.denominators, order, f1, rate, kind);
}

// Response of one section at omega (radians per sample); degree 2 or 4.
std::complex<double> sectionResponse(const double* b, const double* a, int degree, double omega)
{
    // On the unit circle z = e^(j omega), so one sample of delay is a turn by -omega.
    const std::complex<double> zInverse = std::polar(1.0, -omega);
    // The denominator starts at the unstored leading 1, and power runs through z^0, z^-1 and so
    // on. At omega 0 a second-order section thus gives (b0 + b1 + b2) / (1 + a1 + a2).
    std::complex<double> numerator = 0.0, denominator = 1.0, power = 1.0;
    for (int r = 0; r <= degree; ++r) {
        numerator += b[r] * power;
        if (r > 0) denominator += a[r - 1] * power;
        power *= zInverse;
    }
    return numerator / denominator;
}

// Band kinds double the degree: order 2 gives one section of degree 4, where a low-pass of order 2
// gives one of degree 2.
int sectionDegree(FilterKind kind) { return isBand(kind) ? 4 : 2; }

// Multiplies the designed sections only; the records after order / 2 still hold sentinels and
// would ruin the product.
std::complex<double> cascadeResponse(const Records& records, FilterKind kind, std::int32_t order, double omega)
{
    std::complex<double> h = 1.0;
    for (int s = 0; s < order / 2; ++s)
        h *= sectionResponse(records.numerator[s], records.denominator[s], sectionDegree(kind), omega);
    return h;
}

std::string describe(const DesignReference& ref)
{
    return "kind " + std::to_string(ref.kind) + " order " + std::to_string(ref.order) + " " +
           std::to_string(ref.frequency1) + "/" + std::to_string(ref.frequency2) + " Hz at " +
           std::to_string(ref.sampleRate) + " Hz";
}

// Comparing section by section pins down which pole pair goes into which section and how the gain
// is shared out, neither of which shows in the product of the sections.
TEST(FilterDesign, SectionsMatchScipyPerPolePairAndWriteOnlyTheirElements)
{
    for (const DesignReference& ref : kReferences) {
        SCOPED_TRACE(describe(ref));
        Records records;
        ASSERT_EQ(design(records, ref.filterKind(), ref.order, ref.frequency1, ref.frequency2, ref.sampleRate), ResultOk);
        const int degree = sectionDegree(ref.filterKind());
        for (int s = 0; s < kMaxSections; ++s) {
            SCOPED_TRACE("section " + std::to_string(s + 1));
            const bool designed = s < ref.order / 2;
            for (int k = 0; k < SectionRecordLength; ++k) {
                // A section of degree d has d + 1 numerator but d denominator elements. For a
                // low-pass of order 4, b0 to b2 and a1, a2 of the first two sections are compared
                // with the table, and everything else must still be the sentinel. A null pointer
                // marks the second case.
                const double* expected = designed && k <= degree ? &ref.sections[s].b[k] : nullptr;
                if (expected != nullptr)
                    EXPECT_NEAR(records.numerator[s][k], *expected, 1e-11 * std::fmax(1.0, std::fabs(*expected))) << "b" << k;
                else
                    EXPECT_EQ(records.numerator[s][k], Records::kSentinel) << "b" << k;
                // The strict bound also keeps the index inside the four-element reference array.
                expected = designed && k < degree ? &ref.sections[s].a[k] : nullptr;
                if (expected != nullptr)
                    EXPECT_NEAR(records.denominator[s][k], *expected, 1e-11 * std::fmax(1.0, std::fabs(*expected))) << "a" << k + 1;
                else
                    EXPECT_EQ(records.denominator[s][k], Records::kSentinel) << "a" << k + 1;
            }
        }
    }
}

// Works on the product of the sections, so it holds the design to the complete filter
// independently of how the poles are paired.
TEST(FilterDesign, WholeResponseMatchesScipyButter)
{
    for (const DesignReference& ref : kReferences) {
        if (!ref.hasResponse) continue;
        SCOPED_TRACE(describe(ref));
        Records records;
        ASSERT_EQ(design(records, ref.filterKind(), ref.order, ref.frequency1, ref.frequency2, ref.sampleRate), ResultOk);
        for (int k = 0; k < kResponsePoints; ++k) {
            // The half step keeps the points off 0 and pi, where a response may be exactly zero.
            // They run from pi / 32 at k = 0 to 31 pi / 32 at k = 15.
            const double omega = 2.0 * kPi * (k + 0.5) / (2.0 * kResponsePoints);
            const std::complex<double> expected(ref.response[k][0], ref.response[k][1]);
            const std::complex<double> actual = cascadeResponse(records, ref.filterKind(), ref.order, omega);
            // The relative part governs the pass band; the small absolute part takes over deep in
            // the stop band, where the expected magnitude is close to zero.
            EXPECT_LE(std::abs(actual - expected), 1e-9 * std::abs(expected) + 1e-12) << "point " << k;
        }
    }
}

// Gain 1 per section where the kind promises it; half power of the whole
// cascade at the cutoff or at both edges.
TEST(FilterDesign, PromisedGainsAndHalfPowerEdges)
{
    for (const DesignReference& ref : kReferences) {
        SCOPED_TRACE(describe(ref));
        Records records;
        ASSERT_EQ(design(records, ref.filterKind(), ref.order, ref.frequency1, ref.frequency2, ref.sampleRate), ResultOk);
        const double rate = ref.sampleRate;
        // The bilinear transform maps a digital frequency f to the analog frequency tan(pi f /
        // rate), so the band centre has to be worked out on this warped scale. Only the band-pass
        // case uses these two values.
        const double wa = std::tan(kPi * ref.frequency1 / rate);
        const double wb = std::tan(kPi * ref.frequency2 / rate);
        std::vector<double> unitGainAt;  // radians per sample
        std::vector<double> halfPowerAt;
        switch (ref.filterKind()) {
        case LowPass: unitGainAt = {0.0}; halfPowerAt = {2.0 * kPi * ref.frequency1 / rate}; break;
        case HighPass: unitGainAt = {kPi}; halfPowerAt = {2.0 * kPi * ref.frequency1 / rate}; break;
        // The centre is the geometric mean of the warped edges, mapped back to a digital
        // frequency. Edges of 2000 and 15000 Hz at 44100 Hz give sqrt(0.1434 x 1.821) = 0.511 and
        // so about 0.945 radians per sample.
        case BandPass: unitGainAt = {2.0 * std::atan(std::sqrt(wa * wb))}; break;
        case BandStop: unitGainAt = {0.0, kPi}; break;
        }
        // The switch leaves halfPowerAt empty for both band kinds; it is filled here with the two
        // edges.
        if (isBand(ref.filterKind()))
            halfPowerAt = {2.0 * kPi * ref.frequency1 / rate, 2.0 * kPi * ref.frequency2 / rate};
        for (int s = 0; s < ref.order / 2; ++s)
            for (double omega : unitGainAt) {
                const std::complex<double> h =
                    sectionResponse(records.numerator[s], records.denominator[s], sectionDegree(ref.filterKind()), omega);
                // Testing the real and imaginary parts rather than the magnitude also rejects a
                // section whose sign is inverted.
                EXPECT_NEAR(h.real(), 1.0, 1e-9) << "section " << s + 1 << " at " << omega;
                EXPECT_NEAR(h.imag(), 0.0, 1e-9) << "section " << s + 1 << " at " << omega;
            }
        // std::norm is the squared magnitude, so half power is 0.5 here and not 0.707.
        for (double omega : halfPowerAt)
            EXPECT_NEAR(std::norm(cascadeResponse(records, ref.filterKind(), ref.order, omega)), 0.5, 1e-9) << omega;
    }
}

TEST(FilterDesign, BandPassSectionsHaveExactlySymmetricNumerators)
{
    for (const DesignReference& ref : kReferences) {
        if (ref.filterKind() != BandPass) continue;
        SCOPED_TRACE(describe(ref));
        Records records;
        ASSERT_EQ(design(records, ref.filterKind(), ref.order, ref.frequency1, ref.frequency2, ref.sampleRate), ResultOk);
        for (int s = 0; s < ref.order / 2; ++s) {
            // The numerator is a multiple of (1 - z^-2)^2 = 1 - 2 z^-2 + z^-4. Exact comparison is
            // possible because halving b2 in binary floating point loses nothing.
            const double* b = records.numerator[s];
            EXPECT_EQ(b[1], 0.0);
            EXPECT_EQ(b[3], 0.0);
            EXPECT_EQ(b[0], b[4]);
            EXPECT_EQ(b[0], -b[2] / 2.0);
        }
    }
}

// The rounded values quoted for the worked examples, each to half a unit of
// its last quoted digit.
TEST(FilterDesign, WorkedExamplesGiveTheQuotedValues)
{
    // An empty b or a skips that side, and a shorter list checks just the leading coefficients.
    // This lets one filter appear in two rows with different tolerances.
    struct Example {
        FilterKind kind;
        std::int32_t order;
        float f1, f2, rate;
        std::vector<double> b, a;
        double tolerance;
    };
    const Example examples[] = {
        {LowPass, 2, 1000.0f, 0.0f, 44100.0f, {4.60e-3, 9.21e-3, 4.60e-3}, {}, 0.005e-3},
        {LowPass, 2, 1000.0f, 0.0f, 44100.0f, {}, {-1.80, 0.818}, 0.005},
        {HighPass, 2, 15000.0f, 0.0f, 44100.0f, {0.145, -0.290, 0.145}, {0.672, 0.253}, 0.0005},
        {HighPass, 2, 15000.0f, 0.0f, 22050.0f, {}, {2.36, 4.56}, 0.005},
        {BandPass, 2, 2000.0f, 15000.0f, 44100.0f, {0.380, 0.0, -0.761, 0.0, 0.380}, {-0.978}, 0.0005},
        {BandPass, 2, 2000.0f, 15000.0f, 44100.0f, {}, {-0.978, -3.55e-2, -3.00e-2, 0.191}, 0.0005},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(e.kind)) + " at " + std::to_string(e.f1));
        Records records;
        ASSERT_EQ(design(records, e.kind, e.order, e.f1, e.f2, e.rate), ResultOk);
        for (std::size_t k = 0; k < e.b.size(); ++k) EXPECT_NEAR(records.numerator[0][k], e.b[k], e.tolerance) << "b" << k;
        for (std::size_t k = 0; k < e.a.size(); ++k) EXPECT_NEAR(records.denominator[0][k], e.a[k], e.tolerance) << "a" << k + 1;
    }
    // The band-pass centre f0 = (rate / pi) atan(sqrt(Wa Wb)) is about 6.63 kHz.
    const double f0 = 44100.0 / kPi * std::atan(std::sqrt(std::tan(kPi * 2000.0 / 44100.0) * std::tan(kPi * 15000.0 / 44100.0)));
    // The tolerance is half a unit of the last digit of 6.63 kHz.
    EXPECT_NEAR(f0, 6630.0, 5.0);
}

TEST(FilterDesign, ReversedEdgesAndOutOfRangeEdgeKindsGiveTheSameBits)
{
    // Here a1, a2 and b1, b2 are the frequencies of the two designs being compared, not
    // coefficients.
    struct Pair {
        FilterKind kindA;
        float a1, a2;
        FilterKind kindB;
        float b1, b2;
    };
    // kinds other than the four in the edge routine design a low-pass.
    const Pair pairs[] = {
        {BandPass, 2000.0f, 15000.0f, BandPass, 15000.0f, 2000.0f},
        {BandStop, 300.0f, 3400.0f, BandStop, 3400.0f, 300.0f},
        {LowPass, 1000.0f, 0.0f, FilterKind{-1}, 1000.0f, 0.0f},
        {LowPass, 1000.0f, 0.0f, FilterKind{4}, 1000.0f, 0.0f},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE("kinds " + std::to_string(static_cast<int>(p.kindA)) + "/" +
                     std::to_string(static_cast<int>(p.kindB)));
        Records a, b;
        ASSERT_EQ(design(a, p.kindA, 4, p.a1, p.a2, 44100.0f), ResultOk);
        if (isBand(p.kindA))
            ASSERT_EQ(design(b, p.kindB, 4, p.b1, p.b2, 44100.0f), ResultOk);
        else
            ASSERT_EQ(designEdgeFilter(b.numerators, b.denominators, 4, p.b1, 44100.0f, p.kindB), ResultOk);
        // Order 4 fills two sections; in the other two, sentinel is compared with sentinel, so
        // both designs must also leave the same elements alone.
        for (int s = 0; s < kMaxSections; ++s)
            for (int k = 0; k < SectionRecordLength; ++k) {
                EXPECT_EQ(a.numerator[s][k], b.numerator[s][k]);
                EXPECT_EQ(a.denominator[s][k], b.denominator[s][k]);
            }
    }
}

TEST(FilterDesign, ResultCodesInCheckOrderWriteNothingOnError)
{
    // The routine is named in each case because design() would choose it from the kind and could
    // never pass a low-pass to the band routine.
    enum Routine { Edge, Band };
    // A case with two faults fixes which check comes first, since only the earlier one's code is
    // returned. The flag writes is separate from expected because an order of 0 or below succeeds
    // without writing.
    struct Case {
        const char* what;
        Routine routine;
        std::int32_t order;
        float f1, f2, rate;
        FilterKind kind;
        std::int32_t expected;
        bool writes;
    };
    // The next 32-bit float up, about 21829.502; the second argument only sets the direction.
    const float justAboveLimit = std::nextafter(21829.5f, 1e9f);  // 0.495 x 44100 = 21829.5
    // Together the rows fix the order of checks. In both routines an odd order wins over a wrong
    // kind. In the band routine the upper edge comes before the lower one, and a kind outside the
    // enumeration is reported only after the upper edge has passed.
    const Case cases[] = {
        {"odd order", Edge, 3, 1000.0f, 0.0f, 44100.0f, LowPass, OddOrder, false},
        {"odd order before kind", Edge, 3, 1000.0f, 0.0f, 44100.0f, BandPass, OddOrder, false},
        {"odd order before cutoff", Edge, 5, 30000.0f, 0.0f, 44100.0f, LowPass, OddOrder, false},
        {"negative odd order designs nothing", Edge, -3, 1000.0f, 0.0f, 44100.0f, LowPass, ResultOk, false},
        {"order 0 designs nothing", Edge, 0, 1000.0f, 0.0f, 44100.0f, LowPass, ResultOk, false},
        {"order -2 designs nothing", Edge, -2, 1000.0f, 0.0f, 44100.0f, HighPass, ResultOk, false},
        {"kind before order 0", Edge, 0, 1000.0f, 0.0f, 44100.0f, BandStop, WrongKind, false},
        {"band-pass kind", Edge, 2, 1000.0f, 0.0f, 44100.0f, BandPass, WrongKind, false},
        {"band-stop kind", Edge, 2, 1000.0f, 0.0f, 44100.0f, BandStop, WrongKind, false},
        {"low-pass at 0.495 x rate", Edge, 2, 21829.5f, 0.0f, 44100.0f, LowPass, ResultOk, true},
        {"low-pass above 0.495 x rate", Edge, 2, justAboveLimit, 0.0f, 44100.0f, LowPass, CutoffTooHigh, false},
        // 0.495 x 1006 = 497.97 in 64 bits; with a 32-bit 0.495 the limit would
        // be 497.9700012, which would accept this cutoff.
        {"0.495 is a 64-bit constant", Edge, 2, 497.9700012207031f, 0.0f, 1006.0f, LowPass, CutoffTooHigh, false},
        {"negative low-pass cutoff", Edge, 2, -100.0f, 0.0f, 44100.0f, LowPass, ResultOk, true},
        {"high-pass cutoff 0", Edge, 2, 0.0f, 0.0f, 44100.0f, HighPass, ResultOk, true},
        {"negative high-pass cutoff", Edge, 2, -1.0f, 0.0f, 44100.0f, HighPass, NegativeFrequency, false},
        {"high-pass above half rate", Edge, 2, 15000.0f, 0.0f, 22050.0f, HighPass, ResultOk, true},
        {"kind -1 skips the cutoff check", Edge, 2, 30000.0f, 0.0f, 44100.0f, FilterKind{-1}, ResultOk, true},
        {"band odd order", Band, 3, 2000.0f, 15000.0f, 44100.0f, BandPass, OddOrder, false},
        {"band odd order before kind", Band, 3, 2000.0f, 15000.0f, 44100.0f, LowPass, OddOrder, false},
        {"low-pass kind", Band, 2, 2000.0f, 15000.0f, 44100.0f, LowPass, WrongKind, false},
        {"high-pass kind", Band, 2, 2000.0f, 15000.0f, 44100.0f, HighPass, WrongKind, false},
        {"high edge above half rate", Band, 2, 2000.0f, 22051.0f, 44100.0f, BandPass, EdgeTooHigh, false},
        {"high edge at half rate", Band, 2, 2000.0f, 22050.0f, 44100.0f, BandPass, ResultOk, true},
        {"low edge 0", Band, 2, 0.0f, 15000.0f, 44100.0f, BandStop, ResultOk, true},
        {"negative low edge", Band, 2, -1.0f, 15000.0f, 44100.0f, BandPass, NegativeFrequency, false},
        {"high edge checked before low edge", Band, 2, -1.0f, 30000.0f, 44100.0f, BandPass, EdgeTooHigh, false},
        {"kind 4", Band, 2, 2000.0f, 15000.0f, 44100.0f, FilterKind{4}, KindOutOfRange, false},
        {"kind 4, edge checked first", Band, 2, 2000.0f, 15000.0f, 22050.0f, FilterKind{4}, EdgeTooHigh, false},
        {"kind -1", Band, 2, 2000.0f, 15000.0f, 44100.0f, FilterKind{-1}, KindOutOfRange, false},
        {"kind before order 0", Band, 0, 2000.0f, 15000.0f, 44100.0f, FilterKind{4}, KindOutOfRange, false},
        {"band order 0 designs nothing", Band, 0, 2000.0f, 15000.0f, 44100.0f, BandPass, ResultOk, false},
        {"band order -3 designs nothing", Band, -3, 2000.0f, 15000.0f, 44100.0f, BandPass, ResultOk, false},
        {"reversed edges", Band, 2, 15000.0f, 2000.0f, 44100.0f, BandPass, ResultOk, true},
        // The edge checks test the arguments as passed: after the swap the
        // upper edge lies above half the rate and is designed all the same.
        {"reversed edges pass the checks as passed", Band, 2, 30000.0f, 2000.0f, 44100.0f, BandPass, ResultOk, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Records records;
        const std::int32_t result =
            c.routine == Band
                ? designBandFilter(records.numerators, records.denominators, c.order, c.f1, c.f2, c.rate, c.kind)
                : designEdgeFilter(records.numerators, records.denominators, c.order, c.f1, c.rate, c.kind);
        EXPECT_EQ(result, c.expected);
        if (!c.writes) {
            EXPECT_TRUE(records.untouched());
            continue;
        }
        // Taken from the routine and not from the kind, as the kind may lie outside the
        // enumeration.
        const int degree = c.routine == Band ? 4 : 2;
        for (int s = 0; s < c.order / 2; ++s) {
            for (int k = 0; k <= degree; ++k) EXPECT_NE(records.numerator[s][k], Records::kSentinel);
            for (int k = 0; k < degree; ++k) EXPECT_NE(records.denominator[s][k], Records::kSentinel);
        }
    }
}

// Calls the transform directly with analog polynomials in ascending powers of s, so {1, 1, 0}
// means 1 + s. The first call is a constant with no pole to map; it must return -1 and leave b and
// a alone, because the second call relies on their sentinels.
TEST(FilterDesign, TransformRefusesDegreeZeroAndMapsAFirstOrderSection)
{
    const double kSentinel = -777.0;
    double numerator[3] = {2.0, 0.0, 0.0};
    double denominator[3] = {1.0, 0.0, 0.0};
    double b[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    double a[5] = {kSentinel, kSentinel, kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(transformAnalogSection(numerator, denominator, LowPass, 0.1, 0.1, b, a), -1);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(b[k], kSentinel);
        EXPECT_EQ(a[k], kSentinel);
    }

    // 1 / (1 + s) at cutoff fraction w: H = Wa (1 + 1/z) / ((1 + Wa) + (Wa - 1) / z).
    const double w = 0.1;
    // With w = 0.1 this is about 0.3249, so b0 = b1 = 0.3249 / 1.3249 = 0.2452 and a1 = -0.6751 /
    // 1.3249 = -0.5095. The gain at frequency 0 is then 0.4905 / 0.4905 = 1.
    const double wa = std::tan(kPi * w);
    double firstOrderNumerator[3] = {1.0, 0.0, 0.0};
    double firstOrderDenominator[3] = {1.0, 1.0, 0.0};
    EXPECT_EQ(transformAnalogSection(firstOrderNumerator, firstOrderDenominator, LowPass, w, w, b, a), 0);
    EXPECT_NEAR(b[0], wa / (1.0 + wa), 1e-15);
    EXPECT_NEAR(b[1], wa / (1.0 + wa), 1e-15);
    // The output array of the transform is indexed by the power of 1/z, so a1 sits at a[1]; in the
    // section records it sits at index 0.
    EXPECT_NEAR(a[1], (wa - 1.0) / (wa + 1.0), 1e-15);
    EXPECT_EQ(a[0], kSentinel);  // the leading 1 is not written
    // A first-order section ends at index 1, so the elements for z^-2 keep the sentinel from the
    // start of the test.
    EXPECT_EQ(b[2], kSentinel);
    EXPECT_EQ(a[2], kSentinel);
}

}  // namespace
}  // namespace varnoskel
