// The detector base: runs of flags become events on the timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/detector_base.h"

namespace varnoskel {
namespace {

// A detector whose analyse copies scripted flags, one script row per channel,
// consuming the script as blocks arrive.
class ScriptedDetector final : public DetectorImplementation<ScriptedDetector> {
public:
    // The base constructor sets up storage, method id 0x401 and the start position; latency and
    // the merge mode are then set directly on the fields, before the first block. `script` starts
    // with one empty row per channel, and run() fills it block by block.
    ScriptedDetector(std::int32_t channels, std::int32_t block, std::int64_t start,
                     std::int32_t lag, bool separateChannels)
        : DetectorImplementation(channels, block, 44100, kValues, 0x401, start)
    {
        latency = lag;
        perChannel = separateChannels ? 1 : 0;
        script.resize(static_cast<std::size_t>(channels));
    }
    // Ignores the audio and hands out the next n scripted flags of each channel. The script must
    // already hold cursor + n entries per row, which is why run() appends a block's flags before
    // it calls processBlock.
    std::int32_t VRN_THISCALL analyse(float**, std::int32_t** flagRows, std::int32_t n) override
    {
        // Logs the size of each call, including calls with 0, so tests can see how processBlock
        // divided a block.
        analysedCounts.push_back(n);
        for (std::size_t c = 0; c < script.size(); ++c)
            for (std::int32_t i = 0; i < n; ++i) flagRows[c][i] = script[c][cursor + i];
        cursor += static_cast<std::size_t>(n);
        // Not the value processBlock returns: run() expects that to be 1 only when the block gave
        // events, though this count is never 0 here.
        return channelCount;
    }

    static constexpr float kValues[6] = {0.2f, 0.5f, 0.5f, 0, 0, 0};
    std::vector<std::vector<std::int32_t>> script;
    std::vector<std::int32_t> analysedCounts;
    // One read position for all rows, so the rows have to grow by the same amount with each block.
    std::size_t cursor = 0;
};

struct Block {
    std::vector<std::vector<std::int32_t>> flags;  // per channel
};

// Feeds the blocks' flags and returns the events of each block.
std::vector<std::vector<DetectionEvent>> run(ScriptedDetector& detector,
                                             const std::vector<Block>& blocks)
{
    std::vector<std::vector<DetectionEvent>> result;
    std::vector<float> silence(4096, 0.0f);
    // Every channel points at the same zero buffer, which is enough because the scripted flags
    // alone decide the events.
    std::vector<float*> channels(detector.script.size(), silence.data());
    for (const Block& block : blocks) {
        // The first row sets the block's length; the other rows must be as long, or the script
        // would run out or fall out of step.
        const auto n = static_cast<std::int32_t>(block.flags[0].size());
        for (std::size_t c = 0; c < block.flags.size(); ++c)
            detector.script[c].insert(detector.script[c].end(), block.flags[c].begin(), block.flags[c].end());
        const std::int32_t any = processBlock(detector, channels.data(), n);
        std::vector<DetectionEvent> events;
        // Events are copied out after each block because the detector's list covers only the
        // latest one: the next processBlock call starts it again.
        for (std::int32_t k = 0; k < eventCount(detector); ++k) {
            DetectionEvent event{};
            copyEvent(detector, k, &event);
            events.push_back(event);
        }
        EXPECT_EQ(any, events.empty() ? 0 : 1);
        result.push_back(events);
    }
    return result;
}

// The C++ view puts every field where the C view (and so any plug-in) does.
TEST(DetectorBase, CxxViewHasTheCLayout)
{
    ScriptedDetector detector(1, 4, 0, 0, false);
    const char* base = reinterpret_cast<const char*>(&detector);
    // Measures a field's distance from the start of the object by address, since offsetof is only
    // guaranteed for standard-layout types and this class has virtual functions.
    auto at = [base](const void* field) { return static_cast<std::size_t>(static_cast<const char*>(field) - base); };
    EXPECT_EQ(at(&detector.channelCount), offsetof(VrnDetector, channelCount));
    EXPECT_EQ(at(&detector.parameterValues), offsetof(VrnDetector, parameterValues));
    EXPECT_EQ(at(&detector.latency), offsetof(VrnDetector, latency));
    EXPECT_EQ(at(&detector.position), offsetof(VrnDetector, position));
    EXPECT_EQ(at(&detector.perChannel), offsetof(VrnDetector, perChannel));
    EXPECT_EQ(at(&detector.events), offsetof(VrnDetector, events));
    EXPECT_EQ(at(&detector.flags), offsetof(VrnDetector, flags));
    EXPECT_EQ(at(&detector.runLengths), offsetof(VrnDetector, runLengths));
    EXPECT_EQ(at(&detector.startPosition), offsetof(VrnDetector, startPosition));
    EXPECT_EQ(sizeof(ScriptedDetector) >= sizeof(VrnDetector), true);
    // Absolute numbers are checked only where pointers take 4 bytes. There the 8-byte
    // startPosition at 96 ends at 104, the full size of Detector.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(at(&detector.events), 60u);
        EXPECT_EQ(at(&detector.startPosition), 96u);
        EXPECT_EQ(sizeof(Detector), 104u);
    }
    // Slot 1 of the table is analyse: calling through the C view reaches it.
    float* noChannels[1] = {nullptr};
    VrnDetector* handle = detector.handle();
    // A block of 0 samples is enough: the override touches neither audio nor flags but still logs
    // the call, and the single 0 in analysedCounts shows that the C table reached it.
    handle->table->analyse(handle, noChannels, handle->flags.rows, 0);
    EXPECT_EQ(detector.analysedCounts, (std::vector<std::int32_t>{0}));
}

TEST(DetectorBase, ConstructionState)
{
    ScriptedDetector detector(2, 8, 1000, 0, false);
    EXPECT_TRUE(detector.hasStorage());
    EXPECT_EQ(detector.position, 1000);
    EXPECT_EQ(detector.startPosition, 1000);
    // Room for 20 events is there from the start; a later test goes past it to force growth.
    EXPECT_EQ(detector.events.capacity, 20);
    EXPECT_EQ(detector.flags.rowCount, 2);
    EXPECT_EQ(detector.flags.columnCount, 8);
    EXPECT_EQ(detector.parameterValues[2], 0.5f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(detector.flags.rows[c][i], 0);
}

TEST(DetectorBase, KeepTestAndPlacement)
{
    // With S the start position and L the latency, a run is kept only if its first flag lies after
    // S + L, and it is reported L samples earlier. For S = 1000 and L = 1, flags from 1003 give an
    // event at 1002, while flags from 1002 would be reported at 1001 and flags from 1001 are
    // dropped.
    struct Case {
        const char* name;
        std::int32_t latency;
        std::vector<std::int32_t> flags;
        bool kept;
        std::int64_t start;
        std::int32_t length;
    };
    const Case cases[] = {
        {"latency 0 keeps a run after the first sample", 0, {0, 1, 1, 0}, true, 1001, 2},
        {"latency 1 drops a start at S + L", 1, {0, 1, 1, 0}, false, 0, 0},
        {"latency 1 keeps a start after S + L", 1, {0, 0, 0, 1, 1, 0}, true, 1002, 2},
        {"a run from the first sample is dropped", 0, {1, 1, 0}, false, 0, 0},
        {"flag values other than 1 mark nothing", 0, {0, 2, -1, 0}, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDetector detector(1, 8, 1000, c.latency, false);
        auto events = run(detector, {{{c.flags}}});
        ASSERT_EQ(events[0].size(), c.kept ? 1u : 0u);
        // The position moves by the block's length whether or not the run was kept.
        EXPECT_EQ(detector.position, 1000 + static_cast<std::int64_t>(c.flags.size()));
        if (!c.kept) continue;
        const DetectionEvent& e = events[0][0];
        EXPECT_EQ(e.score, 1.0f);
        EXPECT_EQ(e.methodId, 0x401);
        EXPECT_EQ(e.channelMask, 1u);
        EXPECT_EQ(e.start, c.start);
        EXPECT_EQ(e.length, c.length);
        EXPECT_EQ(e.end, c.start + c.length);
    }
}

TEST(DetectorBase, RunAcrossBlocksEndsInTheLaterBlock)
{
    ScriptedDetector detector(1, 8, 1000, 0, false);
    // The run opens at 1002 with two samples in the first block and gets one more in the second.
    // It is reported only once the following 0 closes it, with length 3 and the exclusive end
    // 1005.
    auto events = run(detector, {{{{0, 0, 1, 1}}}, {{{1, 0}}}});
    EXPECT_TRUE(events[0].empty());
    ASSERT_EQ(events[1].size(), 1u);
    EXPECT_EQ(events[1][0].start, 1002);
    EXPECT_EQ(events[1][0].length, 3);
    EXPECT_EQ(events[1][0].end, 1005);
}

TEST(DetectorBase, ChannelsMergeOrSeparate)
{
    // Channel 1 marks samples 2 and 3, channel 2 marks 3 and 4. Merged, that is one run from 2 to
    // 4 with length 3 and both mask bits set; kept apart, it is two runs of length 2 with one bit
    // each.
    const Block block{{{0, 0, 1, 1, 0, 0}, {0, 0, 0, 1, 1, 0}}};
    ScriptedDetector merged(2, 8, 0, 0, false);
    auto together = run(merged, {block});
    ASSERT_EQ(together[0].size(), 1u);
    EXPECT_EQ(together[0][0].start, 2);
    EXPECT_EQ(together[0][0].length, 3);
    EXPECT_EQ(together[0][0].channelMask, 3u);

    ScriptedDetector separate(2, 8, 0, 0, true);
    auto apart = run(separate, {block});
    ASSERT_EQ(apart[0].size(), 2u);
    EXPECT_EQ(apart[0][0].channelMask, 1u);
    EXPECT_EQ(apart[0][0].start, 2);
    EXPECT_EQ(apart[0][0].length, 2);
    EXPECT_EQ(apart[0][1].channelMask, 2u);
    EXPECT_EQ(apart[0][1].start, 3);
    EXPECT_EQ(apart[0][1].length, 2);
}

TEST(DetectorBase, MaskCoversEveryChannel)
{
    for (std::int32_t channels : {1, 3, 32, 33}) {
        ScriptedDetector detector(channels, 8, 0, 0, false);
        Block block;
        block.flags.assign(static_cast<std::size_t>(channels), {0, 0, 0, 0});
        // Only the first channel is marked, yet a merged event must carry the bits of all
        // channels.
        block.flags[0] = {0, 1, 0, 0};
        auto events = run(detector, {block});
        ASSERT_EQ(events[0].size(), 1u);
        // Shifting a 32-bit value by 32 or more is undefined, so those counts are treated apart.
        // Three channels give (1 << 3) - 1 = 7; 33 channels share the full mask of 32, since the
        // field has no bit for the last one.
        const std::uint32_t expected = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1u;
        EXPECT_EQ(events[0][0].channelMask, expected) << channels << " channels";
    }
}

TEST(DetectorBase, EmptyBlockChangesNothing)
{
    ScriptedDetector detector(1, 8, 50, 0, false);
    // The run is still open when the empty block arrives and must come through it unchanged. The 0
    // in the third block then closes it at 51 with length 2, and the position ends at 50 + 3 + 0 +
    // 1 = 54.
    auto events = run(detector, {{{{0, 1, 1}}}, {{{}}}, {{{0}}}});
    EXPECT_TRUE(events[1].empty());
    EXPECT_EQ(detector.analysedCounts, (std::vector<std::int32_t>{3, 0, 1}));
    ASSERT_EQ(events[2].size(), 1u);
    EXPECT_EQ(events[2][0].start, 51);
    EXPECT_EQ(events[2][0].length, 2);
    EXPECT_EQ(detector.position, 54);
}

TEST(DetectorBase, PositionAdvancesAndWideStartsCarry)
{
    // A start above 2^40 would lose its upper bits if positions passed through 32-bit values. The
    // third block begins 40 samples in, so its flag at index 5 belongs at start + 45.
    const std::int64_t start = (std::int64_t{1} << 40) + 7;
    ScriptedDetector detector(1, 20, start, 0, false);
    std::vector<std::int32_t> flags(20, 0);
    flags[5] = 1;
    auto events = run(detector, {{{flags}}, {{flags}}, {{flags}}});
    EXPECT_EQ(detector.position, start + 60);
    ASSERT_EQ(events[2].size(), 1u);
    EXPECT_EQ(events[2][0].start, start + 45);
    EXPECT_EQ(events[2][0].end, start + 46);
}

TEST(DetectorBase, EventRoomGrowsPastTwenty)
{
    ScriptedDetector detector(1, 64, 0, 0, false);
    std::vector<std::int32_t> flags;
    // Each pair adds a one-sample run at an odd position, 1 to 49. The final 0 closes the last of
    // them, which makes 25 events in a single block of 51 samples.
    for (int k = 0; k < 25; ++k) flags.insert(flags.end(), {0, 1});
    flags.push_back(0);
    auto events = run(detector, {{{flags}}, {{{0, 0}}}});
    ASSERT_EQ(events[0].size(), 25u);
    for (int k = 0; k < 25; ++k) EXPECT_EQ(events[0][static_cast<std::size_t>(k)].start, 2 * k + 1);
    EXPECT_GE(detector.events.capacity, 25);
    EXPECT_TRUE(events[1].empty());
    DetectionEvent untouched{};
    // A marker value: copyEvent must leave the target alone for a negative index and, after a
    // block without events, for index 0 as well.
    untouched.length = -7;
    copyEvent(detector, -1, &untouched);
    copyEvent(detector, 0, &untouched);
    EXPECT_EQ(untouched.length, -7);
}

TEST(DetectorBase, OversizedBlockIsAnalysedInPieces)
{
    ScriptedDetector detector(1, 4, 0, 0, false);
    // Ten samples against a block limit of 4 are analysed as 4, 4 and 2. The run from 3 to 5
    // crosses the first border and must still come out as one event; the run at 9 stays open until
    // the next call brings a 0.
    std::vector<std::int32_t> flags = {0, 0, 0, 1, 1, 1, 0, 0, 0, 1};
    auto events = run(detector, {{{flags}}, {{{0}}}});
    EXPECT_EQ(detector.analysedCounts, (std::vector<std::int32_t>{4, 4, 2, 1}));
    ASSERT_EQ(events[0].size(), 1u);
    EXPECT_EQ(events[0][0].start, 3);
    EXPECT_EQ(events[0][0].length, 3);
    ASSERT_EQ(events[1].size(), 1u);
    EXPECT_EQ(events[1][0].start, 9);
    EXPECT_EQ(detector.position, 11);
}

// Merged runs over random flags (values 1 and others) and uneven blocks, for
// every channel count the scan treats in groups, against the plain rule: a
// sample is marked when any channel's flag equals 1.
TEST(DetectorBase, MergedRunsFollowTheAnyChannelRuleWhateverTheBlocks)
{
    // The sizes add up to 36, so 40 blocks make five rounds or 180 samples. None exceeds the
    // detector's limit of 8, so the blocks reach analyse uncut.
    const std::vector<std::int32_t> blockSizes = {1, 3, 4, 5, 7, 8, 2, 6};
    std::uint32_t state = 12345;
    auto nextFlag = [&state] {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t r = state >> 28;  // 0 to 15
        // Of the 16 values, nine give 0, four give 1, two give 2 and one gives -1. The last two
        // kinds are there to catch a scan that takes every nonzero flag as marked.
        return r < 9 ? 0 : r < 13 ? 1 : r < 15 ? 2 : -1;
    };
    for (std::int32_t channels : {1, 2, 3}) {
        SCOPED_TRACE(channels);
        ScriptedDetector detector(channels, 8, 0, 0, false);
        std::vector<Block> blocks;
        std::vector<std::vector<std::int32_t>> all(static_cast<std::size_t>(channels));
        for (int k = 0; k < 40; ++k) {
            Block block;
            block.flags.resize(static_cast<std::size_t>(channels));
            for (std::int32_t i = 0; i < blockSizes[static_cast<std::size_t>(k) % blockSizes.size()]; ++i)
                for (std::size_t c = 0; c < block.flags.size(); ++c) {
                    block.flags[c].push_back(nextFlag());
                    all[c].push_back(block.flags[c].back());
                }
            blocks.push_back(block);
        }
        std::vector<std::pair<std::int64_t, std::int32_t>> expected;  // start, length
        std::int32_t open = 0;
        for (std::size_t t = 0; t < all[0].size(); ++t) {
            bool marked = false;
            for (const auto& row : all) marked = marked || row[t] == 1;
            if (marked) {
                ++open;
            } else if (open > 0) {
                const std::int64_t from = static_cast<std::int64_t>(t) - open;
                // With start position and latency both 0, a run from sample 0 is dropped. A run
                // still open after the last sample is not added either, since the detector reports
                // a run only when it ends.
                if (from > 0) expected.emplace_back(from, open);
                open = 0;
            }
        }
        std::vector<std::pair<std::int64_t, std::int32_t>> found;
        for (const auto& events : run(detector, blocks))
            for (const DetectionEvent& e : events) found.emplace_back(e.start, e.length);
        EXPECT_EQ(found, expected);
        // Makes sure the random flags gave enough runs for the comparison to mean something.
        EXPECT_GT(expected.size(), 10u);
    }
}

}  // namespace
}  // namespace varnoskel

namespace varnoskel {
namespace {

// Marks every sample of the timeline span [from, to), whatever the block.
class SpanDetector final : public DetectorImplementation<SpanDetector> {
public:
    SpanDetector(std::int32_t channels, std::int32_t block, bool separateChannels, std::int64_t from, std::int64_t to)
        : DetectorImplementation(channels, block, 96000, kValues, 0x402, 0), from_(from), to_(to)
    {
        perChannel = separateChannels ? 1 : 0;
    }
    std::int32_t VRN_THISCALL analyse(float**, std::int32_t** flagRows, std::int32_t n) override
    {
        // `position` is the timeline place of the block's first sample. The subtraction and clamp
        // work in 64 bits, because the distance can exceed 32 bits; only the result, 0 to n, is
        // narrowed. At position 2^31 a span from 1000 to 2^31 + 13345 gives first 0 and last
        // 13345.
        const auto first = static_cast<std::int32_t>(std::clamp<std::int64_t>(from_ - position, 0, n));
        const auto last = static_cast<std::int32_t>(std::clamp<std::int64_t>(to_ - position, 0, n));
        for (std::int32_t c = 0; c < channelCount; ++c) {
            std::fill(flagRows[c], flagRows[c] + n, 0);
            // If the span ended before it began, the max makes this fill empty instead of giving
            // std::fill a reversed range.
            std::fill(flagRows[c] + first, flagRows[c] + std::max(first, last), 1);
        }
        return n;
    }
    static constexpr float kValues[6] = {};

private:
    std::int64_t from_, to_;
};

}  // namespace

// A run longer than the event's 32-bit length (a dropout of 6.2 hours at
// 96 kHz and more) is reported with its true start and end and the longest
// length the field holds, merged or per channel.
TEST(DetectorBase, RunsPastTheThirtyTwoBitLengthKeepTheirPlace)
{
    constexpr std::int32_t kBlock = 1 << 20;
    constexpr std::int64_t kFrom = 1000;
    // 2^31 + 12345 samples, just past INT32_MAX, so a 32-bit run counter would overflow before the
    // run ends.
    constexpr std::int64_t kLength = (std::int64_t{1} << 31) + 12345;
    for (const bool separate : {false, true}) {
        SpanDetector detector(separate ? 2 : 1, kBlock, separate, kFrom, kFrom + kLength);
        std::vector<float> silence(kBlock, 0.0f);
        std::vector<float*> channels(2, silence.data());
        std::vector<DetectionEvent> events;
        // Goes two blocks past the end of the span, so unmarked samples follow and the run is
        // closed and reported.
        for (std::int64_t done = 0; done < kFrom + kLength + 2 * kBlock; done += kBlock) {
            processBlock(detector, channels.data(), kBlock);
            for (std::int32_t k = 0; k < eventCount(detector); ++k) {
                DetectionEvent event{};
                copyEvent(detector, k, &event);
                events.push_back(event);
            }
        }
        ASSERT_EQ(events.size(), separate ? 2u : 1u);
        for (const DetectionEvent& event : events) {
            EXPECT_EQ(event.start, kFrom);
            // The end must come from 64-bit arithmetic: adding the capped length to the start
            // would fall 12346 samples short.
            EXPECT_EQ(event.end, kFrom + kLength);
            EXPECT_EQ(event.length, INT32_MAX);
        }
        // The counter must be back at 0 once the run is closed, or its length would leak into the
        // next run.
        EXPECT_EQ(detector.runLengths.elements[0], 0);
    }
}

}  // namespace varnoskel
