// One file's detection run through the library's exports.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include <varnoskel/varnoskel.h>

#include "audio_reader.h"
#include "method_catalog.h"

namespace varnoskel::cli {

/// How far one file's analysis has come, for the progress display.
struct FileProgress {
    std::atomic<std::int64_t> framesDone{0};
    std::atomic<std::int64_t> framesExpected{0};  ///< 0 until the file is open
    std::atomic<bool> finished{false};
};

/// One click: the library's merged event (position, length, and the channel
/// mask of channels 1-32 as the library reports it) and where its channel
/// list lies in FileResult::channelNumbers (8 bytes a click, not a list each).
struct ReportedClick {
    DetectionEvent event{};
    std::int32_t firstChannel = 0;
    std::int32_t channelCount = 0;
};

/// A file's clicks in the order the library reported them. A deque grows by
/// chunks: a long file's list never needs room for itself twice over.
using ClickList = std::deque<ReportedClick>;

/// What the run found in one file, or why it could not run.
struct FileResult {
    std::string path;          ///< as given on the command line
    std::string error;         ///< one line (without the path); empty when the run succeeded
    /// The detector ran: `events` holds what it found, also when `error`
    /// says the reading stopped early (a damaged file) and the list is incomplete.
    bool analysed = false;
    std::int32_t sampleRate = 0;
    std::int32_t channelCount = 0;
    std::int64_t frames = 0;   ///< frames read and analysed
    std::int64_t declaredFrames = 0;  ///< frames the file's header announces (0: unknown)
    ClickList events;  ///< in the order the library reported them
    std::vector<std::int32_t> channelNumbers;  ///< every click's channels, in turn
    NonFiniteSamples nonFinite;
    std::vector<std::string> warnings;  ///< one line each (without the path), once per file
    double elapsedSeconds = 0.0;  ///< wall-clock time of the analysis

    bool succeeded() const { return error.empty(); }
    /// The channels that marked `click`, numbered from 1 in rising order.
    std::span<const std::int32_t> channelsOf(const ReportedClick& click) const
    {
        return {channelNumbers.data() + click.firstChannel, static_cast<std::size_t>(click.channelCount)};
    }
    /// Analysed, but the reading stopped at a damaged place.
    bool incomplete() const { return analysed && !error.empty(); }
    double durationSeconds() const
    {
        return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0;
    }
};

/// Sees the file's samples as they are read, before the detector is handed
/// them (methods 0x101 and 0x102 overwrite what they are given).
class SampleObserver {
public:
    virtual ~SampleObserver() = default;
    /// Once, after the file is open and before its first block.
    virtual void begin(const AudioReader& reader) = 0;
    /// Every block in file order: rows[c][0..frames), one row per channel.
    virtual void block(const float* const* rows, std::int32_t frames) = 0;
    /// After each batch of clicks taken from the detector into `result`
    /// (and once after the last), with the frames handed to it so far.
    virtual void reported(const FileResult& result, std::int64_t framesFed)
    {
        (void)result;
        (void)framesFed;
    }
};

/// Reads `path` block by block and runs one detector of `settings.method`
/// over it. Starts and ends its own detector; safe to call from several
/// threads at once. `progress` is updated as blocks are analysed; `observer`,
/// when given, sees every block first.
FileResult analyseFile(const std::string& path, const DetectionSettings& settings,
                       FileProgress& progress, SampleObserver* observer = nullptr);

}  // namespace varnoskel::cli
