// What the method finds on real audio, what it leaves alone, and how it
// takes hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "predictive_method.h"
#include "predictive_run.h"

namespace predictive::testing {
namespace {

// Clicks of several lengths and signs, 10 to 20 dB above the guitar's level
// (its RMS is about 0.08).
struct Injected {
    std::int64_t at;
    std::int32_t length;
    double amplitude;
};
const double kSmoothClickPeak = 0.5;

const Injected kClicks[] = {
    {9000, 1, 0.5}, {25000, 4, -0.4}, {41000, 12, 0.3}, {56789, 25, -0.35}, {70500, 2, 0.8},
};

TEST(PredictiveDetection, FindsClicksOnMusicWhereTheyAre)
{
    std::vector<float> guitar = fixture("guitar.s16");
    ASSERT_EQ(detect({guitar}, 44100, 4096).size(), 0u) << "the clean fixture has no click";
    for (const Injected& click : kClicks) addClick(guitar, click.at, click.length, click.amplitude);
    const std::vector<Click> found = detect({guitar}, 44100, 4096);
    ASSERT_EQ(found.size(), std::size(kClicks));
    const std::int64_t tolerance = 88;  // 2 ms
    for (std::size_t k = 0; k < found.size(); ++k) {
        EXPECT_LT(found[k].start, kClicks[k].at + kClicks[k].length + tolerance) << k;
        EXPECT_GT(found[k].end, kClicks[k].at - tolerance) << k;
        EXPECT_LE(found[k].end - found[k].start, 132) << "at most Maximum Click Length (3 ms)";
        EXPECT_GT(found[k].score, 1.0f) << k;
    }
}

TEST(PredictiveDetection, ALouderClickOfTheSameShapeScoresHigher)
{
    float last = 1.0f;
    for (const double amplitude : {0.15, 0.3, 0.6}) {
        std::vector<float> guitar = fixture("guitar.s16");
        addClick(guitar, 41000, 3, amplitude);
        const std::vector<Click> found = detect({guitar}, 44100, 4096);
        ASSERT_EQ(found.size(), 1u) << amplitude;
        EXPECT_GT(found[0].score, last) << amplitude;
        last = found[0].score;
    }
}

// Hundreds of clicks in both channels of one block: every event has its
// score, as when blocks hold a few of them. (They are more than 40 ms
// apart, or the repetition test takes them for a periodic sound.)
TEST(PredictiveDetection, EveryClickOfALongBlockHasItsScore)
{
    const std::vector<float> guitar = fixture("guitar.s16");
    const std::vector<float> drums = fixture("drums.s16");
    std::vector<float> left;
    std::vector<float> right;
    for (int k = 0; k < 6; ++k) {
        left.insert(left.end(), guitar.begin(), guitar.begin() + static_cast<std::ptrdiff_t>(drums.size()));
        right.insert(right.end(), drums.begin(), drums.end());
    }
    std::uint32_t state = 7u;
    for (std::int64_t at = 2000; at + 3000 < static_cast<std::int64_t>(left.size());) {
        addClick(left, at, 2, 0.5);
        addClick(right, at + 900, 1, -0.6);
        state = state * 1664525u + 1013904223u;
        at += 1900 + (state >> 8) % 600;
    }
    const std::vector<Click> whole = detect({left, right}, 44100, 1048576);
    ASSERT_GT(whole.size(), 300u);
    for (const Click& click : whole) EXPECT_GT(click.score, 1.0f) << click.start;
    EXPECT_EQ(detect({left, right}, 44100, 333), whole);
}

// Adds to `row` (from the start, for `length` samples) a hiss of peak
// `amplitude` drawn from the generator `state`.
void addHiss(std::vector<float>& row, std::size_t length, double amplitude, std::uint32_t& state)
{
    for (std::size_t n = 0; n < length; ++n) {
        state = state * 1664525u + 1013904223u;
        row[n] += static_cast<float>(amplitude * (static_cast<double>(state >> 8) / 16777216.0 - 0.5));
    }
}

// A faint click at three places of `pair`, in each channel in turn (most of
// them lost in that channel's music alone): found in the pair, on the
// channel it is in.
void expectFaintClicksInTheirChannel(const std::vector<std::vector<float>>& pair)
{
    ASSERT_EQ(detect(pair, 44100, 4096).size(), 0u) << "the clean pair has no click";
    for (const std::int64_t at : {11000, 21500, 32000})
        for (const std::int32_t channel : {0, 1}) {
            std::vector<std::vector<float>> clicked = pair;
            addClick(clicked[channel], at, 3, 0.1);
            const std::vector<Click> found = detect(clicked, 44100, 4096);
            ASSERT_EQ(found.size(), 1u) << at << " on channel " << channel;
            EXPECT_EQ(found[0].channel, channel) << at;
            EXPECT_LT(found[0].start, at + 3 + 88) << at;
            EXPECT_GT(found[0].end, at - 88) << at;
            EXPECT_GT(found[0].score, 1.0f) << at;
        }
}

// One drum loop in both channels, each with a hiss of its own, as a mono
// transfer in stereo: a click on a drum hit in one channel is lost in that
// channel's music, but stands out of the difference of the two.
TEST(PredictiveDetection, AStereoPairFindsAFaintClickInTheChannelItIsIn)
{
    const std::vector<float> drums = fixture("drums.s16");
    std::vector<std::vector<float>> pair(2, drums);
    std::uint32_t state = 7;
    addHiss(pair[0], drums.size(), 0.0004, state);
    addHiss(pair[1], drums.size(), 0.0004, state);
    expectFaintClicksInTheirChannel(pair);
}

// The same loop copied into both channels, as a mono source stored in
// stereo: the difference is exactly zero but for a click in one channel,
// which it shows however faint; and where a pair that differs slightly turns
// into an identical one, the end of its difference is no click.
TEST(PredictiveDetection, AnIdenticalPairFindsAFaintClickInTheChannelItIsIn)
{
    const std::vector<float> drums = fixture("drums.s16");
    const std::vector<std::vector<float>> pair(2, drums);
    expectFaintClicksInTheirChannel(pair);
    std::vector<std::vector<float>> ending = pair;
    std::uint32_t state = 11;
    addHiss(ending[1], 60000, 0.002, state);
    EXPECT_EQ(detect(ending, 44100, 4096).size(), 0u) << "the difference ends at 60000";
}

TEST(PredictiveDetection, LeavesTheDrumHitsOfACleanLoopAlone)
{
    const std::vector<float> drums = fixture("drums.s16");
    EXPECT_EQ(detect({drums}, 44100, 4096).size(), 0u);
    // The same loop with one click between its hits still shows the click.
    std::vector<float> clicked = drums;
    addClick(clicked, 30000, 3, 0.6);
    const std::vector<Click> found = detect({clicked}, 44100, 4096);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(static_cast<double>(found[0].start), 30000.0, 88.0);
}

// One period of a tone over 27 samples (1.6 kHz), 5 times the loop's RMS: its
// prediction error alternates in sign over the period, which the matched
// filter cancels; the error's own energy shows it.
TEST(PredictiveDetection, FindsASmoothLoudClickInADrumLoop)
{
    std::vector<float> drums = fixture("drums.s16");
    for (float& sample : drums) sample *= 0.25f;  // RMS about 0.09 around the clicks
    const double pi = std::acos(-1.0);
    for (const std::int64_t at : {12000, 24000, 32000, 66000}) {
        std::vector<float> clicked = drums;
        for (std::int32_t k = 0; k < 27; ++k)
            clicked[static_cast<std::size_t>(at + k)] +=
                static_cast<float>(kSmoothClickPeak * std::sin(2.0 * pi * (k + 0.5) / 27.0));
        const std::vector<Click> found = detect({clicked}, 44100, 4096);
        ASSERT_EQ(found.size(), 1u) << at;
        EXPECT_LT(found[0].start, at + 27 + 88) << at;
        EXPECT_GT(found[0].end, at - 88) << at;
    }
}

// Two seconds of stereo at 44.1 kHz built by each case.
struct HostileCase {
    const char* name;
    float (*sample)(std::int64_t n, std::int32_t channel);
    std::size_t mostEvents;  // in both channels: each defect at most once
};

float music(std::int64_t n, std::int32_t channel)
{
    static const std::vector<float> guitar = fixture("guitar.s16");
    return guitar[static_cast<std::size_t>(n) % guitar.size()] * (channel == 0 ? 1.0f : -0.5f);
}

const HostileCase kHostile[] = {
    {"digital silence", [](std::int64_t, std::int32_t) { return 0.0f; }, 0},
    {"NaN bursts in music",
     [](std::int64_t n, std::int32_t c) {
         return n % 10000 < 30 ? std::numeric_limits<float>::quiet_NaN() : music(n, c);
     },
     2 * 9},  // the bursts are dropouts to silence: found, once each
    {"infinities",
     [](std::int64_t n, std::int32_t c) {
         return n % 7919 == 0 ? (c ? -1.0f : 1.0f) * std::numeric_limits<float>::infinity()
                              : music(n, c);
     },
     2 * 12},
    {"denormals",
     [](std::int64_t n, std::int32_t) {
         return static_cast<float>((n * 7919 % 1000) - 500) * 1e-42f;
     },
     0},
    {"DC offset", [](std::int64_t n, std::int32_t c) { return 0.5f + 0.4f * music(n, c); }, 0},
    {"full-scale square wave, 1 kHz",
     [](std::int64_t n, std::int32_t) { return (n * 2000 / 44100) % 2 ? 1.0f : -1.0f; }, 8},
    {"full scale at Nyquist", [](std::int64_t n, std::int32_t) { return n % 2 ? 1.0f : -1.0f; }, 8},
    {"largest floats",
     [](std::int64_t n, std::int32_t c) {
         return music(n, c) * std::numeric_limits<float>::max();
     },
     0},
    // The click stands out by far more than the largest float: its score
    // still comes out finite.
    {"a click of the largest float in quiet music",
     [](std::int64_t n, std::int32_t c) {
         return n % 20000 == 10000 ? std::numeric_limits<float>::max() : 1e-5f * music(n, c);
     },
     2 * 4},
    {"white noise, full scale",
     [](std::int64_t n, std::int32_t) {
         const auto hash = static_cast<std::uint32_t>(n) * 2654435761u;
         return static_cast<float>(hash >> 8) / 8388608.0f - 1.0f;
     },
     8},
};

TEST(PredictiveDetection, TakesHostileInputWithoutAStorm)
{
    constexpr std::int64_t kFrames = 88200;
    for (const HostileCase& hostile : kHostile) {
        std::vector<std::vector<float>> rows(2, std::vector<float>(kFrames));
        for (std::int32_t c = 0; c < 2; ++c)
            for (std::int64_t n = 0; n < kFrames; ++n) rows[c][n] = hostile.sample(n, c);
        const std::vector<Click> found = detect(rows, 44100, 1000);
        EXPECT_LE(found.size(), hostile.mostEvents) << hostile.name;
        for (const Click& click : found) {
            EXPECT_GE(click.start, 0) << hostile.name;
            EXPECT_LE(click.end, kFrames) << hostile.name;
            EXPECT_TRUE(std::isfinite(click.score)) << hostile.name;
        }
    }
}

TEST(PredictiveMethod, RefusesValuesOutsideTheirRanges)
{
    const MethodDescriptor method = methodDescriptor();
    for (std::int32_t k = 0; k < method.parameterCount; ++k) {
        float low = 0.0f, high = 0.0f;
        ASSERT_TRUE(parameterRange(method.methodId, method.parameters[k].id, &low, &high));
        const float inside = method.parameters[k].defaultValue;
        EXPECT_TRUE(inside >= low && inside <= high) << method.parameters[k].name;
        for (const float outside : {low - 0.01f * (high - low), high * 1.01f,
                                    std::numeric_limits<float>::quiet_NaN()}) {
            std::vector<float> values = defaults();
            values[k] = outside;
            EXPECT_EQ(startDetector(4096, 2, 44100, 0, method.methodId, values.data()), nullptr)
                << method.parameters[k].name << " = " << outside;
        }
    }
    float low = 0.0f, high = 0.0f;
    EXPECT_FALSE(parameterRange(0x101, method.parameters[0].id, &low, &high));
    EXPECT_EQ(startDetector(4096, 2, 44100, 0, 0x101, defaults().data()), nullptr);
    EXPECT_EQ(startDetector(4096, 2, 1000, 0, method.methodId, defaults().data()), nullptr);
}

TEST(PredictiveMethod, RunsLessThan100MillisecondsBehindAtAnySetting)
{
    for (const std::int32_t rate : {4000, 8000, 44100, 192000, 768000})
        for (const float longest : {0.1f, 3.0f, 20.0f}) {
            std::vector<float> values = defaults();
            values[1] = longest;
            VrnDetector* detector = startDetector(256, 1, rate, 0, kPredictiveMethodId, values.data());
            ASSERT_NE(detector, nullptr) << rate << " Hz";
            EXPECT_LT(static_cast<double>(detector->latency) / rate, 0.1) << rate << " Hz, " << longest << " ms";
            varnoskel::Detector::fromHandle(detector)->destroy(VRN_DESTROY_RELEASE_MEMORY);
        }
}

}  // namespace
}  // namespace predictive::testing

namespace predictive::testing {
namespace {

// A spike in digital silence is a click at any amplitude: the frame's
// medians are 0 there, and it is measured against the window's own level.
TEST(PredictiveDetection, ASpikeInDigitalSilenceIsAClick)
{
    for (const double amplitude : {0.99, 0.1, 1e-4}) {
        std::vector<float> silence(44100, 0.0f);
        const std::int64_t places[] = {5000, 21000, 37000};
        for (const std::int64_t at : places) silence[static_cast<std::size_t>(at)] = static_cast<float>(amplitude);
        const std::vector<Click> found = detect({silence}, 44100, 4096);
        ASSERT_EQ(found.size(), std::size(places)) << amplitude;
        for (std::size_t k = 0; k < found.size(); ++k) {
            EXPECT_LE(found[k].start, places[k]) << amplitude;
            EXPECT_GT(found[k].end, places[k]) << amplitude;
        }
    }
}

// The drum loop upsampled to 96 and 192 kHz gives the clicks it gives at
// 44.1 kHz, at the same places (each event overlapping the 44.1 kHz one
// within 0.25 ms): the detector analyses every rate in a view of about
// 48 kHz.
TEST(PredictiveDetection, UpsampledMusicGivesTheSameClicks)
{
    std::vector<float> drums = fixture("drums.s16");
    for (const std::int64_t at : {9000, 30000, 52000, 70000}) addClick(drums, at, 3, 0.5);
    const std::vector<Click> reference = detect({drums}, 44100, 4096);
    ASSERT_GE(reference.size(), 4u);
    for (const std::int32_t rate : {96000, 192000}) {
        const std::vector<Click> found = detect({resampled(drums, rate)}, rate, 4096);
        ASSERT_EQ(found.size(), reference.size()) << rate << " Hz";
        for (std::size_t k = 0; k < found.size(); ++k) {
            EXPECT_LT(static_cast<double>(found[k].start) / rate,
                      static_cast<double>(reference[k].end) / 44100.0 + 0.00025) << rate << " Hz, click " << k;
            EXPECT_GT(static_cast<double>(found[k].end) / rate,
                      static_cast<double>(reference[k].start) / 44100.0 - 0.00025) << rate << " Hz, click " << k;
        }
    }
}

}  // namespace
}  // namespace predictive::testing

namespace predictive::testing {
namespace {

// A click right after another is found as the first is: two impulses 5,
// 10, 20 or 35 ms apart on the guitar (the second was once taken for a
// period of the two), and most of five identical clicks within one 20 ms
// frame. (Identical clicks match one another beyond what tells a click
// from a synthesiser's repeated glitch, so which of the later ones pass
// hangs on the decision's fit; that more than the first do does not.)
TEST(PredictiveDetection, AClickRightAfterAnotherIsFound)
{
    const std::vector<float> guitar = fixture("guitar.s16");
    for (const double apart : {5.0, 10.0, 20.0, 35.0}) {
        std::vector<float> signal = guitar;
        const std::int64_t first = 30000;
        const std::int64_t second = first + static_cast<std::int64_t>(apart * 44.1);
        addClick(signal, first, 2, 0.3);
        addClick(signal, second, 2, 0.3);
        const std::vector<Click> found = detect({signal}, 44100, 4096);
        for (const std::int64_t at : {first, second}) {
            bool seen = false;
            for (const Click& click : found) seen = seen || (click.start < at + 2 + 44 && click.end > at - 44);
            EXPECT_TRUE(seen) << "the click at " << at << ", " << apart << " ms after the other";
        }
    }
    std::vector<float> signal = guitar;
    const std::int64_t places[] = {52000, 52180, 52370, 52530, 52790};
    for (const std::int64_t at : places) addClick(signal, at, 2, 0.3);
    const std::vector<Click> found = detect({signal}, 44100, 4096);
    std::int32_t seen = 0;
    for (const std::int64_t at : places) {
        bool here = false;
        for (const Click& click : found) here = here || (click.start < at + 2 + 44 && click.end > at - 44);
        if (at == places[0]) {
            EXPECT_TRUE(here) << "the first of five clicks within 20 ms";
        }
        seen += here ? 1 : 0;
    }
    EXPECT_GE(seen, 3) << "of five clicks within 20 ms";
}

}  // namespace
}  // namespace predictive::testing

namespace predictive::testing {
namespace {

// A click after another is no period of the music: the repetition test
// does not take the earlier click for the period of a sound (it once did,
// and turned a tenth of such clicks away), nor, under 10 ms apart, two
// clicks alike past what tells a click from a synthesiser's repeated
// glitch (kAlike) for a train without a third (it once did, and lost 6 of
// the 64 such seconds). Pairs of clicks 4 to 38 ms apart, every 5000
// samples of the drum loop, faint (their peaks 0.8 to 1.7 times the loop's
// RMS); the second of each pair is found nearly as often after the first
// as it is alone: at most one fewer in 12 of the firsts, and under 10 ms
// apart one in 40 (222 of 224 found alone, 212 after the first, 64 of 64
// under 10 ms). A train of the same impulse, period after period, is a
// sound's: of six impulses 5 ms apart on the guitar, the third and the
// fourth, each alike to the two before it, are no clicks (which of the
// others pass hangs on the decision's fit).
TEST(PredictiveDetection, AClickAlikeTheOneBeforeIsNoPeriod)
{
    const std::vector<float> drums = fixture("drums.s16");
    double power = 0.0;
    for (const float value : drums) power += static_cast<double>(value) * value;
    const double rms = std::sqrt(power / static_cast<double>(drums.size()));
    struct Pair {
        double level;  // peak over the loop's RMS
        std::int32_t first;  // lengths, samples
        std::int32_t second;
    };
    // Over every pair, and over those under 10 ms apart.
    std::int32_t firsts = 0, seconds = 0, alone = 0;
    std::int32_t nearFirsts = 0, nearSeconds = 0, nearAlone = 0;
    for (const Pair pair : {Pair{0.8, 3, 8}, Pair{1.7, 12, 1}}) {
        for (const double apart : {4.0, 7.0, 12.0, 17.0, 23.0, 31.0, 38.0}) {
            std::vector<float> signal = drums;
            std::vector<float> secondsAlone = drums;
            std::vector<std::int64_t> places;
            std::int32_t k = 0;
            for (std::int64_t at = 4000; at + 3000 < static_cast<std::int64_t>(signal.size()); at += 5000, ++k) {
                const std::int64_t next = at + static_cast<std::int64_t>(apart * 44.1);
                addClick(signal, at, pair.first, pair.level * rms * ((k & 1) ? -1.0 : 1.0));
                addClick(signal, next, pair.second, pair.level * rms * ((k & 2) ? -1.0 : 1.0));
                addClick(secondsAlone, next, pair.second, pair.level * rms * ((k & 2) ? -1.0 : 1.0));
                places.push_back(at);
                places.push_back(next);
            }
            const auto seenIn = [](const std::vector<Click>& found, std::int64_t at) {
                for (const Click& click : found)
                    if (click.start < at + 12 + 44 && click.end > at - 44) return true;
                return false;
            };
            const std::vector<Click> found = detect({signal}, 44100, 4096);
            const std::vector<Click> foundAlone = detect({secondsAlone}, 44100, 4096);
            for (std::size_t p = 0; p < places.size(); p += 2) {
                const std::int32_t first = seenIn(found, places[p]) ? 1 : 0;
                const std::int32_t second = seenIn(found, places[p + 1]) ? 1 : 0;
                const std::int32_t secondAlone = seenIn(foundAlone, places[p + 1]) ? 1 : 0;
                firsts += first;
                seconds += second;
                alone += secondAlone;
                if (apart < 10.0) {
                    nearFirsts += first;
                    nearSeconds += second;
                    nearAlone += secondAlone;
                }
            }
        }
    }
    EXPECT_LE(12 * (alone - seconds), firsts) << seconds << " clicks after another found, " << alone
                                               << " alone, of " << firsts;
    EXPECT_LE(40 * (nearAlone - nearSeconds), nearFirsts)
        << nearSeconds << " clicks under 10 ms after another found, " << nearAlone << " alone, of " << nearFirsts;

    std::vector<float> train = fixture("guitar.s16");
    for (std::int32_t k = 0; k < 6; ++k) addClick(train, 30000 + 220 * k, 2, 0.3);
    const std::vector<Click> found = detect({train}, 44100, 4096);
    for (const std::int32_t k : {2, 3}) {
        const std::int64_t at = 30000 + 220 * k;
        for (const Click& click : found)
            EXPECT_FALSE(click.start < at + 2 + 44 && click.end > at - 44) << "impulse " << k << " of a train";
    }
}

}  // namespace
}  // namespace predictive::testing

namespace predictive::testing {
namespace {

// The RMS of `signal` over the 20 ms around `at` (at 44.1 kHz).
double localRms(const std::vector<float>& signal, std::int64_t at)
{
    double power = 0.0;
    for (std::int64_t n = at - 441; n < at + 441; ++n)
        power += static_cast<double>(signal[n]) * static_cast<double>(signal[n]);
    return std::sqrt(power / 882.0);
}

// Adds a raised-cosine pulse of `width` samples and `peak` at `at`.
void addRoundedPulse(std::vector<float>& signal, std::int64_t at, std::int32_t width, double peak)
{
    const double pi = std::acos(-1.0);
    for (std::int32_t k = 0; k < width; ++k)
        signal[at + k] += static_cast<float>(peak * 0.5 * (1.0 - std::cos(2.0 * pi * (k + 0.5) / width)));
}

// Rounded clicks (raised-cosine pulses of 0.6 ms, six times the guitar's
// RMS over the 20 ms around them) have their energy below a few kHz, where
// the model of the full view predicts much of them; the quarter-rate view
// sees them as sharp. Nearly all of sixteen are found, each where it is,
// and nothing else.
TEST(PredictiveDetection, FindsRoundedClicksOnMusic)
{
    const std::vector<float> guitar = fixture("guitar.s16");
    std::vector<float> signal = guitar;
    const std::int32_t width = 26;
    std::vector<std::int64_t> places;
    for (std::int64_t at = 6000; at + 6000 < static_cast<std::int64_t>(guitar.size()); at += 5000) {
        addRoundedPulse(signal, at, width, 6.0 * localRms(guitar, at));
        places.push_back(at);
    }
    const std::vector<Click> found = detect({signal}, 44100, 4096);
    std::size_t seen = 0;
    for (const std::int64_t at : places) {
        bool here = false;
        for (const Click& click : found) here = here || (click.start < at + width + 44 && click.end > at - 44);
        seen += here ? 1 : 0;
    }
    EXPECT_GE(seen, places.size() - 3) << "of " << places.size();
    EXPECT_LE(found.size(), places.size());
}

// A stereo crackle whose two sides differ: a sharp click in the left
// channel, which the full view finds, and at the same time a rounded pulse
// in the right, which mostly only the quarter view finds. The right
// channel's pulses are found beside the left's clicks at least as often as
// with nothing in the left (the quarter view's clicks were dropped wherever
// the full view had a click on any channel: 1 of 6 pulses of 0.9 ms).
TEST(PredictiveDetection, AStereoClickSharpInOneChannelAndRoundedInTheOtherIsInBoth)
{
    const std::vector<float> guitar = fixture("guitar.s16");
    std::vector<std::vector<float>> clean(2, guitar);
    std::reverse(clean[1].begin(), clean[1].end());
    const struct {
        std::int32_t width;
        double level;  // the pulse's peak over the right channel's RMS
    } cases[] = {{26, 4.0}, {40, 6.0}};
    for (const auto& shape : cases) {
        std::vector<std::vector<float>> alone = clean;
        std::vector<std::int64_t> places;
        for (std::int64_t at = 6000; at + 6000 < static_cast<std::int64_t>(guitar.size()); at += 5000) {
            addRoundedPulse(alone[1], at, shape.width, shape.level * localRms(clean[1], at));
            places.push_back(at);
        }
        std::vector<std::vector<float>> pair = alone;
        for (const std::int64_t at : places) addClick(pair[0], at, 3, 6.0 * localRms(clean[0], at));
        const auto rightFound = [&](const std::vector<Click>& found) {
            std::size_t seen = 0;
            for (const std::int64_t at : places) {
                bool here = false;
                for (const Click& click : found)
                    here = here || (click.channel == 1 && click.start < at + shape.width + 44 && click.end > at - 44);
                seen += here ? 1 : 0;
            }
            return seen;
        };
        const std::size_t byItself = rightFound(detect(alone, 44100, 4096));
        ASSERT_GE(byItself, 4u) << shape.width;
        EXPECT_GE(rightFound(detect(pair, 44100, 4096)), byItself) << shape.width;
    }
}

// Every candidate of a mono signal at 44.1 kHz with its features, as the
// feature tool gathers them (default settings).
std::vector<Candidate> candidatesOf(const std::vector<float>& signal)
{
    const std::vector<float> values = defaults();
    const std::int32_t block = 4096;
    VrnDetector* handle = startDetector(block, 1, 44100, 0, kPredictiveMethodId, values.data());
    EXPECT_NE(handle, nullptr);
    if (handle == nullptr) return {};
    auto* detector = static_cast<PredictiveDetector*>(varnoskel::Detector::fromHandle(handle));
    std::vector<Candidate> found;
    detector->setCandidateSink(CandidateSink{
        [](void* context, const Candidate& candidate) {
            static_cast<std::vector<Candidate>*>(context)->push_back(candidate);
        },
        &found});
    std::vector<float> padded = signal;
    padded.resize(signal.size() + static_cast<std::size_t>(detector->latency) + 1, 0.0f);
    std::vector<std::int32_t> flags(block);
    for (std::size_t at = 0; at < padded.size(); at += block) {
        const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(block, padded.size() - at));
        float* channels[1] = {padded.data() + at};
        std::int32_t* rows[1] = {flags.data()};
        detector->analyse(channels, rows, n);
    }
    detector->destroy(VRN_DESTROY_RELEASE_MEMORY);
    return found;
}

// The recurrence: a glitch of a few samples in a synthesiser's steady
// waveform (a 110 Hz tone rich in harmonics) leaves the stretch around it
// much like the same stretch a period or two earlier; a click that stands
// far out of the waveform does not. Either stands out of the prediction
// error alike.
TEST(PredictiveDetection, AGlitchInARepeatingWaveformRecursAndALoudClickDoesNot)
{
    const double pi = std::acos(-1.0);
    std::vector<float> tone(44100);
    for (std::size_t n = 0; n < tone.size(); ++n) {
        double value = 0.0;
        for (std::int32_t h = 1; h <= 30; ++h)
            value += std::sin(2.0 * pi * 110.0 * h * static_cast<double>(n) / 44100.0 + 0.3 * h) / h;
        tone[n] = static_cast<float>(0.2 * value);
    }
    const std::int64_t glitches[] = {8000, 19000, 30500};
    const std::int64_t clicks[] = {13500, 25000, 36000};
    std::vector<float> signal = tone;
    for (const std::int64_t at : glitches) {
        signal[at] -= 0.08f;
        signal[at + 1] += 0.05f;
    }
    for (const std::int64_t at : clicks) addClick(signal, at, 3, 1.5);
    const std::vector<Candidate> found = candidatesOf(signal);
    const auto recurrenceAt = [&](std::int64_t at) {
        double most = -1.0;
        for (const Candidate& candidate : found)
            if (candidate.start < at + 44 && candidate.end > at - 44 && candidate.features[kQuarter] == 0.0)
                most = std::max(most, candidate.features[kRecurrence]);
        return most;
    };
    for (const std::int64_t at : glitches) EXPECT_GT(recurrenceAt(at), 0.95) << "glitch at " << at;
    for (const std::int64_t at : clicks) {
        const double value = recurrenceAt(at);
        EXPECT_GE(value, 0.0) << "no candidate at " << at;
        EXPECT_LT(value, 0.8) << "click at " << at;
    }
}

// Noise to its own model (a hissing pad, steam, a noisy loop): its error is
// the signal itself, Gaussian, and a click +17 dB over it stands about 7
// robust scales out, under the 10 that candidates need in predictable
// music. Such frames ask less; the noise alone still gives no candidate.
TEST(PredictiveDetection, AClickInNoiseIsACandidate)
{
    const double pi = std::acos(-1.0);
    const double sigma = 0.05;
    std::vector<float> noise(2 * 44100);
    std::uint32_t state = 12345u;
    const auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return (static_cast<double>(state >> 8) + 0.5) / 16777216.0;
    };
    for (float& value : noise) {
        const double radius = std::sqrt(-2.0 * std::log(uniform()));
        value = static_cast<float>(sigma * radius * std::cos(2.0 * pi * uniform()));
    }
    const auto fullView = [](const std::vector<Candidate>& found, std::int64_t from, std::int64_t to) {
        std::int32_t count = 0;
        for (const Candidate& candidate : found)
            count += candidate.features[kQuarter] == 0.0 && candidate.start < to && candidate.end > from ? 1 : 0;
        return count;
    };
    // (Up to 0.1 s before the end, where the signal stops dead.)
    EXPECT_EQ(fullView(candidatesOf(noise), 0, static_cast<std::int64_t>(noise.size()) - 4410), 0);
    std::vector<float> signal = noise;
    std::vector<std::int64_t> places;
    for (std::int64_t at = 4410; at + 4410 < static_cast<std::int64_t>(signal.size()); at += 7919) {
        addClick(signal, at, 3, (places.size() % 2 ? -9.0 : 9.0) * sigma);
        places.push_back(at);
    }
    const std::vector<Candidate> found = candidatesOf(signal);
    std::int32_t formed = 0;
    for (const std::int64_t at : places) formed += fullView(found, at - 44, at + 47) > 0 ? 1 : 0;
    EXPECT_GE(formed, static_cast<std::int32_t>(places.size()) - 1) << "of " << places.size();
}

}  // namespace
}  // namespace predictive::testing
namespace predictive::testing {
namespace {

// The feature tool sees the detector's own decisions. On a stretch of real
// vinyl crackle over tabla (tabla_crackle.s16), the clicks the candidates
// are decided into (the full view's, and the quarter view's where no click
// of the full view overlaps them) are the events, one for one. (A run of
// the quarter view that a click of the full view covers is a click of the
// signal for the repetition tests of the runs after it, whether it is
// measured, as in the tool, or not: a crackle 36 ms after such a run was
// found by the tool and missed in use.)
TEST(PredictiveDetection, TheFeatureToolsClicksAreTheEvents)
{
    const std::vector<float> signal = fixture("tabla_crackle.s16");
    const std::vector<Click> events = detect({signal}, 44100, 4096);
    const std::vector<Candidate> candidates = candidatesOf(signal);
    const auto overlap = [](std::int64_t s, std::int64_t e, std::int64_t t, std::int64_t u) {
        return s < u && e > t;
    };
    // The library reports nothing that starts within the detector's
    // latency (under 0.1 s) of the stream's start.
    const std::int64_t reported = 4410;
    std::vector<const Candidate*> clicks;
    for (const Candidate& c : candidates) {
        if (!c.click || c.start < reported) continue;
        bool covered = false;
        if (c.features[kQuarter] != 0.0)
            for (const Candidate& f : candidates)
                covered = covered || (f.click && f.features[kQuarter] == 0.0 && overlap(f.start, f.end, c.start, c.end));
        if (!covered) clicks.push_back(&c);
    }
    ASSERT_GE(clicks.size(), 4u);
    for (const Click& e : events) {
        bool decided = false;
        for (const Candidate* c : clicks) decided = decided || overlap(c->start, c->end, e.start, e.end);
        EXPECT_TRUE(decided) << "event at " << e.start;
    }
    for (const Candidate* c : clicks) {
        bool reportedHere = false;
        for (const Click& e : events) reportedHere = reportedHere || overlap(c->start, c->end, e.start, e.end);
        EXPECT_TRUE(reportedHere) << "click at " << c->start << (c->features[kQuarter] != 0.0 ? " (quarter view)" : "");
    }
}

}  // namespace
}  // namespace predictive::testing

namespace predictive::testing {
namespace {

// A click 3 ms after a louder one stands out of its background as it does
// alone: the earlier click's run is interpolated before the later one's
// features are read, so that its error is no part of the later click's
// background (it once took the later click's contrast from about e^12
// times its background to under 1). The two contrasts still differ a
// little: the frame's model is not quite the same, nor the interpolated
// samples the music's.
TEST(PredictiveDetection, AClickAfterAnotherStandsOutOfItsBackgroundAsItDoesAlone)
{
    const std::vector<float> guitar = fixture("guitar.s16");
    const std::int64_t apart = 132;  // 3 ms
    for (const std::int64_t second : {20000, 35000, 50000, 65000}) {
        std::vector<float> alone = guitar;
        addClick(alone, second, 2, 0.3);
        std::vector<float> after = alone;
        addClick(after, second - apart, 8, -0.6);
        const auto features = [&](const std::vector<float>& signal) {
            for (const Candidate& candidate : candidatesOf(signal))
                if (candidate.start <= second && candidate.end > second && candidate.features[kQuarter] == 0.0)
                    return std::vector<double>(candidate.features, candidate.features + kFeatureCount);
            return std::vector<double>();
        };
        const std::vector<double> own = features(alone);
        const std::vector<double> there = features(after);
        ASSERT_FALSE(own.empty()) << "no candidate over the click at " << second << " alone";
        ASSERT_FALSE(there.empty()) << "no candidate over the click at " << second << " after another";
        EXPECT_GT(there[kContrast], own[kContrast] - std::log(10.0)) << "the click at " << second;
    }
}

}  // namespace
}  // namespace predictive::testing
