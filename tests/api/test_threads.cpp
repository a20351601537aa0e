// Detectors of all three methods running at once on several threads give
// exactly the events (and returned samples) that the same streams give one
// at a time, each on a fresh thread. A fresh thread matters: the dither of
// the click engine keeps one generator state per thread, starting at 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "api/host_stream.h"
#include "detectors/test_signals.h"

namespace {

struct Stream {
    std::int32_t methodId;
    float values[VRN_PARAMETER_SLOTS];
    std::int32_t channels;
    std::int32_t block;
    std::int64_t startPosition;
    std::vector<std::vector<float>> signal;
};

hoststream::Result runStream(const Stream& stream)
{
    const auto frames = static_cast<std::int64_t>(stream.signal[0].size());
    return hoststream::run(stream.methodId, stream.values, stream.channels, 44100, stream.startPosition, frames,
                           stream.block, [&](std::int64_t at, std::int32_t n, float* const* rows) {
                               for (std::int32_t c = 0; c < stream.channels; ++c)
                                   std::copy_n(stream.signal[static_cast<std::size_t>(c)].begin() + at, n, rows[c]);
                           });
}

TEST(Threads, AllMethodsAtOnceGiveTheEventsOfOneAtATime)
{
    const std::int32_t rate = 44100;
    std::vector<Stream> streams = {
        {0x101, {0.2f, 0.5f, 0, 0, 0, 0}, 2, 4096, 0, {}},
        {0x101, {0.1f, 1.0f, 0, 0, 0, 0}, 1, 1000, 7, {}},
        {0x102, {0.2f, 0.5f, 0.5f, 0, 0, 0}, 2, 2048, 0, {}},
        {0x102, {0.1f, 0.0f, 1.0f, 0, 0, 0}, 3, 8192, 1 << 20, {}},
        {0x103, {0.2f, 0, 0, 0, 0, 0}, 2, 512, 0, {}},
        {0x103, {0.05f, 0, 0, 0, 0, 0}, 1, 4096, 99, {}},
    };
    for (std::size_t s = 0; s < streams.size(); ++s) {
        Stream& stream = streams[s];
        stream.signal = varnoskel::testsignals::music(stream.channels, static_cast<std::size_t>(rate) * 2, rate);
        // Clicks at positions of their own in every stream, some in every channel.
        for (std::size_t k = 0; k < 12; ++k) {
            const std::size_t at = 3000 + k * 7001 + s * 113;
            for (std::size_t c = 0; c < stream.signal.size(); ++c)
                if ((k + c) % 2 == 0) varnoskel::testsignals::addClick(stream.signal[c], at + c * 5, 0.4f + 0.05f * k);
        }
    }

    std::vector<hoststream::Result> alone(streams.size());
    for (std::size_t s = 0; s < streams.size(); ++s)
        std::thread([&, s] { alone[s] = runStream(streams[s]); }).join();
    for (std::size_t s = 0; s < streams.size(); ++s) {
        ASSERT_TRUE(alone[s].started) << "stream " << s;
        EXPECT_GE(alone[s].events.size(), 6u) << "stream " << s << " finds too few of its clicks to compare";
    }

    // Each stream on its own thread, twice over, all released at once.
    const std::size_t rounds = 2;
    std::vector<hoststream::Result> together(streams.size() * rounds);
    std::latch go(static_cast<std::ptrdiff_t>(together.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < together.size(); ++t) {
        threads.emplace_back([&, t] {
            go.arrive_and_wait();
            together[t] = runStream(streams[t % streams.size()]);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < together.size(); ++t) {
        const hoststream::Result& expected = alone[t % streams.size()];
        EXPECT_TRUE(together[t].events == expected.events) << "thread " << t;
        EXPECT_EQ(together[t].returnedSamplesHash, expected.returnedSamplesHash) << "thread " << t;
    }
}

}  // namespace
