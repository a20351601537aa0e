// The biquad filter: identity, a one-pole impulse response that continues
// across calls, the per-type summation order, frames and reset.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "toolbox/biquad_filter.h"

namespace varnoskel {
namespace {

// y = x + 0.5·y1: an impulse decays by halves, exactly in binary.
constexpr double kHalvingA[2] = {-0.5, 0.0};
constexpr double kHalvingB[3] = {1.0, 0.0, 0.0};

template <class T>
class BiquadFilterTest : public ::testing::Test {
protected:
    // Channel rows of equal length and their pointer array.
    struct Block {
        Block(std::int32_t channels, std::vector<T> samples) : rows(channels, samples)
        {
            for (auto& row : rows) pointers.push_back(row.data());
        }
        std::int32_t length() const { return static_cast<std::int32_t>(rows[0].size()); }
        std::vector<std::vector<T>> rows;
        std::vector<T*> pointers;
    };

    // Filters `samples` (the same on every channel) in place.
    static std::vector<std::vector<T>> run(BiquadFilter<T>& filter, std::int32_t channels,
                                           std::vector<T> samples)
    {
        Block block(channels, samples);
        filter.processInPlace(block.pointers.data(), block.length());
        return block.rows;
    }
};
using SampleTypes = ::testing::Types<double, float>;
TYPED_TEST_SUITE(BiquadFilterTest, SampleTypes);

TYPED_TEST(BiquadFilterTest, ChannelCountAloneIsTheIdentity)
{
    using T = TypeParam;
    const std::vector<T> samples = {T(0.1), T(-3.7), T(1e-30), T(12345.678), T(0), T(-1e30)};
    BiquadFilter<T> filter(2);
    typename TestFixture::Block input(2, samples);
    typename TestFixture::Block output(2, std::vector<T>(samples.size(), T(99)));
    filter.process(input.pointers.data(), output.pointers.data(), input.length());
    EXPECT_EQ(output.rows[0], samples);
    EXPECT_EQ(output.rows[1], samples);
    EXPECT_EQ(filter.status(), 0);
}

TYPED_TEST(BiquadFilterTest, ImpulseResponseContinuesAcrossCalls)
{
    using T = TypeParam;
    BiquadFilter<T> filter(3, kHalvingA, kHalvingB);
    const auto first = TestFixture::run(filter, 3, {T(1), T(0), T(0)});
    const auto second = TestFixture::run(filter, 3, {T(0), T(0), T(0)});
    for (std::int32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(first[c], (std::vector<T>{T(1), T(0.5), T(0.25)}));
        EXPECT_EQ(second[c], (std::vector<T>{T(0.125), T(0.0625), T(0.03125)}));
    }
}

// b0 = b1 = b2 = 1 and inputs 1, 2^60, -2^60: at the third sample the
// double order sums (2^60 + -2^60) + 1 = 1, the float order sums
// (1 + -2^60) + 2^60, where 1 is lost against 2^60, giving 0.
TYPED_TEST(BiquadFilterTest, FeedForwardSumFollowsTheSampleTypesOrder)
{
    using T = TypeParam;
    const double a[2] = {0.0, 0.0};
    const double b[3] = {1.0, 1.0, 1.0};
    const T big = T(1152921504606846976.0);  // 2^60, exact in both types
    BiquadFilter<T> filter(1, a, b);
    const auto out = TestFixture::run(filter, 1, {T(1), big, -big});
    EXPECT_EQ(out[0][2], (std::is_same_v<T, double> ? T(1) : T(0)));
}

TYPED_TEST(BiquadFilterTest, FrameOfFourChannelsAdvancesEachChannelOneSample)
{
    using T = TypeParam;
    BiquadFilter<T> filter(4, kHalvingA, kHalvingB);
    T frame[4] = {T(1), T(2), T(3), T(4)};
    T output[4] = {};
    filter.processFrame(frame, output);
    EXPECT_EQ(std::vector<T>(output, output + 4), (std::vector<T>{T(1), T(2), T(3), T(4)}));
    T silence[4] = {};
    filter.processFrameInPlace(silence);
    EXPECT_EQ(std::vector<T>(silence, silence + 4), (std::vector<T>{T(0.5), T(1), T(1.5), T(2)}));
}

TYPED_TEST(BiquadFilterTest, StateIsKeptByNewCoefficientsAndClearedByReset)
{
    using T = TypeParam;
    BiquadFilter<T> filter(2, kHalvingA, kHalvingB);
    TestFixture::run(filter, 2, {T(3), T(-1), T(7)});

    // The outputs were 3, 0.5, 7.25; y = y1 alone repeats the last of them.
    const double holdA[2] = {-1.0, 0.0};
    const double holdB[3] = {0.0, 0.0, 0.0};
    filter.setCoefficients(holdA, holdB);
    EXPECT_EQ(TestFixture::run(filter, 2, {T(0)})[0][0], T(7.25));

    filter.setCoefficients(kHalvingA, kHalvingB);
    filter.reset();
    BiquadFilter<T> fresh(2, kHalvingA, kHalvingB);
    const std::vector<T> impulse = {T(1), T(0), T(0), T(0)};
    EXPECT_EQ(TestFixture::run(filter, 2, impulse), TestFixture::run(fresh, 2, impulse));
}

}  // namespace
}  // namespace varnoskel
