#include "core/detector_base.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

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

// Run lengths past INT32_MAX. A detector's runLengths are 32-bit fields of
// its fixed layout; a run that outgrows one (2^31 samples: 6.2 hours at
// 96 kHz of a dropout) leaves INT32_MAX there and its true length here,
// keyed by detector and channel. Runs that fit never come here. The table
// has a fixed size so that block processing allocates nothing: when it is
// full, the entry touched longest ago (that of a detector ended during such
// a run, most likely) gives way.
class LongRuns {
public:
    std::int64_t load(const Detector& detector, std::int32_t channel)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Entry& entry : entries_)
            if (entry.detector == &detector && entry.channel == channel) {
                entry.touched = ++clock_;
                return entry.length;
            }
        return INT32_MAX;  // no entry: as long as the field says
    }
    void store(const Detector& detector, std::int32_t channel, std::int64_t length)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Entry* slot = &entries_[0];
        for (Entry& entry : entries_) {
            if (entry.detector == &detector && entry.channel == channel) {
                slot = &entry;
                break;
            }
            if (entry.touched < slot->touched) slot = &entry;
        }
        *slot = {&detector, channel, length, ++clock_};
    }
    void forget(const Detector& detector, std::int32_t channel)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Entry& entry : entries_)
            if (entry.detector == &detector && entry.channel == channel) entry = Entry{};
    }

private:
    struct Entry {
        const Detector* detector = nullptr;
        std::int32_t channel = 0;
        std::int64_t length = 0;
        std::uint64_t touched = 0;
    };
    std::mutex mutex_;
    std::uint64_t clock_ = 0;
    Entry entries_[256];
};

LongRuns& longRuns()
{
    static LongRuns runs;
    return runs;
}

// The open run of `channel` (element 0 for a merged detector) as a 64-bit count.
std::int64_t loadRun(const Detector& detector, std::int32_t channel)
{
    const std::int32_t field = detector.runLengths.elements[channel];
    return field == INT32_MAX ? longRuns().load(detector, channel) : field;
}

void storeRun(Detector& detector, std::int32_t channel, std::int64_t run, std::int64_t before)
{
    if (run >= INT32_MAX) {
        detector.runLengths.elements[channel] = INT32_MAX;
        longRuns().store(detector, channel, run);
        return;
    }
    detector.runLengths.elements[channel] = static_cast<std::int32_t>(run);
    if (before >= INT32_MAX) longRuns().forget(detector, channel);
}

std::uint32_t allChannelsMask(std::int32_t channelCount)
{
    if (channelCount >= 32) return 0xFFFFFFFFu;
    return (std::uint32_t{1} << channelCount) - 1u;
}

// The run that ended at block index `i` (its first unmarked sample), of
// length `run`, becomes an event unless it starts at or before the stream's
// start plus latency. A run longer than the event's 32-bit length field has
// its true start and end, and INT32_MAX as its length.
void closeRun(Detector& detector, std::int64_t blockStart, std::int32_t i, std::int64_t run,
              std::uint32_t channelMask)
{
    const std::int64_t latency = detector.latency;
    const std::int64_t start = blockStart + i - run - latency;
    if (start - latency - detector.startPosition > 0) {
        DetectionEvent event;
        event.score = 1.0f;
        event.methodId = detector.methodId;
        event.channelMask = channelMask;
        event.length = static_cast<std::int32_t>(std::min<std::int64_t>(run, INT32_MAX));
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
    const std::int32_t channelCount = detector.channelCount;

    detector.analyse(channels, flags, n);

    if (!detector.perChannel) {
        const std::uint32_t mask = allChannelsMask(channelCount);
        const std::int64_t before = loadRun(detector, 0);
        std::int64_t run = before;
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
        storeRun(detector, 0, run, before);
    } else {
        for (std::int32_t c = 0; c < channelCount; ++c) {
            // Channels 32 and above have no bit of their own; their events
            // carry an empty mask.
            const std::uint32_t mask = c < 32 ? std::uint32_t{1} << c : 0u;
            const std::int32_t* row = flags[c];
            const std::int64_t before = loadRun(detector, c);
            std::int64_t run = before;
            for (std::int32_t i = 0; i < n; ++i) {
                if (row[i] == 1) {
                    ++run;
                    continue;
                }
                if (run <= 0) continue;
                closeRun(detector, blockStart, i, run, mask);
                run = 0;
            }
            storeRun(detector, c, run, before);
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
