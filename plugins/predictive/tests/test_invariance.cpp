// The same events whatever the level, the sample rate and the cutting of
// the stream into blocks.
#include <gtest/gtest.h>

#include <cmath>

#include "predictive_run.h"

namespace predictive::testing {
namespace {

// Guitar in channel 1 and the drum loop in channel 2, each with clicks.
std::vector<std::vector<float>> clickedPair()
{
    std::vector<float> guitar = fixture("guitar.s16");
    std::vector<float> drums = fixture("drums.s16");
    guitar.resize(drums.size());
    addClick(guitar, 12000, 2, 0.4);
    addClick(guitar, 50000, 9, -0.3);
    addClick(drums, 30000, 3, 0.6);
    addClick(drums, 61000, 1, -0.7);
    return {guitar, drums};
}

// The four clicks of clickedPair() among `found` (channel, place within
// 2 ms); a drum hit of the loop may be among them too.
void expectTheFourClicks(const std::vector<Click>& found)
{
    const struct {
        std::int32_t channel;
        std::int64_t at;
    } clicks[] = {{0, 12000}, {0, 50000}, {1, 30000}, {1, 61000}};
    for (const auto& click : clicks) {
        bool seen = false;
        for (const Click& event : found)
            seen = seen || (event.channel == click.channel && event.start < click.at + 88 && event.end > click.at - 88);
        EXPECT_TRUE(seen) << "the click at " << click.at << " on channel " << click.channel;
    }
}

std::vector<std::vector<float>> scaled(std::vector<std::vector<float>> rows, double gain)
{
    for (auto& row : rows)
        for (float& sample : row) sample = static_cast<float>(static_cast<double>(sample) * gain);
    return rows;
}

TEST(PredictiveInvariance, TheLevelChangesNothing)
{
    const auto rows = clickedPair();
    const std::vector<Click> reference = detect(rows, 44100, 4096);
    expectTheFourClicks(reference);
    // Powers of two scale every sample exactly: the same bits throughout.
    for (const double gain : {1.0 / 1024.0, 1.0 / 8.0, 8.0})
        EXPECT_EQ(detect(scaled(rows, gain), 44100, 4096), reference) << "gain " << gain;
    // Other gains round each sample: the same clicks, scores to a few ulps
    // of float.
    for (const double gain : {0.001, 0.0316, 0.7, 10.0}) {
        const std::vector<Click> found = detect(scaled(rows, gain), 44100, 4096);
        ASSERT_EQ(found.size(), reference.size()) << "gain " << gain;
        for (std::size_t k = 0; k < found.size(); ++k) {
            EXPECT_EQ(found[k].start, reference[k].start) << "gain " << gain;
            EXPECT_EQ(found[k].end, reference[k].end) << "gain " << gain;
            EXPECT_NEAR(found[k].score, reference[k].score, 1e-4 * reference[k].score) << "gain " << gain;
        }
    }
}

constexpr double kTwoPi = 6.283185307179586;

// `seconds` of three steady partials in a little noise at `rate`.
std::vector<float> steadyTone(std::int32_t rate, std::int32_t seconds = 2)
{
    std::vector<float> tone(static_cast<std::size_t>(seconds) * static_cast<std::size_t>(rate));
    std::uint32_t state = 12345u;
    for (std::size_t n = 0; n < tone.size(); ++n) {
        const double t = static_cast<double>(n) / rate;
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        tone[n] = static_cast<float>(0.1 * std::sin(kTwoPi * 220.0 * t) +
                                     0.06 * std::sin(kTwoPi * 660.0 * t) +
                                     0.04 * std::sin(kTwoPi * 1250.0 * t) + 0.02 * noise);
    }
    return tone;
}

TEST(PredictiveInvariance, AnySampleRateFindsTheSameClicks)
{
    const double seconds[] = {0.3, 0.9, 1.5};
    for (const std::int32_t rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000}) {
        std::vector<float> signal = steadyTone(rate);
        for (const double at : seconds)
            addClick(signal, static_cast<std::int64_t>(at * rate), 1 + rate / 20000, 0.4);
        const std::vector<Click> found = detect({signal}, rate, 4096);
        ASSERT_EQ(found.size(), std::size(seconds)) << rate << " Hz";
        // Each event covers its click within 2 ms (the statistic spreads a
        // click by the model's order, which is longer in time at low rates).
        for (std::size_t k = 0; k < found.size(); ++k) {
            EXPECT_LT(static_cast<double>(found[k].start) / rate, seconds[k] + 0.002) << rate << " Hz";
            EXPECT_GT(static_cast<double>(found[k].end) / rate, seconds[k] - 0.002) << rate << " Hz";
        }
    }
}

// Clicks that came longer ago than the detector looks back change nothing
// after them: the same tone and clicks give the same events and scores
// whether another stretch of clicks ended 90 to 110 ms earlier or not. (The
// detector's rings are longer than it looks back; a frame that read a slot
// beyond its own samples would find what the earlier clicks left there.)
// The frame is 221 samples at 11.025 kHz and in the quarter-rate view at
// 44.1 kHz, 441 at 22.05 kHz: odd lengths, whose halves round; 48 kHz has
// even ones.
TEST(PredictiveInvariance, ClicksLongPastChangeNothingLater)
{
    for (const std::int32_t rate : {11025, 22050, 44100, 48000})
        for (const double quiet : {0.09, 0.1, 0.11}) {
            std::vector<float> without = steadyTone(rate, 3);
            const std::int64_t size = static_cast<std::int64_t>(without.size());
            const std::int64_t earlierEnd = rate / 2;
            const std::int64_t from = earlierEnd + static_cast<std::int64_t>(quiet * rate);
            // Clicks of a sample to 1.5 ms, 8 to 16 ms apart (irregular, not a
            // periodic sound): one or two in every frame, over [first, last).
            std::uint32_t state = 7u;
            const auto next = [&state](std::int32_t below) {
                state = state * 1664525u + 1013904223u;
                return static_cast<std::int32_t>((state >> 16) % static_cast<std::uint32_t>(below));
            };
            const std::int32_t ms = rate / 1000;
            const auto addClicks = [&](std::vector<float>& signal, std::int64_t first, std::int64_t last) {
                for (std::int64_t at = first; at + 2 * ms < last; at += 8 * ms + next(8 * ms))
                    addClick(signal, at, 1 + next(3 * ms / 2), next(2) ? 0.4 : -0.3);
            };
            addClicks(without, from, size);
            std::vector<float> with = without;
            addClicks(with, 10 * ms, earlierEnd);
            const auto after = [&](const std::vector<Click>& found) {
                std::vector<Click> kept;
                for (const Click& click : found)
                    if (click.start >= earlierEnd) kept.push_back(click);
                return kept;
            };
            const std::vector<Click> reference = after(detect({without}, rate, 4096));
            EXPECT_GT(reference.size(), 30u) << rate << " Hz";  // enough clicks to compare
            EXPECT_EQ(after(detect({with}, rate, 4096)), reference) << rate << " Hz, " << quiet * 1000 << " ms";
        }
}

TEST(PredictiveInvariance, HowTheStreamIsCutChangesNothing)
{
    const auto rows = clickedPair();
    const std::vector<Click> reference = detect(rows, 44100, 4096);
    expectTheFourClicks(reference);
    for (const Click& click : reference) EXPECT_GT(click.score, 1.0f) << "scores are read after each block";
    // Blocks shorter than two frames run on one thread, longer ones on a
    // thread per analysed signal (the channels and their difference).
    for (const std::int32_t block : {1, 2, 7, 100, 1023, 20000, 100000})
        EXPECT_EQ(detect(rows, 44100, block), reference) << "blocks of " << block;
    // Four channels: four signals, each on a thread of its own, or not.
    const std::vector<std::vector<float>> four = {rows[0], rows[1], rows[1], rows[0]};
    const std::vector<Click> fourReference = detect(four, 44100, 4096);
    EXPECT_GE(fourReference.size(), reference.size());
    for (const std::int32_t block : {100, 1023, 20000})
        EXPECT_EQ(detect(four, 44100, block), fourReference) << "four channels, blocks of " << block;
}

}  // namespace
}  // namespace predictive::testing
