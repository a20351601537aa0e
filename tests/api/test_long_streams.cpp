// Long streams: timeline positions beyond 32 and 40 bits reach the events
// whole, and after hours of audio every method still places its events on
// the clicks near the end. The audio is synthesised block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "api/host_stream.h"

namespace {

constexpr std::int32_t kBlock = 4096;

// Quiet noise about 66 dB below full scale (never near the onset levels of
// any method) with single-sample clicks of 0.5 at the given stream
// positions. Sample t depends on t alone, whatever the blocks.
struct NoiseWithClicks {
    std::vector<std::int64_t> clicks;  // ascending

    float sample(std::int64_t t) const
    {
        std::uint32_t x = static_cast<std::uint32_t>(t) * 2654435761u ^ static_cast<std::uint32_t>(t >> 32);
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        float v = static_cast<float>(static_cast<double>(x >> 8) / 16777216.0 - 0.5) * 1e-3f;
        for (std::int64_t at : clicks)
            if (t == at) v += 0.5f;
        return v;
    }

    void operator()(std::int64_t at, std::int32_t n, float* const* rows) const
    {
        for (std::int32_t i = 0; i < n; ++i) rows[0][i] = sample(at + i);
    }
};

// A mono stream of `frames` samples; clicks near its end.
hoststream::Result runNoise(std::int32_t methodId, std::int32_t sampleRate, std::int64_t startPosition,
                            std::int64_t frames, const NoiseWithClicks& source)
{
    const float values[VRN_PARAMETER_SLOTS] = {0.2f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f};
    return hoststream::run(methodId, values, 1, sampleRate, startPosition, frames, kBlock, source);
}

// Every click is covered by exactly one event and every event by a click.
void expectOneEventPerClick(const hoststream::Result& result, const std::vector<std::int64_t>& clicks,
                            std::int64_t startPosition, std::int32_t methodId)
{
    ASSERT_TRUE(result.started);
    ASSERT_EQ(result.events.size(), clicks.size());
    for (std::size_t k = 0; k < clicks.size(); ++k) {
        const hoststream::Event& e = result.events[k];
        const std::int64_t click = startPosition + clicks[k];
        EXPECT_EQ(e.methodId, methodId);
        EXPECT_EQ(e.end, e.start + e.length);
        EXPECT_LE(e.start, click) << "click " << k;
        EXPECT_GT(e.end, click) << "click " << k;
        // The lead before a click and the hold after it grow with the click's
        // height over the local level: a few hundred samples here.
        EXPECT_GE(e.start, click - 1000) << "click " << k;
        EXPECT_LE(e.end, click + 1000) << "click " << k;
        if (methodId == 0x103) {
            EXPECT_EQ(e.start, click) << "the digital detector marks the click alone";
            EXPECT_EQ(e.length, 1);
        }
    }
}

TEST(LongStreams, StartPositionsBeyond32And40BitsReachTheEventsWhole)
{
    const NoiseWithClicks source{{20000, 50000, 70001}};
    const std::int64_t frames = 88200;
    const std::int64_t positions[] = {(std::int64_t{1} << 32) + 0x80000001LL, (std::int64_t{1} << 40) + 12345,
                                      (std::int64_t{3} << 61) + 1};
    for (std::int32_t methodId : {0x101, 0x102, 0x103}) {
        const hoststream::Result fromZero = runNoise(methodId, 44100, 0, frames, source);
        expectOneEventPerClick(fromZero, source.clicks, 0, methodId);
        for (std::int64_t startPosition : positions) {
            SCOPED_TRACE(::testing::Message() << "method 0x" << std::hex << methodId << std::dec
                                              << " start position " << startPosition);
            const hoststream::Result shifted = runNoise(methodId, 44100, startPosition, frames, source);
            expectOneEventPerClick(shifted, source.clicks, startPosition, methodId);
            // The same events, moved by the whole 64-bit start position.
            ASSERT_EQ(shifted.events.size(), fromZero.events.size());
            for (std::size_t k = 0; k < shifted.events.size(); ++k) {
                EXPECT_EQ(shifted.events[k].start - startPosition, fromZero.events[k].start);
                EXPECT_EQ(shifted.events[k].end - startPosition, fromZero.events[k].end);
            }
        }
    }
}

// Hours of 8 kHz audio through each method, with clicks in its last minute:
// three hours (86.4 million samples) for the digital detector, one hour for
// the slower click engines. Far past 2^24 samples, where a position held in
// a 32-bit float stops being exact.
TEST(LongStreams, HoursOfAudioEndWithTheClicksInTheirPlaces)
{
    const std::int32_t rate = 8000;
    const std::int64_t startPosition = std::int64_t{1} << 33;
    for (std::int32_t methodId : {0x101, 0x102, 0x103}) {
        SCOPED_TRACE(::testing::Message() << "method 0x" << std::hex << methodId);
        const std::int64_t hours = methodId == 0x103 ? 3 : 1;
        const std::int64_t frames = hours * 3600 * rate;
        // One click at a block boundary (the last sample of a block).
        const NoiseWithClicks source{{frames - 50 * rate + 17, (frames / kBlock - 20) * kBlock - 1, frames - 3 * rate}};
        expectOneEventPerClick(runNoise(methodId, rate, startPosition, frames, source), source.clicks,
                               startPosition, methodId);
    }
}

}  // namespace
