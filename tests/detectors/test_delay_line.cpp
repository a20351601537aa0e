// The multichannel delay line: output at t is input at t - delay, whatever
// the cut into blocks, in place or between arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "support/allocation_failure.h"
#include "detectors/delay_line.h"

namespace varnoskel {
namespace {

using Stream = std::vector<std::vector<float>>;  // per channel

// One generator fills the channels one after another, so the same arguments repeat the same stream
// and the channels differ from each other. The values lie from -1 up to 1, so the fill values -7
// and -9 that run() uses can never be mistaken for samples.
Stream randomStream(int channels, int length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    Stream stream(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(length)));
    for (auto& channel : stream)
        for (float& x : channel) x = sample(generator);
    return stream;
}

// The reference result, computed on the whole stream with no blocks involved. With delay 2, {a, b,
// c, d} becomes {0, 0, a, b}; a delay of the stream's length or more gives zeros throughout.
Stream delayed(const Stream& stream, int delay)
{
    Stream result = stream;
    // The comparison with the delay comes before the subtraction because both are unsigned: t -
    // delay would wrap around for the first samples.
    for (std::size_t c = 0; c < stream.size(); ++c)
        for (std::size_t t = 0; t < stream[c].size(); ++t)
            result[c][t] = t >= static_cast<std::size_t>(delay) ? stream[c][t - static_cast<std::size_t>(delay)] : 0.0f;
    return result;
}

// Where a block sits in its arrays. In place, run() passes the same pointers for input and output
// and reads the result at outputOffset, so unequal offsets would compare the wrong samples.
struct Layout {
    bool inPlace;
    std::int32_t inputOffset;
    std::int32_t outputOffset;  // equal to inputOffset in place
};

// Feeds `stream` in blocks whose lengths cycle through `blockSizes`. Before
// every block a call with count 0 must leave the output untouched.
Stream run(DelayLine& line, const Stream& stream, const std::vector<int>& blockSizes, Layout layout)
{
    const std::size_t channels = stream.size();
    const int length = static_cast<int>(stream[0].size());
    Stream result(channels);
    std::vector<std::vector<float>> in(channels), out(channels);
    std::vector<float*> inPointers(channels), outPointers(channels);
    // The block length is cut to what is left, so any list of sizes covers the stream exactly
    // once.
    for (int start = 0, b = 0; start < length; ++b) {
        const int k = std::min(blockSizes[static_cast<std::size_t>(b) % blockSizes.size()], length - start);
        for (std::size_t c = 0; c < channels; ++c) {
            // The arrays are refilled for every block, so delayed samples can only come from the
            // line's own storage. A read before the input offset would bring -7 into the result.
            in[c].assign(static_cast<std::size_t>(layout.inputOffset + k), -7.0f);
            out[c].assign(static_cast<std::size_t>(layout.outputOffset + k), -9.0f);
            std::copy_n(stream[c].begin() + start, k, in[c].begin() + layout.inputOffset);
            inPointers[c] = in[c].data();
            outPointers[c] = layout.inPlace ? in[c].data() : out[c].data();
        }
        // A full copy, taken after the input is in place, so that a write anywhere in the arrays
        // by the call with count 0 shows up.
        const Stream before = layout.inPlace ? in : out;
        line.process(inPointers.data(), layout.inputOffset, outPointers.data(), layout.outputOffset, 0);
        EXPECT_EQ(layout.inPlace ? in : out, before) << "count 0 wrote samples";
        line.process(inPointers.data(), layout.inputOffset, outPointers.data(), layout.outputOffset, k);
        for (std::size_t c = 0; c < channels; ++c) {
            // Going through outPointers serves both layouts: in place they point into the input
            // arrays, which then hold the output.
            const float* written = outPointers[c] + layout.outputOffset;
            result[c].insert(result[c].end(), written, written + k);
        }
        start += k;
    }
    return result;
}

// 605, 606 and 607 lie just below, at and just above the delay of 606, where a block first reaches
// samples that arrived within the same block.
const std::vector<int> kBlockSizes = {1, 5, 100, 605, 606, 607, 4096};

TEST(DelayLine, DelaysEveryChannelWhateverTheBlocksAndLayout)
{
    struct Case {
        std::int32_t delay;
        // Blocks of 4096 also go to lines with a maximum of 1, 7 or 16, so process() has to take
        // counts above this value and still give the same stream.
        std::int32_t maximumBlock;
    };
    // The engine's lines, a maximum block below the block length, delay 0.
    const Case cases[] = {{606, 4096}, {607, 4096}, {6, 7}, {0, 16}, {1, 1}};
    const Layout layouts[] = {{false, 0, 0}, {false, 3, 11}, {true, 0, 0}, {true, 5, 5}};
    std::vector<std::vector<int>> cuts;
    for (int size : kBlockSizes) cuts.push_back({size});
    cuts.push_back(kBlockSizes);                    // mixed, growing
    // One cycle is 5415 samples, so the 12411-sample stream takes two full cycles and ends with a
    // 4096 block cut to 1581.
    cuts.push_back({4096, 1, 607, 5, 606, 100});    // mixed, around the delay
    const Stream stream = randomStream(3, 3 * 4096 + 123, 42);
    for (const Case& c : cases) {
        const Stream expected = delayed(stream, c.delay);
        for (const Layout& layout : layouts)
            for (const auto& cut : cuts) {
                // A new line for each combination, since delayed() expects zeros before the first
                // sample and a used line would still hold the previous run's tail.
                DelayLine line(3, c.delay, c.maximumBlock);
                ASSERT_TRUE(line.valid());
                EXPECT_EQ(run(line, stream, cut, layout), expected)
                    << "delay " << c.delay << " maximum block " << c.maximumBlock << " in place "
                    << layout.inPlace << " offsets " << layout.inputOffset << "/" << layout.outputOffset
                    << " first block " << cut[0] << " of " << cut.size() << " sizes";
            }
    }
}

// A single 1.0 at sample 0 pins the delay without the reference function: an error of one sample
// would put it at 605 or 607. The comparison is exact because the line only moves samples.
TEST(DelayLine, ImpulseThroughDelay606ComesOutAt606)
{
    DelayLine line(1, 606, 4096);
    Stream impulse(1, std::vector<float>(4096, 0.0f));
    impulse[0][0] = 1.0f;
    const Stream out = run(line, impulse, {4096}, {false, 0, 0});
    for (int t = 0; t < 4096; ++t) ASSERT_EQ(out[0][static_cast<std::size_t>(t)], t == 606 ? 1.0f : 0.0f) << t;
}

TEST(DelayLine, ClearAndSetDelayStartFromSilence)
{
    // 1000 samples are more than the delay of 606, so the line is full of non-zero history before
    // it is cleared or given a new delay. Anything left over would appear among the first outputs.
    const Stream history = randomStream(2, 1000, 1);
    const Stream next = randomStream(2, 2000, 2);
    // 1500 is longer than the delay the line was built with, so its storage has to grow; the 2000
    // samples that follow leave 500 non-zero outputs to compare.
    for (std::int32_t newDelay : {0, 1, 13, 606, 1500}) {
        DelayLine cleared(2, 606, 64);
        run(cleared, history, {300}, {true, 0, 0});
        cleared.clear();
        EXPECT_EQ(run(cleared, next, {100}, {true, 0, 0}), delayed(next, 606));

        DelayLine reset(2, 606, 64);
        run(reset, history, {300}, {false, 0, 0});
        reset.setDelay(newDelay);
        ASSERT_TRUE(reset.valid());
        EXPECT_EQ(reset.delay(), newDelay);
        EXPECT_EQ(run(reset, next, {100, 7}, {false, 0, 0}), delayed(next, newDelay)) << newDelay;
    }
}

TEST(DelayLine, FailedAllocationLeavesAnInvalidLineThatDoesNothing)
{
    const auto make = [] { DelayLine line(3, 606, 4096); };
    // Counting first gives the loop its range, so each allocation of the constructor is made to
    // fail once.
    const int allocations = testing::allocationsMadeBy(make);
    ASSERT_EQ(allocations, 4);  // the table, then one buffer per channel
    for (int failing = 0; failing < allocations; ++failing) {
        {
            // Declared before the line, so the line is destroyed first, while the failure object
            // is still alive.
            testing::FailingAllocation failure(failing);
            DelayLine line(3, 606, 4096);  // destroyed invalid at the end of this scope
            EXPECT_FALSE(line.valid()) << failing;
            if (failing == 0) {
                EXPECT_EQ(failure.attempts(), 1) << "buffers attempted without a table";
            }
            // All three rows may share one array because an invalid line must write nothing; the
            // -9 values have to survive.
            std::vector<float> in(16, 1.0f), out(16, -9.0f);
            float* inRows[3] = {in.data(), in.data(), in.data()};
            float* outRows[3] = {out.data(), out.data(), out.data()};
            line.process(inRows, 0, outRows, 0, 16);
            line.clear();
            EXPECT_EQ(out, std::vector<float>(16, -9.0f));
        }
        // The same allocation fails again for a second line. Only that one attempt fails, so the
        // allocations setDelay() makes afterwards can succeed under the same object.
        testing::FailingAllocation failure(failing);
        DelayLine line(3, 606, 4096);
        line.setDelay(10);  // releases only what exists, then allocates afresh
        EXPECT_TRUE(line.valid()) << failing;
    }
}

TEST(DelayLine, RefusesArgumentsItCannotServe)
{
    struct Case {
        std::int32_t channels, delay, maximumBlock;
    };
    // A maximum block of 0, a negative delay and a negative channel count. The index -1 matches no
    // allocation, so the object only counts, and a count of 0 shows that the arguments are checked
    // before memory is requested.
    for (const Case& c : {Case{1, 6, 0}, Case{1, -1, 8}, Case{-1, 6, 8}}) {
        testing::FailingAllocation counter(-1);
        DelayLine line(c.channels, c.delay, c.maximumBlock);
        EXPECT_FALSE(line.valid());
        EXPECT_EQ(counter.attempts(), 0);
    }
    // Zero channels, unlike a negative count, is a valid line with nothing to delay.
    DelayLine none(0, 6, 8);
    EXPECT_TRUE(none.valid());
}

}  // namespace
}  // namespace varnoskel
