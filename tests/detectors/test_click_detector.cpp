// "Click Detection 1" and "Click Detection 2": settings from parameter
// values, the smoothing filter, and clicks found end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/detector_base.h"
#include "detectors/click_detector.h"
#include "detectors/dither.h"
#include "test_signals.h"

namespace varnoskel {
namespace {

TEST(ClickSettings, TableOfParameterValues)
{
    struct Row {
        std::int32_t method;
        float threshold, detection, width;
        float lower, upper;  // Hz; lower only for 0x102
        double h;            // to three significant digits
        std::int32_t m, lead, hold;
        double coefficient;  // to three significant digits
        std::int32_t latency;
    };
    // 1.0 is "just below 1" for h: 15000 × 0.000142857 − 1.1428569555 = 0.99999.
    const Row rows[] = {
        {0x101, 0.2f, 0.5f, 0.0f, 5000, 10000, 0.286, 1, 4, 8, 0.457, 607},
        {0x101, 0.2f, 0.0f, 0.0f, 5000, 5000, -0.429, 0, 5, 9, 0.814, 607},
        {0x101, 0.2f, 1.0f, 0.0f, 5000, 15000, 1.000, 3, 2, 6, 0.100, 607},
        {0x102, 0.2f, 0.5f, 0.5f, 8000, 12000, 0.571, 2, 3, 7, 0.314, 611},
        {0x102, 0.2f, 0.0f, 0.0f, 2000, 3000, -0.714, -1, 6, 10, 0.957, 626},
        {0x102, 0.2f, 0.0f, 1.0f, 2000, 15000, 1.000, 3, 2, 6, 0.100, 608},
        {0x102, 0.2f, 1.0f, 1.0f, 14000, 15000, 1.000, 3, 2, 6, 0.100, 626},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.method << std::dec << " (" << row.threshold
                                          << ", " << row.detection << ", " << row.width << ")");
        const float values[6] = {row.threshold, row.detection, row.width, 0, 0, 0};
        const ClickSettings s = clickSettings(row.method, values, 44100);
        EXPECT_TRUE(s.usable);
        EXPECT_EQ(s.thresholdScale, 1.9f);
        EXPECT_EQ(s.upperFrequency, row.upper);
        if (row.method == 0x102) {
            EXPECT_EQ(s.lowerEdge, row.lower);
        }
        EXPECT_NEAR(s.h, row.h, 0.0005);
        EXPECT_LT(s.h, 1.0);
        EXPECT_EQ(s.m, row.m);
        EXPECT_EQ(s.minimumLead, row.lead);
        EXPECT_EQ(s.minimumHold, row.hold);
        EXPECT_NEAR(s.coefficient, row.coefficient, 0.0005);

        ClickDetector detector(2, 4096, 44100, values, row.method, 0);
        ASSERT_TRUE(detector.valid());
        EXPECT_EQ(detector.latency, row.latency);
    }
}

TEST(ClickSettings, ValuesThatGiveNoFilterAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::int32_t method;
        float values[3];
        std::int32_t sampleRate;
    };
    const Case cases[] = {
        {"threshold not a number", 0x102, {nan, 0.5f, 0.5f}, 44100},
        {"detection infinite", 0x101, {0.2f, inf, 0.0f}, 44100},
        {"width not a number", 0x102, {0.2f, 0.5f, nan}, 44100},
        {"upper edge not above the lower edge", 0x102, {0.2f, 0.5f, -0.4f}, 44100},
        // A band a few float steps wide: a latency of about 1.9e9 samples.
        {"a band narrower than 1 Hz", 0x102, {0.2f, -0.166659787f, -0.0714289919f}, 44100},
        {"negative lower edge", 0x102, {0.2f, -0.5f, 1.0f}, 44100},
        {"high-pass cutoff below zero", 0x101, {0.2f, -0.6f, 0.0f}, 44100},
        {"no sample rate", 0x102, {0.2f, 0.5f, 0.5f}, 0},
    };
    for (const Case& c : cases) {
        const float values[6] = {c.values[0], c.values[1], c.values[2], 0, 0, 0};
        EXPECT_FALSE(clickSettings(c.method, values, c.sampleRate).usable) << c.name;
        EXPECT_EQ(createClickDetector(1, 1024, c.sampleRate, values, c.method, 0), nullptr) << c.name;
    }
    // Width is not read by 0x101, so a value that is not a number there is fine.
    const float unused[6] = {0.2f, 0.5f, nan, 0, 0, 0};
    EXPECT_TRUE(clickSettings(0x101, unused, 44100).usable);
}

TEST(ClickSettings, FrequenciesAreHeldBelowHalfTheSampleRate)
{
    const float values[6] = {0.2f, 0.5f, 0.5f, 0, 0, 0};
    for (std::int32_t rate : {22050, 16000, 8000}) {
        for (std::int32_t method : {0x101, 0x102}) {
            const ClickSettings s = clickSettings(method, values, rate);
            EXPECT_TRUE(s.usable);
            EXPECT_LT(s.upperFrequency, 0.5f * static_cast<float>(rate)) << method << " at " << rate;
            if (method == 0x102) {
                EXPECT_LT(s.lowerEdge, s.upperFrequency);
            }
        }
    }
    // At 44.1 and 32 kHz every value from 0 to 1 keeps its frequencies.
    const float widest[6] = {0.2f, 0.0f, 1.0f, 0, 0, 0};
    EXPECT_EQ(clickSettings(0x102, widest, 32000).upperFrequency, 15000.0f);
}

TEST(FirstOrderFilter, ImpulseAcrossBlocks)
{
    FirstOrderFilter filter(1);
    filter.setCoefficient(0.25f);
    std::vector<float> first = {0.0f, 0.0f, 1.0f};
    std::vector<float> second = {0.0f, 0.0f};
    float* rows[] = {first.data()};
    filter.process(rows, 3);
    rows[0] = second.data();
    filter.process(rows, 2);
    EXPECT_EQ(first, (std::vector<float>{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(second, (std::vector<float>{0.25f, 0.0f}));
}

// Every output is c x[j-1] + x[j] formed in double and rounded once,
// whatever the blocks (groups of four and the samples after them), on each
// of two channels.
TEST(FirstOrderFilter, EveryOutputIsRoundedOnceWhateverTheBlocks)
{
    const float coefficient = 0.3716f;
    auto reference = [coefficient](const std::vector<float>& x) {
        std::vector<float> y(x.size());
        for (std::size_t j = 0; j < x.size(); ++j)
            y[j] = static_cast<float>(static_cast<double>(coefficient) * static_cast<double>(j > 0 ? x[j - 1] : 0.0f) +
                                      static_cast<double>(x[j]));
        return y;
    };
    std::vector<std::vector<float>> input(2);
    std::uint32_t state = 99;
    for (int k = 0; k < 1000; ++k)
        for (auto& row : input) {
            state = state * 1664525u + 1013904223u;
            row.push_back(static_cast<float>(static_cast<std::int32_t>(state) / 2147483648.0) * 0.7f);
        }
    std::vector<std::vector<float>> rows = input;
    FirstOrderFilter filter(2);
    filter.setCoefficient(coefficient);
    const std::size_t blockSizes[] = {1, 3, 4, 5, 9, 64, 2, 7};
    for (std::size_t done = 0, k = 0; done < rows[0].size(); ++k) {
        const std::size_t n = std::min(blockSizes[k % 8], rows[0].size() - done);
        float* pieces[] = {rows[0].data() + done, rows[1].data() + done};
        filter.process(pieces, static_cast<std::int32_t>(n));
        done += n;
    }
    for (std::size_t c = 0; c < 2; ++c) EXPECT_EQ(rows[c], reference(input[c])) << c;
}

// Runs a detector over a whole signal in blocks and returns its events;
// `returned` receives the samples handed back.
std::vector<DetectionEvent> detect(std::int32_t method, const std::vector<std::vector<float>>& signal,
                                   std::int32_t sampleRate, std::int32_t block,
                                   std::vector<std::vector<float>>* returned = nullptr)
{
    const float values[6] = {0.2f, 0.5f, 0.5f, 0, 0, 0};
    const auto channels = static_cast<std::int32_t>(signal.size());
    ClickDetector detector(channels, block, sampleRate, values, method, 0);
    EXPECT_TRUE(detector.valid());
    std::vector<std::vector<float>> work = signal;
    std::vector<DetectionEvent> events;
    const std::size_t frames = signal[0].size();
    for (std::size_t at = 0; at < frames; at += static_cast<std::size_t>(block)) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - at));
        std::vector<float*> rows;
        for (auto& channel : work) rows.push_back(channel.data() + at);
        processBlock(detector, rows.data(), n);
        for (std::int32_t k = 0; k < eventCount(detector); ++k) {
            DetectionEvent e{};
            copyEvent(detector, k, &e);
            events.push_back(e);
        }
    }
    if (returned != nullptr) *returned = work;
    return events;
}

TEST(ClickDetector, FindsAClickWhereItIs)
{
    for (std::int32_t method : {0x101, 0x102}) {
        SCOPED_TRACE(method);
        auto signal = testsignals::music(2, 44100 * 2, 44100);
        testsignals::addClick(signal[1], 50000, 0.6f);
        std::vector<std::vector<float>> returned;
        const auto events = detect(method, signal, 44100, 4096, &returned);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_LE(events[0].start, 50000);
        EXPECT_GT(events[0].end, 50000);
        EXPECT_LT(events[0].length, 1000) << "the hold grows with the peak, within reason";
        EXPECT_EQ(events[0].channelMask, 3u);
        EXPECT_EQ(events[0].methodId, method);

        // The samples come back smoothed and delayed by the latency: the
        // first latency samples are 0.0.
        const std::int32_t latency = method == 0x101 ? 607 : 611;
        for (std::int32_t t = 0; t < latency; ++t) ASSERT_EQ(returned[0][static_cast<std::size_t>(t)], 0.0f);
        EXPECT_NE(returned[0][static_cast<std::size_t>(latency) + 100], 0.0f);
    }
}

TEST(ClickDetector, BlockCuttingDoesNotChangeResults)
{
    // The returned audio never depends on the cutting. Events do only where a
    // cut falls inside a run or its lead (both stay within their block):
    // these cuts avoid the clicks' flags, which lie about 611 samples after
    // each click.
    auto signal = testsignals::music(1, 30000, 44100);
    for (std::size_t at : {3000u, 9000u, 17001u, 26000u}) testsignals::addClick(signal[0], at, 0.5f);
    std::vector<std::vector<float>> whole;
    const auto expected = detect(0x102, signal, 44100, 30000, &whole);
    ASSERT_EQ(expected.size(), 4u);
    for (std::int32_t block : {1, 607, 4096, 8192, 10000}) {
        std::vector<std::vector<float>> returned;
        const auto events = detect(0x102, signal, 44100, block, &returned);
        EXPECT_EQ(returned, whole) << "blocks of " << block;
        if (block < 4096) continue;
        ASSERT_EQ(events.size(), expected.size()) << "blocks of " << block;
        for (std::size_t k = 0; k < events.size(); ++k) {
            EXPECT_EQ(events[k].start, expected[k].start) << "blocks of " << block;
            EXPECT_EQ(events[k].length, expected[k].length) << "blocks of " << block;
        }
    }
}

TEST(ClickDetector, SilenceGivesNothingAndZerosBack)
{
    std::vector<std::vector<float>> silence(2, std::vector<float>(20000, 0.0f));
    std::vector<std::vector<float>> returned;
    EXPECT_TRUE(detect(0x102, silence, 44100, 4096, &returned).empty());
    EXPECT_EQ(returned, silence);
}

TEST(ClickDetector, NoFlagOnReturnedZeros)
{
    // A click alone in exact digital silence: the lead and hold that fall on
    // returned samples of exactly 0.0 are cleared, so the event covers only
    // the non-zero returned samples (the click and its smoothing tail).
    std::vector<std::vector<float>> signal(1, std::vector<float>(8000, 0.0f));
    signal[0][3000] = 0.8f;
    std::vector<std::vector<float>> returned;
    const auto events = detect(0x101, signal, 44100, 4096, &returned);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].start, 3000);
    EXPECT_EQ(events[0].length, 2);
}

TEST(ClickDetector, LowSampleRatesStillFindClicks)
{
    for (std::int32_t rate : {22050, 16000, 8000}) {
        for (std::int32_t method : {0x101, 0x102}) {
            SCOPED_TRACE(::testing::Message() << method << " at " << rate);
            auto signal = testsignals::music(1, rate * 2, rate);
            testsignals::addClick(signal[0], static_cast<std::size_t>(rate), 0.7f);
            std::vector<std::vector<float>> returned;
            const auto events = detect(method, signal, rate, 4096, &returned);
            ASSERT_GE(events.size(), 1u);
            bool found = false;
            for (const auto& e : events) found = found || (e.start <= rate && e.end > rate);
            EXPECT_TRUE(found);
            for (float v : returned[0]) ASSERT_TRUE(std::isfinite(v));
        }
    }
}

TEST(ClickDetector, DitherSequencePerThread)
{
    // The generator's first values from state 1, on fresh threads.
    auto firstValues = [] {
        std::vector<std::int32_t> values;
        for (int k = 0; k < 5; ++k) values.push_back(nextDither());
        return values;
    };
    std::vector<std::int32_t> a, b;
    std::thread first([&] { a = firstValues(); });
    std::thread second([&] { b = firstValues(); });
    first.join();
    second.join();
    EXPECT_EQ(a, (std::vector<std::int32_t>{41, 18467, 6334, 26500, 19169}));
    EXPECT_EQ(b, a);
}

}  // namespace
}  // namespace varnoskel
