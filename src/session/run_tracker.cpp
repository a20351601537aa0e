/*
 * Turns rows of per-sample flags into runs with a start, a length and their channels. After reset,
 * scan takes the blocks in stream order and keeps the length of a run that reaches a block's end,
 * so that a later block can go on with it or close it. At the end of the stream closeOpenRuns
 * closes what is left. Merged and per-channel tracking use separate state, chosen by reset, and
 * both append to the caller's lists without clearing them.
 */
#include "run_tracker.h"

#include <algorithm>
#include <cstdint>

namespace varnoskel::session {
namespace {

bool rowHasMark(const std::int32_t* row, std::int32_t n)
{
    bool any = false;
    for (std::int32_t i = 0; i < n; ++i) any |= row[i] == 1;
    return any;
}

// The library's rule for a run that closes: it starts at
// blockStart + i - run - latency and is kept when that is after
// startPosition + latency.
bool kept(std::int64_t start, std::int64_t latency, std::int64_t startPosition)
{
    // With latency 100 and startPosition 0, a run starting at 100 is dropped and one at 101 is
    // kept.
    return start - latency - startPosition > 0;
}

}  // namespace

void RunTracker::reset(std::int32_t channelCount, std::int32_t blockLength, bool perChannel)
{
    channelCount_ = channelCount;
    perChannel_ = perChannel;
    channelLimit_ = INT64_MAX;
    openRun_ = 0;
    openChannels_.clear();
    openChannels_.reserve(static_cast<std::size_t>(channelCount));
    inOpenRun_.assign(static_cast<std::size_t>(channelCount), 0);
    rowsWithMarks_.clear();
    rowsWithMarks_.reserve(static_cast<std::size_t>(channelCount));
    // Only the chosen mode's buffer gets a size; the other stays empty, so scan must not mix the
    // modes.
    marked_.assign(perChannel ? 0 : static_cast<std::size_t>(blockLength), 0);
    runLengths_.assign(perChannel ? static_cast<std::size_t>(channelCount) : 0, 0);
}

void RunTracker::noteChannel(std::int32_t channel)
{
    // The flag per channel keeps openChannels_ free of duplicates without searching it.
    if (inOpenRun_[static_cast<std::size_t>(channel)]) return;
    inOpenRun_[static_cast<std::size_t>(channel)] = 1;
    openChannels_.push_back(channel);
}

void RunTracker::closeMerged(std::int64_t blockStart, std::int32_t i, std::int64_t latency,
                             std::int64_t startPosition, std::vector<TrackedRun>& runs,
                             std::vector<std::int32_t>& channels)
{
    // Here i is the first unmarked sample. With blockStart 1000, i 5, a run of 8 and latency 0 the
    // start is 997, three samples into the block before.
    const std::int64_t start = blockStart + i - openRun_ - latency;
    if (kept(start, latency, startPosition)) {
        // A later block may add a lower channel than an earlier one did, so the order is restored
        // here.
        std::sort(openChannels_.begin(), openChannels_.end());
        // The size of channels is read before the run's own are appended: it is the index of the
        // first of them.
        runs.push_back({start, openRun_, static_cast<std::int32_t>(channels.size()),
                        static_cast<std::int32_t>(openChannels_.size())});
        for (std::int32_t c : openChannels_) channels.push_back(c + 1);
    }
    // Done for a dropped run as well, or its channels would leak into the next one.
    for (std::int32_t c : openChannels_) inOpenRun_[static_cast<std::size_t>(c)] = 0;
    openChannels_.clear();
    openRun_ = 0;
}

void RunTracker::scan(const std::int32_t* const* flags, std::int32_t n, std::int64_t blockStart,
                      std::int64_t latency, std::int64_t startPosition,
                      std::vector<TrackedRun>& runs, std::vector<std::int32_t>& channels)
{
    if (n <= 0) return;
    if (perChannel_) {
        for (std::int32_t c = 0; c < channelCount_; ++c) {
            const std::int32_t* row = flags[c];
            std::int64_t& run = runLengths_[static_cast<std::size_t>(c)];
            // A row without marks can be skipped only when no run is open; otherwise its first
            // sample has to close that run.
            if (run == 0 && !rowHasMark(row, n)) continue;
            for (std::int32_t i = 0; i < n; ++i) {
                if (row[i] == 1) {
                    ++run;
                    continue;
                }
                if (run <= 0) continue;
                const std::int64_t start = blockStart + i - run - latency;
                if (kept(start, latency, startPosition)) {
                    runs.push_back({start, run, static_cast<std::int32_t>(channels.size()), 1});
                    channels.push_back(c + 1);
                }
                run = 0;
            }
        }
        return;
    }

    rowsWithMarks_.clear();
    for (std::int32_t c = 0; c < channelCount_; ++c)
        if (rowHasMark(flags[c], n)) rowsWithMarks_.push_back(c);
    if (rowsWithMarks_.empty()) {
        // No channel marks this block, so a run from earlier blocks ends at its sample 0.
        if (openRun_ > 0) closeMerged(blockStart, 0, latency, startPosition, runs, channels);
        return;
    }
    std::fill(marked_.begin(), marked_.begin() + n, std::uint8_t{0});
    for (std::int32_t c : rowsWithMarks_) {
        const std::int32_t* row = flags[c];
        for (std::int32_t i = 0; i < n; ++i) marked_[static_cast<std::size_t>(i)] |= row[i] == 1;
    }
    // A run's channels are those with a mark in its samples of this block,
    // added to those of earlier blocks when it began before.
    const std::int64_t limit =
        channelLimit_ == INT64_MAX ? n : std::clamp<std::int64_t>(channelLimit_ - (blockStart - latency), 0, n);
    auto noteChannelsOf = [&](std::int64_t from, std::int64_t to) {
        // Marks from the channel limit on name no channel: with a limit of 1010, blockStart 1004
        // and latency 4, only samples 0 to 9 count.
        to = std::min(to, limit);
        for (std::int32_t c : rowsWithMarks_) {
            const std::int32_t* row = flags[c];
            for (std::int64_t k = from; k < to; ++k) {
                if (row[k] == 1) {
                    noteChannel(c);
                    break;
                }
            }
        }
    };
    for (std::int32_t i = 0; i < n; ++i) {
        if (marked_[static_cast<std::size_t>(i)]) {
            ++openRun_;
            continue;
        }
        if (openRun_ <= 0) continue;
        // A run longer than i began in an earlier block, whose channels were noted at that block's
        // end; here the search starts at sample 0.
        noteChannelsOf(std::max<std::int64_t>(0, i - openRun_), i);
        closeMerged(blockStart, i, latency, startPosition, runs, channels);
    }
    // The run goes on, but this block's flags are at hand only now, so its channels are noted
    // before returning.
    if (openRun_ > 0) noteChannelsOf(std::max<std::int64_t>(0, n - openRun_), n);
}

void RunTracker::closeOpenRuns(std::int64_t position, std::int64_t latency, std::int64_t startPosition,
                               std::vector<TrackedRun>& runs, std::vector<std::int32_t>& channels)
{
    if (perChannel_) {
        for (std::int32_t c = 0; c < channelCount_; ++c) {
            std::int64_t& run = runLengths_[static_cast<std::size_t>(c)];
            if (run <= 0) continue;
            // The latency is already taken off position, so it is not subtracted again: position
            // 500 and a run of 20 give 480.
            const std::int64_t start = position - run;
            if (kept(start, latency, startPosition)) {
                runs.push_back({start, run, static_cast<std::int32_t>(channels.size()), 1});
                channels.push_back(c + 1);
            }
            run = 0;
        }
        return;
    }
    // closeMerged takes a block start and an index; position - latency is
    // the flag position, so give it position + latency at index 0.
    if (openRun_ > 0) closeMerged(position + latency, 0, latency, startPosition, runs, channels);
}

}  // namespace varnoskel::session
