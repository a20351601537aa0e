#include "detection_run.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <optional>

#include <varnoskel/session.h>

#include "material_warnings.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

struct SessionClose {
    void operator()(VrnSession* session) const { vrnSessionClose(session); }
};
using SessionHandle = std::unique_ptr<VrnSession, SessionClose>;

/// Frames read from the file at a time: the block length, but at least
/// kShortestRead, so that short blocks (--block 1) do not cost a read each,
/// and at most kLongestRead, so that long blocks cost the session's blocks
/// and not a copy of them in the reader as well.
constexpr std::int32_t kShortestRead = 4096;
constexpr std::int32_t kLongestRead = 65536;

/// True when `frames` samples from `start` on stay on the signed 64-bit timeline.
bool fitsTimeline(std::int64_t start, std::int64_t frames)
{
    return frames <= 0 || start <= INT64_MAX - frames;
}

/// What the reading tells about the file once the detector is done with it.
void finishResult(const AudioReader& reader, const DetectionSettings& settings, FileResult& result)
{
    result.frames = reader.framesRead();
    result.nonFinite = reader.nonFiniteSamples();
    if (reader.headerFrames() > result.frames && result.succeeded())
        result.warnings.push_back("the header announces " + std::to_string(reader.headerFrames()) +
                                  " frames, the file holds " + std::to_string(result.frames) +
                                  "; analysed as far as it goes");
    const std::vector<std::string> material =
        materialWarnings(settings, reader.sampleRate(), {result.frames, reader.samplesAboveFloor()});
    result.warnings.insert(result.warnings.end(), material.begin(), material.end());
}

/// Moves the session's ready events, with their channel lists, into the
/// result and lets the session forget them, so that its memory stays flat.
void takeEvents(VrnSession* session, FileResult& result)
{
    const std::int32_t ready = vrnSessionEventCount(session);
    for (std::int32_t index = 0; index < ready; ++index) {
        VrnSessionEvent next{};
        if (vrnSessionEvent(session, index, &next) == 0) break;
        const std::int32_t count = std::max(next.channelCount, 0);
        const ReportedClick click{next.event, static_cast<std::int32_t>(result.channelNumbers.size()), count};
        result.channelNumbers.resize(result.channelNumbers.size() + static_cast<std::size_t>(count));
        vrnSessionEventChannels(session, index, result.channelNumbers.data() + click.firstChannel, count);
        result.events.push_back(click);
    }
    vrnSessionDropEvents(session);
}

/// Splits an interleaved block into rows for the observer.
class RowScratch {
public:
    RowScratch(std::int32_t channels, std::int32_t frames)
        : samples_(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames)),
          rows_(static_cast<std::size_t>(channels))
    {
        for (std::size_t c = 0; c < rows_.size(); ++c) rows_[c] = samples_.data() + c * static_cast<std::size_t>(frames);
    }
    const float* const* split(const float* interleaved, std::int32_t frames)
    {
        const std::size_t channels = rows_.size();
        for (std::size_t c = 0; c < channels; ++c)
            for (std::int32_t i = 0; i < frames; ++i) rows_[c][i] = interleaved[static_cast<std::size_t>(i) * channels + c];
        return rows_.data();
    }

private:
    std::vector<float> samples_;
    std::vector<float*> rows_;
};

void runSession(AudioReader& reader, const DetectionSettings& settings, FileResult& result,
                FileProgress& progress, SampleObserver* observer, std::int32_t readFrames)
{
    const std::int32_t channels = reader.channelCount();
    const std::int32_t sampleRate = reader.sampleRate();
    if (!fitsTimeline(settings.startPosition, reader.declaredFrames())) {
        result.error = "--start " + std::to_string(settings.startPosition) + " leaves no room for " +
                       std::to_string(reader.declaredFrames()) + " frames on the 64-bit timeline";
        return;
    }

    // The session analyses on a thread of its own while this one reads and
    // decodes the next blocks; it hands the detector blocks of exactly
    // blockLength frames whatever the reads return.
    char reason[256] = "";
    SessionHandle session(vrnSessionOpen(settings.method.methodId, sampleRate, channels, settings.blockLength,
                                         settings.startPosition, settings.parameterValues.data(), reason,
                                         static_cast<std::int32_t>(sizeof reason)));
    if (!session) {
        // A plug-in's own fault (an exception, a latency out of bounds) in
        // the session's words; a refusal of the stream in the command's.
        const std::string why = reason;
        if (!why.empty() && why.find(" cannot serve ") == std::string::npos) {
            result.error = why;
            return;
        }
        result.error = "method " + methodIdText(settings.method.methodId) + " \"" +
                       (settings.method.name ? settings.method.name : "") + "\" cannot serve this file (" +
                       std::to_string(sampleRate) + " Hz, " + std::to_string(channels) +
                       (channels == 1 ? " channel" : " channels") + ", blocks of " +
                       std::to_string(settings.blockLength) + ") with these parameter values";
        return;
    }
    result.analysed = true;
    std::optional<RowScratch> scratch;
    if (observer != nullptr) scratch.emplace(channels, readFrames);
    std::int64_t fed = 0;

    for (;;) {
        std::string readError;
        const float* frames = nullptr;
        const std::int32_t count = reader.readInterleaved(frames, readError);
        if (count < 0) {
            // The audio ends where the damage begins: what came before is
            // analysed to its end like a whole file.
            result.error = readError;
            break;
        }
        if (count == 0) break;
        if (observer != nullptr) observer->block(scratch->split(frames, count), count);
        if (vrnSessionFeedInterleaved(session.get(), frames, count) == 0) {
            result.error = std::string("analysis failed: ") + vrnSessionError(session.get());
            break;
        }
        vrnSessionCollect(session.get());
        takeEvents(session.get(), result);
        fed += count;
        if (observer != nullptr) observer->reported(result, fed);
        progress.framesDone.fetch_add(count, std::memory_order_relaxed);
    }
    if (vrnSessionFinish(session.get()) == 0 && result.succeeded())
        result.error = std::string("analysis failed: ") + vrnSessionError(session.get());
    takeEvents(session.get(), result);
    if (observer != nullptr) observer->reported(result, fed);
    // What the method did that the session mended (scores that are no number).
    for (std::int32_t index = 0; const char* warning = vrnSessionWarning(session.get(), index); ++index)
        result.warnings.emplace_back(warning);
    finishResult(reader, settings, result);
}

}  // namespace

FileResult analyseFile(const std::string& path, const DetectionSettings& settings,
                       FileProgress& progress, SampleObserver* observer)
{
    const auto began = std::chrono::steady_clock::now();
    FileResult result;
    result.path = path;
    try {
        const std::int32_t readFrames = std::clamp(settings.blockLength, kShortestRead, kLongestRead);
        std::unique_ptr<AudioReader> reader = AudioReader::open(path, readFrames, result.error);
        if (reader) {
            result.sampleRate = reader->sampleRate();
            result.channelCount = reader->channelCount();
            result.declaredFrames = reader->declaredFrames();
            progress.framesExpected.store(reader->declaredFrames() > 0 ? reader->declaredFrames() : 0,
                                          std::memory_order_relaxed);
            if (observer != nullptr) observer->begin(*reader);
            runSession(*reader, settings, result, progress, observer, readFrames);
        }
    } catch (const std::bad_alloc&) {
        result.error = "not enough memory to analyse it";
    }
    result.elapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    progress.finished.store(true, std::memory_order_relaxed);
    return result;
}

}  // namespace varnoskel::cli
