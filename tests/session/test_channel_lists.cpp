// Channel lists of merged events against the library's own per-channel
// events of the same stream. The test plug-in's flags are its samples, so
// the stream chooses every flag: runs of 1 (marked) and the values 2 and -1,
// which mark nothing; its parameter 0 chooses per-channel or merged runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "session/session_support.h"

using namespace sessiontest;

namespace {

constexpr std::int32_t kFlagMethod = 0x4F0;

Audio flagStream(std::int32_t channels, std::int64_t frames, std::uint32_t seed)
{
    Audio audio = silence(channels, frames);
    std::uint32_t state = seed;
    auto next = [&state](std::uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    for (std::int32_t c = 0; c < channels; ++c) {
        for (int k = 0; k < 12; ++k) {
            const std::int64_t start = 1 + next(static_cast<std::uint32_t>(frames - 1));
            const std::int64_t length = 1 + next(9);
            const float value = k % 4 == 3 ? (k % 8 == 3 ? 2.0f : -1.0f) : 1.0f;
            for (std::int64_t i = start; i < std::min(frames, start + length); ++i) audio.at(i, c) = value;
        }
    }
    return audio;
}

}  // namespace

TEST(ChannelLists, EqualTheLibrarysPerChannelEvents)
{
    for (std::int32_t channels : {1, 2, 3, 31, 32, 33, 40}) {
        const Audio audio = flagStream(channels, 4000, 17u + static_cast<std::uint32_t>(channels));
        Settings merged;
        merged.methodId = kFlagMethod;
        merged.block = 256;
        merged.values = {0, 0, 0, 0, 0, 0};
        Settings perChannel = merged;
        perChannel.values[0] = 1;
        const std::vector<Event> clicks = detect(audio, merged, {100});
        const std::vector<Event> single = detect(audio, perChannel, {100});
        ASSERT_FALSE(clicks.empty());

        // Each per-channel event names its one channel; the mask has its bit
        // up to channel 32 and nothing above.
        std::vector<bool> covered(single.size(), false);
        for (const Event& e : single) {
            ASSERT_EQ(e.channels.size(), 1u);
            const std::int32_t c = e.channels[0];
            EXPECT_EQ(e.mask, c <= 32 ? 1u << (c - 1) : 0u);
        }
        // A merged click names exactly the channels whose own events lie in it.
        for (const Event& click : clicks) {
            std::set<std::int32_t> inside;
            for (std::size_t k = 0; k < single.size(); ++k) {
                if (single[k].start >= click.end || single[k].end <= click.start) continue;
                EXPECT_TRUE(single[k].start >= click.start && single[k].end <= click.end);
                inside.insert(single[k].channels[0]);
                covered[k] = true;
            }
            EXPECT_EQ(std::vector<std::int32_t>(inside.begin(), inside.end()), click.channels)
                << channels << " channels, click at " << click.start;
        }
        for (std::size_t k = 0; k < single.size(); ++k)
            EXPECT_TRUE(covered[k]) << channels << " channels: no click holds " << single[k].start;
    }
}
