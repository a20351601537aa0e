// Every stage with a vector path against its scalar twin: the same input
// through both, cut into the same blocks, must give the same bits, block
// after block (so the carried state agrees too). The signals are those where
// lanes could part: one, two and three channels (pairs and a lone channel),
// decays into the cascade's flush band, long runs of not-a-number,
// denormals, and clicks near the threshold; blocks of 1 to 4097 samples.
//
// In a build without vector paths both instantiations run the scalar code,
// and this program checks nothing more than the rest of the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/detector_base.h"
#include "detectors/click_analyzer.h"
#include "detectors/click_decision.h"
#include "detectors/click_detector.h"
#include "detectors/digital_click_detector.h"
#include "detectors/dither.h"
#include "detectors/filter_design.h"
#include "detectors/iir_cascade.h"
#include "detectors/magnitude.h"
#include "detectors/running_mean.h"
#include "detectors/running_median.h"
#include "detectors/smoothing_filter.h"
#include "platform/simd.h"
#include "test_signals.h"

namespace varnoskel {
namespace {

using enum FilterKind;

using simd::Path;
using Rows = std::vector<std::vector<float>>;

constexpr std::size_t kLength = 14000;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

// Block lengths, taken in turn until the signal ends.
const std::vector<std::int32_t> kBlocks = {1, 4097, 3, 4, 5, 2, 13, 4096, 7, 1000, 6};

struct SignalCase {
    std::string name;
    Rows rows;
};

std::uint32_t nextNoise(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state;
}

// One signal per kind, with `channels` channels that differ from each other.
std::vector<SignalCase> signalsOf(int channels)
{
    std::vector<SignalCase> cases;
    const auto rows = [&] { return Rows(static_cast<std::size_t>(channels), std::vector<float>(kLength, 0.0f)); };

    SignalCase music{"music with clicks", testsignals::music(channels, kLength, 44100)};
    for (int c = 0; c < channels; ++c)
        for (std::size_t at = 700 + 300 * static_cast<std::size_t>(c); at < kLength; at += 1777)
            testsignals::addClick(music.rows[static_cast<std::size_t>(c)], at, 0.05f + 0.2f * static_cast<float>(c));
    cases.push_back(music);

    // Impulses that ring out into silence, each channel at its own level and
    // time, so that the channels of a pair reach the flush band apart.
    SignalCase decay{"decays into silence", rows()};
    for (int c = 0; c < channels; ++c) {
        auto& row = decay.rows[static_cast<std::size_t>(c)];
        row[static_cast<std::size_t>(10 + 2000 * c)] = 1.0f / static_cast<float>(1 + 3 * c);
        row[static_cast<std::size_t>(7000 + 1500 * c)] = c == 1 ? 1e-12f : 0.5f;
    }
    cases.push_back(decay);

    // Noise with a long not-a-number run in one channel and infinities in another.
    SignalCase broken{"not-a-number runs", rows()};
    std::uint32_t state = 99;
    for (int c = 0; c < channels; ++c)
        for (float& v : broken.rows[static_cast<std::size_t>(c)])
            v = (static_cast<float>(nextNoise(state) >> 8) / 8388608.0f - 1.0f) * 0.3f;
    auto& first = broken.rows[0];
    std::fill(first.begin() + 2000, first.begin() + 7000, kNaN);
    auto& last = broken.rows[static_cast<std::size_t>(channels - 1)];
    std::fill(last.begin() + 9000, last.begin() + 9500, kNaN);
    last[3000] = kInfinity;
    last[3001] = -kInfinity;
    cases.push_back(broken);

    // Denormals, zeros of both signs and a full-scale square wave.
    SignalCase extremes{"denormals and full scale", rows()};
    for (int c = 0; c < channels; ++c) {
        auto& row = extremes.rows[static_cast<std::size_t>(c)];
        for (std::size_t t = 0; t < kLength; ++t) {
            if (t < 4000)
                row[t] = (t % 3 == 0 ? -1.0f : 1.0f) * 1e-40f * static_cast<float>(1 + c);
            else if (t < 8000)
                row[t] = (t / (37 + c)) % 2 == 0 ? 1.0f : -1.0f;
            else
                row[t] = t % 2 == 0 ? 0.0f : -0.0f;
        }
    }
    cases.push_back(extremes);
    return cases;
}

std::vector<SignalCase> allSignals()
{
    std::vector<SignalCase> all;
    for (int channels = 1; channels <= 3; ++channels)
        for (SignalCase& s : signalsOf(channels)) {
            s.name = std::to_string(channels) + " channel(s), " + s.name;
            all.push_back(std::move(s));
        }
    return all;
}

// Calls step(start, n) for consecutive blocks covering the signal.
template <class Step>
void forEachBlock(Step step)
{
    std::size_t b = 0;
    for (std::size_t start = 0; start < kLength; ++b) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(kBlocks[b % kBlocks.size()]), kLength - start);
        step(start, static_cast<std::int32_t>(n));
        start += n;
    }
}

// Whether the samples have the same bits; with `anyNaNSign`, two
// not-a-numbers that differ in the sign bit alone count as the same.
bool sameBits(const float* a, const float* b, std::int32_t n, bool anyNaNSign = false)
{
    for (std::int32_t j = 0; j < n; ++j) {
        std::uint32_t x, y;
        std::memcpy(&x, a + j, sizeof x);
        std::memcpy(&y, b + j, sizeof y);
        if (anyNaNSign && std::isnan(a[j]) && std::isnan(b[j])) {
            x &= 0x7FFFFFFFu;
            y &= 0x7FFFFFFFu;
        }
        if (x != y) return false;
    }
    return true;
}

// Pointers into every row at sample `start`.
template <class T>
std::vector<T*> pointers(std::vector<std::vector<T>>& rows, std::size_t start)
{
    std::vector<T*> p;
    for (auto& row : rows) p.push_back(row.data() + start);
    return p;
}

// One path of a stage over one block: reads the input rows, writes the
// output rows (in-place stages work on the input rows and ignore the output).
using BlockRun = std::function<void(float** input, float** output, std::int32_t n)>;
struct PathPair {
    BlockRun scalar;
    BlockRun vector;
};

// Runs a stage through both paths over every signal: `make(channels)` builds
// a fresh stage of each path (owned by the returned functions). Each path has
// its own copy of the input rows and its own output rows; after every block
// both (the input too, for stages that work in place) must agree bit for bit
// (see sameBits for `anyNaNSign`).
void expectSamePaths(const std::function<PathPair(std::int32_t channels)>& make, bool anyNaNSign = false,
                     const std::vector<SignalCase>& signals = allSignals())
{
    for (const SignalCase& signal : signals) {
        SCOPED_TRACE(signal.name);
        const std::size_t channels = signal.rows.size();
        const PathPair paths = make(static_cast<std::int32_t>(channels));
        Rows inScalar = signal.rows, inVector = signal.rows;
        Rows outScalar(channels, std::vector<float>(kLength, -7.0f)), outVector = outScalar;
        bool same = true;
        forEachBlock([&](std::size_t start, std::int32_t n) {
            if (!same) return;
            paths.scalar(pointers(inScalar, start).data(), pointers(outScalar, start).data(), n);
            paths.vector(pointers(inVector, start).data(), pointers(outVector, start).data(), n);
            for (std::size_t c = 0; c < channels && same; ++c) {
                same = sameBits(outScalar[c].data() + start, outVector[c].data() + start, n, anyNaNSign) &&
                       sameBits(inScalar[c].data() + start, inVector[c].data() + start, n, anyNaNSign);
                EXPECT_TRUE(same) << "channel " << c << ", block at " << start << " of " << n << " samples";
            }
        });
    }
}

// A stage object of each path, kept alive by the functions that use it.
template <class Stage, class... Arguments>
PathPair bothPaths(auto runScalar, auto runVector, Arguments... arguments)
{
    auto scalar = std::make_shared<Stage>(arguments...);
    auto vector = std::make_shared<Stage>(arguments...);
    return {[scalar, runScalar](float** in, float** out, std::int32_t n) { runScalar(*scalar, in, out, n); },
            [vector, runVector](float** in, float** out, std::int32_t n) { runVector(*vector, in, out, n); }};
}

TEST(VectorPaths, CascadeGivesTheScalarBitsForEveryChannelOfEveryPair)
{
    struct Design {
        const char* name;
        FilterKind kind;
        float frequency1, frequency2;
        std::int32_t order;
    };
    for (const Design& d : {Design{"high-pass, one second-order section", HighPass, 15000.0f, 15000.0f, 2},
                            Design{"band-pass, one fourth-order section", BandPass, 2000.0f, 15000.0f, 2},
                            Design{"low-pass, two second-order sections", LowPass, 3000.0f, 3000.0f, 4},
                            Design{"band-pass, two fourth-order sections", BandPass, 5000.0f, 9000.0f, 4}}) {
        SCOPED_TRACE(d.name);
        // Where two not-a-numbers meet in an addition or a product, the
        // result's sign is that of the operand the compiler placed first,
        // which the source does not fix; the magnitude stage that follows
        // the cascade clears it.
        const bool anyNaNSign = true;
        expectSamePaths(
            [&](std::int32_t channels) {
                return bothPaths<IirCascade>(
                    [](IirCascade& f, float** in, float** out, std::int32_t n) { f.process<Path::scalar>(in, out, n); },
                    [](IirCascade& f, float** in, float** out, std::int32_t n) { f.process<Path::vector>(in, out, n); },
                    channels, 44100.0f, d.kind, d.frequency1, d.frequency2, d.order);
            },
            anyNaNSign);
        // Dithered on the way in, against the dithered rows filtered: the
        // generator goes on from channel to channel and block to block.
        expectSamePaths(
            [&](std::int32_t channels) {
                struct Dithered {
                    IirCascade cascade;
                    std::uint32_t state = 0x89ABCDEFu;
                    std::vector<std::vector<float>> rows;
                    Dithered(std::int32_t channels, const Design& d)
                        : cascade(channels, 44100.0f, d.kind, d.frequency1, d.frequency2, d.order),
                          rows(static_cast<std::size_t>(channels), std::vector<float>(kLength))
                    {
                    }
                };
                return bothPaths<Dithered>(
                    [](Dithered& f, float** in, float** out, std::int32_t n) {
                        std::vector<float*> dithered = pointers(f.rows, 0);
                        for (std::size_t c = 0; c < f.rows.size(); ++c)
                            ditherRow<Path::scalar>(dithered[c], in[c], n, f.state);
                        f.cascade.process<Path::scalar>(dithered.data(), out, n);
                    },
                    [](Dithered& f, float** in, float** out, std::int32_t n) {
                        f.cascade.processDithered<Path::vector>(in, out, n, f.state);
                    },
                    channels, d);
            },
            anyNaNSign);
    }
}

TEST(VectorPaths, RunningMeanGivesTheScalarBits)
{
    for (std::int32_t window : {1200, 13, 2}) {
        SCOPED_TRACE("window " + std::to_string(window));
        expectSamePaths([&](std::int32_t channels) {
            return bothPaths<RunningMean>(
                [](RunningMean& m, float** in, float** out, std::int32_t n) { m.process<Path::scalar>(out, in, n); },
                [](RunningMean& m, float** in, float** out, std::int32_t n) { m.process<Path::vector>(out, in, n); },
                channels, window);
        });
    }
}

// One running median per channel, as the engine has them.
struct Medians {
    std::vector<std::unique_ptr<RunningMedian>> perChannel;
    Medians(std::int32_t channels, std::int32_t length)
    {
        for (std::int32_t c = 0; c < channels; ++c) perChannel.push_back(std::make_unique<RunningMedian>(length));
    }
    template <Path path>
    void run(float** in, float** out, std::int32_t n)
    {
        for (std::size_t c = 0; c < perChannel.size(); ++c) perChannel[c]->process<path>(out[c], in[c], n);
    }
};

// The cyclic sequence of zeros and ones in which every pattern of `order`
// digits occurs once (a de Bruijn sequence, from the Lyndon words).
std::vector<float> everyPattern(int order)
{
    std::vector<int> a(static_cast<std::size_t>(order) + 1, 0);
    std::vector<float> sequence;
    const std::function<void(int, int)> extend = [&](int t, int p) {
        if (t > order) {
            if (order % p == 0)
                for (int j = 1; j <= p; ++j) sequence.push_back(static_cast<float>(a[static_cast<std::size_t>(j)]));
            return;
        }
        a[static_cast<std::size_t>(t)] = a[static_cast<std::size_t>(t - p)];
        extend(t + 1, p);
        if (a[static_cast<std::size_t>(t - p)] == 0) {
            a[static_cast<std::size_t>(t)] = 1;
            extend(t + 1, t);
        }
    };
    extend(1, 1);
    return sequence;
}

// Signals for the median's hand-overs between its min/max network and its
// rank update: every window of zeros and ones (which, by the zero-one
// principle, holds the network to the median of any ordered window), and
// few distinct values (many ties) broken by -0.0 alone, in pairs, among the
// starting zeros, and by a not-a-number, late or among the starting zeros.
std::vector<SignalCase> medianSignals()
{
    std::vector<SignalCase> cases;
    const std::vector<float> patterns = everyPattern(RunningMedian::kNetworkWindow);
    for (int channels = 1; channels <= 2; ++channels) {
        SignalCase binary{std::to_string(channels) + " channel(s), every window of zeros and ones",
                          Rows(static_cast<std::size_t>(channels), std::vector<float>(kLength))};
        SignalCase ties{std::to_string(channels) + " channel(s), ties, signed zeros, a not-a-number",
                        Rows(static_cast<std::size_t>(channels), std::vector<float>(kLength))};
        const float levels[] = {0.0f, 0.5f, 1.0f, -0.5f, 1.0f, kInfinity};
        std::uint32_t state = 7;
        for (int c = 0; c < channels; ++c) {
            auto& row = ties.rows[static_cast<std::size_t>(c)];
            for (std::size_t t = 0; t < kLength; ++t) {
                binary.rows[static_cast<std::size_t>(c)][t] = patterns[(t + 1000 * static_cast<std::size_t>(c)) % patterns.size()];
                row[t] = levels[nextNoise(state) >> 29 == 7 ? 5 : (nextNoise(state) >> 16) % 5];
            }
            for (std::size_t at : {3, 700, 701, 5000, 5020}) row[at + static_cast<std::size_t>(c)] = -0.0f;
            row[9000 + 100 * static_cast<std::size_t>(c)] = kNaN;
            // A not-a-number while starting zeros are still in the window.
            if (c == 1) row[6] = kNaN;
        }
        cases.push_back(binary);
        cases.push_back(ties);
    }
    // Each channel a median of its own: a -0.0 and then a not-a-number at
    // different places among the starting zeros, whose order in the ranks
    // the not-a-number makes visible.
    SignalCase early{"12 channels, a not-a-number among the starting zeros", Rows(12, std::vector<float>(kLength))};
    const float levels[] = {0.0f, 0.5f, 1.0f, -0.5f};
    std::uint32_t state = 11;
    for (std::size_t c = 0; c < early.rows.size(); ++c) {
        auto& row = early.rows[c];
        for (float& v : row) v = levels[nextNoise(state) >> 30];
        row[1 + c % 5] = -0.0f;
        row[3 + c] = kNaN;
    }
    cases.push_back(early);
    return cases;
}

TEST(VectorPaths, RunningMedianGivesTheScalarBits)
{
    std::vector<SignalCase> signals = allSignals();
    for (SignalCase& s : medianSignals()) signals.push_back(std::move(s));
    for (std::int32_t length : {13, 3, 15, 17}) {
        SCOPED_TRACE("window " + std::to_string(length));
        expectSamePaths(
            [&](std::int32_t channels) {
                return bothPaths<Medians>(
                    [](Medians& m, float** in, float** out, std::int32_t n) { m.run<Path::scalar>(in, out, n); },
                    [](Medians& m, float** in, float** out, std::int32_t n) { m.run<Path::vector>(in, out, n); },
                    channels, length);
            },
            false, signals);
    }
}

TEST(VectorPaths, SmoothingFilterGivesTheScalarBits)
{
    for (float coefficient : {0.95f, -0.31f, 1e-30f}) {
        SCOPED_TRACE("coefficient " + std::to_string(coefficient));
        expectSamePaths([&](std::int32_t channels) {
            auto run = [channels, coefficient]<Path path>() -> BlockRun {
                auto filter = std::make_shared<FirstOrderFilter>(channels);
                filter->setCoefficient(coefficient);
                return [filter](float** in, float**, std::int32_t n) { filter->process<path>(in, n); };
            };
            return PathPair{run.template operator()<Path::scalar>(), run.template operator()<Path::vector>()};
        });
    }
}

TEST(VectorPaths, DitherAndMagnitudeGiveTheScalarBits)
{
    // The generator state goes on from row to row and block to block, as in
    // the engine; both paths start from the same state.
    for (std::uint32_t seed : {1u, 0x89ABCDEFu}) {
        expectSamePaths([&](std::int32_t channels) {
            auto run = [channels, seed]<Path path>() -> BlockRun {
                return [channels, state = seed](float** in, float** out, std::int32_t n) mutable {
                    for (std::int32_t c = 0; c < channels; ++c) {
                        ditherRow<path>(out[c], in[c], n, state);
                        takeMagnitude<path>(out[c], n);
                    }
                };
            };
            return PathPair{run.template operator()<Path::scalar>(), run.template operator()<Path::vector>()};
        });
    }
}

TEST(VectorPaths, ClickDecisionGivesTheScalarFlagsAndHolds)
{
    // The decision's inputs as the engine forms them (with the scalar
    // stages, the same for both paths): the magnitude, and its running mean
    // over 13 samples, small enough that clicks stand out. Scales from the
    // method's range and beyond it, where the bound gives up.
    for (float scale : {2.0f, 0.5f, 7.5f, 0.0f, -1.0f, kNaN}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        expectSamePaths([&](std::int32_t channels) {
            auto run = [channels, scale]<Path path>() -> BlockRun {
                auto mean = std::make_shared<RunningMean>(channels, 13);
                auto holds = std::make_shared<std::vector<std::int32_t>>(static_cast<std::size_t>(channels), 0);
                return [channels, scale, mean, holds](float** in, float** out, std::int32_t n) {
                    std::vector<std::vector<float>> magnitude(static_cast<std::size_t>(channels));
                    std::vector<std::vector<float>> localMean(static_cast<std::size_t>(channels),
                                                              std::vector<float>(static_cast<std::size_t>(n)));
                    std::vector<float*> means;
                    std::vector<const float*> magnitudes;
                    for (std::int32_t c = 0; c < channels; ++c) {
                        magnitude[c].assign(in[c], in[c] + n);
                        takeMagnitude<Path::scalar>(magnitude[c].data(), n);
                        magnitudes.push_back(magnitude[c].data());
                        means.push_back(localMean[c].data());
                    }
                    mean->process<Path::scalar>(means.data(), magnitudes.data(), n);
                    std::vector<std::int32_t> flags(static_cast<std::size_t>(n));
                    for (std::int32_t c = 0; c < channels; ++c) {
                        decideClicks<path>(magnitude[c].data(), localMean[c].data(), flags.data(), n, (*holds)[c],
                                           scale, 3, 7);
                        // Flags, and the hold carried on, as samples.
                        for (std::int32_t j = 0; j < n; ++j)
                            out[c][j] = static_cast<float>(flags[static_cast<std::size_t>(j)] * 1000 + (*holds)[c]);
                    }
                };
            };
            return PathPair{run.template operator()<Path::scalar>(), run.template operator()<Path::vector>()};
        });
    }
}

TEST(VectorPaths, SingleSampleClicksGiveTheScalarFlags)
{
    // Thresholds of the method's range, zero and negative (every sample
    // whose difference is a number stands out), and not-a-number (none does).
    for (float threshold : {0.2f, 0.01f, 0.0f, -1.0f, kNaN}) {
        SCOPED_TRACE("threshold " + std::to_string(threshold));
        expectSamePaths([&](std::int32_t channels) {
            auto run = [channels, threshold]<Path path>() -> BlockRun {
                auto finder = std::make_shared<SingleSampleClickFinder>(channels);
                finder->setThreshold(threshold);
                return [channels, finder](float** in, float** out, std::int32_t n) {
                    std::vector<std::vector<std::int32_t>> flags(static_cast<std::size_t>(channels),
                                                                 std::vector<std::int32_t>(static_cast<std::size_t>(n), 7));
                    std::vector<std::int32_t*> rows = pointers(flags, 0);
                    finder->process<path>(in, rows.data(), n);
                    for (std::int32_t c = 0; c < channels; ++c)
                        for (std::int32_t j = 0; j < n; ++j) out[c][j] = static_cast<float>(flags[c][j]);
                };
            };
            return PathPair{run.template operator()<Path::scalar>(), run.template operator()<Path::vector>()};
        });
    }
}

TEST(VectorPaths, ZeroSamplesClearTheirFlagsAsTheScalarCode)
{
    // Flags of every value, on samples of every kind (zeros of both signs,
    // not-a-number and denormals among them).
    const std::int32_t values[] = {0, 1, 2, -1, 0x10001};
    expectSamePaths([&](std::int32_t channels) {
        auto run = [channels, &values]<Path path>() -> BlockRun {
            return [channels, &values](float** in, float** out, std::int32_t n) {
                std::vector<std::int32_t> flags(static_cast<std::size_t>(n));
                for (std::int32_t c = 0; c < channels; ++c) {
                    for (std::int32_t j = 0; j < n; ++j) flags[static_cast<std::size_t>(j)] = values[j % 5];
                    clearFlagsOnZeros<path>(in[c], flags.data(), n);
                    for (std::int32_t j = 0; j < n; ++j) out[c][j] = static_cast<float>(flags[static_cast<std::size_t>(j)]);
                }
            };
        };
        return PathPair{run.template operator()<Path::scalar>(), run.template operator()<Path::vector>()};
    });
}

TEST(VectorPaths, ClickAnalyzerGivesTheScalarFlagsAndAudio)
{
    // The whole engine through each path, the flags (as samples) and the
    // audio it hands back, each path drawing its own dither sequence from
    // the same start as a thread of its own would.
    for (bool bandPass : {false, true}) {
        SCOPED_TRACE(bandPass ? "band-pass" : "high-pass");
        expectSamePaths([&](std::int32_t channels) {
            auto run = [channels, bandPass]<Path path>() -> BlockRun {
                auto engine = std::make_shared<ClickAnalyzer>(44100.0f, channels, bandPass);
                if (bandPass)
                    engine->setBandPass(8000.0f, 12000.0f);
                else
                    engine->setHighPass(10000.0f);
                engine->setThresholdScale(1.9f);
                engine->setMinimumLead(4);
                engine->setMinimumHold(8);
                auto dither = std::make_shared<std::uint32_t>(1u);
                return [channels, engine, dither](float** in, float** out, std::int32_t n) {
                    std::vector<std::vector<std::int32_t>> flags(static_cast<std::size_t>(channels),
                                                                 std::vector<std::int32_t>(static_cast<std::size_t>(n)));
                    std::vector<std::int32_t*> rows = pointers(flags, 0);
                    const std::uint32_t others = threadDitherState();
                    setThreadDitherState(*dither);
                    engine->process<path>(rows.data(), in, n);
                    *dither = threadDitherState();
                    setThreadDitherState(others);
                    for (std::int32_t c = 0; c < channels; ++c)
                        for (std::int32_t j = 0; j < n; ++j) out[c][j] = static_cast<float>(flags[c][j]);
                };
            };
            return PathPair{run.template operator()<Path::scalar>(), run.template operator()<Path::vector>()};
        });
    }
}

TEST(VectorPaths, DetectorBaseMarksGroupsAsTheScalarCode)
{
    // Flags of every value a detector might write, not only 0 and 1.
    const std::int32_t values[] = {0, 1, 2, -1, 1, 0, 0, 0x10001};
    for (std::int32_t channels = 1; channels <= 3; ++channels) {
        std::vector<std::vector<std::int32_t>> rows(static_cast<std::size_t>(channels), std::vector<std::int32_t>(4096));
        std::uint32_t state = 5;
        for (auto& row : rows)
            for (std::int32_t& flag : row) flag = nextNoise(state) % 4 == 0 ? values[nextNoise(state) >> 29] : 0;
        std::vector<std::int32_t*> flags = pointers(rows, 0);
        for (std::int32_t i = 0; i + kMarkGroup <= 4096; ++i)
            ASSERT_EQ((groupMarks<Path::scalar>(flags.data(), channels, i)),
                      (groupMarks<Path::vector>(flags.data(), channels, i)))
                << channels << " channels, sample " << i;
    }
}

}  // namespace
}  // namespace varnoskel
