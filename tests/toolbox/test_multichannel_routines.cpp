// The multichannel vector routines: reductions over all channels and the
// per-channel forms with offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "toolbox/multichannel_routines.h"

namespace varnoskel {
namespace {

using std::int16_t;
using std::int32_t;
namespace mc = toolbox::multichannel;

// Two or three channels of equal length and their pointer array.
template <class T>
struct Channels {
    // Values are given as double and converted to T, so one literal table serves each element
    // type.
    explicit Channels(std::vector<std::vector<double>> values)
    {
        for (const auto& row : values) rows.emplace_back(row.begin(), row.end());
        // Pointers are taken in a second pass, when the rows have their final storage. Resizing a
        // row later could leave its pointer stale, and a copied Channels would still point into
        // the original's rows.
        for (auto& row : rows) pointers.push_back(row.data());
    }
    int32_t count() const { return static_cast<int32_t>(rows.size()); }
    std::vector<std::vector<T>> rows;
    std::vector<T*> pointers;
};

template <class T>
class OrderedChannels : public ::testing::Test {};
using OrderedTypes = ::testing::Types<float, double, int32_t>;
// int16_t is left out here and covered by the EveryChannelType suite below.
TYPED_TEST_SUITE(OrderedChannels, OrderedTypes);

TYPED_TEST(OrderedChannels, ReductionsTakeTheExtremesOfAllChannels)
{
    using T = TypeParam;
    // With n = 3 the fourth column must be ignored; its 99 and -50 would otherwise win both
    // reductions.
    const Channels<T> src({{3, 9, 1, 0}, {-2, 5, 4, 99}, {0, 9, -1, -50}});  // last column beyond n
    EXPECT_EQ(mc::minimumOverChannels(src.count(), src.pointers.data(), 3), T(-2));
    EXPECT_EQ(mc::maximumOverChannels(src.count(), src.pointers.data(), 3), T(9));
    T low = T(0), high = T(0);
    mc::minimumAndMaximumOverChannels(src.count(), src.pointers.data(), 3, &low, &high);
    EXPECT_EQ(low, T(-2));
    EXPECT_EQ(high, T(9));
    // A null maximum pointer has to be accepted; the call just has to return.
    mc::minimumAndMaximumOverChannels(src.count(), src.pointers.data(), 3, &low, static_cast<T*>(nullptr));
    // With no channels the result is 0, not an element of src.
    EXPECT_EQ(mc::maximumOverChannels(0, src.pointers.data(), 3), T(0));
}

TYPED_TEST(OrderedChannels, AbsoluteValueWithOffsets)
{
    using T = TypeParam;
    const Channels<T> src({{-1, -2, -3}, {4, -5, 6}});
    Channels<T> dst({{0, 0, 0}, {0, 0, 0}});
    // Reads from element 1 and writes from element 0: {-1, -2, -3} gives 2, 3, and the third
    // destination element stays 0 because the count is 2.
    mc::absoluteValueWithOffsets(2, src.pointers.data(), 1, dst.pointers.data(), 0, 2);
    EXPECT_EQ(dst.rows[0], (std::vector<T>{2, 3, 0}));
    EXPECT_EQ(dst.rows[1], (std::vector<T>{5, 6, 0}));
}

template <class T>
class EveryChannelType : public ::testing::Test {};
using EveryType = ::testing::Types<float, double, int32_t, int16_t>;
TYPED_TEST_SUITE(EveryChannelType, EveryType);

TYPED_TEST(EveryChannelType, LargestDifferenceIsTheLargestChannelResult)
{
    using T = TypeParam;
    // Channel 0 differs by at most 3 (5 against 2) and channel 1 by 5 (0 against 5), so the
    // overall result comes from the last channel and from a negative difference.
    const Channels<T> a({{1, 5, 2}, {0, 0, 0}});
    const Channels<T> b({{2, 2, 2}, {0, 5, 0}});
    T difference = T(-1);
    EXPECT_EQ(mc::largestDifferenceOverChannels(2, a.pointers.data(), b.pointers.data(), 3, &difference), 0);
    EXPECT_EQ(difference, T(5));
    // The return value is 1 when nothing differs and 0 otherwise. The 5 left by the previous call
    // must be overwritten with 0.
    EXPECT_EQ(mc::largestDifferenceOverChannels(2, a.pointers.data(), a.pointers.data(), 3, &difference), 1);
    EXPECT_EQ(difference, T(0));
}

TYPED_TEST(EveryChannelType, CopiesAndSetsWithOffsets)
{
    using T = TypeParam;
    const Channels<T> src({{1, 2, 3}, {4, 5, 6}});
    Channels<T> dst({{0, 0, 0}, {0, 0, 0}});
    // The two copies fill different parts of dst: source elements 1 and 2 go to 0 and 1, then
    // source element 0 goes to 2.
    mc::copyWithOffsets(2, src.pointers.data(), 1, dst.pointers.data(), 0, 2);
    mc::plainCopyWithOffsets(2, src.pointers.data(), 0, dst.pointers.data(), 2, 1);
    EXPECT_EQ(dst.rows[0], (std::vector<T>{2, 3, 1}));
    EXPECT_EQ(dst.rows[1], (std::vector<T>{5, 6, 4}));
    mc::set(2, T(7), dst.pointers.data(), 1);
    // Advancing the pointer array by one makes channel 1 the sole channel, so the 7 just set in
    // channel 0 survives.
    mc::zero(1, dst.pointers.data() + 1, 2);
    EXPECT_EQ(dst.rows[0], (std::vector<T>{7, 3, 1}));
    EXPECT_EQ(dst.rows[1], (std::vector<T>{0, 0, 4}));
}

}  // namespace
}  // namespace varnoskel
