// libFuzzer harness of the repair interface, driven as a host drives it: one
// stream per input (1 to 8 channels, any rate, default or hostile settings,
// any start position), then a sequence of runs (inside, before, beyond and
// across the stream, overlapping, misordered, on channels that do not
// exist, with 64-bit extremes), events, blocks of 0 samples and more (tones,
// clicks, silence, full-scale squares, denormals, infinities, NaN) and a
// finish in pieces. Besides the sanitizers' own checks it aborts when:
//   - a refused run or event changes the count of results;
//   - the stream does not hand back exactly the frames fed plus its latency;
//   - a sample outside the repaired runs (with their margin) differs in any
//     bit from the one fed;
//   - a result names a run that was not accepted, or an accepted run gets
//     no result or more than one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

#include <varnoskel/repair.h>

#include "invariant.h"

namespace {

constexpr std::int64_t kSampleBudget = std::int64_t{1} << 15;  // summed over channels, per input

float sampleFor(FuzzedDataProvider& data, std::int64_t t, int kind)
{
    switch (kind) {
    case 0: return 0.0f;
    case 1: return static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(t)));
    case 2: return (t / 50) % 2 ? 1.0f : -1.0f;
    case 3: return std::numeric_limits<float>::denorm_min() * static_cast<float>(t % 7);
    case 4: {
        const float palette[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(), 0.5f};
        return palette[data.ConsumeIntegralInRange<int>(0, 4)];
    }
    default: return static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(t))) + (t % 97 == 0 ? 0.9f : 0.0f);
    }
}

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const std::int32_t channels = data.ConsumeIntegralInRange<std::int32_t>(1, 8);
    const std::int32_t rates[] = {8000, 44100, 96000, 1, 0, -44100};
    const std::int32_t rate = rates[data.ConsumeIntegralInRange<int>(0, 5)];
    const std::int64_t starts[] = {0, 44100, -1000, std::numeric_limits<std::int64_t>::max() - 100000,
                                   std::numeric_limits<std::int64_t>::min()};
    const std::int64_t start = starts[data.ConsumeIntegralInRange<int>(0, 4)];
    VrnRepairSettings settings;
    vrnRepairDefaultSettings(rate, &settings);
    if (data.ConsumeBool()) {
        settings.order = data.ConsumeIntegralInRange<std::int32_t>(-1, 130);
        settings.margin = data.ConsumeIntegralInRange<std::int32_t>(-1, 17);
        settings.maxRunLength = data.ConsumeIntegralInRange<std::int32_t>(0, 300);
        settings.context = data.ConsumeIntegralInRange<std::int32_t>(0, 1200);
        settings.runDelay = data.ConsumeIntegralInRange<std::int32_t>(-1, 3000);
        settings.maxPendingRuns = data.ConsumeIntegralInRange<std::int32_t>(0, 64);
        settings.guardFactor = data.ConsumeFloatingPoint<float>();
        settings.guardExcess = data.ConsumeFloatingPoint<float>();
        settings.clickThreshold = data.ConsumeFloatingPointInRange<float>(-1.0f, 10.0f);
        settings.repetitionReach = data.ConsumeIntegralInRange<std::int32_t>(-1, 3000);
        settings.strength = data.ConsumeFloatingPointInRange<float>(-1.0f, 101.0f);
        settings.otherChannels = data.ConsumeIntegralInRange<std::int32_t>(-1, 2);
    }
    VrnRepair* repair = vrnRepairCreate(channels, rate, start, &settings);
    if (repair == nullptr) return 0;
    const std::int64_t latency = vrnRepairLatency(repair);
    const std::int64_t margin = settings.margin;
    const std::int64_t order = settings.order;

    std::vector<std::vector<float>> fed(static_cast<std::size_t>(channels));
    std::vector<std::vector<float>> out(static_cast<std::size_t>(channels));
    std::map<std::tuple<std::int64_t, std::int64_t, std::int32_t>, int> accepted;  // run -> results seen
    std::vector<VrnRepairResult> results;
    auto collect = [&] {
        for (VrnRepairResult r; vrnRepairNextResult(repair, &r);) {
            // A span found from two channels' difference was never added.
            const auto key = std::make_tuple(r.start, r.end, r.channel);
            EXPECT_INVARIANT(r.foundBy == VRN_REPAIR_FOUND_BY_DIFFERENCE || accepted.count(key) == 1);
            EXPECT_INVARIANT(r.foundBy == VRN_REPAIR_FOUND_BY_DIFFERENCE || ++accepted[key] == 1);
            results.push_back(r);
        }
    };
    std::int64_t position = 0;  // frames fed
    std::int64_t budget = kSampleBudget;
    std::vector<float> block;
    std::vector<const float*> inRows(static_cast<std::size_t>(channels));
    std::vector<float*> outRows(static_cast<std::size_t>(channels));
    while (data.remaining_bytes() > 0) {
        const int action = data.ConsumeIntegralInRange<int>(0, 3);
        if (action == 0 || action == 1) {
            std::int64_t runStart;
            if (data.ConsumeBool()) {
                // Wrapping arithmetic: near the ends of the timeline the run may fall outside it.
                runStart = static_cast<std::int64_t>(static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(position) +
                                                     static_cast<std::uint64_t>(data.ConsumeIntegralInRange<std::int64_t>(-50, 2000)));
            } else {
                runStart = data.ConsumeIntegral<std::int64_t>();
            }
            const std::int64_t length = data.ConsumeIntegralInRange<std::int64_t>(-2, 200);
            const bool overflows = length > 0 ? runStart > std::numeric_limits<std::int64_t>::max() - length
                                              : runStart < std::numeric_limits<std::int64_t>::min() - length;
            const std::int64_t runEnd = overflows ? runStart : runStart + length;
            const std::int32_t channel = data.ConsumeIntegralInRange<std::int32_t>(-1, channels);
            const std::size_t before = accepted.size();
            int code;
            if (action == 0) {
                code = vrnRepairAddRun(repair, runStart, runEnd, channel);
                if (code == VRN_REPAIR_OK) accepted[std::make_tuple(runStart, runEnd, channel)] = 0;
            } else {
                DetectionEvent event{1.0f, 0x102, data.ConsumeIntegral<std::uint32_t>(),
                                     static_cast<std::int32_t>(length), runStart, runEnd};
                code = vrnRepairAddEvent(repair, &event);
                if (code == VRN_REPAIR_OK)
                    for (std::int32_t c = 0; c < 32; ++c)
                        if (event.channelMask & (1u << c)) accepted[std::make_tuple(runStart, runEnd, c)] = 0;
            }
            EXPECT_INVARIANT(code == VRN_REPAIR_OK || accepted.size() == before);
            EXPECT_INVARIANT(code == VRN_REPAIR_OK || vrnRepairMessage(repair)[0] != '\0');
        } else if (action == 2) {
            const std::int32_t n = data.ConsumeIntegralInRange<std::int32_t>(0, 3000);
            if (static_cast<std::int64_t>(n) * channels > budget) break;
            budget -= static_cast<std::int64_t>(n) * channels;
            const int kind = data.ConsumeIntegralInRange<int>(0, 5);
            block.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(channels), 0.0f);
            for (std::int32_t c = 0; c < channels; ++c) {
                float* row = block.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(n);
                for (std::int32_t t = 0; t < n; ++t) row[t] = sampleFor(data, position + t, kind);
                fed[static_cast<std::size_t>(c)].insert(fed[static_cast<std::size_t>(c)].end(), row, row + n);
                inRows[static_cast<std::size_t>(c)] = row;
                auto& o = out[static_cast<std::size_t>(c)];
                o.resize(o.size() + static_cast<std::size_t>(n));
                outRows[static_cast<std::size_t>(c)] = o.data() + o.size() - static_cast<std::size_t>(n);
            }
            const int code = vrnRepairProcess(repair, inRows.data(), outRows.data(), n);
            if (code != VRN_REPAIR_OK) {
                // Refused (the end of the timeline): nothing was fed.
                for (std::int32_t c = 0; c < channels; ++c) {
                    fed[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(position));
                    out[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(position));
                }
                continue;
            }
            position += n;
            collect();
        } else {
            break;
        }
    }
    // Finish in pieces of any size.
    std::int64_t tail = 0;
    for (std::int32_t written = 1; written > 0;) {
        const std::int32_t capacity = data.ConsumeIntegralInRange<std::int32_t>(1, 5000);
        for (std::int32_t c = 0; c < channels; ++c) {
            auto& o = out[static_cast<std::size_t>(c)];
            o.resize(o.size() + static_cast<std::size_t>(capacity));
            outRows[static_cast<std::size_t>(c)] = o.data() + o.size() - static_cast<std::size_t>(capacity);
        }
        EXPECT_INVARIANT(vrnRepairFinish(repair, outRows.data(), capacity, &written) == VRN_REPAIR_OK);
        EXPECT_INVARIANT(written >= 0 && written <= capacity);
        for (std::int32_t c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(c)].resize(out[static_cast<std::size_t>(c)].size() -
                                                    static_cast<std::size_t>(capacity - written));
        tail += written;
    }
    collect();
    EXPECT_INVARIANT(tail == latency);
    for (const auto& [run, seen] : accepted) EXPECT_INVARIANT(seen == 1);

    // Every sample outside the spans the results report replaced, bit for
    // bit; a span lies within its run's margins but for a tail followed past
    // the run (up to the longest order or the run's length after it) and a
    // twin channel's copy over the span where the two differ (at most the
    // longest run and its margins, meeting the run).
    std::vector<std::vector<char>> mayChange(static_cast<std::size_t>(channels),
                                             std::vector<char>(static_cast<std::size_t>(position), 0));
    for (const VrnRepairResult& r : results) {
        if (r.status != VRN_REPAIR_REPAIRED) {
            EXPECT_INVARIANT(r.repairedStart == r.start && r.repairedEnd == r.start);
            continue;
        }
        EXPECT_INVARIANT(r.channel >= 0 && r.channel < channels);
        const std::int64_t reach = settings.maxRunLength + 2 * margin + (order > 128 ? order : 128);
        // Held at the ends of the timeline: a stream may start near either.
        const std::int64_t lowest = r.start < std::numeric_limits<std::int64_t>::min() + reach
                                        ? std::numeric_limits<std::int64_t>::min()
                                        : r.start - reach;
        const std::int64_t highest = r.end > std::numeric_limits<std::int64_t>::max() - reach
                                         ? std::numeric_limits<std::int64_t>::max()
                                         : r.end + reach;
        EXPECT_INVARIANT(r.repairedStart >= lowest && r.repairedStart < r.repairedEnd && r.repairedEnd <= highest);
        for (std::int64_t t = r.repairedStart; t < r.repairedEnd; ++t)
            if (t - start >= 0 && t - start < position) mayChange[static_cast<std::size_t>(r.channel)][static_cast<std::size_t>(t - start)] = 1;
    }
    for (std::int32_t c = 0; c < channels; ++c) {
        const auto& o = out[static_cast<std::size_t>(c)];
        EXPECT_INVARIANT(static_cast<std::int64_t>(o.size()) == position + latency);
        for (std::int64_t t = 0; t < position; ++t) {
            if (mayChange[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)]) continue;
            EXPECT_INVARIANT(bitsOf(o[static_cast<std::size_t>(t + latency)]) ==
                             bitsOf(fed[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)]));
        }
    }
    vrnRepairDestroy(repair);
    return 0;
}
