// "Digital click Detection": single samples that stand out from the median
// of themselves and their neighbours, tested seamlessly across blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/detector_base.h"
#include "detectors/digital_click_detector.h"
#include "support/allocation_failure.h"

namespace varnoskel {
namespace {

// About 0.05. standsOut() takes a quarter of the threshold, while setThreshold() below takes the
// full 0.2.
const float kQuarterOfDefault = 0.2f * 0.25f;

// The centre b is flagged when its distance from the median of a, b and c is greater than the
// quarter threshold. For 0.1, 0.16, 0.1 the median is 0.1 and the distance 0.06 exceeds 0.05. On a
// ramp, or beside an equal spike, the centre is the median and the distance is 0.
TEST(SingleSampleClickFinder, MedianDistanceCases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float a, b, c, quarter;
        std::int32_t flag;
    };
    // The case with a NaN centre uses a quarter of -1, which even a distance of 0 would exceed, so
    // the 0 expected there comes from the NaN alone.
    const Case cases[] = {
        {"spike up", 0.1f, 0.16f, 0.1f, kQuarterOfDefault, 1},
        {"spike down", 0.1f, 0.04f, 0.1f, kQuarterOfDefault, 1},
        {"exactly the quarter threshold is not enough", 0.0f, 0.05f, 0.0f, 0.05f, 0},
        {"a neighbour of a spike sees the flat level", 0.1f, 0.1f, 0.9f, kQuarterOfDefault, 0},
        {"two adjacent equal spikes", 0.0f, 0.5f, 0.5f, kQuarterOfDefault, 0},
        {"a ramp is not a click", 0.0f, 0.2f, 0.4f, kQuarterOfDefault, 0},
        {"negative threshold flags a flat sample", 0.3f, 0.3f, 0.3f, -0.01f, 1},
        {"a centre that is not a number", 0.0f, nan, 0.0f, -1.0f, 0},
        {"a neighbour that is not a number leaves the centre its own median", nan, 0.5f, 0.0f, kQuarterOfDefault, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SingleSampleClickFinder::standsOut(c.a, c.b, c.c, c.quarter), c.flag) << c.name;
}

// Feeds one channel in blocks of `blockSize` and returns the flag stream.
std::vector<std::int32_t> flagStream(const std::vector<float>& signal, std::size_t blockSize, float threshold)
{
    // One finder sees the whole signal, because it must carry the last two samples from block to
    // block: flag k judges sample k - 1 and needs samples k - 2 to k.
    SingleSampleClickFinder finder(1);
    finder.setThreshold(threshold);
    std::vector<std::int32_t> flags;
    // One element longer than a block, so a flag written past the end overwrites a -7 and is
    // noticed. Refilling before each call also makes a flag the finder left out appear as -7 in
    // the stream.
    std::vector<std::int32_t> row(blockSize + 1, -7);
    for (std::size_t at = 0; at < signal.size(); at += blockSize) {
        const auto n = static_cast<std::int32_t>(std::min(blockSize, signal.size() - at));
        std::vector<float> block(signal.begin() + static_cast<std::ptrdiff_t>(at),
                                 signal.begin() + static_cast<std::ptrdiff_t>(at) + n);
        float* samples[] = {block.data()};
        std::int32_t* rows[] = {row.data()};
        std::fill(row.begin(), row.end(), -7);
        finder.process(samples, rows, n);
        EXPECT_EQ(row[static_cast<std::size_t>(n)], -7) << "no flag beyond the block";
        flags.insert(flags.end(), row.begin(), row.begin() + n);
    }
    return flags;
}

TEST(SingleSampleClickFinder, BlockCuttingDoesNotMatter)
{
    std::vector<float> signal(257);
    // Neighbouring samples of this sine differ by at most about 0.01, well below the quarter
    // threshold of 0.05, so only the added 0.4 can be flagged.
    for (std::size_t t = 0; t < signal.size(); ++t) signal[t] = 0.2f * std::sin(0.05f * static_cast<float>(t));
    // Sample 63 ends the first block of 64 and starts the second block of 63, so its flag depends
    // on carried samples. Sample 256 is the signal's last and has no right neighbour yet.
    const std::size_t spikes[] = {0, 63, 100, 199, 256};
    for (std::size_t s : spikes) signal[s] += 0.4f;

    const std::vector<std::int32_t> whole = flagStream(signal, signal.size(), 0.2f);
    // Flag k refers to sample k - 1: each spike shows one position later.
    for (std::size_t s : spikes)
        if (s + 1 < whole.size()) {
            EXPECT_EQ(whole[s + 1], 1) << "spike at " << s;
        }
    EXPECT_EQ(whole[0], 0) << "the first flag tests a zero against two zeros";
    // Flags are 0 or 1, so the sum counts them. Five spikes give four flags, which also shows that
    // no neighbour of a spike is flagged.
    int flagged = 0;
    for (std::int32_t f : whole) flagged += f;
    EXPECT_EQ(flagged, 4) << "the spike on the last sample is judged in a later block";

    // Blocks of 1 and 2 are shorter than the three samples a decision needs; the others fall
    // around the spike at 63 and its flag at 64.
    for (std::size_t size : {1u, 2u, 3u, 63u, 64u, 65u, 128u}) {
        EXPECT_EQ(flagStream(signal, size, 0.2f), whole) << "blocks of " << size;
    }
}

// Sample 7 can only be judged once the next block brings its right neighbour, so the first call
// reports no event. The flag then falls on position 0 of the second block: 100 + 8 + 0, less the
// latency of 1, gives a start of 107.
TEST(DigitalClickDetector, SpikeOnTheLastSampleOfABlock)
{
    const float values[6] = {0.2f, 0, 0, 0, 0, 0};
    DigitalClickDetector detector(1, 8, 44100, values, 0x103, 100);
    EXPECT_EQ(detector.latency, 1);
    std::vector<float> first = {0, 0, 0, 0, 0, 0, 0, 0.3f};
    std::vector<float> second = {0, 0, 0, 0};
    float* channels[] = {first.data()};
    EXPECT_EQ(processBlock(detector, channels, 8), 0);
    channels[0] = second.data();
    // Checked before the second call, while the row still holds the first block's flags.
    EXPECT_EQ(detector.flags.rows[0][7], 0);
    ASSERT_EQ(processBlock(detector, channels, 4), 1);
    EXPECT_EQ(detector.flags.rows[0][0], 1);
    DetectionEvent event{};
    copyEvent(detector, 0, &event);
    EXPECT_EQ(event.start, 107);
    EXPECT_EQ(event.length, 1);
}

TEST(DigitalClickDetector, OneSampleBlocksShiftTheCarriedPair)
{
    // With one new sample per call, both carried samples must move along each time. Flag 3 sees
    // 0.1, 0.5, 0.1 and is set; flag 2 sees 0, 0.1, 0.5 and flag 4 sees 0.5, 0.1, 0.1, where the
    // centre is the median.
    std::vector<float> signal = {0.0f, 0.1f, 0.5f, 0.1f, 0.1f, 0.1f};
    EXPECT_EQ(flagStream(signal, 1, 0.2f), (std::vector<std::int32_t>{0, 0, 0, 1, 0, 0}));
}

TEST(DigitalClickDetector, AllocationFailureGivesNoDetector)
{
    const float values[6] = {0.2f, 0, 0, 0, 0, 0};
    // Fail the nth allocation, for every n that construction reaches.
    for (int n = 1; n <= 8; ++n) {
        // Both results outlive the inner scope, so the checks and the destroy call run after the
        // failure object is gone.
        VrnDetector* handle;
        int attempts;
        {
            testing::FailingAllocation failure(n - 1);
            handle = DigitalClickDetector::create(2, 64, 44100, values, 0x103, std::int64_t{0});
            attempts = failure.attempts();
        }
        // Fewer attempts than n means the chosen failure was never reached, so the detector must
        // exist. It is owned here through its handle and has to be destroyed before leaving the
        // loop.
        if (attempts < n) {  // construction needed fewer than n allocations
            ASSERT_NE(handle, nullptr);
            Detector::fromHandle(handle)->destroy(VRN_DESTROY_RELEASE_MEMORY);
            break;
        }
        EXPECT_EQ(handle, nullptr) << "allocation " << n << " failed";
    }
}

}  // namespace
}  // namespace varnoskel
