// libFuzzer harness of the predictive plug-in's detector, driven as the
// library drives a plug-in's detector: the plug-in's start export with any
// method id, sample rate (1 Hz to 768 kHz), 1 to 8 channels, block length
// (0 to 16384) and parameter values in and out of their ranges, then
// blocks of 0 samples, of the block length and beyond it, cut into pieces of
// at most the block length and handed to analyse through the detector's
// table, with the detector's own flag rows. The samples are silence, DC,
// full-scale square waves, tones with clicks, denormals, bursts of NaN and
// infinities, or the input's bytes as floats; each host row is an
// allocation of exactly the piece's length, so the sanitizers see any read
// past it. Besides the sanitizers' own checks it aborts when:
//   - the start refuses a valid stream, or accepts a rate under 4 kHz, a
//     parameter outside its range (NaN included) or another method id;
//   - the latency is not set at the start to 0 to 100 ms of the rate, the
//     detector does not report merged events, or either changes later;
//   - analyse writes a flag other than 0 or 1;
//   - the score export answers for a run that ended in the latest piece,
//     of one channel or merged over all (channel -1), or for any range
//     asked at random, with a score that is not finite or under 1.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <varnoskel/detector.h>
#include <varnoskel/varnoskel.h>

#include "invariant.h"

// The plug-in's exports, linked in.
extern "C" {
std::int32_t VRN_GetMethod(std::int32_t index, MethodDescriptor* out);
std::int32_t VRN_GetParameterRange(std::int32_t methodId, std::int32_t parameterId, float* low,
                                   float* high);
std::int32_t VRN_GetEventScore(VrnDetector* detector, std::int32_t channel, std::int64_t start,
                               std::int64_t end, float* score);
VrnDetector* VRN_StartProcess(std::int32_t blockLength, std::int32_t channelCount,
                              std::int32_t sampleRate, std::int32_t reserved,
                              std::int64_t startPosition, std::int32_t methodId,
                              const float* parameterValues);
}

namespace {

constexpr std::int64_t kSampleBudget = std::int64_t{1} << 17;  // summed over channels, per input
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float floatFromBits(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A parameter value: the default, an end of the range, just outside it,
// NaN, an infinity or any bits.
float parameterFor(FuzzedDataProvider& data, float defaultValue, float low, float high)
{
    switch (data.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return defaultValue;
    case 1: return low;
    case 2: return high;
    case 3: return std::nextafter(low, -kInfinity);
    case 4: return std::nextafter(high, kInfinity);
    case 5: return kNaN;
    case 6: return data.ConsumeBool() ? kInfinity : -kInfinity;
    default: return floatFromBits(data.ConsumeIntegral<std::uint32_t>());
    }
}

struct Signal {
    int kind;
    float level;
    std::int32_t period;
};

Signal signalFor(FuzzedDataProvider& data)
{
    const float levels[] = {1.0f, 0.5f, 1e-3f, 1e-7f, 1e-30f, std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(), -1.0f};
    Signal s;
    s.kind = data.ConsumeIntegralInRange<int>(0, 7);
    s.level = levels[data.ConsumeIntegralInRange<int>(0, 7)];
    s.period = data.ConsumeIntegralInRange<std::int32_t>(1, 400);
    return s;
}

float sampleFor(FuzzedDataProvider& data, const Signal& s, std::int64_t t)
{
    const double phase = static_cast<double>(t % (std::int64_t{s.period} * 1000)) / s.period;
    switch (s.kind) {
    case 0: return 0.0f;
    case 1: return s.level;  // DC
    case 2: return (t / s.period) % 2 ? 1.0f : -1.0f;  // full-scale square
    case 3: return static_cast<float>(s.level * std::sin(6.283185307179586 * phase));
    case 4: {  // a tone with a click every few periods
        const double tone = 0.3 * std::sin(6.283185307179586 * phase);
        return static_cast<float>(s.level * (tone + (t % (std::int64_t{s.period} * 7 + 3) == 0 ? 0.9 : 0.0)));
    }
    case 5: return std::numeric_limits<float>::denorm_min() * static_cast<float>(t % 7 - 3);
    case 6: {  // a tone broken by bursts of NaN and infinities
        if ((t / s.period) % 5 == 4) return (t % 3 == 0) ? kNaN : (t % 3 == 1 ? kInfinity : -kInfinity);
        return static_cast<float>(0.5 * std::sin(6.283185307179586 * phase));
    }
    default: return floatFromBits(data.ConsumeIntegral<std::uint32_t>());
    }
}

void expectScore(VrnDetector* detector, std::int32_t channel, std::int64_t start, std::int64_t end)
{
    float score = kNaN;
    if (VRN_GetEventScore(detector, channel, start, end, &score) == 0) return;
    EXPECT_INVARIANT(std::isfinite(score));
    EXPECT_INVARIANT(score >= 1.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    MethodDescriptor method;
    EXPECT_INVARIANT(VRN_GetMethod(0, &method) == 1);
    const bool ownMethod = data.ConsumeIntegralInRange<int>(0, 15) != 0;
    const std::int32_t methodId = ownMethod ? method.methodId : data.ConsumeIntegral<std::int32_t>();

    const std::int32_t rates[] = {44100, 48000, 8000, 4000, 96000, 192000, 768000, 22050, 3999, 1};
    const int rateCount = static_cast<int>(sizeof rates / sizeof rates[0]);
    const int rateIndex = data.ConsumeIntegralInRange<int>(0, rateCount);
    const std::int32_t rate =
        rateIndex < rateCount ? rates[rateIndex] : data.ConsumeIntegralInRange<std::int32_t>(1, 768000);
    const std::int32_t channels = data.ConsumeIntegralInRange<std::int32_t>(1, 8);
    const std::int32_t blockLengths[] = {4096, 1, 16384, 0, 512, 1000};
    const int blockIndex = data.ConsumeIntegralInRange<int>(0, 6);
    const std::int32_t blockLength =
        blockIndex < 6 ? blockLengths[blockIndex] : data.ConsumeIntegralInRange<std::int32_t>(0, 16384);
    const std::int64_t starts[] = {0, 44100, -5000, std::int64_t{1} << 40};
    const std::int64_t start = starts[data.ConsumeIntegralInRange<int>(0, 3)];

    float values[VRN_PARAMETER_SLOTS] = {};
    bool inRange = true;
    for (std::int32_t k = 0; k < VRN_PARAMETER_SLOTS; ++k) {
        if (k >= method.parameterCount) {
            values[k] = floatFromBits(data.ConsumeIntegral<std::uint32_t>());  // unused slot
            continue;
        }
        float low = 0.0f, high = 0.0f;
        EXPECT_INVARIANT(VRN_GetParameterRange(method.methodId, method.parameters[k].id, &low, &high) == 1);
        values[k] = parameterFor(data, method.parameters[k].defaultValue, low, high);
        inRange = inRange && values[k] >= low && values[k] <= high;
    }

    VrnDetector* detector = VRN_StartProcess(blockLength, channels, rate, 0, start, methodId, values);
    const bool valid = ownMethod && inRange && rate >= 4000;
    EXPECT_INVARIANT((detector != nullptr) == valid);
    if (detector == nullptr) return 0;

    const std::int32_t latency = detector->latency;
    EXPECT_INVARIANT(latency >= 0 && static_cast<std::int64_t>(latency) * 10 <= rate);
    EXPECT_INVARIANT(detector->perChannel == 0);
    EXPECT_INVARIANT(detector->flags.rows != nullptr && detector->runLengths.elements != nullptr);

    std::vector<Signal> signals(static_cast<std::size_t>(channels));
    for (Signal& s : signals) s = signalFor(data);
    std::vector<std::int32_t> runs(static_cast<std::size_t>(channels), 0);  // open run per channel
    std::int32_t merged = 0;                                                 // open run over all channels
    std::vector<std::unique_ptr<float[]>> rows(static_cast<std::size_t>(channels));
    std::vector<float*> pointers(static_cast<std::size_t>(channels));
    std::int64_t fed = 0;  // frames per channel so far
    std::int64_t budget = kSampleBudget;

    // One piece of at most the block length, as the library hands it over.
    auto analysePiece = [&](std::int32_t n) {
        for (std::int32_t c = 0; c < channels; ++c) {
            rows[static_cast<std::size_t>(c)].reset(new float[static_cast<std::size_t>(n)]);
            for (std::int32_t i = 0; i < n; ++i)
                rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                    sampleFor(data, signals[static_cast<std::size_t>(c)], fed + i);
            pointers[static_cast<std::size_t>(c)] = rows[static_cast<std::size_t>(c)].get();
        }
        std::int32_t** flags = detector->flags.rows;
        for (std::int32_t c = 0; c < channels; ++c)
            for (std::int32_t i = 0; i < n; ++i) flags[c][i] = -7;  // analyse must write each
        detector->table->analyse(detector, pointers.data(), flags, n);
        EXPECT_INVARIANT(detector->latency == latency && detector->perChannel == 0);
        const std::int64_t pieceStart = start + fed;
        for (std::int32_t c = 0; c < channels; ++c) {
            std::int32_t& run = runs[static_cast<std::size_t>(c)];
            for (std::int32_t i = 0; i < n; ++i) {
                const std::int32_t flag = flags[c][i];
                EXPECT_INVARIANT(flag == 0 || flag == 1);
                if (flag == 1) {
                    ++run;
                    continue;
                }
                if (run == 0) continue;
                const std::int64_t runStart = pieceStart + i - run - latency;
                expectScore(detector, c, runStart, runStart + run);
                run = 0;
            }
        }
        for (std::int32_t i = 0; i < n; ++i) {
            bool marked = false;
            for (std::int32_t c = 0; c < channels; ++c) marked = marked || flags[c][i] == 1;
            if (marked) {
                ++merged;
            } else if (merged > 0) {
                const std::int64_t runStart = pieceStart + i - merged - latency;
                expectScore(detector, -1, runStart, runStart + merged);
                merged = 0;
            }
        }
        fed += n;
    };

    while (data.remaining_bytes() > 0) {
        std::int32_t frames;
        switch (data.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: frames = 0; break;
        case 1: frames = blockLength; break;
        case 2: frames = data.ConsumeIntegralInRange<std::int32_t>(0, blockLength); break;
        default: frames = blockLength + data.ConsumeIntegralInRange<std::int32_t>(1, 3 * blockLength + 20); break;
        }
        if (static_cast<std::int64_t>(frames) * channels > budget) break;
        budget -= static_cast<std::int64_t>(frames) * channels;
        if (data.ConsumeIntegralInRange<int>(0, 7) == 0)
            for (Signal& s : signals) s = signalFor(data);
        if (frames <= blockLength) {
            analysePiece(frames);
        } else if (blockLength > 0) {
            for (std::int32_t done = 0; done < frames; done += blockLength)
                analysePiece(frames - done < blockLength ? frames - done : blockLength);
        } else {
            fed += frames;  // no flag row can hold a sample: nothing is analysed
        }
        // A range asked at random, on any channel (-1: all), must not go astray either.
        if (data.ConsumeBool()) {
            const std::int32_t channel = data.ConsumeIntegralInRange<std::int32_t>(-2, channels);
            const std::int64_t from = start + fed - data.ConsumeIntegralInRange<std::int64_t>(-100, 2 * (latency + 200));
            expectScore(detector, channel, from, from + data.ConsumeIntegralInRange<std::int64_t>(-5, 400));
        }
    }
    detector->table->destroy(detector, VRN_DESTROY_RELEASE_MEMORY);
    return 0;
}
