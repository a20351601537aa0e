// libFuzzer harness of the six exports, driven as a host drives them: one
// detector per input, for a built-in method or an id that no method has,
// with parameter values that include NaN, infinities, huge and negative
// numbers, then a sequence of blocks of 0 samples, of the block length and
// beyond it, holding silence, tones with clicks, full-scale square waves,
// denormals, infinities and NaN. Besides the sanitizers' own checks it
// aborts when any of these fails:
//   - every event has length >= 1, end = start + length, score 1.0, the
//     detector's method id and the mask of all channels;
//   - every event starts after startPosition + latency and ends within the
//     block that completed it (at most position + n - latency);
//   - the events of a block come in the order their runs end, and no event
//     overlaps an earlier one of the stream (runs are over all channels);
//   - the timeline position advances by exactly the samples fed;
//   - VRN_Process leaves the event buffer unwritten when it returns 0, and
//     VRN_GetMethod leaves its buffer unwritten for indices it does not list.
// The detector's latency and position are read through the plug-in SDK's
// view of the detector object. Every input runs on a fresh thread, so the
// dither of the click engine starts from the same state each time and a
// finding reproduces from its input alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <varnoskel/detector.h>
#include <varnoskel/varnoskel.h>

#include "invariant.h"

namespace {

// The most samples (summed over channels) one input feeds, so that every
// input runs in milliseconds.
constexpr std::int64_t kSampleBudget = std::int64_t{1} << 15;
constexpr std::int32_t kLargestBlockLength = 16384;
constexpr std::int32_t kMostChannels = 40;

float floatFromBits(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Values that sit on the edges of what the detectors compute with
// (fuzz/make_corpus.py names some of them by their index).
const float kSpecialValues[] = {
    0.0f, -0.0f, 0.2f, 0.5f, 1.0f, -1.0f, 0.999999f, 1.000001f, -0.25f, 2.0f,
    1e-3f, 1e10f, -1e10f, 1e30f, -1e30f, FLT_MAX, -FLT_MAX, FLT_MIN,
    std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
    1e-40f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(), floatFromBits(0xFFC00001u), floatFromBits(0x7F800001u),
    -1.0f / 12.0f, -1.0f / 6.0f,
};
static_assert(sizeof kSpecialValues / sizeof kSpecialValues[0] == 28, "fuzz/make_corpus.py knows 28");

float specialOrRawValue(FuzzedDataProvider& data)
{
    if (data.ConsumeBool()) return data.PickValueInArray(kSpecialValues);
    return floatFromBits(data.ConsumeIntegral<std::uint32_t>());
}

std::int32_t chooseMethodId(FuzzedDataProvider& data)
{
    switch (data.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return 0x101;
    case 1: return 0x102;
    case 2: return 0x103;
    case 3: return data.ConsumeIntegralInRange<std::int32_t>(0x100, 0x110);
    default: return data.ConsumeIntegral<std::int32_t>();
    }
}

std::int32_t chooseSampleRate(FuzzedDataProvider& data)
{
    static const std::int32_t rates[] = {44100, 48000, 96000, 192000, 32000, 22050, 16000,
                                         8000,  1,     0,     -44100, 2147483647};
    if (data.ConsumeBool()) return data.PickValueInArray(rates);
    return data.ConsumeIntegral<std::int32_t>();
}

// Start positions kept within ±2^62, so that position plus everything fed
// stays far inside the signed 64-bit timeline.
std::int64_t chooseStartPosition(FuzzedDataProvider& data)
{
    static const std::int64_t positions[] = {0, 1, -1, 1000, std::int64_t{1} << 32,
                                             (std::int64_t{1} << 32) + 0x80000001LL,
                                             std::int64_t{1} << 40, -(std::int64_t{1} << 40)};
    if (data.ConsumeBool()) return data.PickValueInArray(positions);
    return data.ConsumeIntegralInRange<std::int64_t>(-(std::int64_t{1} << 62), std::int64_t{1} << 62);
}

// What one channel holds, block after block; phases carry across blocks.
struct ChannelSignal {
    int kind = 0;
    float level = 0.0f;          // amplitude or constant value
    std::int32_t period = 2;     // samples per cycle of a square wave or tone
    std::int64_t phase = 0;      // samples generated so far
    std::uint32_t noise = 1;     // state of a small noise generator
};

void chooseSignal(FuzzedDataProvider& data, ChannelSignal& signal)
{
    signal.kind = data.ConsumeIntegralInRange<int>(0, 6);
    signal.level = data.ConsumeBool() ? 1.0f : specialOrRawValue(data);
    signal.period = data.ConsumeIntegralInRange<std::int32_t>(1, 400);
    signal.noise = data.ConsumeIntegral<std::uint32_t>() | 1u;
}

// Fills one channel's block of n samples.
void generate(FuzzedDataProvider& data, ChannelSignal& s, float* out, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i, ++s.phase) {
        s.noise = s.noise * 1664525u + 1013904223u;
        const float noise = static_cast<float>(static_cast<double>(s.noise >> 8) / 16777216.0 - 0.5);
        switch (s.kind) {
        case 0: out[i] = 0.0f; break;
        case 1: out[i] = s.level; break;
        case 2:  // full-scale square wave (or of the chosen level)
            out[i] = (s.phase / s.period) % 2 == 0 ? s.level : -s.level;
            break;
        case 3: {  // a tone with a click now and then
            const double angle = 6.283185307179586 * static_cast<double>(s.phase % s.period) / s.period;
            out[i] = static_cast<float>(0.3 * std::sin(angle));
            if ((s.noise >> 24) == 0) out[i] += s.level;
            break;
        }
        case 4: out[i] = noise * 1e-3f; break;
        case 5:  // noise with the chosen value dropped in here and there
            out[i] = (s.noise >> 28) == 0 ? s.level : noise;
            break;
        default:  // the input's own bytes as samples
            out[i] = floatFromBits(data.ConsumeIntegral<std::uint32_t>());
            break;
        }
    }
    // A few samples set to the input's choice of special value.
    const int specials = data.ConsumeIntegralInRange<int>(0, 3);
    for (int k = 0; k < specials && n > 0; ++k) {
        const std::int32_t at = data.ConsumeIntegralInRange<std::int32_t>(0, n - 1);
        out[at] = data.PickValueInArray(kSpecialValues);
    }
}

std::int32_t chooseFrameCount(FuzzedDataProvider& data, std::int32_t blockLength)
{
    switch (data.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return 0;
    case 1: return -1;  // a negative count is an empty block
    case 2:
    case 3: return blockLength;
    case 4: return blockLength + data.ConsumeIntegralInRange<std::int32_t>(1, 3 * blockLength + 20);
    default: return data.ConsumeIntegralInRange<std::int32_t>(0, blockLength);
    }
}

bool sameBytes(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size) == 0; }

void checkMethodListing(FuzzedDataProvider& data)
{
    const std::int32_t index = data.ConsumeIntegral<std::int32_t>();
    MethodDescriptor method;
    std::memset(&method, 0x5C, sizeof method);
    MethodDescriptor before;
    std::memcpy(&before, &method, sizeof before);
    const std::int32_t listed = VRN_GetMethod(index, &method);
    // The harness has no plug-in folder: only the built-in methods exist.
    EXPECT_INVARIANT(listed == (index >= 0 && index <= 2 ? 1 : 0));
    if (listed == 0) EXPECT_INVARIANT(sameBytes(&method, &before, sizeof method));
    else EXPECT_INVARIANT(method.methodId == 0x101 + index);
}

void runStream(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    checkMethodListing(data);

    const std::int32_t methodId = chooseMethodId(data);
    const std::int32_t blockLength = data.ConsumeIntegralInRange<std::int32_t>(0, kLargestBlockLength);
    const std::int32_t channelCount = data.ConsumeIntegralInRange<std::int32_t>(1, kMostChannels);
    const std::int32_t sampleRate = chooseSampleRate(data);
    const std::int64_t startPosition = chooseStartPosition(data);
    float values[VRN_PARAMETER_SLOTS];
    for (float& value : values) value = specialOrRawValue(data);

    VrnDetector* detector = VRN_StartProcess(blockLength, channelCount, sampleRate, 0, startPosition,
                                             methodId, values);
    const bool builtIn = methodId >= 0x101 && methodId <= 0x103;
    if (!builtIn) EXPECT_INVARIANT(detector == nullptr);
    if (detector == nullptr) {
        DetectionEvent untouched;
        EXPECT_INVARIANT(VRN_Process(nullptr, 0, nullptr, blockLength, &untouched) == 0);
        VRN_EndProcess(nullptr);
        return;
    }
    const std::int32_t latency = detector->latency;
    EXPECT_INVARIANT(detector->channelCount == channelCount);
    EXPECT_INVARIANT(detector->blockLength == blockLength);
    EXPECT_INVARIANT(detector->position == startPosition);
    EXPECT_INVARIANT(detector->perChannel == 0);
    EXPECT_INVARIANT(latency >= 0);

    std::vector<ChannelSignal> signals(static_cast<std::size_t>(channelCount));
    for (ChannelSignal& signal : signals) chooseSignal(data, signal);
    const std::uint32_t allChannels =
        channelCount >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << channelCount) - 1u;

    // Events never overlap: the next one starts after this end.
    std::int64_t previousEnd = std::numeric_limits<std::int64_t>::min();
    std::int64_t budget = kSampleBudget;
    std::vector<std::unique_ptr<float[]>> storage(static_cast<std::size_t>(channelCount));
    std::vector<float*> channels(static_cast<std::size_t>(channelCount));

    while (data.remaining_bytes() > 0) {
        const std::int32_t n = chooseFrameCount(data, blockLength);
        const std::int64_t fed = n > 0 ? n : 0;
        if (fed * channelCount > budget) break;
        budget -= fed * channelCount;
        if (data.ConsumeIntegralInRange<int>(0, 15) == 0)
            for (ChannelSignal& signal : signals) chooseSignal(data, signal);
        // Each row is exactly as long as the block, so that a read or write
        // past it is a sanitizer finding.
        for (std::size_t c = 0; c < channels.size(); ++c) {
            storage[c].reset(new float[static_cast<std::size_t>(fed)]);
            channels[c] = storage[c].get();
            generate(data, signals[c], channels[c], static_cast<std::int32_t>(fed));
        }

        const std::int64_t blockStart = detector->position;
        DetectionEvent event;
        std::memset(&event, 0x77, sizeof event);
        DetectionEvent unwritten;
        std::memcpy(&unwritten, &event, sizeof unwritten);
        const std::int32_t first = VRN_Process(detector, 0, channels.data(), n, &event);
        EXPECT_INVARIANT(detector->position == blockStart + fed);
        EXPECT_INVARIANT(detector->latency == latency);
        if (first == 0) EXPECT_INVARIANT(sameBytes(&event, &unwritten, sizeof event));

        // Indices from 1 on read the block's events and touch no samples:
        // the channel array and the count are not passed.
        for (std::int32_t k = 0; first != 0; ++k) {
            if (k > 0) {
                std::memcpy(&event, &unwritten, sizeof event);
                if (VRN_Process(detector, k, nullptr, -12345, &event) == 0) {
                    EXPECT_INVARIANT(sameBytes(&event, &unwritten, sizeof event));
                    break;
                }
            }
            EXPECT_INVARIANT(event.score == 1.0f);
            EXPECT_INVARIANT(event.methodId == methodId);
            EXPECT_INVARIANT(event.channelMask == allChannels);
            EXPECT_INVARIANT(event.length >= 1);
            EXPECT_INVARIANT(event.end == event.start + event.length);
            EXPECT_INVARIANT(event.start > startPosition + latency);
            EXPECT_INVARIANT(event.end < blockStart + fed - latency);
            EXPECT_INVARIANT(event.start > previousEnd);
            previousEnd = event.end;
        }
        std::memcpy(&event, &unwritten, sizeof event);
        EXPECT_INVARIANT(VRN_Process(detector, -1, nullptr, 0, &event) == 0);
        EXPECT_INVARIANT(sameBytes(&event, &unwritten, sizeof event));
    }
    VRN_EndProcess(detector);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    EXPECT_INVARIANT(VRN_Init() == 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    std::thread(runStream, bytes, size).join();
    return 0;
}
