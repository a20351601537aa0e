// The two-sided test tells a click from a sound that starts or stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "two_sided_test.h"

namespace predictive::testing {
namespace {

// The run is half-open: it holds samples 1000, 1001 and 1002, and 1003 is the first sample after
// it.
constexpr std::int64_t kRunStart = 1000;
constexpr std::int64_t kRunEnd = 1003;
constexpr std::int32_t kSide = 132;  // 3 ms at 44.1 kHz

// Noise from a fixed generator, the same in every build.
double noise(std::int64_t n)
{
    // The value depends on n alone, so samples can be asked for in any order. The unsigned
    // arithmetic wraps at 32 bits by definition, and the top 24 bits are mapped to [-1, 1).
    std::uint32_t state = static_cast<std::uint32_t>(n) * 2654435761u + 12345u;
    state ^= state >> 13;
    state *= 1274126177u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
}

struct TwoSidedCase {
    const char* name;
    double before;  // level of the noise before the run
    double after;   // and from the run on
    double click;   // added over the run
    bool passes;
};

// The onset carries a click of 0.5 as well, and must still be turned away: a click does not excuse
// a change of level from 0.001 to 0.5.
const TwoSidedCase kCases[] = {
    {"a click on steady noise", 0.01, 0.01, 0.5, true},
    {"a click in digital silence", 0.0, 0.0, 0.5, true},
    {"steady noise without a click", 0.01, 0.01, 0.0, false},
    {"an onset out of a quiet passage", 0.001, 0.5, 0.5, false},
    {"a sound that stops", 0.5, 0.001, 0.0, false},
};

TEST(PredictiveTwoSided, PassesClicksAndTurnsAwayOnsetsAndEnds)
{
    // The coefficients not listed are zero, so the prediction error is x(n) - 0.9 x(n - 1), or the
    // same with x(n + 1) when run backwards.
    double a[kModelOrder + 1] = {1.0, -0.9};
    for (const TwoSidedCase& c : kCases) {
        std::vector<double> signal(2000);
        for (std::int64_t n = 0; n < 2000; ++n)
            signal[n] = (n < kRunStart ? c.before : c.after) * noise(n) +
                        (n >= kRunStart && n < kRunEnd ? c.click : 0.0);
        const auto x = [&](std::int64_t n) { return signal[static_cast<std::size_t>(n)]; };
        // The verdict must hold 60 dB lower too, so it cannot lean on an absolute threshold.
        for (const double gain : {1.0, 1e-3}) {
            const auto scaled = [&](std::int64_t n) { return gain * x(n); };
            EXPECT_EQ(passesTwoSidedTest(scaled, kRunStart, kRunEnd, kSide, a, TwoSidedLimits{2.5, 10.0}),
                      c.passes)
                << c.name << " at gain " << gain;
        }
    }
}

TEST(PredictiveTwoSided, MeasuresAreThePlainSumsForShortAndLongRuns)
{
    // The measures for runs that fit the laid-out samples and runs past
    // them, held bit for bit to the sums written out term by term.
    double a[kModelOrder + 1];
    for (std::int32_t i = 0; i <= kModelOrder; ++i) a[i] = i == 0 ? 1.0 : 0.3 * noise(7 * i);
    std::vector<double> signal(6000);
    for (std::int64_t n = 0; n < 6000; ++n) signal[static_cast<std::size_t>(n)] = noise(n) + (n % 997 == 0 ? 4.0 : 0.0);
    const auto x = [&](std::int64_t n) { return signal[static_cast<std::size_t>(n)]; };
    // Direction -1 predicts a sample from those before it, +1 from those after it.
    const auto squared = [&](std::int64_t n, std::int32_t direction) {
        double e = 0.0;
        for (std::int32_t i = 0; i <= kModelOrder; ++i) e += a[i] * x(n + direction * i);
        return e * e;
    };
    for (const std::int64_t length : {1, 3, 40, 700, 2000}) {
        for (const std::int32_t side : {0, 1, kSide, 300}) {
            const std::int64_t start = 2500;
            const std::int64_t end = start + length;
            double fb = 0.0, fa = 0.0, bb = 0.0, ba = 0.0, fr = 0.0, br = 0.0;
            // The balance compares the sides' median powers over their
            // nearest kMostSide samples; the contrast, their sums.
            std::vector<double> sides[4];
            for (std::int32_t k = 0; k < side; ++k) {
                // Each error spans kModelOrder + 1 samples, so two of the sides start kModelOrder
                // further out. The forward error at end + kModelOrder reaches back just to end;
                // any nearer, the run's own samples would leak into the background.
                const double values[4] = {squared(start - 1 - k, -1), squared(end + kModelOrder + k, -1),
                                          squared(start - kModelOrder - 1 - k, 1), squared(end + k, 1)};
                fb += values[0];
                fa += values[1];
                bb += values[2];
                ba += values[3];
                if (k < kMostSide)
                    for (int w = 0; w < 4; ++w) sides[w].push_back(values[w]);
            }
            double medians[4] = {0.0, 0.0, 0.0, 0.0};
            for (int w = 0; w < 4; ++w) {
                // With a side of 0 the medians stay 0, which the mismatch below takes as balanced
                // (1).
                if (sides[w].empty()) continue;
                // For an even count this is the upper of the two middle values, not their mean.
                const auto middle = sides[w].begin() + static_cast<std::ptrdiff_t>(sides[w].size() / 2);
                std::nth_element(sides[w].begin(), middle, sides[w].end());
                medians[w] = *middle;
            }
            for (std::int64_t n = start; n < end; ++n) {
                fr += squared(n, -1);
                br += squared(n, 1);
            }
            const auto mismatch = [](double u, double v) {
                // Two silent sides match; silence against sound is capped at 1e300 rather than
                // divided by zero.
                if (!(u > 0.0) || !(v > 0.0)) return u == v ? 1.0 : 1e300;
                const double ratio = u > v ? u / v : v / u;
                return ratio < 1e300 ? ratio : 1e300;
            };
            const auto over = [&](double run, double background) {
                if (!(background > 0.0)) return run > 0.0 ? 1e300 : 1.0;
                // The ratio of mean powers, cross-multiplied: a run sum of 30 over 3 samples
                // against a background of 132 over 132 gives 10. Regrouping the factors could
                // change the last bit.
                const double ratio = (run * static_cast<double>(side)) / (background * static_cast<double>(length));
                return ratio < 1e300 ? ratio : 1e300;
            };
            const double balance = std::max(mismatch(medians[0], medians[1]), mismatch(medians[2], medians[3]));
            // The run must stand out in both directions, so the smaller ratio counts. At an onset
            // the forward error towers over the quiet before, but the backward one is held against
            // the loud sound after.
            const double contrast = std::min(over(fr, fb), over(br, ba));
            const TwoSidedMeasures measures = twoSidedMeasures(x, start, end, side, a);
            EXPECT_EQ(measures.balance, balance) << "length " << length << ", side " << side;
            EXPECT_EQ(measures.contrast, contrast) << "length " << length << ", side " << side;
        }
    }
}

}  // namespace
}  // namespace predictive::testing
