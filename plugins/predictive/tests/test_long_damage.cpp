// Long damage (here a scratch's noise burst of 4-12 ms) found whole, as one
// run, where the main decision takes its onset for the music's; the bound
// on the decision that lets the stage stop measuring an onset early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "long_decision.h"
#include "predictive_run.h"

namespace predictive::testing {
namespace {

// The RMS of `signal` over the 20 ms before `at`.
double levelBefore(const std::vector<float>& signal, std::int64_t at)
{
    double sum = 0.0;
    for (std::int64_t n = at - 882; n < at; ++n) sum += static_cast<double>(signal[n]) * signal[n];
    return std::sqrt(sum / 882.0);
}

// A burst of `length` samples at `at`, its peak `gain` times the music's
// RMS before it: high-passed noise with a fast attack and a slow decay (a
// scratch across the groove).
void addBurst(std::vector<float>& signal, std::int64_t at, std::int32_t length, double gain)
{
    const double peak = gain * levelBefore(signal, at);
    std::uint32_t state = 12345u;
    double previous = 0.0;
    for (std::int32_t k = 0; k < length; ++k) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        const double envelope = std::min(1.0, k / 13.0) * std::exp(-4.0 * k / length);
        signal[static_cast<std::size_t>(at + k)] += static_cast<float>(peak * 0.7 * (noise - previous) * envelope);
        previous = noise;
    }
}

// The share of [at, at + length) that one event covers, the largest over
// the events of the channel.
double coveredByOne(const std::vector<Click>& found, std::int32_t channel, std::int64_t at, std::int32_t length)
{
    double best = 0.0;
    for (const Click& click : found) {
        if (click.channel != channel) continue;
        const std::int64_t from = std::max(click.start, at);
        const std::int64_t to = std::min(click.end, at + length);
        if (to > from) best = std::max(best, static_cast<double>(to - from) / length);
    }
    return best;
}

struct BurstCase {
    const char* name;
    std::int32_t length;  // samples at 44.1 kHz
    double gain;
};

// Only a burst's onset stands out of the frame's model (which learns the
// noise), and the main decision takes it for a drum's. (A pop's or a sag's
// onset is mostly a click to the main decision, and the repair follows the
// damage from there.)
const BurstCase kBursts[] = {
    {"a 4 ms burst", 176, 6.0},
    {"an 8 ms burst", 353, 6.0},
    {"a 12 ms burst", 529, 10.0},
};

TEST(PredictiveLongDamage, IsFoundWholeAsOneRun)
{
    const std::vector<float> guitar = fixture("guitar.s16");
    for (const BurstCase& damage : kBursts) {
        std::vector<float> damaged = guitar;
        addBurst(damaged, 30000, damage.length, damage.gain);
        const std::vector<Click> found = detect({damaged}, 44100, 4096);
        EXPECT_GE(coveredByOne(found, 0, 30000, damage.length), 0.8) << damage.name;
        for (const Click& click : found)
            EXPECT_TRUE(click.end > 30000 - 441 && click.start < 30000 + damage.length + 441)
                << damage.name << ": an event away from the damage at " << click.start;
        // Decided once the music after it is known, whatever the blocks.
        for (const std::int32_t block : {1, 777, 20000})
            EXPECT_EQ(detect({damaged}, 44100, block), found) << damage.name << ", blocks of " << block;
    }
}

// A sag of `length` samples at `at`, its peak `gain` times the music's RMS
// before it: an offset that jumps in over 5% of it, sags and eases out over
// its last 15%.
void addSag(std::vector<float>& signal, std::int64_t at, std::int32_t length, double gain)
{
    constexpr double kPi = 3.14159265358979323846;
    const double peak = gain * levelBefore(signal, at);
    const std::int32_t easeIn = std::max(1, length / 20), easeOut = std::max(1, length * 3 / 20);
    for (std::int32_t k = 0; k < length; ++k) {
        double wave = std::exp(-1.2 * k / length);
        if (k < easeIn) wave *= (k + 1.0) / (easeIn + 1.0);
        if (k >= length - easeOut) wave *= std::cos(0.5 * kPi * (k - (length - easeOut) + 1.0) / (easeOut + 1.0));
        signal[static_cast<std::size_t>(at + k)] += static_cast<float>(peak * wave);
    }
}

// A sag is predicted well over its smooth course: no run of the main path
// forms over it, or one only at its onset, which is turned away. The level
// step at its start hands it to the stage, which follows the signal's level
// to its end.
TEST(PredictiveLongDamage, ASagFormingNoClickIsFoundWhole)
{
    const std::vector<float> guitar = fixture("guitar.s16");
    for (const BurstCase& damage : {BurstCase{"a 14 ms sag", 600, 8.0}, BurstCase{"an 18 ms sag", 800, 8.0}}) {
        std::vector<float> damaged = guitar;
        addSag(damaged, 30000, damage.length, damage.gain);
        const std::vector<Click> found = detect({damaged}, 44100, 4096);
        EXPECT_GE(coveredByOne(found, 0, 30000, damage.length), 0.8) << damage.name;
        for (const std::int32_t block : {1, 777})
            EXPECT_EQ(detect({damaged}, 44100, block), found) << damage.name << ", blocks of " << block;
    }
}

// A pop of `length` samples at `at`, its peak `gain` times the music's RMS
// before it: a pulse that rings down at 1.5 kHz (a big pop through the
// pickup's resonance).
void addPop(std::vector<float>& signal, std::int64_t at, std::int32_t length, double gain)
{
    const double peak = gain * levelBefore(signal, at);
    for (std::int32_t k = 0; k < length; ++k) {
        const double wave = std::cos(6.283185307179586 * 1500.0 * k / 44100.0) * std::exp(-5.0 * k / length);
        signal[static_cast<std::size_t>(at + k)] += static_cast<float>(peak * wave);
    }
}

// Long damage of every kind and length, one every 90 ms: the stage decides
// each onset once the music after it is known, the quarter-rate view's
// clicks wait for every click of the full view that may overlap them (the
// stage's too), and the quarter view skips only runs the full view had
// covered by then whatever the blocks. The same events and scores at any
// cut of the stream, on one thread or three.
TEST(PredictiveLongDamage, HowTheStreamIsCutChangesNothing)
{
    using Add = void (*)(std::vector<float>&, std::int64_t, std::int32_t, double);
    const Add kinds[] = {addPop, addSag, addBurst};
    std::vector<std::vector<float>> pair;
    for (const char* name : {"guitar.s16", "drums.s16"}) {
        std::vector<float> damaged = fixture(name);
        damaged.resize(83790);
        std::int32_t k = 0;
        for (std::int64_t at = 4410; at + 2000 < static_cast<std::int64_t>(damaged.size()); at += 3969, ++k) {
            const std::int32_t length = 132 + (k * 97) % 750;  // 3-20 ms
            kinds[k % 3](damaged, at, length, 3.0 + (k * 5) % 8);
        }
        pair.push_back(damaged);
    }
    // Each alone, then the two as a stereo pair (whose difference is
    // analysed too, its clicks given to the channels), and a stereo stretch
    // of surface noise over pads, where the quarter view's runs close while
    // the full view's clicks over them are being decided.
    const struct {
        const char* name;
        std::vector<std::vector<float>> rows;
    } cases[] = {{"damaged guitar", {pair[0]}},
                 {"damaged drums", {pair[1]}},
                 {"the two as a pair", pair},
                 {"surface noise over pads", {fixture("pads_surface_left.s16"), fixture("pads_surface_right.s16")}}};
    for (const auto& stream : cases) {
        const std::vector<Click> reference = detect(stream.rows, 44100, 4096);
        EXPECT_GE(reference.size(), 10u) << stream.name;
        for (const std::int32_t block : {1, 333, 1000, 65536})
            EXPECT_EQ(detect(stream.rows, 44100, block), reference) << stream.name << ", blocks of " << block;
    }
}

// The stage stops measuring an onset where the decision's most over the
// features left is under the bar: that most must hold every value of them
// in the fit's range (else a click is lost), and be the most, not a loose
// bound (else nothing is saved). A fine grid over the box of the free
// features, for known features inside, at and past the range.
TEST(PredictiveLongDamage, DecisionBoundIsTheMostOverTheFeaturesLeft)
{
    const std::int32_t afterAndCross[2] = {kLongAfter, kLongCross};
    std::uint32_t state = 987654321u;
    const auto uniform = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    constexpr std::int32_t steps = 160;
    for (std::int32_t view = 0; view < kLongDecisionCount; ++view) {
        for (std::int32_t trial = 0; trial < 40; ++trial) {
            double f[kLongFeatureCount];
            for (std::int32_t k = 0; k < kLongFeatureCount; ++k) {
                const double low = kLongFeatureLow[view][k], high = kLongFeatureHigh[view][k];
                f[k] = low - 0.2 * (high - low) + 1.4 * (high - low) * uniform();
            }
            f[kLongUnended] = trial % 2;
            for (const std::int32_t count : {1, 2}) {
                const std::int32_t* free = afterAndCross + (2 - count);
                const double most = longDecisionMost(view, f, free, count);
                ASSERT_TRUE(std::isfinite(most));
                double g[kLongFeatureCount];
                std::copy(f, f + kLongFeatureCount, g);
                double gridMost = -HUGE_VAL;
                const auto value = [&](std::int32_t a, std::int32_t step) {
                    const double low = kLongFeatureLow[view][free[a]], high = kLongFeatureHigh[view][free[a]];
                    return low + (high - low) * step / steps;
                };
                for (std::int32_t u = 0; u <= steps; ++u) {
                    g[free[0]] = value(0, u);
                    for (std::int32_t w = 0; w <= (count == 2 ? steps : 0); ++w) {
                        if (count == 2) g[free[1]] = value(1, w);
                        gridMost = std::max(gridMost, longDecisionLogOdds(view, g));
                    }
                }
                EXPECT_GE(most, gridMost - 1e-9) << "view " << view << ", trial " << trial << ", " << count;
                EXPECT_LE(most, gridMost + 0.02) << "view " << view << ", trial " << trial << ", " << count;
            }
            // The three a level step's onset lacks before its fit, on a
            // coarser grid.
            static constexpr std::int32_t modelled[3] = {kLongStandout, kLongAfter, kLongCross};
            const double most = longDecisionMostOfThree(view, f, modelled);
            ASSERT_TRUE(std::isfinite(most));
            constexpr std::int32_t coarse = 32;
            double g[kLongFeatureCount];
            std::copy(f, f + kLongFeatureCount, g);
            double gridMost = -HUGE_VAL;
            constexpr std::int32_t side = coarse + 1;
            for (std::int32_t u = 0; u < side * side * side; ++u) {
                const std::int32_t at[3] = {u % side, u / side % side, u / (side * side)};
                for (std::int32_t a = 0; a < 3; ++a) {
                    const double low = kLongFeatureLow[view][modelled[a]], high = kLongFeatureHigh[view][modelled[a]];
                    g[modelled[a]] = low + (high - low) * at[a] / coarse;
                }
                gridMost = std::max(gridMost, longDecisionLogOdds(view, g));
            }
            EXPECT_GE(most, gridMost - 1e-9) << "view " << view << ", trial " << trial << ", three";
            EXPECT_LE(most, gridMost + 0.1) << "view " << view << ", trial " << trial << ", three";
        }
    }
}

}  // namespace
}  // namespace predictive::testing
