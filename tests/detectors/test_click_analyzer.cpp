// The click analysis engine: the decision with lead and hold, the block
// capacity, and the audio handed back delayed by the latency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "detectors/click_analyzer.h"
#include "detectors/click_decision.h"
#include "detectors/dither.h"
#include "platform/math.h"

namespace varnoskel {
namespace {

using enum FilterKind;

// With a local mean of exactly 0.0 and threshold scale 1.9, T is about
// 2.2e-10 and the ratio factor about 4.5e9: every magnitude above 0.005 is an
// onset, and a magnitude m gives a ratio of about m × 4.5e9.
struct Decision {
    std::vector<std::int32_t> flags;
    std::int32_t hold;
};

Decision decide(const std::vector<float>& magnitude, const std::vector<float>& mean, std::int32_t hold = 0,
                std::int32_t minimumLead = 3, std::int32_t minimumHold = 7)
{
    Decision d{std::vector<std::int32_t>(magnitude.size(), -1), hold};
    decideClicks(magnitude.data(), mean.data(), d.flags.data(), static_cast<std::int32_t>(magnitude.size()),
                 d.hold, 1.9f, minimumLead, minimumHold);
    return d;
}

std::vector<std::int32_t> ones(std::vector<std::int32_t> flags, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) flags[i] = 1;
    return flags;
}

TEST(ClickDecision, LeadAndHoldGrowWithThePeak)
{
    // Mean 1.0 gives T = 1.0^1.15 × 1.9 × 20 + 1e-10 = 38: a magnitude of 380
    // has a ratio of 10, so lead = trunc(7.99) = 7, hold = trunc(20.5) = 20.
    std::vector<float> magnitude(60, 0.0f), mean(60, 1.0f);
    magnitude[20] = 380.0f;
    const Decision d = decide(magnitude, mean);
    std::vector<std::int32_t> expected(60, 0);
    expected = ones(expected, 13, 21);  // lead 7 before the onset, the run
    expected = ones(expected, 20, 40);  // hold 20 from the run's last sample
    EXPECT_EQ(d.flags, expected);
    EXPECT_EQ(d.hold, 0);
}

TEST(ClickDecision, MinimumsAndBlockEdges)
{
    std::vector<float> mean(12, 0.0f);
    struct Case {
        const char* name;
        std::vector<std::size_t> onsets;
        std::int32_t holdIn;
        std::vector<std::int32_t> flags;
        std::int32_t holdOut;
    };
    // Magnitude 0.006 over a zero mean: ratio ~2.7e7, lead and hold from the
    // peak are huge, so they are not clamped by the minimums; use magnitudes
    // below the onset level for a quiet block and a held count instead.
    const Case cases[] = {
        {"a hold carried in flags the block's first samples", {}, 3, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"no onset and no hold flags nothing", {}, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"a hold longer than the block carries on", {}, 20, std::vector<std::int32_t>(12, 1), 8},
    };
    for (const Case& c : cases) {
        std::vector<float> magnitude(12, 0.001f);
        const Decision d = decide(magnitude, mean, c.holdIn);
        EXPECT_EQ(d.flags, c.flags) << c.name;
        EXPECT_EQ(d.hold, c.holdOut) << c.name;
    }
}

TEST(ClickDecision, RunsStopAtTheBlockAndLeadsAtItsStart)
{
    // Mean 1.0: T = 38. A magnitude of 76 has ratio 2: lead = max(trunc(1.99), 3) = 3,
    // hold = max(trunc(4.5), 7) = 7.
    std::vector<float> mean(10, 1.0f);
    std::vector<float> magnitude(10, 0.0f);
    magnitude[1] = 76.0f;  // onset at 1: the lead is cut at sample 0
    magnitude[8] = 76.0f;  // a second run, whose hold adds to what is left
    magnitude[9] = 76.0f;  // ... and reaches the block's end
    const Decision d = decide(magnitude, mean);
    EXPECT_EQ(d.flags, std::vector<std::int32_t>(10, 1));
    // First hold 7 counts down from sample 1 (7 samples: 1..7); the second run
    // (8..9) adds 7, of which its last sample uses one: 6 remain.
    EXPECT_EQ(d.hold, 6);
}

// The decision as first stated: the power for every sample above the onset
// level, no shortcut. Flags, lead and hold as decideClicks describes.
Decision plainDecision(const std::vector<float>& F, const std::vector<float>& A, float scale)
{
    const auto n = static_cast<std::int64_t>(F.size());
    Decision d{std::vector<std::int32_t>(F.size(), 0), 0};
    const double s = static_cast<double>(scale);
    auto ratioAt = [&](std::int64_t j) {
        const double base = static_cast<double>(A[static_cast<std::size_t>(j)]) + static_cast<double>(1e-10f);
        const double T = platform::pow(base, static_cast<double>(1.15f)) * s * static_cast<double>(20.0f) +
                         static_cast<double>(1e-10f);
        return static_cast<double>(static_cast<float>(1.0 / T));
    };
    for (std::int64_t j = 0; j < n; ++j) {
        const double m = static_cast<double>(F[static_cast<std::size_t>(j)]);
        const double ratio = m > static_cast<double>(0.005f) ? ratioAt(j) : 0.0;
        if (ratio * m > 1.0) {
            std::int64_t k = j;
            float peak = 0.0f;
            for (; k < n && ratio * static_cast<double>(F[static_cast<std::size_t>(k)]) > 1.0; ++k)
                peak = std::max(peak, static_cast<float>(ratio * static_cast<double>(F[static_cast<std::size_t>(k)])));
            const double p = static_cast<double>(peak);
            const std::int64_t lead = std::max<std::int64_t>(static_cast<std::int64_t>(p * 0.75 + 0.49), 3);
            for (std::int64_t l = std::max<std::int64_t>(j - lead, 0); l < k; ++l) d.flags[static_cast<std::size_t>(l)] = 1;
            d.hold += std::max(static_cast<std::int32_t>(p * 2.0 + 0.5), 7);
            j = k - 1;
        }
        if (d.hold > 0) {
            d.flags[static_cast<std::size_t>(j)] = 1;
            --d.hold;
        }
    }
    return d;
}

// Noise-like magnitudes that cross the threshold now and then, over local
// means from silence to loud: the shortcuts (the bound, the groups of quiet
// samples) decide as the plain rule does, flag for flag.
TEST(ClickDecision, ShortcutsDecideAsThePlainRule)
{
    std::uint32_t state = 2024;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    for (double meanLevel : {1e-4, 0.01, 0.3}) {
        SCOPED_TRACE(meanLevel);
        std::vector<float> magnitude(3001), mean(3001);
        for (std::size_t j = 0; j < magnitude.size(); ++j) {
            mean[j] = static_cast<float>(meanLevel * (0.5 + uniform()));
            const double threshold = std::pow(static_cast<double>(mean[j]) + 1e-10, 1.15) * 1.9 * 20.0;
            // Mostly well below the threshold, sometimes within a few per cent of it.
            const double factor = uniform() < 0.03 ? 0.97 + 0.06 * uniform() : 0.9 * uniform();
            magnitude[j] = static_cast<float>(std::max(threshold, 0.0052) * factor);
        }
        const Decision expected = plainDecision(magnitude, mean, 1.9f);
        const Decision got = decide(magnitude, mean);
        EXPECT_EQ(got.flags, expected.flags);
        EXPECT_EQ(got.hold, expected.hold);
        EXPECT_GT(std::count(expected.flags.begin(), expected.flags.end(), 1), 10);
        EXPECT_GT(std::count(expected.flags.begin(), expected.flags.end(), 0), 1000);
    }
}

TEST(ClickDecision, NegativeMeanIsNoOnset)
{
    // A running sum drifted below zero makes pow yield not-a-number.
    std::vector<float> magnitude(4, 1.0f), mean(4, -1e-3f);
    EXPECT_EQ(decide(magnitude, mean).flags, std::vector<std::int32_t>(4, 0));
}

// The dither of a row: every sample x + (r k - 0.5) 3e-8 rounded once, with
// the generator's values in order and its state carried on, for rows
// shorter and longer than the groups the row is done in.
TEST(ClickAnalyzer, DitherFollowsTheGeneratorSampleBySample)
{
    const double k = static_cast<double>(3.0518509447574615e-05f);
    std::uint32_t referenceState = 0xDEADBEEFu;
    std::uint32_t state = referenceState;
    for (std::int32_t n : {0, 1, 3, 4, 5, 8, 13, 4096}) {
        SCOPED_TRACE(n);
        std::vector<float> x(static_cast<std::size_t>(n));
        for (std::size_t j = 0; j < x.size(); ++j) x[j] = static_cast<float>(std::sin(0.37 * static_cast<double>(j))) * 1e-7f;
        std::vector<float> expected(x.size());
        for (std::size_t j = 0; j < x.size(); ++j) {
            referenceState = referenceState * 214013u + 2531011u;
            const double r = static_cast<double>((referenceState >> 16) & 0x7FFFu);
            expected[j] = static_cast<float>(static_cast<double>(x[j]) +
                                             (r * k - static_cast<double>(0.5f)) * static_cast<double>(3e-8f));
        }
        std::vector<float> dithered(x.size(), -1.0f);
        ditherRow(dithered.data(), x.data(), n, state);
        EXPECT_EQ(dithered, expected);
        EXPECT_EQ(state, referenceState);
    }
}

TEST(ClickAnalyzer, CapacityAndEmptyBlocks)
{
    std::thread([] {
        ClickAnalyzer engine(44100.0f, 1, true);
        ASSERT_TRUE(engine.valid());
        engine.setBandPass(2000.0f, 15000.0f);
        EXPECT_EQ(engine.latency(), 608);

        std::vector<float> audio(8193, 0.25f);
        std::vector<std::int32_t> flags(8193, 7);
        float* rows[] = {audio.data()};
        std::int32_t* flagRows[] = {flags.data()};
        EXPECT_EQ(engine.process(flagRows, rows, 8193), -1);
        EXPECT_EQ(audio, std::vector<float>(8193, 0.25f));
        EXPECT_EQ(flags, std::vector<std::int32_t>(8193, 7));

        // An empty block draws nothing from the dither generator: the next
        // value is still the sequence's first.
        EXPECT_EQ(engine.process(flagRows, rows, 0), 0);
        EXPECT_EQ(flags[0], 7);
        EXPECT_EQ(nextDither(), 41);

        // A quiet 100 Hz tone, far below the band and the onset level: no
        // flag, and the tone comes back 608 samples late.
        std::vector<float> tone(8192);
        for (std::size_t t = 0; t < tone.size(); ++t)
            tone[t] = static_cast<float>(0.05 * std::sin(2.0 * 3.14159265358979 * 100.0 * static_cast<double>(t) / 44100.0));
        std::copy(tone.begin(), tone.end(), audio.begin());
        EXPECT_EQ(engine.process(flagRows, rows, 8192), 0);
        for (std::int32_t t = 0; t < 608; ++t) ASSERT_EQ(audio[static_cast<std::size_t>(t)], 0.0f);
        for (std::size_t t = 608; t < 8192; ++t) ASSERT_EQ(audio[t], tone[t - 608]);
        EXPECT_EQ(flags[8192], 7);
        for (std::int32_t t = 0; t < 8192; ++t) ASSERT_EQ(flags[static_cast<std::size_t>(t)], 0);
    }).join();
}

}  // namespace
}  // namespace varnoskel
