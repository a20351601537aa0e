// A host's side of one stream for the api tests: feeds blocks through
// VRN_Process and collects every event in the order the library hands them
// out, with a hash of the samples handed back (methods 0x101 and 0x102
// overwrite the host's arrays with the delayed audio).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <varnoskel/varnoskel.h>

namespace hoststream {

struct Event {
    std::int32_t methodId;
    std::uint32_t channelMask;
    std::int32_t length;
    std::int64_t start;
    std::int64_t end;
    bool operator==(const Event& other) const
    {
        return methodId == other.methodId && channelMask == other.channelMask &&
               length == other.length && start == other.start && end == other.end;
    }
};

struct Result {
    bool started = false;
    std::vector<Event> events;
    std::uint64_t returnedSamplesHash = 0xCBF29CE484222325ull;  // FNV-1a over the bits
};

/// Fills `rows` (one pointer per channel) with the `n` samples of the block
/// that starts at stream sample `at`.
using BlockSource = std::function<void(std::int64_t at, std::int32_t n, float* const* rows)>;

/// Runs `frames` samples per channel of `source` through a new detector in
/// blocks of `block` samples; the detector is ended afterwards.
inline Result run(std::int32_t methodId, const float* values, std::int32_t channels, std::int32_t sampleRate,
                  std::int64_t startPosition, std::int64_t frames, std::int32_t block, const BlockSource& source)
{
    Result result;
    VrnDetector* detector = VRN_StartProcess(block, channels, sampleRate, 0, startPosition, methodId, values);
    if (detector == nullptr) return result;
    result.started = true;
    std::vector<std::vector<float>> storage(static_cast<std::size_t>(channels), std::vector<float>(block));
    std::vector<float*> rows(static_cast<std::size_t>(channels));
    for (std::size_t c = 0; c < rows.size(); ++c) rows[c] = storage[c].data();
    for (std::int64_t at = 0; at < frames; at += block) {
        const auto n = static_cast<std::int32_t>(frames - at < block ? frames - at : block);
        source(at, n, rows.data());
        DetectionEvent event;
        for (std::int32_t k = 0; VRN_Process(detector, k, rows.data(), n, &event) == 1; ++k)
            result.events.push_back({event.methodId, event.channelMask, event.length, event.start, event.end});
        for (const float* row : rows) {
            for (std::int32_t i = 0; i < n; ++i) {
                std::uint32_t bits;
                std::memcpy(&bits, &row[i], sizeof bits);
                result.returnedSamplesHash = (result.returnedSamplesHash ^ bits) * 0x100000001B3ull;
            }
        }
    }
    VRN_EndProcess(detector);
    return result;
}

}  // namespace hoststream
