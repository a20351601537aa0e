// The three inputs every benchmark runs on, stereo at 44.1 kHz: real music
// with vinyl noise, real vinyl surface noise alone, and digital silence.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnoskel::bench {

constexpr std::int32_t kChannels = 2;
constexpr std::int32_t kSampleRate = 44100;
constexpr std::int32_t kBlock = 4096;  // samples per channel handed over at a time

/// One input: a name for the benchmark label and one row of samples per
/// channel (32-bit floats in -1 to 1), all rows of the same length.
struct BenchInput {
    std::string name;
    std::vector<std::vector<float>> rows;
    std::int64_t frames() const { return rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size()); }
};

/// Music, vinyl noise and silence; an input whose file cannot be read is
/// left out (with a message on standard error).
std::vector<BenchInput> loadInputs();

/// Block-sized pointers into `rows` from frame `at` on: what a host hands over.
void pointRows(std::vector<std::vector<float>>& rows, std::int64_t at, float** out);

/// Google Benchmark's main with the benchmarks that `registerAll` registers:
/// parses the command line, runs them, returns the exit status.
int runBenchmarks(int argc, char** argv, const std::function<void()>& registerAll);

}  // namespace varnoskel::bench
