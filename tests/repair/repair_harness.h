// Runs whole signals through the repair interface, cut into blocks of given
// lengths, and collects the output (latency removed) and the results.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <varnoskel/repair.h>

namespace varnoskel::repair_test {

using Signal = std::vector<std::vector<float>>;  // [channel][frame]

// Covers [start, end) in input frames on one channel: {2000, 2010, 0} is ten samples of channel 0.
struct Run {
    std::int64_t start;
    std::int64_t end;
    std::int32_t channel;
};

struct Repaired {
    Signal samples;
    std::vector<VrnRepairResult> results;
    // Keeps only the first refusal of a run, or -1 when no repair could be created.
    int firstError = VRN_REPAIR_OK;
};

/// Feeds `input` in blocks whose lengths cycle through `blocks`, adding each
/// run just before the block that holds its start.
inline Repaired repairSignal(const Signal& input, std::int32_t sampleRate, const std::vector<Run>& runs,
                             const std::vector<std::int32_t>& blocks = {4096},
                             const VrnRepairSettings* settings = nullptr)
{
    // `input` needs at least one channel, and `blocks` at least one positive length, or the loop
    // below would never advance. A zero among them just makes an empty call.
    Repaired out;
    const std::size_t channels = input.size();
    const std::int64_t frames = static_cast<std::int64_t>(input[0].size());
    VrnRepair* repair = vrnRepairCreate(static_cast<std::int32_t>(channels), sampleRate, 0, settings);
    if (repair == nullptr) {
        out.firstError = -1;
        return out;
    }
    const std::int64_t latency = vrnRepairLatency(repair);
    Signal raw(channels);
    std::vector<const float*> in(channels);
    std::vector<float*> rows(channels);
    std::size_t nextRun = 0;
    std::int64_t position = 0;
    for (std::size_t k = 0; position < frames; ++k) {
        std::int64_t n = blocks[k % blocks.size()];
        if (n > frames - position) n = frames - position;
        // Runs must be sorted by start, as the scan stops at the first one not yet due. At
        // position 4096 with n 4096, a run starting at 8191 is added now and one at 8192 waits.
        while (nextRun < runs.size() && runs[nextRun].start < position + n) {
            const int code = vrnRepairAddRun(repair, runs[nextRun].start, runs[nextRun].end, runs[nextRun].channel);
            if (code != VRN_REPAIR_OK && out.firstError == VRN_REPAIR_OK) out.firstError = code;
            ++nextRun;
        }
        for (std::size_t c = 0; c < channels; ++c) {
            in[c] = input[c].data() + position;
            // Growing may move the buffer, so the output pointer is taken again after each resize.
            raw[c].resize(static_cast<std::size_t>(position + n));
            rows[c] = raw[c].data() + position;
        }
        vrnRepairProcess(repair, in.data(), rows.data(), static_cast<std::int32_t>(n));
        position += n;
        VrnRepairResult result;
        while (vrnRepairNextResult(repair, &result)) out.results.push_back(result);
    }
    // Drains what the repair still holds until a call writes nothing; the initial 1 only lets the
    // loop start.
    for (std::int32_t written = 1; written > 0;) {
        for (std::size_t c = 0; c < channels; ++c) {
            const std::size_t at = raw[c].size();
            raw[c].resize(at + 1000);
            rows[c] = raw[c].data() + at;
        }
        vrnRepairFinish(repair, rows.data(), 1000, &written);
        // Cuts off the unwritten part of the chunk, so the next one follows without a gap.
        for (std::size_t c = 0; c < channels; ++c) raw[c].resize(raw[c].size() - 1000 + static_cast<std::size_t>(written));
    }
    VrnRepairResult result;
    while (vrnRepairNextResult(repair, &result)) out.results.push_back(result);
    vrnRepairDestroy(repair);
    out.samples.resize(channels);
    // Dropping the first `latency` frames puts output frame t at the index of input frame t.
    for (std::size_t c = 0; c < channels; ++c)
        out.samples[c].assign(raw[c].begin() + latency, raw[c].end());
    return out;
}

/// FNV-1a over the bits of every sample, channel after channel.
inline std::uint64_t hashSamples(const Signal& signal)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const auto& channel : signal)
        for (float sample : channel) {
            // The bit pattern is hashed, not the value, so 0.0 and -0.0 differ.
            std::uint32_t bits;
            std::memcpy(&bits, &sample, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                // Shifting takes the low byte first whatever the machine's byte order: 1.0f
                // (0x3f800000) feeds 00, 00, 80, 3f.
                hash ^= (bits >> (8 * b)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    return hash;
}

/// The three seconds of stereo music in tests/data (16-bit, interleaved) as floats.
inline Signal readExcerpt(const char* path)
{
    Signal signal(2);
    std::FILE* file = std::fopen(path, "rb");
    // Returns no channels rather than two empty ones, so callers can test with empty().
    if (file == nullptr) return {};
    unsigned char frame[4];
    while (std::fread(frame, 1, 4, file) == 4)
        for (int c = 0; c < 2; ++c) {
            // The cast restores the sign: bytes 00 C0 give 0xC000, which is -16384, or -0.5 once
            // scaled.
            const std::int16_t value = static_cast<std::int16_t>(frame[2 * c] | (frame[2 * c + 1] << 8));
            signal[static_cast<std::size_t>(c)].push_back(static_cast<float>(value) / 32768.0f);
        }
    std::fclose(file);
    return signal;
}

}  // namespace varnoskel::repair_test
