// Every built-in method at its default parameter values, through the
// library's exports as a host calls them: stereo, 44.1 kHz, blocks of 4096.
// Throughput is in sample-channels per second (items/s). Each iteration runs
// one detector on through the whole input, so the figures cover the start
// of a stream as little as a host that analyses long files sees it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include <varnoskel/varnoskel.h>

#include "bench_inputs.h"

namespace varnoskel::bench {
namespace {

struct MethodDefaults {
    std::int32_t methodId = 0;
    float values[VRN_PARAMETER_SLOTS] = {};
};

MethodDefaults defaultsOf(std::int32_t index)
{
    MethodDefaults defaults;
    MethodDescriptor method;
    if (VRN_GetMethod(index, &method) != 1) return defaults;
    defaults.methodId = method.methodId;
    for (std::int32_t k = 0; k < method.parameterCount && k < VRN_PARAMETER_SLOTS; ++k)
        defaults.values[k] = method.parameters[k].defaultValue;
    return defaults;
}

void runMethod(benchmark::State& state, const MethodDefaults& method, const BenchInput& input)
{
    VrnDetector* detector =
        VRN_StartProcess(kBlock, kChannels, kSampleRate, 0, 0, method.methodId, method.values);
    if (detector == nullptr) {
        state.SkipWithError("the method refused to start");
        return;
    }
    // The detectors overwrite the samples they are given, so every block is
    // copied into scratch rows first, as the command does.
    std::vector<std::vector<float>> scratch(kChannels, std::vector<float>(kBlock));
    float* rows[kChannels];
    pointRows(scratch, 0, rows);
    std::int64_t events = 0;
    for (auto _ : state) {
        for (std::int64_t at = 0; at < input.frames(); at += kBlock) {
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, input.frames() - at));
            for (std::int32_t c = 0; c < kChannels; ++c)
                std::copy_n(input.rows[c].data() + at, n, rows[c]);
            DetectionEvent event;
            for (std::int32_t k = 0; VRN_Process(detector, k, rows, n, &event) == 1; ++k) ++events;
        }
        benchmark::DoNotOptimize(events);
    }
    VRN_EndProcess(detector);
    state.SetItemsProcessed(state.iterations() * input.frames() * kChannels);
}

}  // namespace
}  // namespace varnoskel::bench

int main(int argc, char** argv)
{
    using namespace varnoskel::bench;
    static const std::vector<BenchInput> inputs = loadInputs();
    static std::vector<MethodDefaults> methods;
    for (std::int32_t index = 0; index < 3; ++index) methods.push_back(defaultsOf(index));
    return runBenchmarks(argc, argv, [&] {
        for (const MethodDefaults& method : methods)
            for (const BenchInput& input : inputs) {
                char name[64];
                std::snprintf(name, sizeof name, "Method0x%X/%s", static_cast<unsigned>(method.methodId),
                              input.name.c_str());
                benchmark::RegisterBenchmark(name, [&method, &input](benchmark::State& state) {
                    runMethod(state, method, input);
                })->Unit(benchmark::kMillisecond);
            }
    });
}
