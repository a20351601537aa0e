// Clicks in a copy whose top band is empty, clicks and all (an MP3, a
// brick-wall low-pass): found as in the original, as far as what is left
// of them allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "occupied_band.h"
#include "predictive_run.h"

namespace predictive::testing {
namespace {

// sin(pi x) for the test's filter, from its series (the same bits in both
// builds, which the C libraries' sin does not promise).
double sinPi(double x)
{
    constexpr double pi = 3.14159265358979323846;
    // Reduced to [-1, 1] (a period of 2), then to [-1/2, 1/2].
    x -= 2.0 * static_cast<double>(static_cast<std::int64_t>(x / 2.0));
    if (x > 1.0) x -= 2.0;
    if (x < -1.0) x += 2.0;
    if (x > 0.5) x = 1.0 - x;
    if (x < -0.5) x = -1.0 - x;
    const double y = pi * x;
    double term = y, sum = y;
    for (std::int32_t n = 1; n < 20; ++n) {
        term = -term * y * y / (static_cast<double>(2 * n) * static_cast<double>(2 * n + 1));
        sum += term;
    }
    return sum;
}

// `signal` through a linear-phase low-pass at `cutoff` Hz (a Blackman-
// windowed sinc of 255 taps: 75 dB down past the edge's 1 kHz), as a
// coder or a careful resampler cuts a band.
std::vector<float> lowPassed(const std::vector<float>& signal, double cutoff)
{
    constexpr std::int32_t taps = 255;
    constexpr std::int32_t half = taps / 2;
    const double w = cutoff / 44100.0;  // cycles per sample
    double h[taps];
    for (std::int32_t k = 0; k < taps; ++k) {
        const double n = static_cast<double>(k - half);
        const double sinc = k == half ? 2.0 * w : sinPi(2.0 * w * n) / (3.14159265358979323846 * n);
        const double t = static_cast<double>(k) / static_cast<double>(taps - 1);
        const double window = 0.42 - 0.5 * sinPi(2.0 * t + 0.5) + 0.08 * sinPi(4.0 * t + 0.5);
        h[k] = sinc * window;
    }
    std::vector<float> out(signal.size());
    const auto size = static_cast<std::int64_t>(signal.size());
    for (std::int64_t n = 0; n < size; ++n) {
        double sum = 0.0;
        for (std::int32_t k = 0; k < taps; ++k) {
            const std::int64_t at = n + half - k;
            if (at >= 0 && at < size) sum += h[k] * static_cast<double>(signal[at]);
        }
        out[n] = static_cast<float>(sum);
    }
    return out;
}

std::int32_t found(const std::vector<Click>& events, const std::vector<std::int64_t>& places)
{
    std::int32_t count = 0;
    for (const std::int64_t at : places) {
        bool seen = false;
        for (const Click& click : events) seen = seen || (click.start < at + 2 + 44 && click.end > at - 44);
        count += seen;
    }
    return count;
}

// Clicks of 0.2, two samples long, every 3100 samples from the 3000th
// until 3000 before the end; their places.
std::vector<std::int64_t> addClicks(std::vector<float>& signal)
{
    std::vector<std::int64_t> places;
    for (std::int64_t at = 3000; at + 3000 < static_cast<std::int64_t>(signal.size()); at += 3100) {
        addClick(signal, at, 2, 0.2);
        places.push_back(at);
    }
    return places;
}

// Clicks of 0.2 every 3100 samples of the drum loop (24 of 26 found in the
// loop as it is), then the whole loop and its clicks cut at 11.5, 13 and
// 14 kHz. With the empty band whitened along with the music, the three
// copies gave 55 of the 78 (19, 19 and 17 of each 26; 50 with the decision
// fitted on pieces that hold every sample of their pools); filled, 56-62
// as the decision's fit moves. The sum of the copies' scores is the same
// to the bit in every build.
TEST(PredictiveOccupiedBand, ClicksCutWithTheMusicAreFoundInTheBandLeft)
{
    std::vector<float> drums = fixture("drums.s16");
    const std::vector<std::int64_t> places = addClicks(drums);
    ASSERT_EQ(places.size(), 26u);
    EXPECT_GE(found(detect({drums}, 44100, 4096), places), 24);
    std::int32_t total = 0;
    double scores = 0.0;  // every build gives the same bits (the filled fits included)
    for (const double cutoff : {11500.0, 13000.0, 14000.0}) {
        const std::vector<Click> events = detect({lowPassed(drums, cutoff)}, 44100, 4096);
        const std::int32_t n = found(events, places);
        SCOPED_TRACE(cutoff);
        EXPECT_GE(n, 18);
        total += n;
        for (const Click& click : events) scores += static_cast<double>(click.score);
    }
    EXPECT_GE(total, 56);
    EXPECT_EQ(scores, 0x1.fc45ed3cp+7);
}

// Loud clicks of two samples on the guitar, then the whole of it cut at
// 11.5, 13 and 14 kHz: the cut rings at its edge around each click, and a
// run cut at 0.4 of its peak took that ringing for click (spans of up to
// 35 samples in the cut copies against 24 in the original). Every click
// is found in each copy, with a span as short as the original's but for
// a few samples.
TEST(PredictiveOccupiedBand, ARunInTheBandLeftIsTheClickNotTheCutsRinging)
{
    std::vector<float> guitar = fixture("guitar.s16");
    const std::vector<std::int64_t> places = addClicks(guitar);
    const auto longest = [](const std::vector<Click>& events) {
        std::int64_t most = 0;
        for (const Click& click : events) most = std::max(most, click.end - click.start);
        return most;
    };
    const std::vector<Click> original = detect({guitar}, 44100, 4096);
    ASSERT_EQ(found(original, places), static_cast<std::int32_t>(places.size()));
    for (const double cutoff : {11500.0, 13000.0, 14000.0}) {
        SCOPED_TRACE(cutoff);
        const std::vector<Click> events = detect({lowPassed(guitar, cutoff)}, 44100, 4096);
        EXPECT_EQ(found(events, places), static_cast<std::int32_t>(places.size()));
        EXPECT_LE(longest(events), longest(original) + 4);
    }
}

// The band's judgement: a steep fall to the model's floor is an empty band;
// a spectrum that falls gently to the same depth (the top of full-band
// music, a record's hiss) is not, nor is one cut below half the band.
TEST(PredictiveOccupiedBand, OnlyASteepFallToTheFloorIsAnEmptyBand)
{
    // White noise whose autocorrelation r is given over [0, w) only: the
    // spectrum flat up to w and (but for the ridge) empty above it.
    const auto bandLimited = [](std::int32_t edgeBin, double* r) {
        const BandCosines& c = BandCosines::table();
        const double share = static_cast<double>(edgeBin) / static_cast<double>(kBandBins);
        r[0] = share;
        for (std::int32_t k = 1; k <= kModelOrder; ++k)
            r[k] = c.sin(static_cast<std::int64_t>(2 * edgeBin) * k) / (3.14159265358979323846 * k);
    };
    const auto judged = [](const double* r) {
        double a[kModelOrder + 1];
        BandJudgement judgement = BandJudgement::kUnjudged;
        EXPECT_TRUE(occupiedBandModel(r, a, judgement));
        return judgement;
    };
    double r[kModelOrder + 1];
    bandLimited(24, r);  // 16.5 kHz of 22.05
    EXPECT_EQ(judged(r), BandJudgement::kEmpty);
    bandLimited(12, r);  // under half the band: a dull recording, left alone
    EXPECT_EQ(judged(r), BandJudgement::kOccupied);
    // A gentle fall: an AR(1) spectrum, r[k] = rho^k (about 45 dB from the
    // lowest to the highest frequency at rho = 0.99).
    for (std::int32_t k = 0; k <= kModelOrder; ++k) {
        double value = 1.0;
        for (std::int32_t i = 0; i < k; ++i) value *= 0.99;
        r[k] = value;
    }
    EXPECT_EQ(judged(r), BandJudgement::kOccupied);
    // A judgement of the window as read holds for the bridged one: an
    // occupied window's bridged fit is the plain model even where that
    // alone would be filled.
    bandLimited(24, r);
    double a[kModelOrder + 1];
    double plain[kModelOrder + 1];
    BandJudgement occupied = BandJudgement::kOccupied;
    ASSERT_TRUE(occupiedBandModel(r, a, occupied));
    ASSERT_TRUE(levinsonDurbin(r, plain));
    for (std::int32_t i = 0; i <= kModelOrder; ++i) EXPECT_EQ(a[i], plain[i]);
}

}  // namespace
}  // namespace predictive::testing
