// The running median: the rank update against a sorted window, ties and
// all, whatever the cut into blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/allocation_failure.h"
#include "detectors/running_median.h"

namespace varnoskel {
namespace {

// The median of each sample and the N - 1 before it, the window starting as
// N zeros: sort a copy of the window and take the middle.
std::vector<float> sortedWindowMedian(const std::vector<float>& input, int length)
{
    std::vector<float> window(static_cast<std::size_t>(length), 0.0f), sorted, output;
    for (std::size_t t = 0; t < input.size(); ++t) {
        // Sample t - N sits in this same slot, so the write drops the oldest sample. The ring is
        // never put back into time order, since only the sorted copy is read.
        window[t % window.size()] = input[t];
        sorted = window;
        std::sort(sorted.begin(), sorted.end());
        // This is the exact middle only for an odd length: index 6 of 13 has six values on either
        // side.
        output.push_back(sorted[sorted.size() / 2]);
    }
    return output;
}

// The one-pass update written out with its branches, slot by slot, as a
// second opinion where sorting has no answer (not-a-number samples).
std::vector<float> branchingRankUpdate(const std::vector<float>& input, int length)
{
    // The starting zeros are all equal, so their order is set by slot: ranks 0 to N - 1, with slot
    // 0, the first to be overwritten, lowest. That is why `incoming` can start at 0.
    std::vector<float> values(static_cast<std::size_t>(length), 0.0f), output;
    std::vector<int> ranks(static_cast<std::size_t>(length));
    for (int j = 0; j < length; ++j) ranks[static_cast<std::size_t>(j)] = j;
    int position = 0, incoming = 0;
    for (float x : input) {
        values[static_cast<std::size_t>(position)] = x;
        // The rank of the sample that leaves stays fixed through the loop while `incoming` moves
        // away from it. Comparing against the moving value would shift the wrong slots.
        const int r0 = incoming;
        for (int j = 0; j < length; ++j) {
            if (j == position) continue;
            int& rank = ranks[static_cast<std::size_t>(j)];
            // With N = 3, ranks 0, 1, 2 and a first sample of 1.0, both remaining zeros step down
            // and the new sample ends at rank 2; rank 1 is then slot 2, giving 0.0. A tie makes
            // the comparison false, so the new sample goes below its equals. So does a
            // not-a-number on either side.
            if (x > values[static_cast<std::size_t>(j)]) {
                if (rank > r0) --rank, ++incoming;
            } else if (rank < r0) {
                ++rank, --incoming;
            }
        }
        ranks[static_cast<std::size_t>(position)] = incoming;
        position = (position + 1) % length;
        // The next slot to be overwritten holds the oldest sample, so its rank is where the next
        // update starts. It is read after the new rank is stored because for N = 1 both are the
        // same slot.
        incoming = ranks[static_cast<std::size_t>(position)];
        // A not-a-number can make ranks repeat and the middle one vanish. Take N = 5, rank 4
        // leaving and a not-a-number at rank 2: a sample above all the numbers gives ranks 0, 1,
        // 3, 3, 3. With no rank 2 the output is the new sample; with several, the lowest slot
        // wins.
        const auto slot = std::find(ranks.begin(), ranks.end(), length / 2);
        output.push_back(slot == ranks.end() ? x : values[static_cast<std::size_t>(slot - ranks.begin())]);
    }
    return output;
}

// SameArray passes one array to process() as both output and input; InPlace goes through
// processInPlace(). Both overwrite the samples they read.
enum class Layout { Separate, SameArray, InPlace };

// Feeds the input in blocks whose lengths cycle through `blockSizes`.
std::vector<float> run(RunningMedian& median, const std::vector<float>& input,
                       const std::vector<int>& blockSizes, Layout layout = Layout::Separate)
{
    std::vector<float> output(input.size(), -9.0f), block;
    const int length = static_cast<int>(input.size());
    for (int start = 0, b = 0; start < length; ++b) {
        const int k = std::min(blockSizes[static_cast<std::size_t>(b) % blockSizes.size()], length - start);
        // The copy keeps `input` intact when a layout overwrites its block, so the same stream can
        // serve every run.
        block.assign(input.begin() + start, input.begin() + start + k);
        float* out = output.data() + start;
        switch (layout) {
        case Layout::Separate: EXPECT_EQ(median.process(out, block.data(), k), k); break;
        case Layout::SameArray:
            EXPECT_EQ(median.process(block.data(), block.data(), k), k);
            std::copy(block.begin(), block.end(), out);
            break;
        case Layout::InPlace:
            median.processInPlace(block.data(), k);
            std::copy(block.begin(), block.end(), out);
            break;
        }
        start += k;
    }
    return output;
}

// Compares bytes because == is false for two not-a-numbers, even identical ones.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Whole numbers from -3 to 3: most windows hold ties. (No -0.0, which equals
// 0.0 but differs in its bits.)
std::vector<float> quantisedStream(int length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> level(-3, 3);
    std::vector<float> stream(static_cast<std::size_t>(length));
    for (float& x : stream) x = static_cast<float>(level(generator));
    return stream;
}

TEST(RunningMedian, EqualsTheSortedWindowMedianWhateverTheBlocksAndLayout)
{
    // Lengths on both sides of 6 and 13, the half and full window of N = 13, plus blocks far
    // longer than any window here.
    const std::vector<int> sizes = {1, 5, 6, 7, 12, 13, 14, 100, 4096};
    std::vector<std::vector<int>> cuts;
    for (int size : sizes) cuts.push_back({size});
    cuts.push_back(sizes);
    const std::vector<float> stream = quantisedStream(6000, 11);
    for (int length : {1, 3, 5, 13, 31}) {
        const std::vector<float> expected = sortedWindowMedian(stream, length);
        if (length == 1) {
            ASSERT_EQ(expected, stream);
        }
        for (const auto& cut : cuts)
            for (Layout layout : {Layout::Separate, Layout::SameArray, Layout::InPlace}) {
                // The window carries over between calls, so each run needs a new median that
                // starts from zeros.
                RunningMedian median(length);
                ASSERT_TRUE(median.valid());
                EXPECT_EQ(median.delay(), length / 2);
                EXPECT_EQ(run(median, stream, cut, layout), expected)
                    << "N " << length << " first block " << cut[0] << " layout " << static_cast<int>(layout);
            }
    }
}

TEST(RunningMedian, ThirteenPointShapes)
{
    // Silence, then the tail; the output is 0.0 before sample turnsAt and
    // `value` from there on.
    struct Case {
        const char* name;
        int silence;
        std::vector<float> tail;
        std::size_t turnsAt;
        float value;
    };
    // Past the end of every input here, the longest being 130 samples.
    const std::size_t never = 1000;
    const std::vector<float> spike = {std::numeric_limits<float>::max(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<float> ones(30, 1.0f);
    // The output turns when seven of the 13 samples hold the new value, six samples after the
    // first of them: a step at 100 turns at 106.
    const Case cases[] = {
        {"lone spike", 20, spike, never, 0.0f},
        {"seven equal after silence", 20, std::vector<float>(7, 0.25f), 26, 0.25f},  // 7 of them, 6 zeros
        {"step at 0", 0, ones, 6, 1.0f},
        {"step at 1", 1, ones, 7, 1.0f},
        {"step at 100", 100, ones, 106, 1.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> input(static_cast<std::size_t>(c.silence), 0.0f);
        input.insert(input.end(), c.tail.begin(), c.tail.end());
        std::vector<float> expected(input.size());
        for (std::size_t t = 0; t < input.size(); ++t) expected[t] = t >= c.turnsAt ? c.value : 0.0f;
        RunningMedian median(13);
        EXPECT_EQ(run(median, input, {4096}), expected) << c.name;
    }
}

TEST(RunningMedian, ResetPutsThirteenZerosBack)
{
    // The reference starts from zeros, so samples or ranks surviving reset() can show up in the
    // first outputs.
    const std::vector<float> before = quantisedStream(500, 1), after = quantisedStream(500, 2);
    RunningMedian median(13);
    run(median, before, {64});
    median.reset();
    EXPECT_EQ(run(median, after, {64}), sortedWindowMedian(after, 13));
}

TEST(RunningMedian, RefusesEvenLengthsAndFailedAllocations)
{
    for (int length : {0, 2, 12, 14, -1}) {
        testing::FailingAllocation counter(-1);
        RunningMedian median(length);
        EXPECT_FALSE(median.valid()) << length;
        // Read before the vectors below are created, so that their storage is not counted.
        EXPECT_EQ(counter.attempts(), 0) << length;
        std::vector<float> in(8, 1.0f), out(8, -9.0f);
        EXPECT_EQ(median.process(out.data(), in.data(), 8), 8);
        median.processInPlace(in.data(), 8);
        median.reset();
        EXPECT_EQ(out, std::vector<float>(8, -9.0f));
        EXPECT_EQ(in, std::vector<float>(8, 1.0f));
    }
    const int allocations = testing::allocationsMadeBy([] { RunningMedian median(13); });
    ASSERT_EQ(allocations, 2);
    // Fails each of the constructor's allocations in turn; reset() must also cope with the
    // half-built object.
    for (int failing = 0; failing < allocations; ++failing) {
        testing::FailingAllocation failure(failing);
        RunningMedian median(13);
        EXPECT_FALSE(median.valid()) << failing;
        median.reset();
    }
}

TEST(RunningMedian, NotANumberFollowsTheRankUpdateAndResetRecovers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> stream = quantisedStream(3000, 5);
    // Not-a-numbers lie 37 apart, so a window of 13 holds at most one. The infinities alternate in
    // sign, starting with a positive one at 11, and replace the not-a-number at 1813.
    for (std::size_t t = 0; t < stream.size(); t += 37) stream[t] = nan;
    for (std::size_t t = 11; t < stream.size(); t += 53) stream[t] = t % 2 ? inf : -inf;
    RunningMedian median(13);
    EXPECT_TRUE(sameBits(run(median, stream, {1, 13, 100}), branchingRankUpdate(stream, 13)));
    // Repeated ranks can outlast the not-a-number that caused them: with N = 3 and ranks 1, 1, 1
    // no later update moves any. Agreement with the sorted window therefore needs reset() to
    // restore the ranks as well as the zeros.
    median.reset();
    const std::vector<float> clean = quantisedStream(500, 6);
    EXPECT_EQ(run(median, clean, {100}), sortedWindowMedian(clean, 13));
}

}  // namespace
}  // namespace varnoskel
