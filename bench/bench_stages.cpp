// The stages of the click analysis engine one by one, on the signals they
// see inside "Click Detection 1" at its default values (high-pass at 10 kHz,
// threshold scale 1.9, minimum lead 4, minimum hold 8), the band-pass
// cascade of "Click Detection 2" (8 to 12 kHz), and the high-pass cascade
// with the dither on the way in, as the engine's vector path runs it:
// stereo, 44.1 kHz, blocks of 4096, throughput in sample-channels per second
// (items/s). Each stage's input is computed once from the benchmark input by
// the stages before it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench_inputs.h"
#include "detectors/click_analyzer.h"
#include "detectors/click_decision.h"
#include "detectors/delay_line.h"
#include "detectors/dither.h"
#include "detectors/filter_design.h"
#include "detectors/iir_cascade.h"
#include "detectors/running_mean.h"
#include "detectors/running_median.h"

namespace varnoskel::bench {
namespace {

using Rows = std::vector<std::vector<float>>;

constexpr float kCutoff = 10000.0f;        // Hz, "Detection" 0.5 of method 0x101
constexpr float kBandLow = 8000.0f;        // Hz, "Detection" 0.5 of method 0x102
constexpr float kBandHigh = 12000.0f;      // Hz, "Detection Width" 0.5 of method 0x102
constexpr float kThresholdScale = 1.9f;    // "Threshold" 0.2
constexpr std::int32_t kMinimumLead = 4;   // samples, at 10 kHz
constexpr std::int32_t kMinimumHold = 8;   // samples, at 10 kHz
constexpr std::int32_t kMedianWindow = 13;
constexpr std::int32_t kMeanWindow = 1200;
constexpr std::int32_t kMagnitudeDelay = 606;  // median delay 6 + half the mean's window
constexpr std::int32_t kAudioDelay = 607;

Rows emptyRows(std::int64_t frames) { return Rows(kChannels, std::vector<float>(frames)); }

// What each stage receives, for the whole input, as the engine forms it.
struct StageSignals {
    Rows dithered;   // input plus the engine's dither: the cascade's input
    Rows magnitude;  // |high-pass output|: the medians' input
    Rows median;     // the running mean's input
    Rows delayedMagnitude;  // the decision's magnitude
    Rows localMean;         // the decision's local mean
};

StageSignals computeSignals(const BenchInput& input)
{
    const std::int64_t frames = input.frames();
    StageSignals s{input.rows, emptyRows(frames), emptyRows(frames), emptyRows(frames), emptyRows(frames)};
    // The engine's dither, 32-bit constants widened to double.
    const double k = static_cast<double>(3.0518509447574615e-05f);
    for (auto& row : s.dithered)
        for (float& x : row)
            x = static_cast<float>(static_cast<double>(x) + (static_cast<double>(nextDither()) * k -
                                                             static_cast<double>(0.5f)) *
                                                                static_cast<double>(3e-8f));

    IirCascade cascade(kChannels, static_cast<float>(kSampleRate), FilterKind::HighPass, kCutoff, kCutoff, 2);
    std::vector<std::unique_ptr<RunningMedian>> medians;
    for (std::int32_t c = 0; c < kChannels; ++c) medians.push_back(std::make_unique<RunningMedian>(kMedianWindow));
    RunningMean mean(kChannels, kMeanWindow);
    DelayLine magnitudeDelay(kChannels, kMagnitudeDelay, kBlock);
    Rows meanInput = emptyRows(frames);
    for (std::int64_t at = 0; at < frames; at += kBlock) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, frames - at));
        float* in[kChannels];
        float* mag[kChannels];
        float* med[kChannels];
        float* meanIn[kChannels];
        float* local[kChannels];
        float* delayed[kChannels];
        pointRows(s.dithered, at, in);
        pointRows(s.magnitude, at, mag);
        pointRows(s.median, at, med);
        pointRows(meanInput, at, meanIn);
        pointRows(s.localMean, at, local);
        pointRows(s.delayedMagnitude, at, delayed);
        cascade.process(in, mag, n);
        for (std::int32_t c = 0; c < kChannels; ++c) {
            for (std::int32_t j = 0; j < n; ++j) mag[c][j] = std::fabs(mag[c][j]);
            medians[c]->process(med[c], mag[c], n);
            std::copy_n(med[c], n, meanIn[c]);
        }
        mean.process(local, meanIn, n);
        magnitudeDelay.process(mag, 0, delayed, 0, n);
    }
    return s;
}

// Runs `block` over the whole input in blocks of kBlock per iteration.
void runStage(benchmark::State& state, std::int64_t frames,
              const std::function<void(std::int64_t at, std::int32_t n)>& block)
{
    for (auto _ : state) {
        for (std::int64_t at = 0; at < frames; at += kBlock)
            block(at, static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, frames - at)));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames * kChannels);
}

void cascadeStage(benchmark::State& state, const StageSignals& s, bool bandPass)
{
    IirCascade cascade(kChannels, static_cast<float>(kSampleRate), bandPass ? FilterKind::BandPass : FilterKind::HighPass,
                       bandPass ? kBandLow : kCutoff, bandPass ? kBandHigh : kCutoff, 2);
    Rows input = s.dithered;
    Rows output = emptyRows(kBlock);
    float* out[kChannels];
    pointRows(output, 0, out);
    runStage(state, input[0].size(), [&](std::int64_t at, std::int32_t n) {
        float* in[kChannels];
        pointRows(input, at, in);
        cascade.process(in, out, n);
    });
}

// The cascade as the engine runs it: the audio dithered on its way in.
void ditheredCascadeStage(benchmark::State& state, const BenchInput& audio)
{
    IirCascade cascade(kChannels, static_cast<float>(kSampleRate), FilterKind::HighPass, kCutoff, kCutoff, 2);
    Rows output = emptyRows(kBlock);
    float* out[kChannels];
    pointRows(output, 0, out);
    std::uint32_t dither = 1;
    runStage(state, audio.frames(), [&](std::int64_t at, std::int32_t n) {
        const float* in[kChannels];
        for (std::int32_t c = 0; c < kChannels; ++c) in[c] = audio.rows[c].data() + at;
        cascade.processDithered(in, out, n, dither);
    });
}

void medianStage(benchmark::State& state, const StageSignals& s)
{
    std::vector<std::unique_ptr<RunningMedian>> medians;
    for (std::int32_t c = 0; c < kChannels; ++c) medians.push_back(std::make_unique<RunningMedian>(kMedianWindow));
    Rows output = emptyRows(kBlock);
    runStage(state, s.magnitude[0].size(), [&](std::int64_t at, std::int32_t n) {
        for (std::int32_t c = 0; c < kChannels; ++c) medians[c]->process(output[c].data(), s.magnitude[c].data() + at, n);
    });
}

// Rows of one block that a stage reads and writes, refilled from the whole
// signal before each block: the in-place delay changes its input.
struct BlockRows {
    Rows input = emptyRows(kBlock);
    Rows output = emptyRows(kBlock);
    float* in[kChannels];
    float* out[kChannels];
    BlockRows()
    {
        pointRows(input, 0, in);
        pointRows(output, 0, out);
    }
    void load(const Rows& signal, std::int64_t at, std::int32_t n)
    {
        for (std::int32_t c = 0; c < kChannels; ++c) std::copy_n(signal[c].data() + at, n, in[c]);
    }
};

void meanStage(benchmark::State& state, const StageSignals& s)
{
    RunningMean mean(kChannels, kMeanWindow);
    BlockRows rows;
    runStage(state, s.median[0].size(), [&](std::int64_t at, std::int32_t n) {
        rows.load(s.median, at, n);
        mean.process(rows.out, rows.in, n);
    });
}

// The engine's two delay lines, both in place: the magnitude's (606
// samples) and the audio's (607 samples, the high-pass latency).
void delayStage(benchmark::State& state, const StageSignals& s, std::int32_t delaySamples)
{
    DelayLine delay(kChannels, delaySamples, kBlock);
    BlockRows rows;
    runStage(state, s.dithered[0].size(), [&](std::int64_t at, std::int32_t n) {
        rows.load(s.dithered, at, n);
        delay.process(rows.in, 0, rows.in, 0, n);
    });
}

void decisionStage(benchmark::State& state, const StageSignals& s)
{
    std::int32_t holds[kChannels] = {};
    std::vector<std::int32_t> flags(kBlock);
    runStage(state, s.localMean[0].size(), [&](std::int64_t at, std::int32_t n) {
        for (std::int32_t c = 0; c < kChannels; ++c)
            decideClicks(s.delayedMagnitude[c].data() + at, s.localMean[c].data() + at, flags.data(), n,
                         holds[c], kThresholdScale, kMinimumLead, kMinimumHold);
    });
}

}  // namespace
}  // namespace varnoskel::bench

int main(int argc, char** argv)
{
    using namespace varnoskel::bench;
    static const std::vector<BenchInput> inputs = loadInputs();
    static std::vector<StageSignals> signals;
    for (const BenchInput& input : inputs) signals.push_back(computeSignals(input));

    using Stage = std::function<void(benchmark::State&, const StageSignals&)>;
    const std::pair<const char*, Stage> stages[] = {
        {"IirCascadeHighPass", [](benchmark::State& st, const StageSignals& s) { cascadeStage(st, s, false); }},
        {"IirCascadeBandPass", [](benchmark::State& st, const StageSignals& s) { cascadeStage(st, s, true); }},
        {"RunningMedian13", medianStage},
        {"RunningMean1200", meanStage},
        {"DelayLineInPlace606", [](benchmark::State& st, const StageSignals& s) { delayStage(st, s, kMagnitudeDelay); }},
        {"DelayLineInPlace607", [](benchmark::State& st, const StageSignals& s) { delayStage(st, s, kAudioDelay); }},
        {"Decision", decisionStage},
    };
    return runBenchmarks(argc, argv, [&] {
        for (const BenchInput& input : inputs)
            benchmark::RegisterBenchmark(("DitheredIirCascadeHighPass/" + input.name).c_str(),
                                         [&input](benchmark::State& st) { ditheredCascadeStage(st, input); })
                ->Unit(benchmark::kMicrosecond);
        for (const auto& [stageName, stage] : stages)
            for (std::size_t i = 0; i < inputs.size(); ++i) {
                const StageSignals* s = &signals[i];
                benchmark::RegisterBenchmark((std::string(stageName) + "/" + inputs[i].name).c_str(),
                                             [stage = stage, s](benchmark::State& st) { stage(st, *s); })
                    ->Unit(benchmark::kMicrosecond);
            }
    });
}
