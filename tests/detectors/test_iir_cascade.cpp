// The multichannel IIR cascade against a reference recurrence written here,
// across block boundaries, channels, sections, redesigns and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "detectors/filter_design.h"
#include "detectors/iir_cascade.h"
#include "support/allocation_failure.h"

namespace varnoskel {
namespace {

using enum FilterKind;

using Signal = std::vector<float>;

// Deterministic noise in [-1, 1).
Signal noise(std::size_t length, std::uint32_t seed)
{
    Signal s(length);
    for (float& v : s) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return s;
}

Signal impulse(std::size_t length)
{
    Signal s(length, 0.0f);
    s[0] = 1.0f;
    return s;
}

// One section in double precision, with its coefficients read back from the
// cascade. Second-order: y = ((b1 x1 + (b0 x + b2 x2)) - a1 y1) - a2 y2;
// fourth-order: y = ((((b2 x2 + (b0 x + b4 x4)) - a4 y4) - a3 y3) - a2 y2) - a1 y1,
// b1 and b3 left out. No flush: the signals used never come near it.
struct ReferenceSection {
    int degree = 2;
    double b[5] = {};
    double a[4] = {};
    double x[5] = {};  // x[k] = input k samples ago
    double y[5] = {};  // y[k] = output k samples ago
    bool withOddNumeratorTerms = false;  // to show what leaving b1, b3 out changes

    double step(double in)
    {
        double out;
        if (degree == 2) {
            out = ((b[1] * x[1] + (b[0] * in + b[2] * x[2])) - a[0] * y[1]) - a[1] * y[2];
        } else {
            out = ((((b[2] * x[2] + (b[0] * in + b[4] * x[4])) - a[3] * y[4]) - a[2] * y[3]) - a[1] * y[2]) -
                  a[0] * y[1];
            if (withOddNumeratorTerms) out += b[1] * x[1] + b[3] * x[3];
        }
        for (int k = 4; k > 1; --k) {
            x[k] = x[k - 1];
            y[k] = y[k - 1];
        }
        x[1] = in;
        y[1] = out;
        return out;
    }
};

struct ReferenceCascade {
    std::vector<ReferenceSection> sections;

    explicit ReferenceCascade(const IirCascade& cascade) : sections(static_cast<std::size_t>(cascade.sectionCount()))
    {
        loadCoefficients(cascade);
    }
    void loadCoefficients(const IirCascade& cascade)
    {
        for (std::size_t s = 0; s < sections.size(); ++s)
            sections[s].degree = cascade.sectionCoefficients(static_cast<std::int32_t>(s + 1), sections[s].b, sections[s].a);
    }
    // Sections pass 32-bit floats to each other, as in the cascade.
    Signal process(const Signal& in)
    {
        Signal out = in;
        for (ReferenceSection& section : sections)
            for (float& v : out) v = static_cast<float>(section.step(static_cast<double>(v)));
        return out;
    }
};

// Runs every channel through the cascade in blocks of `blockSize` samples (the
// last one shorter; 0 means one block for the whole stream), optionally in place.
std::vector<Signal> runInBlocks(IirCascade& cascade, const std::vector<Signal>& input,
                                std::size_t blockSize, bool inPlace = false)
{
    std::vector<Signal> output(input.size(), Signal(input[0].size(), -99.0f));
    if (inPlace) output = input;
    const std::size_t length = input[0].size();
    if (blockSize == 0) blockSize = length;
    std::vector<float*> in(input.size()), out(input.size());
    for (std::size_t start = 0; start < length; start += blockSize) {
        const std::size_t n = std::min(blockSize, length - start);
        for (std::size_t c = 0; c < input.size(); ++c) {
            in[c] = inPlace ? output[c].data() + start : const_cast<float*>(input[c].data()) + start;
            out[c] = output[c].data() + start;
        }
        EXPECT_EQ(cascade.process(in.data(), out.data(), static_cast<std::int32_t>(n)), static_cast<std::int32_t>(n));
    }
    return output;
}

void expectSameBits(const Signal& actual, const Signal& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t j = 0; j < actual.size(); ++j)
        ASSERT_EQ(std::memcmp(&actual[j], &expected[j], sizeof(float)), 0)
            << "sample " << j << ": " << actual[j] << " vs " << expected[j];
}

struct Configuration {
    const char* what;
    FilterKind kind;
    std::int32_t order;
    float frequency1, frequency2;
};

const Configuration kConfigurations[] = {
    {"low-pass, two sections", LowPass, 4, 1000.0f, 0.0f},
    {"high-pass, one section", HighPass, 2, 15000.0f, 15000.0f},
    {"band-pass, two sections", BandPass, 4, 2000.0f, 15000.0f},
    {"band-stop, one section", BandStop, 2, 300.0f, 3400.0f},
};

TEST(IirCascade, OrderCorrectionsAndStatus)
{
    struct Case {
        std::int32_t order, expectedOrder, expectedStatus;
    };
    const Case cases[] = {{2, 2, 0}, {4, 4, 0}, {0, 2, -1}, {-5, 2, -1}, {-4, 2, -1}, {1, 2, -2}, {3, 4, -2}, {7, 8, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order));
        IirCascade cascade(1, 44100.0f, HighPass, 1000.0f, 1000.0f, c.order);
        ASSERT_TRUE(cascade.valid());
        EXPECT_EQ(cascade.status(), c.expectedStatus);
        EXPECT_EQ(cascade.order(), c.expectedOrder);
        EXPECT_EQ(cascade.sectionCount(), c.expectedOrder / 2);
        // The design uses the corrected order.
        double numerator[4][5], denominator[4][5];
        double* numerators[4] = {numerator[0], numerator[1], numerator[2], numerator[3]};
        double* denominators[4] = {denominator[0], denominator[1], denominator[2], denominator[3]};
        ASSERT_EQ(designEdgeFilter(numerators, denominators, c.expectedOrder, 1000.0f, 44100.0f, HighPass), ResultOk);
        for (std::int32_t s = 1; s <= cascade.sectionCount(); ++s) {
            double b[5], a[4];
            ASSERT_EQ(cascade.sectionCoefficients(s, b, a), 2);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(b[k], numerator[s - 1][k]);
            for (int k = 0; k < 2; ++k) EXPECT_EQ(a[k], denominator[s - 1][k]);
        }
    }
}

TEST(IirCascade, ImpulseThroughHighPassStartsAtB0AndFollowsTheRecurrence)
{
    IirCascade cascade(1, 44100.0f, HighPass, 15000.0f, 15000.0f, 2);
    double b[3], a[2];
    ASSERT_EQ(cascade.sectionCoefficients(1, b, a), 2);
    EXPECT_NEAR(b[0], 0.145, 0.0005);
    const Signal out = runInBlocks(cascade, {impulse(48)}, 0)[0];
    EXPECT_EQ(out[0], static_cast<float>(b[0]));
    ReferenceCascade reference(cascade);
    expectSameBits(out, reference.process(impulse(48)));
}

// Each channel of a three-channel cascade (a pair and one alone) matches its
// own reference run alone, also with two sections in series on the output
// array.
TEST(IirCascade, ChannelsAreIndependentAndSectionsRunInSeries)
{
    for (const Configuration& config : kConfigurations) {
        SCOPED_TRACE(config.what);
        IirCascade cascade(3, 44100.0f, config.kind, config.frequency1, config.frequency2, config.order);
        const std::vector<Signal> input = {noise(3000, 1), impulse(3000), noise(3000, 2)};
        const std::vector<Signal> output = runInBlocks(cascade, input, 0);
        for (std::size_t c = 0; c < 3; ++c) {
            ReferenceCascade reference(cascade);
            expectSameBits(output[c], reference.process(input[c]));
        }
    }
}

TEST(IirCascade, BlockSizesDoNotChangeTheOutput)
{
    const std::size_t kLength = 10000;
    const std::size_t blockSizes[] = {1, 2, 7, 64, 4096};
    for (const Configuration& config : kConfigurations) {
        SCOPED_TRACE(config.what);
        const std::vector<Signal> input = {noise(kLength, 7), noise(kLength, 8)};
        IirCascade whole(2, 48000.0f, config.kind, config.frequency1, config.frequency2, config.order);
        const std::vector<Signal> expected = runInBlocks(whole, input, 0);
        // No output comes near the flush band, so the flush cannot intervene.
        for (const Signal& channel : expected)
            for (float v : channel) ASSERT_GT(std::fabs(v), 1e-12f);
        for (std::size_t blockSize : blockSizes) {
            for (bool inPlace : {false, true}) {
                SCOPED_TRACE("block " + std::to_string(blockSize) + (inPlace ? " in place" : ""));
                IirCascade cut(2, 48000.0f, config.kind, config.frequency1, config.frequency2, config.order);
                const std::vector<Signal> actual = runInBlocks(cut, input, blockSize, inPlace);
                for (std::size_t c = 0; c < 2; ++c) expectSameBits(actual[c], expected[c]);
            }
        }
    }
}

// An impulse response decays below 1e-15 within a few dozen samples of the
// 15 kHz high-pass. A block ending there clears the output history, so the
// next block starts exactly at rest, while one long block rings on.
TEST(IirCascade, FlushClearsTheOutputHistoryAtABlockEnd)
{
    Signal input = impulse(200);
    IirCascade whole(1, 44100.0f, HighPass, 15000.0f, 15000.0f, 2);
    const Signal expected = runInBlocks(whole, {input}, 0)[0];
    std::size_t cut = 0;
    while (!(expected[cut] != 0.0f && std::fabs(expected[cut]) < 1e-17f)) ++cut;
    ++cut;  // the first block ends with that sample
    ASSERT_LT(cut + 10, input.size());

    IirCascade split(1, 44100.0f, HighPass, 15000.0f, 15000.0f, 2);
    float* in = input.data();
    Signal out(input.size(), -99.0f);
    float* o = out.data();
    split.process(&in, &o, static_cast<std::int32_t>(cut));
    float* rest = input.data() + cut;
    float* restOut = out.data() + cut;
    split.process(&rest, &restOut, static_cast<std::int32_t>(input.size() - cut));

    for (std::size_t j = 0; j < cut; ++j) EXPECT_EQ(out[j], expected[j]);
    EXPECT_NE(expected[cut], 0.0f);
    for (std::size_t j = cut; j < input.size(); ++j) EXPECT_EQ(out[j], 0.0f) << j;
}

// An empty block reads and writes nothing and keeps the histories. (After any
// call the stored newest output is either outside +-1e-15 or already cleared,
// so the flush that also runs here leaves them as they are.)
TEST(IirCascade, EmptyAndNegativeBlocksTouchNothingAndKeepTheHistories)
{
    std::vector<Signal> input = {noise(600, 3)};
    IirCascade whole(1, 44100.0f, BandPass, 2000.0f, 15000.0f, 2);
    const Signal expected = runInBlocks(whole, input, 0)[0];

    IirCascade cascade(1, 44100.0f, BandPass, 2000.0f, 15000.0f, 2);
    Signal out(600, -99.0f);
    float* in = input[0].data();
    float* o = out.data();
    ASSERT_EQ(cascade.process(&in, &o, 300), 300);
    Signal sentinel(4, 5.0f);
    float* s = sentinel.data();
    EXPECT_EQ(cascade.process(&s, &s, 0), 0);
    EXPECT_EQ(cascade.process(&s, &s, -3), -3);
    for (float v : sentinel) EXPECT_EQ(v, 5.0f);
    in += 300;
    o += 300;
    ASSERT_EQ(cascade.process(&in, &o, 300), 300);
    expectSameBits(out, expected);
}

TEST(IirCascade, ZeroChannelsTouchNoArrayNegativeChannelsAreInvalid)
{
    IirCascade none(0, 44100.0f, HighPass, 15000.0f, 15000.0f, 2);
    EXPECT_TRUE(none.valid());
    EXPECT_EQ(none.process(nullptr, nullptr, 64), 64);
    none.reset();

    IirCascade negative(-1, 44100.0f, HighPass, 15000.0f, 15000.0f, 2);
    EXPECT_FALSE(negative.valid());
    EXPECT_EQ(negative.process(nullptr, nullptr, 64), 64);
}

TEST(IirCascade, ResetReturnsToRestAndZerosStayZeros)
{
    const std::vector<Signal> input = {noise(500, 11), noise(500, 12)};
    IirCascade fresh(2, 44100.0f, BandStop, 2000.0f, 15000.0f, 4);
    const std::vector<Signal> expected = runInBlocks(fresh, input, 0);

    IirCascade cascade(2, 44100.0f, BandStop, 2000.0f, 15000.0f, 4);
    const std::vector<Signal> silence(2, Signal(100, 0.0f));
    for (const Signal& channel : runInBlocks(cascade, silence, 0))
        for (float v : channel) EXPECT_EQ(v, 0.0f);
    runInBlocks(cascade, {noise(333, 5), noise(333, 6)}, 0);
    cascade.reset();
    const std::vector<Signal> actual = runInBlocks(cascade, input, 0);
    for (std::size_t c = 0; c < 2; ++c) expectSameBits(actual[c], expected[c]);
}

// A band-stop section holds b1 and b3, and the recurrence leaves them out.
TEST(IirCascade, BandStopHoldsOddNumeratorTermsThatTheRecurrenceLeavesOut)
{
    IirCascade cascade(1, 44100.0f, BandStop, 2000.0f, 15000.0f, 2);
    double b[5], a[4];
    ASSERT_EQ(cascade.sectionCoefficients(1, b, a), 4);
    EXPECT_NE(b[1], 0.0);
    EXPECT_NE(b[3], 0.0);
    const Signal out = runInBlocks(cascade, {impulse(64)}, 0)[0];
    ReferenceCascade without(cascade);
    expectSameBits(out, without.process(impulse(64)));
    ReferenceCascade with(cascade);
    with.sections[0].withOddNumeratorTerms = true;
    EXPECT_NE(out[1], with.process(impulse(64))[1]);
}

TEST(IirCascade, SectionCoefficientsCopyTheUsedElementsOnly)
{
    constexpr double kSentinel = -555.0;
    struct Case {
        FilterKind kind;
        float f1, f2;
        std::int32_t expected;
    };
    for (const Case& c : {Case{LowPass, 1000.0f, 0.0f, 2}, Case{BandPass, 2000.0f, 15000.0f, 4}}) {
        SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)));
        IirCascade cascade(1, 44100.0f, c.kind, c.f1, c.f2, 4);
        double numerator[2][5], denominator[2][5];
        double* numerators[2] = {numerator[0], numerator[1]};
        double* denominators[2] = {denominator[0], denominator[1]};
        if (c.kind == LowPass)
            designEdgeFilter(numerators, denominators, 4, c.f1, 44100.0f, c.kind);
        else
            designBandFilter(numerators, denominators, 4, c.f1, c.f2, 44100.0f, c.kind);
        for (std::int32_t s = 1; s <= 2; ++s) {
            double b[6], a[6];
            std::fill(std::begin(b), std::end(b), kSentinel);
            std::fill(std::begin(a), std::end(a), kSentinel);
            ASSERT_EQ(cascade.sectionCoefficients(s, b, a), c.expected);
            for (int k = 0; k < 6; ++k) {
                EXPECT_EQ(b[k], k <= c.expected ? numerator[s - 1][k] : kSentinel) << "b" << k;
                EXPECT_EQ(a[k], k < c.expected ? denominator[s - 1][k] : kSentinel) << "a" << k + 1;
            }
        }
    }
}

// At 22050 Hz the 15 kHz band edge is refused at construction: the cascade is
// silent until a redesign succeeds; a refused redesign keeps what it had.
TEST(IirCascade, RefusedDesignLeavesASilentFilterAndRefusedRedesignKeepsCoefficients)
{
    const std::vector<Signal> input = {noise(256, 21)};
    IirCascade cascade(1, 22050.0f, BandPass, 2000.0f, 15000.0f, 2);
    ASSERT_TRUE(cascade.valid());
    double b[5], a[4];
    cascade.sectionCoefficients(1, b, a);
    for (double v : b) EXPECT_EQ(v, 0.0);
    for (double v : a) EXPECT_EQ(v, 0.0);
    const Signal silent = runInBlocks(cascade, input, 0)[0];
    for (float v : silent) ASSERT_EQ(v, 0.0f);

    cascade.redesign(BandPass, 2000.0f, 8000.0f);
    double numerator[5], denominator[5];
    double* numerators[1] = {numerator};
    double* denominators[1] = {denominator};
    ASSERT_EQ(designBandFilter(numerators, denominators, 2, 2000.0f, 8000.0f, 22050.0f, BandPass), ResultOk);
    cascade.redesign(BandPass, 2000.0f, 15000.0f);  // refused: keeps the 2000 to 8000 Hz band
    cascade.sectionCoefficients(1, b, a);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(b[k], numerator[k]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a[k], denominator[k]);
}

// A redesign replaces the coefficients only: the filter carries on from its
// histories, as the reference does when its coefficients change mid-stream.
TEST(IirCascade, RedesignKeepsTheHistories)
{
    const Signal first = noise(400, 31), second = noise(400, 32);
    IirCascade cascade(1, 44100.0f, LowPass, 1000.0f, 0.0f, 4);
    ReferenceCascade reference(cascade);
    expectSameBits(runInBlocks(cascade, {first}, 0)[0], reference.process(first));
    cascade.redesign(LowPass, 3000.0f, 3000.0f);
    reference.loadCoefficients(cascade);
    expectSameBits(runInBlocks(cascade, {second}, 0)[0], reference.process(second));
    EXPECT_EQ(cascade.status(), 0);
}

TEST(IirCascade, AllocationFailureAtAnyPointGivesAnInvalidCascade)
{
    const int total =
        testing::allocationsMadeBy([] { IirCascade counted(2, 44100.0f, BandPass, 2000.0f, 15000.0f, 4); });
    // 2 x (1 + 2) coefficient allocations, 2 x (1 + 2 x 2) history allocations.
    EXPECT_EQ(total, 16);
    for (int k = 0; k < total; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        testing::FailingAllocation failure(k);
        IirCascade cascade(2, 44100.0f, BandPass, 2000.0f, 15000.0f, 4);
        EXPECT_FALSE(cascade.valid());
        Signal samples(16, 3.0f);
        float* channels[2] = {samples.data(), samples.data()};
        EXPECT_EQ(cascade.process(channels, channels, 16), 16);
        cascade.reset();
        cascade.redesign(BandPass, 1000.0f, 5000.0f);
        double b[5] = {7.0}, a[4] = {7.0};
        cascade.sectionCoefficients(1, b, a);
        EXPECT_EQ(b[0], 7.0);
        for (float v : samples) EXPECT_EQ(v, 3.0f);
    }
}

}  // namespace
}  // namespace varnoskel
