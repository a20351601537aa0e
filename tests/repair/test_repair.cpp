// The repair interface: what interpolation brings back in known signals, the
// guard, the samples it must not touch, refusals, and results that do not
// depend on the cut or the build.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ar_interpolation.h"
#include "repair_harness.h"

namespace varnoskel::repair_test {
namespace {

constexpr std::int32_t kRate = 44100;
constexpr double kPi = 3.14159265358979323846;
const char* const kExcerpt = VARNOSKEL_TEST_DATA "/demo_excerpt.s16";

Signal tones(std::initializer_list<double> frequencies, std::size_t frames)
{
    Signal signal(1, std::vector<float>(frames));
    for (std::size_t t = 0; t < frames; ++t) {
        double sum = 0.0;
        for (double f : frequencies) sum += 0.3 * std::sin(2.0 * kPi * f * static_cast<double>(t) / kRate);
        signal[0][t] = static_cast<float>(sum);
    }
    return signal;
}

Signal musicChannel()
{
    Signal excerpt = readExcerpt(kExcerpt);
    return excerpt.empty() ? Signal{} : Signal{excerpt[0]};
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t t = from; t < to; ++t) sum += static_cast<double>(x[t]) * x[t];
    return std::sqrt(sum / static_cast<double>(to - from));
}

/// Adds a click: a decaying spike of `height` over [start, start + length).
void addClick(Signal& signal, std::size_t channel, std::size_t start, std::size_t length, float height)
{
    for (std::size_t k = 0; k < length; ++k)
        signal[channel][start + k] += height * static_cast<float>(std::exp(-static_cast<double>(k) / 4.0));
}

/// Adds a drum-like hit from `at` on: noise of twice the music's RMS around
/// `at`, decaying over 3000 samples (the level rises by under 6 dB, the
/// prediction error many times over).
void addHit(Signal& signal, std::size_t at, std::uint32_t seed)
{
    const double level = rms(signal[0], at - 441, at + 441);
    std::uint32_t state = seed;
    for (std::size_t t = at; t < signal[0].size(); ++t) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        signal[0][t] += static_cast<float>(level * std::exp(-static_cast<double>(t - at) / 3000.0) * 2.0 * noise);
    }
}

/// The settings of runs known to be clicks, as the command's --runs gives
/// them: each interpolated whole, without a margin or the ratio guard.
VrnRepairSettings knownClickSettings()
{
    VrnRepairSettings settings;
    vrnRepairDefaultSettings(kRate, &settings);
    settings.margin = 0;
    settings.clickThreshold = 0.0f;
    settings.guardFactor = 1.0f;
    settings.guardExcess = 0.0f;
    settings.repetitionReach = 0;
    settings.strength = 0.0f;
    return settings;
}

struct InterpolationCase {
    const char* signal;
    std::size_t length;        // samples in the run
    double largestError;       // largest |repaired - clean| over the run, relative to the signal's RMS
};

// Bounds: the measured error (sine 0 and 3e-7, chord 4e-8 and 3e-7, music
// 5e-4, 0.15 and 0.29) with about twice the room. A pure tone and a chord
// come back all but exactly (a model fitted as if the context were padded
// with zeros misses them by 3e-3 and 0.024 over 40 samples), music within a
// fraction of its level even over 40 samples (0.9 ms).
class Interpolation : public ::testing::TestWithParam<InterpolationCase> {};

TEST_P(Interpolation, BringsBackTheCleanSignalAndTouchesNothingElse)
{
    const InterpolationCase& c = GetParam();
    const std::string name = c.signal;
    const Signal clean = name == "sine" ? tones({440.0}, 20000)
                         : name == "chord" ? tones({261.6, 329.6, 392.0}, 20000)
                                           : musicChannel();
    ASSERT_FALSE(clean.empty());
    const std::size_t start = name == "music" ? 30011 : 10007;
    Signal clicked = clean;
    addClick(clicked, 0, start, c.length, 0.9f);

    const VrnRepairSettings settings = knownClickSettings();
    const Repaired out = repairSignal(clicked, kRate,
                                      {{static_cast<std::int64_t>(start), static_cast<std::int64_t>(start + c.length), 0}},
                                      {4096}, &settings);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].status, VRN_REPAIR_REPAIRED) << vrnRepairStatusText(out.results[0].status);
    const double level = rms(clean[0], start - 2000, start + 2000);
    double largest = 0.0;
    for (std::size_t t = start; t < start + c.length; ++t)
        largest = std::fmax(largest, std::fabs(static_cast<double>(out.samples[0][t]) - clean[0][t]));
    EXPECT_LE(largest / level, c.largestError);
    // Outside the run, every bit as it came in.
    for (std::size_t t = 0; t < clicked[0].size(); ++t) {
        if (t >= start && t < start + c.length) continue;
        ASSERT_EQ(std::memcmp(&out.samples[0][t], &clicked[0][t], sizeof(float)), 0) << "sample " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(KnownSignals, Interpolation,
                         ::testing::Values(InterpolationCase{"sine", 1, 1e-6}, InterpolationCase{"sine", 40, 1e-6},
                                           InterpolationCase{"chord", 1, 1e-6}, InterpolationCase{"chord", 40, 1e-6},
                                           InterpolationCase{"music", 1, 0.001}, InterpolationCase{"music", 12, 0.3},
                                           InterpolationCase{"music", 40, 0.6}));

TEST(Guard, LeavesAFlaggedDrumHitAsItWas)
{
    // Quiet noise, then a drum-like hit: a sharp onset of a decaying low tone
    // with noise. A detector that flags the onset must not get it smoothed away.
    Signal signal(1, std::vector<float>(20000));
    std::uint32_t state = 12345;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    };
    const std::size_t onset = 10000;
    for (std::size_t t = 0; t < signal[0].size(); ++t) {
        double x = 0.002 * noise();
        if (t >= onset) {
            const double age = static_cast<double>(t - onset);
            x += std::exp(-age / 2000.0) * (0.7 * std::sin(2.0 * kPi * 80.0 * age / kRate) + 0.2 * noise());
        }
        signal[0][t] = static_cast<float>(x);
    }
    const Repaired out = repairSignal(signal, kRate, {{onset, onset + 12, 0}});
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].status, VRN_REPAIR_NO_GAIN) << "error ratio " << out.results[0].errorRatio;
    EXPECT_EQ(hashSamples(out.samples), hashSamples(signal));
}

// A click in quiet noise 1 ms before a drum-like hit: the forward error
// stays high through the hit, but the music after it is not the music
// before, so the click is repaired as detected and the hit is left whole.
TEST(Guard, AClickJustBeforeADrumHitIsNotGrownIntoIt)
{
    Signal signal(1, std::vector<float>(20000));
    std::uint32_t state = 777;
    auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    };
    const std::size_t onset = 10000;
    for (std::size_t t = 0; t < signal[0].size(); ++t) {
        double x = 0.01 * noise() + 0.05 * std::sin(2.0 * kPi * 330.0 * static_cast<double>(t) / kRate);
        if (t >= onset) {
            const double age = static_cast<double>(t - onset);
            x += std::exp(-age / 2000.0) * (0.7 * std::sin(2.0 * kPi * 80.0 * age / kRate) + 0.2 * noise());
        }
        signal[0][t] = static_cast<float>(x);
    }
    Signal damaged = signal;
    addClick(damaged, 0, onset - 44, 8, 0.5f);
    const Repaired out = repairSignal(damaged, kRate, {{onset - 46, onset - 34, 0}});
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].status, VRN_REPAIR_REPAIRED);
    EXPECT_LE(out.results[0].repairedEnd, static_cast<std::int64_t>(onset) - 20);
    for (std::size_t t = onset - 20; t < signal[0].size(); ++t) ASSERT_EQ(out.samples[0][t], damaged[0][t]) << t;
}

// A decaying click on the first sample of a note that starts out of near
// silence, flagged from a few samples before it to partway through its
// tail: the run is repaired, but the tail is not followed past the run,
// since past a change of level (here from -66 dB to -13 dB) the note's
// attack and a tail cannot be told apart. (Followed, 32 samples of the note
// would be replaced.)
TEST(Guard, GrowsNoTailIntoANoteThatStartsOutOfSilence)
{
    Signal signal(1, std::vector<float>(20000));
    const std::size_t onset = 10000;
    std::uint32_t state = 5;
    for (std::size_t t = 0; t < signal[0].size(); ++t) {
        state = state * 1664525u + 1013904223u;
        double x = 0.001 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
        if (t >= onset) x += 0.3 * std::sin(2.0 * kPi * 440.0 * static_cast<double>(t - onset) / kRate);
        if (t >= onset && t < onset + 36) x += 1.2 * std::exp(-static_cast<double>(t - onset) / 12.0);
        signal[0][t] = static_cast<float>(x);
    }
    const std::int64_t start = static_cast<std::int64_t>(onset) - 6;
    const std::int64_t end = static_cast<std::int64_t>(onset) + 12;
    const Repaired out = repairSignal(signal, kRate, {{start, end, 0}});
    ASSERT_EQ(out.results.size(), 1u);
    // Repaired or, the level step across it being that of an onset, left alone.
    EXPECT_TRUE(out.results[0].status == VRN_REPAIR_REPAIRED || out.results[0].status == VRN_REPAIR_NO_GAIN);
    for (std::size_t t = 0; t < signal[0].size(); ++t) {
        if (static_cast<std::int64_t>(t) + 1 < start || static_cast<std::int64_t>(t) > end) {
            ASSERT_EQ(out.samples[0][t], signal[0][t]) << t;
        }
    }
}

// A spike of two samples in music, flagged over a run twice the model's
// order long: once it is interpolated, the model's error just after it can
// stay high from what the interpolation itself leaves, but growing over
// that "ring" lowers the error of the whole window by no more than the
// samples it frees would with music alone, so the repair stays at the
// spike. Measured: 4, 10 and 4 samples changed, error left 0.0002, 0.014
// and 0.002 of the spike's; grown regardless: 31, 41 and 11 samples, 0.016,
// 0.15 and 0.016.
TEST(Guard, ASpikeInMusicIsNotGrownOverTheRingItsRepairLeaves)
{
    const Signal clean = musicChannel();
    if (clean.empty()) GTEST_SKIP() << "no excerpt";
    for (const std::size_t at : {77000, 83000, 26000}) {
        Signal signal = clean;
        const double level = rms(signal[0], at - 441, at + 441);
        signal[0][at] -= static_cast<float>(5.0 * level);
        signal[0][at + 1] += static_cast<float>(5.0 * level);
        const std::int64_t start = static_cast<std::int64_t>(at) - 13;
        const Repaired out = repairSignal(signal, kRate, {{start, start + 29, 0}});
        ASSERT_EQ(out.results.size(), 1u);
        ASSERT_EQ(out.results[0].status, VRN_REPAIR_REPAIRED) << at;
        EXPECT_LE(out.results[0].samplesChanged, 12) << at;
        double before = 0.0;
        double after = 0.0;
        for (std::size_t t = at - 20; t < at + 40; ++t) {
            before += std::pow(static_cast<double>(signal[0][t]) - clean[0][t], 2.0);
            after += std::pow(static_cast<double>(out.samples[0][t]) - clean[0][t], 2.0);
        }
        EXPECT_LT(after, 0.03 * before) << at;
    }
}

// Five runs solved together over nearly the widest span the interpolator
// takes (2 x 3 ms; the first spike on the first run's first sample), the
// last on a long decaying click whose run ends partway through it (the
// "long_decay" case below): its tail is followed no further than that
// span, so the cluster is still solved (followed as far as when alone, the
// system would not fit and all five would be left alone).
TEST(Guard, ATailAtTheEndOfTheWidestClusterStaysWithinIt)
{
    const Signal clean = musicChannel();
    if (clean.empty()) GTEST_SKIP() << "no excerpt";
    Signal signal = clean;
    const std::size_t at = 30000;
    const double level = rms(clean[0], at - 441, at + 441);
    for (const std::size_t before : {230, 161, 105, 49}) signal[0][at - before] += static_cast<float>(6.0 * level);
    for (std::size_t k = 0; k < 36; ++k)
        signal[0][at + k] += static_cast<float>(6.0 * level * std::exp(-static_cast<double>(k) / 12.0));
    const std::int64_t a = static_cast<std::int64_t>(at);
    const Repaired out = repairSignal(signal, kRate,
                                      {{a - 230, a - 204, 0}, {a - 174, a - 148, 0}, {a - 118, a - 92, 0},
                                       {a - 62, a - 36, 0}, {a - 6, a + 12, 0}});
    ASSERT_EQ(out.results.size(), 5u);
    for (const VrnRepairResult& r : out.results) EXPECT_EQ(r.status, VRN_REPAIR_REPAIRED) << r.start - a;
    EXPECT_GT(out.results[4].repairedEnd, a + 12 + 1) << "the tail is followed past the run";
    EXPECT_LE(out.results[4].repairedEnd, a - 230 + 264 + 1) << "within the span, with its margin";
}

struct TailCase {
    const char* name;
    std::size_t length;   // samples of the click
    double decay;         // its envelope's time constant, samples
    double period;        // of its ringing, samples (0: a smooth decay)
    std::int64_t runEnd;  // where the detector's run ends, from the click's onset
    double height;        // the click's peak over the music's RMS
    double largestError;  // the error left over the run, relative to the click's
};

// A crackle as a record gives it: a spike that rings on, or decays smoothly,
// for up to a millisecond, flagged by a detector from a few samples before
// it to partway through its tail. The click is repaired with its tail (a
// smooth decay is predicted well by the model, so only the repair itself
// shows that the click goes on), past the run's end where the tail goes on
// (by up to the model's order, 32), and nothing outside the span the result
// reports changes. Bounds: the error left over the whole click, measured (0.0036,
// 0.071, 0.0010, 0.0044 of the click's) with room; with every tail held to
// its run it is 0.016, 0.071, 0.20 and 0.14.
class Tail : public ::testing::TestWithParam<TailCase> {};

TEST_P(Tail, RepairsTheClickWithItsTailAndNothingElse)
{
    const TailCase& c = GetParam();
    const Signal clean = musicChannel();
    if (clean.empty()) GTEST_SKIP() << "no excerpt";
    Signal signal = clean;
    const std::size_t at = 30000;
    const double level = rms(clean[0], at - 441, at + 441);
    for (std::size_t k = 0; k < c.length; ++k) {
        const double phase = c.period > 0.0 ? std::cos(2.0 * kPi * static_cast<double>(k) / c.period) : 1.0;
        signal[0][at + k] += static_cast<float>(c.height * level * std::exp(-static_cast<double>(k) / c.decay) * phase);
    }
    const std::int64_t start = static_cast<std::int64_t>(at) - 6;
    const std::int64_t end = static_cast<std::int64_t>(at) + c.runEnd;
    const Repaired out = repairSignal(signal, kRate, {{start, end, 0}});
    ASSERT_EQ(out.results.size(), 1u);
    ASSERT_EQ(out.results[0].status, VRN_REPAIR_REPAIRED) << "error ratio " << out.results[0].errorRatio;
    double before = 0.0;
    double after = 0.0;
    for (std::size_t t = at; t < at + c.length; ++t) {
        before += std::pow(static_cast<double>(signal[0][t]) - clean[0][t], 2.0);
        after += std::pow(static_cast<double>(out.samples[0][t]) - clean[0][t], 2.0);
    }
    EXPECT_LT(after, c.largestError * before) << after / before;
    // The span reported replaced holds every sample changed and lies within
    // the run's margin of one sample before it and the model's order after.
    const VrnRepairResult& r = out.results[0];
    EXPECT_GE(r.repairedStart, start - 1);
    EXPECT_LE(r.repairedEnd, end + 32);
    for (std::size_t t = 0; t < signal[0].size(); ++t) {
        if (static_cast<std::int64_t>(t) < r.repairedStart || static_cast<std::int64_t>(t) >= r.repairedEnd) {
            ASSERT_EQ(out.samples[0][t], signal[0][t]) << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Guard, Tail,
                         ::testing::Values(TailCase{"ringing", 24, 6.0, 5.0, 16, 8.0, 0.01},
                                           TailCase{"decay", 16, 5.0, 0.0, 8, 3.0, 0.1},
                                           TailCase{"long_decay", 36, 12.0, 0.0, 12, 6.0, 0.01},
                                           TailCase{"long_ringing", 36, 12.0, 7.0, 12, 6.0, 0.02}),
                         [](const ::testing::TestParamInfo<TailCase>& info) { return std::string(info.param.name); });

/// One channel of uniform white noise, -0.05 to 0.05.
Signal whiteNoise(std::size_t frames, std::uint32_t seed)
{
    Signal noise(1, std::vector<float>(frames));
    for (float& x : noise[0]) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(0.1 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5));
    }
    return noise;
}

TEST(Guard, RepairsAGivenRunOnlyWhereItChangesMoreThanTheInterpolationWouldErr)
{
    // Runs given as clicks, with no other guard: over noise, a run that holds
    // no click changes by about what the model expects its interpolation to
    // err by and is left as it was; the same run with a click is repaired.
    const VrnRepairSettings settings = knownClickSettings();
    const Signal noise = whiteNoise(8000, 2024);
    const std::vector<repair_test::Run> runs{{2000, 2010, 0}, {4000, 4020, 0}, {6000, 6001, 0}};
    const Repaired untouched = repairSignal(noise, kRate, runs, {4096}, &settings);
    ASSERT_EQ(untouched.results.size(), runs.size());
    for (const VrnRepairResult& r : untouched.results) EXPECT_EQ(r.status, VRN_REPAIR_NO_GAIN) << r.start;
    EXPECT_EQ(hashSamples(untouched.samples), hashSamples(noise));

    Signal clicked = noise;
    for (const repair_test::Run& run : runs) addClick(clicked, 0, static_cast<std::size_t>(run.start), 1, 0.5f);
    const Repaired repaired = repairSignal(clicked, kRate, runs, {4096}, &settings);
    ASSERT_EQ(repaired.results.size(), runs.size());
    for (const VrnRepairResult& r : repaired.results) EXPECT_EQ(r.status, VRN_REPAIR_REPAIRED) << r.start;
}

TEST(Guard, RepairsAGivenLongSpanWhereItChangesAsMuchAsTheInterpolationWouldErr)
{
    // A 5 ms span given as damage over noise, the damage a slow offset about
    // as loud as the noise: the repair changes it by about twice the error
    // its interpolation is expected to leave, under the short runs' bar of
    // 3 (it was left in), and replacing it takes most of the offset away.
    const VrnRepairSettings settings = knownClickSettings();
    const Signal noise = whiteNoise(12000, 77);
    const double sigma = 0.1 / std::sqrt(12.0);
    Signal damaged = noise;
    const std::size_t start = 6000;
    const std::size_t length = 220;
    for (std::size_t i = 0; i < length; ++i) {
        const double u = (static_cast<double>(i) + 0.5) / static_cast<double>(length);
        damaged[0][start + i] += static_cast<float>(1.2 * sigma * std::sin(3.14159265358979 * u));
    }
    const Repaired out = repairSignal(damaged, kRate, {{6000, 6220, 0}}, {4096}, &settings);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].status, VRN_REPAIR_REPAIRED);
    EXPECT_GT(out.results[0].changeRatio, 1.0f);
    EXPECT_LT(out.results[0].changeRatio, 3.0f);
    double before = 0.0;
    double after = 0.0;
    for (std::size_t t = start; t < start + length; ++t) {
        before += (damaged[0][t] - noise[0][t]) * (damaged[0][t] - noise[0][t]);
        after += (out.samples[0][t] - noise[0][t]) * (out.samples[0][t] - noise[0][t]);
    }
    EXPECT_LT(after, 0.5 * before);
}

TEST(LongRuns, AGivenSpanOfFaintDamageKeepsWhatItsInterpolationWouldLose)
{
    // A 10 ms span given as damage, the damage a high-passed burst about as
    // loud as the error the span's interpolation leaves. Replaced whole (as
    // the same span is where its burst is 30 times louder: the
    // interpolation depends on the context alone), the span errs by that
    // error; left in, by the burst; the repair weighs the two and errs by
    // clearly less than either (about 0.63 of it; replaced whole, 1.0).
    // The music: a resonance driven by noise, which the model fits as well
    // as it expects to (near 19 kHz, so that no low cosine takes the
    // burst away instead: long_interpolation.h).
    const Signal excitation = whiteNoise(100000, 11);
    Signal music(1, std::vector<float>(excitation[0].size()));
    double x1 = 0.0, x2 = 0.0;
    for (std::size_t t = 0; t < music[0].size(); ++t) {
        const double x = -1.6 * x1 - 0.8 * x2 + excitation[0][t];
        music[0][t] = static_cast<float>(x);
        x2 = x1;
        x1 = x;
    }
    const double kFaint = 0.25;  // the burst's error over the span about the interpolation's
    const VrnRepairSettings settings = knownClickSettings();
    const std::size_t start = 50000;
    const std::size_t length = 441;
    const auto damagedBy = [&](double level) {
        Signal damaged = music;
        std::uint32_t state = 7;
        double previous = 0.0;
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 1664525u + 1013904223u;
            const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
            damaged[0][start + i] += static_cast<float>(level * (noise - previous));
            previous = noise;
        }
        return damaged;
    };
    const auto errorOver = [&](const Signal& x) {
        double sum = 0.0;
        for (std::size_t t = start; t < start + length; ++t)
            sum += (static_cast<double>(x[0][t]) - music[0][t]) * (static_cast<double>(x[0][t]) - music[0][t]);
        return sum;
    };
    const std::vector<repair_test::Run> runs{{50000, 50441, 0}};
    const Repaired whole = repairSignal(damagedBy(30.0 * kFaint), kRate, runs, {4096}, &settings);
    const Signal damaged = damagedBy(kFaint);
    const Repaired out = repairSignal(damaged, kRate, runs, {4096}, &settings);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].status, VRN_REPAIR_REPAIRED);
    const double interpolated = errorOver(whole.samples);
    const double leftIn = errorOver(damaged);
    const double weighed = errorOver(out.samples);
    EXPECT_LT(weighed, 0.8 * std::min(interpolated, leftIn));
}

TEST(Guard, LeavesTheEdgesOfAPeriodicWaveAsTheyWere)
{
    // A 100 Hz sawtooth: every reset is a step no model of the audio around
    // it predicts, but the same step came one period earlier.
    Signal signal(1, std::vector<float>(20000));
    for (std::size_t t = 0; t < signal[0].size(); ++t)
        signal[0][t] = static_cast<float>(0.5 * (static_cast<double>(t % 441) / 441.0 - 0.5));
    const Repaired out = repairSignal(signal, kRate, {{4410 - 3, 4410 + 3, 0}, {8820 - 3, 8820 + 3, 0}});
    ASSERT_EQ(out.results.size(), 2u);
    for (const VrnRepairResult& result : out.results) EXPECT_EQ(result.status, VRN_REPAIR_REPEATS);
    EXPECT_EQ(hashSamples(out.samples), hashSamples(signal));
}

TEST(LongRuns, DamageUpTo20msIsRepairedAndLongerRunsAreReported)
{
    // Music with high-passed noise bursts of 2, 6 and 15 ms (+12 dB over the
    // music), given as known runs, and a run of 25 ms: the bursts are
    // interpolated (today's 3 ms limit left the two longer alone), the 25 ms
    // run is reported as too long unless maxRunLength allows it.
    const Signal music = musicChannel();
    ASSERT_FALSE(music.empty());
    Signal damaged = music;
    std::uint32_t state = 99;
    const std::vector<repair_test::Run> runs{{20000, 20088, 0}, {40000, 40265, 0}, {70000, 70662, 0}, {100000, 101103, 0}};
    for (const repair_test::Run& r : runs) {
        const double level = 4.0 * rms(music[0], static_cast<std::size_t>(r.start) - 441, static_cast<std::size_t>(r.end) + 441);
        double previous = 0.0;
        for (std::int64_t t = r.start; t < r.end; ++t) {
            state = state * 1664525u + 1013904223u;
            const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
            const double decay = std::exp(-3.0 * static_cast<double>(t - r.start) / static_cast<double>(r.end - r.start));
            damaged[0][static_cast<std::size_t>(t)] += static_cast<float>(level * 2.0 * (noise - previous) * decay);
            previous = noise;
        }
    }
    VrnRepairSettings settings = knownClickSettings();
    const Repaired out = repairSignal(damaged, kRate, runs, {4096}, &settings);
    ASSERT_EQ(out.results.size(), runs.size());
    for (std::size_t k = 0; k + 1 < runs.size(); ++k) {
        const VrnRepairResult& r = out.results[k];
        EXPECT_EQ(r.status, VRN_REPAIR_REPAIRED) << r.start;
        double before = 0.0, after = 0.0, signal = 0.0;
        for (std::int64_t t = r.start; t < r.end; ++t) {
            const double clean = music[0][static_cast<std::size_t>(t)];
            signal += clean * clean;
            before += (damaged[0][static_cast<std::size_t>(t)] - clean) * (damaged[0][static_cast<std::size_t>(t)] - clean);
            after += (out.samples[0][static_cast<std::size_t>(t)] - clean) * (out.samples[0][static_cast<std::size_t>(t)] - clean);
        }
        // Better than the damage left in; how much better falls with the
        // length (quality/repair.py measures it by length).
        EXPECT_LT(after, (k == 0 ? 0.1 : 0.99) * before) << r.start;
        EXPECT_GT(signal, 0.0);
    }
    EXPECT_EQ(out.results.back().status, VRN_REPAIR_TOO_LONG);
    settings.maxRunLength = 1323;  // 30 ms
    const Repaired longer = repairSignal(damaged, kRate, runs, {4096}, &settings);
    ASSERT_EQ(longer.results.size(), runs.size());
    EXPECT_EQ(longer.results.back().status, VRN_REPAIR_REPAIRED);
}

// A short click at the onset of a long run (the detector's long-damage
// stage follows a click's error on into the music that rings after it, 4 to
// 16 ms): weighed whole, the run's few damaged samples were outweighed by
// the music around them and the click was left in, or the whole run
// replaced. The click is repaired, and little more than it, whatever the
// cut of the stream.
TEST(LongRuns, AShortClickAtALongRunsOnsetIsRepairedAlone)
{
    const Signal music = musicChannel();
    ASSERT_FALSE(music.empty());
    for (const std::int64_t runLength : {200, 450, 700}) {
        const std::size_t at = 30000;
        Signal clicked = music;
        const float height = static_cast<float>(6.0 * rms(music[0], at - 441, at + 441));
        addClick(clicked, 0, at, 30, height);
        for (std::size_t k = 0; k < 30; k += 2) clicked[0][at + k] -= 2.0f * height * static_cast<float>(std::exp(-static_cast<double>(k) / 4.0));
        VrnRepairSettings settings;
        vrnRepairDefaultSettings(kRate, &settings);
        const std::int64_t start = static_cast<std::int64_t>(at) - 15;
        const Repaired out = repairSignal(clicked, kRate, {{start, start + runLength, 0}}, {4096}, &settings);
        ASSERT_EQ(out.results.size(), 1u) << runLength;
        const VrnRepairResult& r = out.results[0];
        EXPECT_EQ(r.start, start) << runLength;
        EXPECT_EQ(r.end, start + runLength) << runLength << ": the run as detected is reported";
        EXPECT_EQ(r.status, VRN_REPAIR_REPAIRED) << runLength << ": score " << r.score;
        EXPECT_LE(r.repairedEnd - r.repairedStart, 160) << runLength;
        double before = 0.0, after = 0.0;
        for (std::size_t t = at - 100; t < at + 800; ++t) {
            const double clean = music[0][t];
            before += (clicked[0][t] - clean) * (clicked[0][t] - clean);
            after += (out.samples[0][t] - clean) * (out.samples[0][t] - clean);
        }
        EXPECT_LT(after, 0.05 * before) << runLength;
        const Repaired cut = repairSignal(clicked, kRate, {{start, start + runLength, 0}}, {7, 777}, &settings);
        EXPECT_EQ(hashSamples(cut.samples), hashSamples(out.samples)) << runLength << ": the same for every cut";
    }
}

TEST(LongRuns, APopDetectedAtItsOnsetAndItsEndIsRepairedWhole)
{
    // A one-sided rounded pulse of 8 ms, +20 dB over the 30 ms of music around it, reaches the
    // repair as two detected runs, at its onset and at its end, its smooth
    // middle predicted well: the runs are one damage, and the middle is
    // repaired with them (it was left as it was), the same for every cut.
    const Signal music = musicChannel();
    ASSERT_FALSE(music.empty());
    Signal damaged = music;
    const std::size_t start = 60000;
    const std::size_t length = 353;
    const double level = 10.0 * rms(music[0], start - 1400, start + length + 1400);
    for (std::size_t k = 0; k < length; ++k)
        damaged[0][start + k] += static_cast<float>(level * std::sin(kPi * static_cast<double>(k) / length));
    const std::int64_t s = static_cast<std::int64_t>(start);
    const std::vector<repair_test::Run> runs{{s - 4, s + 20, 0}, {s + 330, s + 358, 0}};
    // At the top strength every candidate is repaired: what is weighed is
    // the span, not the decision.
    VrnRepairSettings settings;
    vrnRepairDefaultSettings(kRate, &settings);
    settings.strength = 100.0f;
    const Repaired out = repairSignal(damaged, kRate, runs, {4096}, &settings);
    ASSERT_EQ(out.results.size(), runs.size());
    for (const VrnRepairResult& r : out.results) EXPECT_EQ(r.status, VRN_REPAIR_REPAIRED) << r.start;
    double before = 0.0, after = 0.0;
    for (std::size_t t = start + 20; t < start + 330; ++t) {
        const double clean = music[0][t];
        before += (damaged[0][t] - clean) * (damaged[0][t] - clean);
        after += (out.samples[0][t] - clean) * (out.samples[0][t] - clean);
    }
    EXPECT_LT(after, 0.1 * before);
    for (const std::vector<std::int32_t>& blocks : std::vector<std::vector<std::int32_t>>{{1}, {7, 1, 300, 4999}}) {
        const Repaired cut = repairSignal(damaged, kRate, runs, blocks, &settings);
        EXPECT_EQ(hashSamples(cut.samples), hashSamples(out.samples)) << "blocks of " << blocks[0];
    }
}

/// Adds a pop of `length` samples at `start`, `gain` times the music's RMS
/// around it at its peak: a rounded one-sided pulse over its first quarter,
/// then a low ring at `hertz` that decays over the rest.
void addPop(Signal& signal, std::size_t start, std::size_t length, double gain, double hertz)
{
    const double level = gain * rms(signal[0], start - 441, start + length + 441);
    const std::size_t pulse = length / 4;
    const double decay = static_cast<double>(length - pulse) / 4.0;
    for (std::size_t k = 0; k < length; ++k) {
        double wave;
        if (k < pulse) {
            wave = std::sin(kPi * (static_cast<double>(k) + 0.5) / static_cast<double>(pulse));
        } else {
            const double age = static_cast<double>(k - pulse);
            wave = -0.6 * std::sin(2.0 * kPi * hertz * age / kRate) * std::exp(-age / decay);
        }
        signal[0][start + k] += static_cast<float>(level * wave);
    }
}

double errorOver(const Signal& out, const Signal& clean, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t t = from; t < to; ++t) {
        const double d = static_cast<double>(out[0][t]) - clean[0][t];
        sum += d * d;
    }
    return sum;
}

/// Four tones with uniform noise of `noise` from peak to peak.
Signal noisyChord(std::size_t frames, double noise)
{
    Signal music = tones({220.0, 277.2, 329.6, 523.3}, frames);
    std::uint32_t state = 4242;
    for (float& x : music[0]) {
        state = state * 1664525u + 1013904223u;
        x += static_cast<float>(noise * (static_cast<double>(state >> 8) / 16777216.0 - 0.5));
    }
    return music;
}

TEST(LongRuns, APopsRingingTailIsFoundFromItsOnsetAndRepairedWhole)
{
    // Pops of 3 and 10 ms with a low ring (+20 dB over the music at their
    // peak) reach the repair as a run over their onset only: the repair
    // follows each into its ring and replaces it, with the error over
    // the pop and 2 ms either side well under that of interpolating the run
    // alone, and the same bits for every cut.
    // A chord with a little noise (the music's prediction error).
    const Signal music = noisyChord(90000, 0.004);
    struct Pop {
        std::size_t start;
        std::size_t length;
        double hertz;
    };
    const std::vector<Pop> pops{{30000, 132, 400.0}, {60000, 441, 250.0}};
    Signal damaged = music;
    std::vector<repair_test::Run> runs;
    for (const Pop& pop : pops) {
        addPop(damaged, pop.start, pop.length, 10.0, pop.hertz);
        const std::int64_t s = static_cast<std::int64_t>(pop.start);
        runs.push_back({s - 12, s + 25, 0});
    }
    VrnRepairSettings settings;
    vrnRepairDefaultSettings(kRate, &settings);
    const Repaired out = repairSignal(damaged, kRate, runs, {4096}, &settings);
    const VrnRepairSettings alone = knownClickSettings();
    const Repaired runOnly = repairSignal(damaged, kRate, runs, {4096}, &alone);
    ASSERT_EQ(out.results.size(), pops.size());
    for (std::size_t k = 0; k < pops.size(); ++k) {
        const VrnRepairResult& r = out.results[k];
        const std::int64_t end = static_cast<std::int64_t>(pops[k].start + pops[k].length);
        EXPECT_EQ(r.status, VRN_REPAIR_REPAIRED);
        // Grown past the pulse into the ring (the run ended 25 samples in),
        // never more than 1 ms past the pop.
        EXPECT_GT(r.repairedEnd, static_cast<std::int64_t>(pops[k].start + pops[k].length / 4)) << pops[k].start;
        EXPECT_LE(r.repairedEnd, end + 44) << pops[k].start;
        const std::size_t from = pops[k].start - 88;
        const std::size_t to = pops[k].start + pops[k].length + 88;
        EXPECT_LT(errorOver(out.samples, music, from, to), 0.25 * errorOver(runOnly.samples, music, from, to))
            << pops[k].start;
    }
    for (const std::vector<std::int32_t>& blocks : std::vector<std::vector<std::int32_t>>{{1}, {7, 1, 300, 4999}}) {
        const Repaired cut = repairSignal(damaged, kRate, runs, blocks, &settings);
        EXPECT_EQ(hashSamples(cut.samples), hashSamples(out.samples)) << "blocks of " << blocks[0];
    }
    // The same bits in every build.
    EXPECT_EQ(hashSamples(out.samples), 0xdf9e30c49bfe3b2aull) << std::hex << hashSamples(out.samples);
}

// A crackle on a decaying tone with a little noise, and two ticks after it
// that no run marks, the first 28 or 38 samples past the crackle's run: the
// run extension follows from the run on over the ticks (in the first case
// to 46 samples past the run), but the samples just past the run are the
// tone's, no louder than the music around, and stand out of its prediction
// no more than the noise, so the repair stays at the run and the tone after
// it is left bit for bit.
TEST(LongRuns, ACrackleIsNotFollowedOverTheMusicToTicksAfterIt)
{
    // A struck tone decaying from 20000 on (time constant 0.2 s), with a
    // little noise: the samples after the crackle are a little quieter than
    // the music before it.
    Signal music(1, std::vector<float>(60000));
    std::uint32_t state = 4242;
    for (std::size_t t = 0; t < music[0].size(); ++t) {
        const double age = t > 20000 ? static_cast<double>(t - 20000) / kRate : 0.0;
        state = state * 1664525u + 1013904223u;
        const double noise = 0.004 * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
        music[0][t] = static_cast<float>(0.5 * std::exp(-age / 0.2) * std::sin(2.0 * kPi * 440.0 * t / kRate) + noise);
    }
    struct Ticks {
        std::size_t first;  // samples past the run's end
        std::size_t apart;
        float height;
    };
    for (const Ticks& ticks : {Ticks{28, 15, 0.04f}, Ticks{28, 25, 0.08f}, Ticks{38, 15, 0.08f}}) {
        Signal damaged = music;
        const std::size_t at = 30000;
        const std::size_t runEnd = at + 19;
        addClick(damaged, 0, at, 17, 0.3f);
        for (const std::size_t tick : {runEnd + ticks.first, runEnd + ticks.first + ticks.apart}) {
            damaged[0][tick] += ticks.height;
            damaged[0][tick + 1] -= 0.75f * ticks.height;
        }
        const std::int64_t s = static_cast<std::int64_t>(at);
        const Repaired out = repairSignal(damaged, kRate, {{s - 8, static_cast<std::int64_t>(runEnd), 0}});
        ASSERT_EQ(out.results.size(), 1u);
        EXPECT_EQ(out.results[0].status, VRN_REPAIR_REPAIRED) << ticks.first;
        EXPECT_LE(out.results[0].repairedEnd, static_cast<std::int64_t>(runEnd) + 2) << ticks.first;
        for (std::size_t t = runEnd + 2; t < damaged[0].size(); ++t)
            ASSERT_EQ(out.samples[0][t], damaged[0][t]) << ticks.first << " at " << t;
    }
}

/// The least-squares interpolation of music[0][start, end) at order 100 on
/// 30 ms either side (a run over 1 ms as the repair decides it), alone.
std::vector<double> plainInterpolation(const Signal& damaged, std::size_t start, std::size_t end)
{
    const int order = 100;
    const std::size_t context = 1323;
    const std::size_t from = start - context;
    const int length = static_cast<int>(end + context - from);
    std::vector<double> window(static_cast<std::size_t>(length));
    std::vector<unsigned char> missing(window.size(), 0);
    for (std::size_t t = from; t < end + context; ++t) {
        window[t - from] = damaged[0][t];
        missing[t - from] = t >= start && t < end;
    }
    ar::ArInterpolator model(order, static_cast<int>(end - start), 2 * static_cast<int>(context));
    model.fit(window.data(), static_cast<int>(context), window.data() + (end - from), static_cast<int>(context));
    double errorBefore = 0.0, errorAfter = 0.0;
    int terms = 0;
    EXPECT_TRUE(model.interpolate(window.data(), missing.data(), length, errorBefore, errorAfter, terms));
    return window;
}

/// The error over each pop and 2 ms either side, summed, of the repair of
/// `pops` (each given as its true span) and of the plain interpolation.
struct PopErrors {
    double repaired = 0.0;
    double plain = 0.0;
};

PopErrors popErrors(const Signal& music, std::size_t length, double hertz, const std::vector<std::size_t>& starts)
{
    PopErrors sums;
    for (std::size_t start : starts) {
        Signal damaged = music;
        addPop(damaged, start, length, 10.0, hertz);
        const std::int64_t s = static_cast<std::int64_t>(start);
        const std::vector<repair_test::Run> runs{{s, s + static_cast<std::int64_t>(length), 0}};
        const VrnRepairSettings settings = knownClickSettings();
        const Repaired out = repairSignal(damaged, kRate, runs, {4096}, &settings);
        EXPECT_EQ(out.results.size(), 1u);
        if (out.results.empty() || out.results[0].status != VRN_REPAIR_REPAIRED) {
            ADD_FAILURE() << "not repaired: " << start;
            continue;
        }
        const std::vector<double> plain = plainInterpolation(damaged, start, start + length);
        Signal plainOut = damaged;
        for (std::size_t t = start; t < start + length; ++t) plainOut[0][t] = static_cast<float>(plain[t - (start - 1323)]);
        const std::size_t from = start - 88;
        const std::size_t to = start + length + 88;
        const double repaired = errorOver(out.samples, music, from, to);
        const double alone = errorOver(plainOut, music, from, to);
        sums.repaired += repaired;
        sums.plain += alone;
        const Repaired cut = repairSignal(damaged, kRate, runs, {7, 1, 300, 4999}, &settings);
        EXPECT_EQ(hashSamples(cut.samples), hashSamples(out.samples)) << start;
    }
    return sums;
}

TEST(LongRuns, APopWithItsLowTailIsTakenAwayBetterThanByThePlainInterpolation)
{
    // 10 ms pops (a rounded pulse, then a ring at 250 Hz; +20 dB over the
    // music) given as their true spans, on a chord with as much noise as
    // tone (the part of music no model predicts: breath, bow, hiss): the
    // repair takes the pop away and keeps the music under it, and leaves
    // under half the error the plain interpolation (order 100 on 30 ms)
    // leaves over every pop and 2 ms either side.
    const Signal music = noisyChord(100000, 0.1);
    for (std::size_t start : {20000u, 50000u, 80000u}) {
        const PopErrors errors = popErrors(music, 441, 250.0, {start});
        EXPECT_LT(errors.repaired, 0.5 * errors.plain) << start;
    }
}

TEST(LongRuns, APopsPartialsLeftInAreNotExcusedByCracklesAround)
{
    // 3 ms pops in vinyl music, whose context holds crackles: taking away a
    // pop's smooth part would leave its pulse's higher partials in, which
    // a prediction error inflated by the crackles would excuse (twice the
    // plain interpolation's error over these pops). Over eleven of them the
    // repair errs at most a little more than the plain interpolation.
    const Signal music = musicChannel();
    ASSERT_FALSE(music.empty());
    std::vector<std::size_t> starts;
    for (std::size_t at = 23000; at < 130000; at += 10000) starts.push_back(at);
    const PopErrors errors = popErrors(music, 132, 500.0, starts);
    EXPECT_LT(errors.repaired, 1.2 * errors.plain);
}

TEST(LongRuns, TwoChannelsGrowTheirPopsAsEachAloneWouldForEveryCut)
{
    // Pops in both channels, a channel's cluster decided while the other's
    // next one is followed ahead on a thread of its own: without the other
    // channel as evidence, each channel is repaired to the bits of the same
    // channel repaired alone (where nothing is followed ahead), reports and
    // all, however the stream is cut, and with no thread (followAhead 0).
    const Signal first = tones({220.0, 277.2, 329.6, 523.3}, 90000);
    const Signal second = tones({196.0, 246.9, 392.0}, 90000);
    Signal stereo{first[0], second[0]};
    std::vector<repair_test::Run> runs;
    std::vector<repair_test::Run> runsOf[2];
    for (std::size_t k = 0; k < 8; ++k) {
        const std::int32_t channel = static_cast<std::int32_t>(k % 2);
        const std::size_t start = 20000 + 7000 * k + 250 * (k % 3);
        const Signal ring = [&] {
            Signal one{stereo[static_cast<std::size_t>(channel)]};
            addPop(one, start, 132 + 100 * (k % 4), 10.0, 250.0 + 50.0 * static_cast<double>(k));
            return one;
        }();
        stereo[static_cast<std::size_t>(channel)] = ring[0];
        const std::int64_t s = static_cast<std::int64_t>(start);
        runs.push_back({s - 12, s + 25, channel});
        runsOf[channel].push_back({s - 12, s + 25, 0});
    }
    VrnRepairSettings settings;
    vrnRepairDefaultSettings(kRate, &settings);
    settings.otherChannels = 0;
    Repaired alone[2];
    for (int c = 0; c < 2; ++c) alone[c] = repairSignal(Signal{stereo[static_cast<std::size_t>(c)]}, kRate, runsOf[c], {4096}, &settings);
    int grown = 0;
    for (const VrnRepairResult& r : alone[0].results) grown += r.repairedEnd > r.end + settings.margin;
    EXPECT_GT(grown, 0) << "no pop followed past its run";
    VrnRepairSettings unthreaded = settings;
    unthreaded.followAhead = 0;
    for (const std::vector<std::int32_t>& blocks :
         std::vector<std::vector<std::int32_t>>{{1 << 20}, {4096}, {1}, {7, 1, 300, 4999}, {0}}) {
        // {0}: the whole stream in one block, with no thread.
        const bool none = blocks[0] == 0;
        const Repaired both = repairSignal(stereo, kRate, runs, none ? std::vector<std::int32_t>{1 << 20} : blocks,
                                           none ? &unthreaded : &settings);
        ASSERT_EQ(both.firstError, VRN_REPAIR_OK);
        for (int c = 0; c < 2; ++c) {
            EXPECT_EQ(both.samples[static_cast<std::size_t>(c)], alone[c].samples[0]) << "channel " << c << ", blocks of " << blocks[0];
            std::vector<VrnRepairResult> of;
            for (VrnRepairResult r : both.results)
                if (r.channel == c) {
                    r.channel = 0;
                    of.push_back(r);
                }
            ASSERT_EQ(of.size(), alone[c].results.size()) << c;
            for (std::size_t k = 0; k < of.size(); ++k)
                EXPECT_EQ(std::memcmp(&of[k], &alone[c].results[k], sizeof(VrnRepairResult)), 0)
                    << "channel " << c << ", result " << k << ", blocks of " << blocks[0];
        }
    }
}


TEST(LongRuns, DamageOnOneChannelOfAnAllButMonoPairIsRepairedFromTheOther)
{
    // Loud, noisy music (the excerpt under noise of its own level, as in a
    // drum loop), the second channel the first plus noise 60 dB down (not
    // the same bits, so not a copy), and 4 ms sags (+6 dB over the music)
    // on the first channel alone, each run covering its damage. From the
    // first channel alone the sag changes by a few times the error its
    // interpolation expects and the decision leaves it; with the second
    // channel as evidence it stands out by far and is repaired. Runs over
    // the music alone are still left.
    const Signal excerpt = readExcerpt(kExcerpt);
    ASSERT_FALSE(excerpt.empty());
    const std::size_t frames = excerpt[0].size();
    Signal clean(2, std::vector<float>(frames));
    std::uint32_t state = 12345u;
    const auto noise = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    };
    const double level = rms(excerpt[0], 0, frames);
    for (std::size_t t = 0; t < frames; ++t) {
        clean[0][t] = static_cast<float>(static_cast<double>(excerpt[0][t]) + 3.4 * level * noise());
        clean[1][t] = static_cast<float>(static_cast<double>(clean[0][t]) + 3.4e-3 * level * noise());
    }
    Signal damaged = clean;
    std::vector<repair_test::Run> runs;
    const std::size_t length = 176;
    for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t start = 10000 + 20011 * k;
        const double height = 2.0 * rms(clean[0], start - 441, start + length + 441);
        for (std::size_t i = 0; i < length; ++i) {
            const double u = static_cast<double>(i) / static_cast<double>(length);
            const double ease = std::min({1.0, u / 0.05, (1.0 - u) / 0.15});
            damaged[0][start + i] += static_cast<float>((k % 2 ? -height : height) * ease * std::exp(-1.2 * u));
            // Every other sag starts with a click, which its onset alone
            // shows clearly: that onset is kept, and the sag after it too.
            if (k % 2 == 1 && i < 8)
                damaged[0][start + i] += static_cast<float>(6.0 * height * std::exp(-static_cast<double>(i) / 2.0));
        }
        runs.push_back({static_cast<std::int64_t>(start) - 8, static_cast<std::int64_t>(start + length) + 8, 0});
        // A run over the music alone halfway to the next: no evidence shows damage there.
        runs.push_back({static_cast<std::int64_t>(start) + 10000, static_cast<std::int64_t>(start + length) + 10000, 0});
    }
    const Repaired out = repairSignal(damaged, kRate, runs);
    ASSERT_EQ(out.firstError, VRN_REPAIR_OK);
    ASSERT_EQ(out.results.size(), runs.size());
    double left = 0.0;
    double after = 0.0;
    std::size_t related = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const VrnRepairResult& r = out.results[k];
        if (k % 2 == 1) {
            EXPECT_NE(r.status, VRN_REPAIR_REPAIRED) << r.start;
            continue;
        }
        related += r.status == VRN_REPAIR_REPAIRED && r.evidence == VRN_REPAIR_FROM_RELATED && r.evidenceChannel == 1;
        for (std::int64_t t = runs[k].start - 88; t < runs[k].end + 88; ++t) {
            const std::size_t i = static_cast<std::size_t>(t);
            left += std::pow(static_cast<double>(damaged[0][i]) - clean[0][i], 2.0);
            after += std::pow(static_cast<double>(out.samples[0][i]) - clean[0][i], 2.0);
        }
    }
    EXPECT_GE(related, 5u);
    EXPECT_LT(after, 0.1 * left);
    // The second channel is left as it came.
    EXPECT_EQ(out.samples[1], damaged[1]);
}

TEST(LongRuns, PopsFollowedAheadOfTheDecisionsBeforeThemAsWithNoThread)
{
    // A channel's later clusters are followed ahead while the ones before
    // them are decided, on the chance that those decisions leave their
    // samples alone. Pops closer together than the long context, so that a
    // decision before often repairs samples a later cluster reads or moves
    // its clean context: every such follow is discarded and the decision
    // follows its damage itself, to the bits of the stream with no thread,
    // however the stream is cut.
    Signal music = tones({220.0, 277.2, 329.6, 523.3}, 60000);
    std::vector<repair_test::Run> runs;
    std::size_t start = 8000;
    for (std::size_t k = 0; k < 24; ++k) {
        addPop(music, start, 292, 10.0, 250.0 + 40.0 * static_cast<double>(k % 5));
        const std::int64_t s = static_cast<std::int64_t>(start);
        runs.push_back({s - 12, s + 25, 0});
        start += 1400 + 100 * (k % 4) + 700 * (k % 5 == 4);
    }
    VrnRepairSettings settings;
    vrnRepairDefaultSettings(kRate, &settings);
    VrnRepairSettings unthreaded = settings;
    unthreaded.followAhead = 0;
    const Repaired alone = repairSignal(music, kRate, runs, {1 << 20}, &unthreaded);
    ASSERT_EQ(alone.firstError, VRN_REPAIR_OK);
    int grown = 0;
    for (const VrnRepairResult& r : alone.results) grown += r.repairedEnd > r.end + settings.margin;
    EXPECT_GT(grown, 0) << "no pop followed past its run";
    for (const std::vector<std::int32_t>& blocks :
         std::vector<std::vector<std::int32_t>>{{1 << 20}, {4096}, {1}, {7, 1, 300, 4999}}) {
        const Repaired threaded = repairSignal(music, kRate, runs, blocks, &settings);
        ASSERT_EQ(threaded.firstError, VRN_REPAIR_OK);
        EXPECT_EQ(threaded.samples[0], alone.samples[0]) << "blocks of " << blocks[0];
        ASSERT_EQ(threaded.results.size(), alone.results.size());
        for (std::size_t k = 0; k < alone.results.size(); ++k)
            EXPECT_EQ(std::memcmp(&threaded.results[k], &alone.results[k], sizeof(VrnRepairResult)), 0)
                << "result " << k << ", blocks of " << blocks[0];
    }
}

TEST(Decision, StrengthSetsHowSureItMustBeAndEveryRunReportsItsFeatures)
{
    const Signal music = musicChannel();
    ASSERT_FALSE(music.empty());
    Signal clicked = music;
    std::vector<repair_test::Run> runs;
    for (int k = 0; k < 40; ++k) {
        const std::int64_t start = 3000 + 2500 * k;
        const std::int64_t length = 1 + (k * 7) % 30;
        const float height = (k % 4 + 1) * 0.5f * static_cast<float>(rms(music[0], static_cast<std::size_t>(start) - 441,
                                                                            static_cast<std::size_t>(start) + 441));
        addClick(clicked, 0, static_cast<std::size_t>(start), static_cast<std::size_t>(length), k % 2 ? height : -height);
        runs.push_back({start, start + length, 0});
    }
    int previous = -1;
    for (const float strength : {0.25f, 1.0f, 4.0f, 100.0f}) {
        VrnRepairSettings settings;
        vrnRepairDefaultSettings(kRate, &settings);
        settings.strength = strength;
        const Repaired out = repairSignal(clicked, kRate, runs, {4096}, &settings);
        ASSERT_EQ(out.results.size(), runs.size());
        int repaired = 0;
        for (const VrnRepairResult& r : out.results) {
            repaired += r.status == VRN_REPAIR_REPAIRED;
            if (r.status == VRN_REPAIR_REPAIRED || r.status == VRN_REPAIR_NO_GAIN) {
                EXPECT_GT(r.changeRatio, 0.0f) << r.start;
                EXPECT_GT(r.errorRatio, 0.0f) << r.start;
                EXPECT_NE(r.score, 0.0f) << r.start;
                if (strength < 100.0f) {
                    EXPECT_EQ(r.status == VRN_REPAIR_REPAIRED, r.score >= 0.0f) << r.start;
                }
            }
        }
        EXPECT_GE(repaired, previous) << "strength " << strength;
        previous = repaired;
    }
    EXPECT_GE(previous, 30);
    VrnRepairSettings bad;
    vrnRepairDefaultSettings(kRate, &bad);
    for (const float strength : {-1.0f, 100.5f, std::numeric_limits<float>::quiet_NaN()}) {
        bad.strength = strength;
        EXPECT_NE(vrnRepairCheckSettings(1, kRate, &bad), nullptr) << strength;
    }
}

// The error step tells a new sound from a click where the level step cannot:
// after a drum-like hit laid on the music the context is far harder to
// predict than before it (here 2.6 nepers), after a click the music goes on
// about as it was (0.6), while the power either side moves by under 6 dB in
// both.
TEST(Decision, TheErrorStepTellsAHitOnTheMusicFromAClick)
{
    const Signal music = musicChannel();
    ASSERT_FALSE(music.empty());
    const std::size_t at = 30000;
    const double level = rms(music[0], at - 441, at + 441);
    Signal hit = music;
    addHit(hit, at, 777);
    Signal click = music;
    addClick(click, 0, at, 8, static_cast<float>(4.0 * level));
    VrnRepairSettings settings;
    vrnRepairDefaultSettings(kRate, &settings);
    settings.strength = 100.0f;  // every candidate measured and repaired
    const struct {
        const char* name;
        const Signal& signal;
        bool newSound;
    } cases[] = {{"hit", hit, true}, {"click", click, false}};
    for (const auto& c : cases) {
        const Repaired out = repairSignal(c.signal, kRate, {{static_cast<std::int64_t>(at), static_cast<std::int64_t>(at) + 8, 0}},
                                          {4096}, &settings);
        ASSERT_EQ(out.results.size(), 1u) << c.name;
        const VrnRepairResult& r = out.results[0];
        ASSERT_EQ(r.status, VRN_REPAIR_REPAIRED) << c.name;
        EXPECT_LT(r.levelStep, 1.4f) << c.name;
        if (c.newSound) EXPECT_GT(r.errorStep, 2.0f) << c.name;
        else EXPECT_LT(r.errorStep, 1.0f) << c.name;
    }
}

// A run at the onset of a drum-like hit on the music is left alone even
// where the decision's score alone would repair it (the strength just under
// the top of the range): the error steps up across it and the two sides'
// predictions of the run disagree more than the repair would change it. A
// click on the same music, the same run, is still repaired.
TEST(Decision, LeavesTheOnsetOfANewSoundWhateverItsScore)
{
    const Signal music = musicChannel();
    ASSERT_FALSE(music.empty());
    const std::size_t at = 30000;
    Signal hit = music;
    addHit(hit, at, 777);
    Signal click = music;
    addClick(click, 0, at, 8, static_cast<float>(4.0 * rms(music[0], at - 441, at + 441)));
    VrnRepairSettings settings;
    vrnRepairDefaultSettings(kRate, &settings);
    settings.strength = 99.0f;
    const struct {
        const char* name;
        const Signal& signal;
        bool repaired;
    } cases[] = {{"hit", hit, false}, {"click", click, true}};
    for (const auto& c : cases) {
        const Repaired out = repairSignal(c.signal, kRate, {{static_cast<std::int64_t>(at), static_cast<std::int64_t>(at) + 8, 0}},
                                          {4096}, &settings);
        ASSERT_EQ(out.results.size(), 1u) << c.name;
        const VrnRepairResult& r = out.results[0];
        EXPECT_EQ(r.status == VRN_REPAIR_REPAIRED, c.repaired)
            << c.name << ": score " << r.score << ", error step " << r.errorStep << ", sides ratio " << r.sidesRatio;
        if (!c.repaired) EXPECT_GT(r.score, 0.0f) << c.name << ": the score alone would have repaired it";
    }
}

// A long decaying click flagged over its first half: on the music its tail
// is followed past the run; where a drum-like hit starts with it (the music
// after it far harder to predict, its level under 6 dB up) the tail is not
// followed into the hit, whose body the interpolation would replace.
TEST(Guard, GrowsNoTailIntoAHitThatStartsOnTheMusic)
{
    const Signal music = musicChannel();
    ASSERT_FALSE(music.empty());
    const std::size_t at = 30000;
    Signal plain = music;
    addClick(plain, 0, at, 40, static_cast<float>(6.0 * rms(music[0], at - 441, at + 441)));
    Signal hit = plain;
    addHit(hit, at, 4242);
    VrnRepairSettings settings;
    vrnRepairDefaultSettings(kRate, &settings);
    settings.strength = 100.0f;  // every candidate repaired: only the span is in question
    const std::int64_t start = static_cast<std::int64_t>(at);
    const std::int64_t end = start + 12;
    const struct {
        const char* name;
        const Signal& signal;
        bool followed;
    } cases[] = {{"click on the music", plain, true}, {"click on a hit", hit, false}};
    for (const auto& c : cases) {
        const Repaired out = repairSignal(c.signal, kRate, {{start, end, 0}}, {4096}, &settings);
        ASSERT_EQ(out.results.size(), 1u) << c.name;
        const VrnRepairResult& r = out.results[0];
        ASSERT_EQ(r.status, VRN_REPAIR_REPAIRED) << c.name;
        if (c.followed) EXPECT_GT(r.repairedEnd, end + settings.margin) << c.name;
        else EXPECT_LE(r.repairedEnd, end + settings.margin) << c.name << ", error step " << r.errorStep;
    }
}

TEST(Stereo, ADualMonoChannelIsCopiedWhereOnlyTheOtherCarriesTheClick)
{
    // The same music in both channels. A click on channel 1 alone, its run
    // starting partway into it: the whole click is replaced by channel 2's
    // samples, bit for bit. A click on both channels (a run on each) is
    // interpolated, never copied from a channel that carries it too.
    const Signal mono = musicChannel();
    ASSERT_FALSE(mono.empty());
    const Signal clean{mono[0], mono[0]};
    Signal clicked = clean;
    addClick(clicked, 0, 10000, 10, 0.6f);
    addClick(clicked, 0, 30000, 8, -0.5f);
    addClick(clicked, 1, 30000, 8, -0.5f);
    const Repaired out = repairSignal(clicked, kRate, {{10004, 10012, 0}, {30000, 30008, 0}, {30000, 30008, 1}});
    ASSERT_EQ(out.results.size(), 3u);
    for (const VrnRepairResult& r : out.results) EXPECT_EQ(r.status, VRN_REPAIR_REPAIRED) << r.start;
    EXPECT_EQ(out.results[0].repairedStart, 10000);
    EXPECT_EQ(hashSamples(Signal{std::vector<float>(out.samples[0].begin(), out.samples[0].begin() + 20000)}),
              hashSamples(Signal{std::vector<float>(clean[0].begin(), clean[0].begin() + 20000)}));
    bool copied = true;
    for (std::size_t t = 30000; t < 30008; ++t) copied = copied && out.samples[0][t] == clean[0][t];
    EXPECT_FALSE(copied) << "a click on both channels was copied";

    // A run marked on the wrong channel: the click is on channel 2, the run
    // on channel 1. Channel 2's click is not copied into channel 1.
    Signal wrong = clean;
    addClick(wrong, 1, 50000, 10, 0.6f);
    const VrnRepairSettings known = knownClickSettings();
    const Repaired marked = repairSignal(wrong, kRate, {{50000, 50010, 0}}, {4096}, &known);
    ASSERT_EQ(marked.results.size(), 1u);
    EXPECT_NE(marked.results[0].evidence, VRN_REPAIR_COPIED);
    double largest = 0.0;
    for (std::size_t t = 50000; t < 50010; ++t)
        largest = std::max(largest, std::fabs(static_cast<double>(marked.samples[0][t]) - clean[0][t]));
    EXPECT_LT(largest, 0.05) << "the twin's click was copied in";
}

TEST(Stereo, ADifferenceBetweenDualMonoChannelsIsRepairedWithoutARun)
{
    // The same music in both channels and no run given: where the channels
    // differ over a short span, the one that carries it takes the other's
    // samples, bit for bit, for any cut of the stream and any run delay.
    // A difference that both carry, or one longer than a run repaired, is
    // reported and left; nothing moves without a difference, nor with the
    // channels kept apart.
    const Signal mono = musicChannel();
    ASSERT_FALSE(mono.empty());
    const Signal clean{mono[0], mono[0]};
    VrnRepairSettings defaults;
    vrnRepairDefaultSettings(kRate, &defaults);
    VrnRepairSettings apart = defaults;
    apart.otherChannels = 0;
    VrnRepairSettings delayed = defaults;
    delayed.runDelay = 700;
    struct Case {
        const char* name;
        std::vector<std::size_t> clickedChannels;
        std::size_t length;
        const VrnRepairSettings* settings;
        std::int32_t status;  // of the one result; -1: none
        std::int32_t channel;
    };
    const std::vector<Case> cases{
        {"a click on channel 1", {0}, 12, &defaults, VRN_REPAIR_REPAIRED, 0},
        {"a click on channel 2, runs added late", {1}, 30, &delayed, VRN_REPAIR_REPAIRED, 1},
        {"no difference", {}, 12, &defaults, -1, 0},
        {"a click on both, unlike", {0, 1}, 12, &defaults, VRN_REPAIR_UNDECIDED, 0},
        {"longer than a run repaired", {0}, 1200, &defaults, VRN_REPAIR_TOO_LONG, 0},
        {"the channels kept apart", {0}, 12, &apart, -1, 0},
    };
    for (const Case& c : cases) {
        Signal clicked = clean;
        for (std::size_t channel : c.clickedChannels) {
            // A click or a burst of noise (a different one on each channel).
            std::uint32_t noise = 12345u + static_cast<std::uint32_t>(channel);
            for (std::size_t k = 0; k < c.length; ++k) {
                noise = noise * 1664525u + 1013904223u;
                const double shape = c.length > 100 ? static_cast<double>(noise >> 8) / 16777216.0 - 0.5
                                                    : std::exp(-static_cast<double>(k) / 4.0);
                clicked[channel][30000 + k] += static_cast<float>((channel == 0 ? 0.6 : -0.4) * shape);
            }
        }
        const Repaired whole = repairSignal(clicked, kRate, {}, {4096}, c.settings);
        ASSERT_EQ(whole.results.size(), c.status < 0 ? 0u : 1u) << c.name;
        const Signal& expected = c.status == VRN_REPAIR_REPAIRED ? clean : clicked;
        EXPECT_EQ(hashSamples(whole.samples), hashSamples(expected)) << c.name;
        for (const std::vector<std::int32_t>& blocks : std::vector<std::vector<std::int32_t>>{{1}, {7, 1, 300, 4999}})
            EXPECT_EQ(hashSamples(repairSignal(clicked, kRate, {}, blocks, c.settings).samples), hashSamples(expected))
                << c.name << ", blocks of " << blocks[0];
        if (whole.results.empty()) continue;
        const VrnRepairResult& r = whole.results[0];
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.channel, c.channel) << c.name;
        EXPECT_EQ(r.foundBy, VRN_REPAIR_FOUND_BY_DIFFERENCE) << c.name;
        EXPECT_EQ(r.pairedChannel, 1 - c.channel) << c.name;
        EXPECT_EQ(r.start, 30000) << c.name;
        EXPECT_LE(r.end, static_cast<std::int64_t>(30000 + c.length)) << c.name;
        if (c.status != VRN_REPAIR_REPAIRED) continue;
        EXPECT_EQ(r.evidence, VRN_REPAIR_COPIED) << c.name;
        EXPECT_EQ(r.evidenceChannel, 1 - c.channel) << c.name;
        EXPECT_EQ(r.samplesChanged, r.end - r.start) << c.name;
    }
}

/// Squared error of `out` against `clean` on one channel over [from, to).
double squaredError(const Signal& out, const Signal& clean, std::size_t channel, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t t = from; t < to; ++t) {
        const double d = static_cast<double>(out[channel][t]) - clean[channel][t];
        sum += d * d;
    }
    return sum;
}

TEST(Stereo, ARelatedChannelIsEvidenceOnlyWhereItIsCleanOverTheClick)
{
    // A stereo mix: channel 2 is channel 1 three samples later, low-passed,
    // plus another part 20 dB down (the excerpt's other channel played
    // backwards). 36 clicks of 8 to 32 samples on channel 1 alone are
    // repaired with channel 2 as evidence (all but a few: where the
    // channel's own interpolation expects less error) and come back far
    // closer to the music than the same repair from channel 1 alone
    // (measured: 23.1 dB closer over all of them). Where channel 2 carries
    // a click at the same place, marked or not, neither channel takes the
    // other as evidence.
    const Signal excerpt = readExcerpt(kExcerpt);
    ASSERT_FALSE(excerpt.empty());
    const std::size_t frames = excerpt[0].size();
    Signal clean(2, std::vector<float>(frames, 0.0f));
    for (std::size_t t = 0; t < frames; ++t) {
        const auto at = [&](std::size_t k) { return t >= k ? static_cast<double>(excerpt[0][t - k]) : 0.0; };
        clean[0][t] = excerpt[0][t];
        clean[1][t] = static_cast<float>(0.9 * (0.7 * at(3) + 0.2 * at(4) + 0.1 * at(5)) +
                                         0.1 * static_cast<double>(excerpt[1][frames - 1 - t]));
    }
    struct Case {
        std::size_t start;
        std::size_t length;
        bool bothCarryIt;   // channel 2 has the same click
        bool bothMarked;    // ... and a run of its own over it
    };
    std::vector<Case> cases;
    for (std::size_t k = 0; k < 36; ++k) cases.push_back({6000 + 3011 * k, 8 + (k * 7) % 25, false, false});
    cases.push_back({118000, 16, true, true});
    cases.push_back({126000, 16, true, false});
    Signal clicked = clean;
    std::vector<repair_test::Run> runs;
    for (const Case& c : cases) {
        addClick(clicked, 0, c.start, c.length, 0.6f);
        if (c.bothCarryIt) addClick(clicked, 1, c.start, c.length, 0.5f);
        const std::int64_t start = static_cast<std::int64_t>(c.start);
        runs.push_back({start, start + static_cast<std::int64_t>(c.length), 0});
        if (c.bothMarked) runs.push_back({start, start + static_cast<std::int64_t>(c.length), 1});
    }
    VrnRepairSettings withOther = knownClickSettings();
    VrnRepairSettings apart = withOther;
    apart.otherChannels = 0;
    const Repaired with = repairSignal(clicked, kRate, runs, {4096}, &withOther);
    const Repaired alone = repairSignal(clicked, kRate, runs, {4096}, &apart);
    ASSERT_EQ(with.results.size(), runs.size());
    ASSERT_EQ(alone.results.size(), runs.size());
    double together = 0.0;
    double own = 0.0;
    std::size_t related = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const VrnRepairResult& r = with.results[k];
        EXPECT_EQ(r.status, VRN_REPAIR_REPAIRED) << r.start;
        EXPECT_EQ(alone.results[k].evidence, VRN_REPAIR_OWN_CHANNEL) << r.start;
        const Case* c = nullptr;
        for (const Case& each : cases) c = static_cast<std::int64_t>(each.start) == r.start ? &each : c;
        ASSERT_NE(c, nullptr);
        if (c->bothCarryIt) {
            EXPECT_EQ(r.evidence, VRN_REPAIR_OWN_CHANNEL) << r.start << " channel " << r.channel;
            EXPECT_EQ(r.evidenceChannel, -1) << r.start;
            continue;
        }
        if (r.evidence == VRN_REPAIR_FROM_RELATED) {
            EXPECT_EQ(r.evidenceChannel, 1) << r.start;
            ++related;
        }
        together += squaredError(with.samples, clean, 0, c->start, c->start + c->length);
        own += squaredError(alone.samples, clean, 0, c->start, c->start + c->length);
    }
    EXPECT_GE(related, 30u);
    EXPECT_LT(together * 20.0, own) << together << " against " << own;
    // As detected runs, under the decision: the same evidence where the
    // decision keeps a run, and never for the clicks both channels carry.
    const Repaired detected = repairSignal(clicked, kRate, runs);
    ASSERT_EQ(detected.results.size(), runs.size());
    std::size_t detectedRelated = 0;
    for (const VrnRepairResult& r : detected.results) {
        detectedRelated += r.evidence == VRN_REPAIR_FROM_RELATED;
        if (r.start >= 118000) EXPECT_EQ(r.evidence, VRN_REPAIR_OWN_CHANNEL) << r.start << " channel " << r.channel;
    }
    EXPECT_GE(detectedRelated, 20u);
    // Every sample outside the runs comes back as it went in, either way.
    for (const Repaired* out : {&with, &alone})
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t t = 0; t < frames; ++t) {
                bool inRun = false;
                for (const repair_test::Run& run : runs)
                    inRun = inRun || (static_cast<std::size_t>(run.channel) == ch && static_cast<std::int64_t>(t) >= run.start &&
                                      static_cast<std::int64_t>(t) < run.end);
                if (!inRun) ASSERT_EQ(out->samples[ch][t], clicked[ch][t]) << ch << " " << t;
            }
    VrnRepairSettings bad = withOther;
    bad.otherChannels = 2;
    EXPECT_NE(vrnRepairCheckSettings(2, kRate, &bad), nullptr);
    bad = withOther;
    bad.followAhead = 2;
    EXPECT_NE(vrnRepairCheckSettings(2, kRate, &bad), nullptr);
}

/// The excerpt with 24 clicks of 1 to 40 samples on either channel or both.
struct ClickedExcerpt {
    Signal samples;
    std::vector<Run> runs;
};

ClickedExcerpt clickedExcerpt()
{
    ClickedExcerpt out{readExcerpt(kExcerpt), {}};
    if (out.samples.empty()) return out;
    std::int64_t start = 3000;
    for (int k = 0; k < 24; ++k) {
        const std::int64_t length = 1 + (k * 17) % 40;
        const std::int32_t channels = k % 3 == 2 ? 2 : 1;
        for (std::int32_t c = 0; c < channels; ++c) {
            const std::int32_t channel = channels == 2 ? c : k % 2;
            addClick(out.samples, static_cast<std::size_t>(channel), static_cast<std::size_t>(start),
                     static_cast<std::size_t>(length), k % 2 ? 0.5f : -0.7f);
            out.runs.push_back({start, start + length, channel});
        }
        start += 3000 + (k * 997) % 2500;
    }
    // Two runs 20 samples apart (solved together), one too long, and one
    // that reaches the end of the stream.
    const std::int64_t frames = static_cast<std::int64_t>(out.samples[0].size());
    out.runs.push_back({frames - 20000, frames - 19990, 0});
    out.runs.push_back({frames - 19970, frames - 19960, 0});
    out.runs.push_back({frames - 10000, frames - 9000, 1});
    out.runs.push_back({frames - 5, frames, 1});
    return out;
}

// Hash of the repaired excerpt above, the same in the native and the win32
// build; it changes only when the repair's arithmetic does.
constexpr std::uint64_t kGoldenHash = 0x5b4347e67fa9e039ull;

TEST(Stream, SameBitsForEveryCutAndBuild)
{
    const ClickedExcerpt input = clickedExcerpt();
    ASSERT_FALSE(input.samples.empty());
    const Repaired whole = repairSignal(input.samples, kRate, input.runs, {1 << 20});
    ASSERT_EQ(whole.firstError, VRN_REPAIR_OK);
    ASSERT_EQ(whole.results.size(), input.runs.size());
    for (const std::vector<std::int32_t>& blocks :
         std::vector<std::vector<std::int32_t>>{{1}, {4096}, {7, 1, 300, 4999}, {0, 3}}) {
        const Repaired cut = repairSignal(input.samples, kRate, input.runs, blocks);
        EXPECT_EQ(hashSamples(cut.samples), hashSamples(whole.samples)) << "blocks of " << blocks[0];
        ASSERT_EQ(cut.results.size(), whole.results.size());
        for (std::size_t k = 0; k < cut.results.size(); ++k)
            EXPECT_EQ(std::memcmp(&cut.results[k], &whole.results[k], sizeof(VrnRepairResult)), 0) << "result " << k;
    }
    int repaired = 0;
    for (const VrnRepairResult& r : whole.results) repaired += r.status == VRN_REPAIR_REPAIRED;
    // Under the default guard for detected runs some of these clicks (the
    // quieter ones against loud music) are left alone.
    EXPECT_GE(repaired, 12);
    EXPECT_EQ(whole.results[whole.results.size() - 2].status, VRN_REPAIR_TOO_LONG);
    EXPECT_EQ(whole.results.back().status, VRN_REPAIR_AT_EDGE);
    EXPECT_EQ(hashSamples(whole.samples), kGoldenHash) << std::hex << hashSamples(whole.samples);
}

TEST(Stream, LeavesRunsAtTheEdgesOrAmongNonFiniteSamplesUntouched)
{
    Signal signal = tones({440.0}, 8000);
    signal[0][5000] = std::numeric_limits<float>::quiet_NaN();
    signal[0][6000] = std::numeric_limits<float>::infinity();
    const Repaired out = repairSignal(signal, kRate, {{0, 3, 0}, {4990, 4995, 0}, {6003, 6004, 0}, {7998, 8000, 0}});
    ASSERT_EQ(out.results.size(), 4u);
    EXPECT_EQ(out.results[0].status, VRN_REPAIR_AT_EDGE);
    EXPECT_EQ(out.results[1].status, VRN_REPAIR_NOT_FINITE);
    EXPECT_EQ(out.results[2].status, VRN_REPAIR_NOT_FINITE);
    EXPECT_EQ(out.results[3].status, VRN_REPAIR_AT_EDGE);
    EXPECT_EQ(hashSamples(out.samples), hashSamples(signal));
}

TEST(Stream, RefusesBadRunsClearlyAndCarriesOn)
{
    VrnRepair* repair = vrnRepairCreate(2, kRate, 1000, nullptr);
    ASSERT_NE(repair, nullptr);
    ASSERT_EQ(vrnRepairAddRun(repair, 5000, 5010, 0), VRN_REPAIR_OK);
    struct Refusal {
        std::int64_t start, end;
        std::int32_t channel;
        int code;
    };
    for (const Refusal& r : {Refusal{5005, 5020, 0, VRN_REPAIR_RUN_OVERLAPS}, Refusal{4000, 4010, 0, VRN_REPAIR_RUN_OVERLAPS},
                             Refusal{6000, 6000, 1, VRN_REPAIR_BAD_RUN}, Refusal{6000, 5990, 1, VRN_REPAIR_BAD_RUN},
                             Refusal{900, 910, 1, VRN_REPAIR_BAD_RUN}, Refusal{6000, 6010, 2, VRN_REPAIR_BAD_RUN},
                             Refusal{6000, 6010, -1, VRN_REPAIR_BAD_RUN}}) {
        EXPECT_EQ(vrnRepairAddRun(repair, r.start, r.end, r.channel), r.code) << r.start << " " << r.channel;
        EXPECT_STRNE(vrnRepairMessage(repair), "");
    }
    std::vector<float> samples(3000, 0.25f);
    const float* in[2] = {samples.data(), samples.data()};
    std::vector<float> outRows(6000);
    float* out[2] = {outRows.data(), outRows.data() + 3000};
    ASSERT_EQ(vrnRepairProcess(repair, in, out, 3000), VRN_REPAIR_OK);
    EXPECT_EQ(vrnRepairAddRun(repair, 3500, 3510, 1), VRN_REPAIR_RUN_TOO_LATE);  // input is at 4000
    EXPECT_EQ(vrnRepairProcess(repair, nullptr, out, 10), VRN_REPAIR_BAD_ARGUMENT);
    EXPECT_EQ(vrnRepairProcess(repair, in, out, -1), VRN_REPAIR_BAD_ARGUMENT);
    DetectionEvent event{1.0f, 0x102, 0x3u, 10, 7000, 7010};
    EXPECT_EQ(vrnRepairAddEvent(repair, &event), VRN_REPAIR_OK);
    event.channelMask = 0x5u;  // channel 2 does not exist: nothing is added
    event.start = 8000;
    event.end = 8010;
    EXPECT_EQ(vrnRepairAddEvent(repair, &event), VRN_REPAIR_BAD_RUN);
    EXPECT_EQ(vrnRepairAddRun(repair, 8000, 8010, 0), VRN_REPAIR_OK);
    std::int32_t written = 0;
    int finished = 0;
    do {
        ASSERT_EQ(vrnRepairFinish(repair, out, 3000, &written), VRN_REPAIR_OK);
        finished += written;
    } while (written > 0);
    EXPECT_EQ(finished, vrnRepairLatency(repair));
    EXPECT_EQ(vrnRepairAddRun(repair, 9000, 9010, 0), VRN_REPAIR_FINISHED);
    EXPECT_EQ(vrnRepairProcess(repair, in, out, 1), VRN_REPAIR_FINISHED);
    int results = 0;
    for (VrnRepairResult result; vrnRepairNextResult(repair, &result);) ++results;
    EXPECT_EQ(results, 4);  // 5000 on 0, the event on 0 and 1, 8000 on 0 (past the end)
    vrnRepairDestroy(repair);

    VrnRepairSettings settings;
    vrnRepairDefaultSettings(kRate, &settings);
    settings.maxPendingRuns = 2;
    repair = vrnRepairCreate(1, kRate, 0, &settings);
    EXPECT_EQ(vrnRepairAddRun(repair, 100, 101, 0), VRN_REPAIR_OK);
    EXPECT_EQ(vrnRepairAddRun(repair, 200, 201, 0), VRN_REPAIR_OK);
    EXPECT_EQ(vrnRepairAddRun(repair, 300, 301, 0), VRN_REPAIR_TOO_MANY_RUNS);
    vrnRepairDestroy(repair);
    settings.order = 1;
    EXPECT_NE(vrnRepairCheckSettings(1, kRate, &settings), nullptr);
    EXPECT_EQ(vrnRepairCreate(1, kRate, 0, &settings), nullptr);
    EXPECT_EQ(vrnRepairCheckSettings(1, kRate, nullptr), nullptr);
}

}  // namespace
}  // namespace varnoskel::repair_test
