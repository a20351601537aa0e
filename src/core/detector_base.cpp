#include "core/detector_base.h"

#include <algorithm>

#include "core/block_pieces.h"
#include "platform/memory.h"

namespace varnoskel {
namespace {

// Appends one event; grows the room to twice its size when it is full.
// When the room cannot grow, the event is dropped: the block's earlier
// events stay intact.
void appendEvent(Detector& detector, const DetectionEvent& event)
{
    VrnEventList& events = detector.events;
    if (events.count == events.capacity) {
        const std::int32_t room = events.capacity > 0 ? events.capacity * 2 : VRN_INITIAL_EVENT_ROOM;
        auto* grown = platform::allocateArray<DetectionEvent>(room);
        if (grown == nullptr) return;
        std::copy(events.data, events.data + events.count, grown);
        platform::release(events.data);
        events.data = grown;
        events.capacity = room;
    }
    events.data[events.count++] = event;
}

std::uint32_t allChannelsMask(std::int32_t channelCount)
{
    if (channelCount >= 32) return 0xFFFFFFFFu;
    return (std::uint32_t{1} << channelCount) - 1u;
}

// The run that ended at block index `i` (its first unmarked sample), of
// length `run`, becomes an event unless it starts at or before the stream's
// start plus latency.
void closeRun(Detector& detector, std::int64_t blockStart, std::int32_t i, std::int32_t run,
              std::uint32_t channelMask)
{
    const std::int64_t latency = detector.latency;
    const std::int64_t start = blockStart + i - run - latency;
    if (start - latency - detector.startPosition > 0) {
        DetectionEvent event;
        event.score = 1.0f;
        event.methodId = detector.methodId;
        event.channelMask = channelMask;
        event.length = run;
        event.start = start;
        event.end = start + run;
        appendEvent(detector, event);
    }
}


// Analyses one piece of at most blockLength samples and collects its events.
void processPiece(Detector& detector, float** channels, std::int32_t n)
{
    const std::int64_t blockStart = detector.position;
    std::int32_t** flags = detector.flags.rows;
    std::int32_t* runLengths = detector.runLengths.elements;
    const std::int32_t channelCount = detector.channelCount;

    detector.analyse(channels, flags, n);

    if (!detector.perChannel) {
        const std::uint32_t mask = allChannelsMask(channelCount);
        std::int32_t run = runLengths[0];
        // A sample either extends the run (marked), closes it (unmarked after
        // a run of at least one) or changes nothing (unmarked, no run). A
        // group of unmarked samples with no run open changes nothing as a
        // whole, so it is skipped after one test of the whole group; any
        // other group goes sample by sample through its marks.
        std::int32_t i = 0;
        for (; i + kMarkGroup <= n; i += kMarkGroup) {
            const unsigned marks = groupMarks(flags, channelCount, i);
            if (marks == 0 && run <= 0) continue;
            for (std::int32_t k = 0; k < kMarkGroup; ++k) {
                if ((marks >> k) & 1u) {
                    ++run;
                    continue;
                }
                if (run <= 0) continue;
                closeRun(detector, blockStart, i + k, run, mask);
                run = 0;
            }
        }
        for (; i < n; ++i) {
            bool marked = false;
            for (std::int32_t c = 0; c < channelCount && !marked; ++c) marked = flags[c][i] == 1;
            if (marked) {
                ++run;
                continue;
            }
            if (run <= 0) continue;
            closeRun(detector, blockStart, i, run, mask);
            run = 0;
        }
        runLengths[0] = run;
    } else {
        for (std::int32_t c = 0; c < channelCount; ++c) {
            // Channels 32 and above have no bit of their own; their events
            // carry an empty mask.
            const std::uint32_t mask = c < 32 ? std::uint32_t{1} << c : 0u;
            const std::int32_t* row = flags[c];
            for (std::int32_t i = 0; i < n; ++i) {
                if (row[i] == 1) {
                    ++runLengths[c];
                    continue;
                }
                if (runLengths[c] <= 0) continue;
                closeRun(detector, blockStart, i, runLengths[c], mask);
                runLengths[c] = 0;
            }
        }
    }
    detector.position = blockStart + n;
}

}  // namespace

std::int32_t processBlock(Detector& detector, float* const* channels, std::int32_t frameCount)
{
    detector.events.count = 0;
    if (!detector.hasStorage()) return 0;
    if (frameCount < 0) frameCount = 0;

    float** hostChannels = const_cast<float**>(channels);
    const std::int32_t pieceLength = detector.blockLength;
    if (frameCount <= pieceLength) {
        processPiece(detector, hostChannels, frameCount);
    } else if (pieceLength <= 0) {
        // No flag row can hold a sample: nothing is analysed, but the
        // timeline still advances by the samples fed.
        detector.position += frameCount;
    } else {
        // The detector sees pieces through channel pointers advanced past
        // what it has already analysed.
        const std::int32_t channelCount = detector.channelCount;
        float* stackPointers[64];
        float** piecePointers = stackPointers;
        if (channelCount > 64) {
            piecePointers = platform::allocateArray<float*>(channelCount);
            if (piecePointers == nullptr) return 0;
        }
        forEachPiece(frameCount, pieceLength, [&](std::int32_t done, std::int32_t n) {
            advanceRows(hostChannels, channelCount, done, piecePointers);
            processPiece(detector, piecePointers, n);
        });
        if (piecePointers != stackPointers) platform::release(piecePointers);
    }
    return detector.events.count > 0 ? 1 : 0;
}

std::int32_t eventCount(const Detector& detector)
{
    return detector.events.data != nullptr ? detector.events.count : 0;
}

void copyEvent(const Detector& detector, std::int32_t index, DetectionEvent* out)
{
    if (static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(eventCount(detector)))
        *out = detector.events.data[index];
}

}  // namespace varnoskel
