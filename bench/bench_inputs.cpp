/*
 * Loads two raw sample files into per-channel float rows and adds three seconds of generated
 * silence. pointRows turns a frame offset into the channel pointers a block call takes.
 * runBenchmarks runs the caller's registration between command-line parsing and the run.
 */
#include "bench_inputs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace varnoskel::bench {
namespace {

// Interleaved stereo 16-bit little-endian PCM, scaled by 1/32768 as
// libsndfile scales it; empty rows when the file cannot be read.
std::vector<std::vector<float>> readRaw16(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::vector<float>> rows(kChannels);
    const std::size_t frameBytes = 2 * kChannels;
    // An incomplete trailing frame is dropped, which keeps the rows equally long: 10 bytes yield 2
    // frames.
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes)
        for (std::int32_t c = 0; c < kChannels; ++c) {
            const std::size_t i = at + 2 * static_cast<std::size_t>(c);
            // The cast restores the sign: bytes 00 80 combine to 32768, become -32768 and scale to
            // -1.0.
            const auto value = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
            rows[c].push_back(static_cast<float>(value) / 32768.0f);
        }
    if (rows[0].empty()) std::fprintf(stderr, "benchmark input missing: %s\n", path.c_str());
    return rows;
}

}  // namespace

std::vector<BenchInput> loadInputs()
{
    std::vector<BenchInput> inputs;
    BenchInput music{"music", readRaw16(VARNOSKEL_TEST_DATA "/demo_excerpt.s16")};
    BenchInput noise{"vinyl_noise", readRaw16(VARNOSKEL_BENCH_DATA "/vinyl_hiss.s16")};
    BenchInput silence{"silence", std::vector<std::vector<float>>(kChannels, std::vector<float>(3 * kSampleRate))};
    // Silence holds 132300 generated frames, so it remains even when both files are missing.
    for (BenchInput* input : {&music, &noise, &silence})
        if (input->frames() > 0) inputs.push_back(std::move(*input));
    return inputs;
}

void pointRows(std::vector<std::vector<float>>& rows, std::int64_t at, float** out)
{
    // The pointers refer to the rows' own storage and go stale if a row is resized.
    for (std::size_t c = 0; c < rows.size(); ++c) out[c] = rows[c].data() + at;
}

int runBenchmarks(int argc, char** argv, const std::function<void()>& registerAll)
{
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it recognises, so whatever is left is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace varnoskel::bench
