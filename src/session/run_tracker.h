// Follows the runs of marked samples in a detector's flag rows exactly as
// the library's detector base turns them into events (a sample is marked
// when a flag equals 1; a run closes at its first unmarked sample; its event
// starts at blockStart + i - run - latency and is kept when it starts after
// startPosition + latency), and remembers which channels marked each run.
// Merged detectors (perChannel 0) have one run over all channels; the others
// one run per channel.
#pragma once

#include <cstdint>
#include <vector>

namespace varnoskel::session {

/// One run that became an event: its place and its channels (numbered from
/// 1, rising) at channels[firstChannel .. firstChannel + channelCount).
struct TrackedRun {
    std::int64_t start;
    std::int64_t length;  // samples; may exceed what DetectionEvent.length holds
    std::int32_t firstChannel;
    std::int32_t channelCount;
};

class RunTracker {
public:
    /// Prepares for `channelCount` channels and blocks of up to blockLength
    /// samples. Throws std::bad_alloc.
    void reset(std::int32_t channelCount, std::int32_t blockLength, bool perChannel);

    bool perChannel() const { return perChannel_; }

    /// Follows one block of n samples whose flags the detector has written;
    /// blockStart is the timeline position of its sample 0. The runs that
    /// closed (and pass the start rule) are appended to runs and their
    /// channels to channels, in the order the library reports the events.
    void scan(const std::int32_t* const* flags, std::int32_t n, std::int64_t blockStart,
              std::int64_t latency, std::int64_t startPosition, std::vector<TrackedRun>& runs,
              std::vector<std::int32_t>& channels);

    /// Appends every run still open as if it closed at flag position
    /// `position` (the timeline position of the flag after the last one
    /// scanned), and forgets it.
    void closeOpenRuns(std::int64_t position, std::int64_t latency, std::int64_t startPosition,
                       std::vector<TrackedRun>& runs, std::vector<std::int32_t>& channels);

    /// Marks at flag positions from `position` on still extend runs but no
    /// longer add channels to them: the end of the audio, whose mirrored
    /// continuation must not name a channel.
    void limitChannels(std::int64_t position) { channelLimit_ = position; }

private:
    void noteChannel(std::int32_t channel);
    void closeMerged(std::int64_t blockStart, std::int32_t i, std::int64_t latency,
                     std::int64_t startPosition, std::vector<TrackedRun>& runs,
                     std::vector<std::int32_t>& channels);

    std::int32_t channelCount_ = 0;
    bool perChannel_ = false;
    std::int64_t channelLimit_ = INT64_MAX;
    // Merged: the open run's length and the channels that marked it so far.
    std::int64_t openRun_ = 0;
    std::vector<std::int32_t> openChannels_;
    std::vector<std::uint8_t> inOpenRun_;
    std::vector<std::int32_t> rowsWithMarks_;
    std::vector<std::uint8_t> marked_;
    // Per channel: each channel's open run.
    std::vector<std::int64_t> runLengths_;
};

}  // namespace varnoskel::session
