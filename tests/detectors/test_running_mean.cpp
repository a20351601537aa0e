// The running mean: 32-bit running sums times the 32-bit reciprocal of W;
// the input rows are only read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/allocation_failure.h"
#include "detectors/running_mean.h"

namespace varnoskel {
namespace {

using Stream = std::vector<std::vector<float>>;  // per channel


// The same arithmetic written over the whole stream instead of a ring: the
// total at t loses sample t - W (0.0 before the stream) and gains sample t,
// each step rounded to a 32-bit float, then is multiplied by the 32-bit
// reciprocal of W.
Stream reference(const Stream& stream, int window)
{
    const float scale = static_cast<float>(1.0 / static_cast<double>(window));
    Stream means = stream;
    for (std::size_t c = 0; c < stream.size(); ++c) {
        const std::vector<float>& x = stream[c];
        float sum = 0.0f;
        for (std::size_t t = 0; t < x.size(); ++t) {
            const float leaving = t >= static_cast<std::size_t>(window) ? x[t - static_cast<std::size_t>(window)] : 0.0f;
            sum = sum - leaving;
            sum = x[t] + sum;
            means[c][t] = sum * scale;
        }
    }
    return means;
}

// Feeds the stream in blocks whose lengths cycle through `blockSizes`; each
// block is preceded by a block of 0 samples, which must write nothing.
// Returns the means; the input rows must come back as they went in.
Stream run(RunningMean& mean, const Stream& stream, const std::vector<int>& blockSizes)
{
    const std::size_t channels = stream.size();
    const int length = static_cast<int>(stream[0].size());
    Stream means(channels);
    std::vector<std::vector<float>> in(channels), out(channels);
    std::vector<float*> inRows(channels), outRows(channels);
    for (int start = 0, b = 0; start < length; ++b) {
        const int k = std::min(blockSizes[static_cast<std::size_t>(b) % blockSizes.size()], length - start);
        for (std::size_t c = 0; c < channels; ++c) {
            in[c].assign(stream[c].begin() + start, stream[c].begin() + start + k);
            out[c].assign(static_cast<std::size_t>(k), -9.0f);
            inRows[c] = in[c].data();
            outRows[c] = out[c].data();
        }
        const auto inBefore = in, outBefore = out;
        EXPECT_EQ(mean.process(outRows.data(), inRows.data(), 0), 0);
        EXPECT_TRUE(in == inBefore && out == outBefore) << "a block of 0 samples wrote";
        EXPECT_EQ(mean.process(outRows.data(), inRows.data(), k), 0);
        EXPECT_TRUE(in == inBefore) << "the input rows changed";
        for (std::size_t c = 0; c < channels; ++c) means[c].insert(means[c].end(), out[c].begin(), out[c].end());
        start += k;
    }
    return means;
}

Stream randomStream(int channels, int length, unsigned seed)
{
    std::mt19937 generator(seed);
    // Loud and quiet stretches, so that the running totals round.
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    Stream stream(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(length)));
    for (auto& channel : stream)
        for (std::size_t t = 0; t < channel.size(); ++t)
            channel[t] = sample(generator) * ((t / 700) % 2 == 0 ? 1000.0f : 0.001f);
    return stream;
}

TEST(RunningMean, MatchesTheStreamReferenceWhateverTheBlocks)
{
    const std::vector<int> sizes = {1, 5, 100, 599, 600, 601, 605, 606, 607, 4096};
    std::vector<std::vector<int>> cuts;
    for (int size : sizes) cuts.push_back({size});
    cuts.push_back(sizes);
    const Stream stream = randomStream(3, 9000, 7);
    for (int window : {1, 2, 13, 1200}) {
        const Stream expected = reference(stream, window);
        for (const auto& cut : cuts) {
            RunningMean mean(3, window);
            ASSERT_TRUE(mean.valid());
            EXPECT_EQ(mean.halfWindow(), window / 2);
            EXPECT_EQ(run(mean, stream, cut), expected) << "W " << window << " first block " << cut[0];
        }
    }
}

TEST(RunningMean, ConstantOneRisesToOneOverTheWindow)
{
    RunningMean mean(1, 1200);
    const Stream got = run(mean, Stream(1, std::vector<float>(3000, 1.0f)), {4096});
    for (std::size_t t = 0; t < 3000; ++t) {
        const double expected = t < 1200 ? static_cast<double>(t + 1) / 1200.0 : 1.0;
        ASSERT_NEAR(got[0][t], expected, 2e-7) << t;
    }
}

TEST(RunningMean, LoneSampleGivesItsScaledValueForExactlyTheWindow)
{
    for (int window : {1, 13, 1200})
        for (float v : {1.0f, 0.3f, -7.5e3f, 1e-20f}) {
            const float scale = static_cast<float>(1.0 / static_cast<double>(window));
            Stream stream(1, std::vector<float>(3000, 0.0f));
            stream[0][50] = v;
            RunningMean mean(1, window);
            const Stream got = run(mean, stream, {333});
            for (std::size_t t = 0; t < 3000; ++t) {
                const bool inside = t >= 50 && t < 50 + static_cast<std::size_t>(window);
                ASSERT_EQ(got[0][t], inside ? v * scale : 0.0f) << "W " << window << " v " << v << " t " << t;
            }
        }
}

TEST(RunningMean, ResetRestartsTheMeans)
{
    const Stream before = randomStream(2, 1000, 3);
    const Stream after = randomStream(2, 2500, 4);
    RunningMean mean(2, 1200);
    run(mean, before, {256});
    mean.reset();
    const Stream got = run(mean, after, {256});

    RunningMean fresh(2, 1200);
    EXPECT_EQ(got, run(fresh, after, {4096}));
}

TEST(RunningMean, FailedAllocationOrBadWindowLeavesAnInvalidMeanThatDoesNothing)
{
    const int allocations = testing::allocationsMadeBy([] { RunningMean mean(2, 13); });
    ASSERT_EQ(allocations, 5);  // the window table and 2 rows, positions, sums
    for (int failing = 0; failing < allocations; ++failing) {
        testing::FailingAllocation failure(failing);
        RunningMean mean(2, 13);
        EXPECT_FALSE(mean.valid()) << failing;
        std::vector<float> in(16, 1.0f), out(16, -9.0f);
        float* inRows[2] = {in.data(), in.data()};
        float* outRows[2] = {out.data(), out.data()};
        EXPECT_EQ(mean.process(outRows, inRows, 16), 0);
        mean.reset();
        EXPECT_EQ(in, std::vector<float>(16, 1.0f));
        EXPECT_EQ(out, std::vector<float>(16, -9.0f));
    }
    for (int window : {0, -3}) {
        RunningMean mean(2, window);
        EXPECT_FALSE(mean.valid()) << window;
    }
}

}  // namespace
}  // namespace varnoskel
