#include "detection_run.h"

#include <chrono>
#include <memory>
#include <new>

#include "material_warnings.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

struct DetectorEnd {
    void operator()(VrnDetector* detector) const { VRN_EndProcess(detector); }
};
using DetectorHandle = std::unique_ptr<VrnDetector, DetectorEnd>;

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

void runDetector(AudioReader& reader, const DetectionSettings& settings, FileResult& result,
                 FileProgress& progress, SampleObserver* observer)
{
    const std::int32_t channels = reader.channelCount();
    const std::int32_t sampleRate = reader.sampleRate();
    if (!fitsTimeline(settings.startPosition, reader.declaredFrames())) {
        result.error = "--start " + std::to_string(settings.startPosition) + " leaves no room for " +
                       std::to_string(reader.declaredFrames()) + " frames on the 64-bit timeline";
        return;
    }

    DetectorHandle detector(VRN_StartProcess(settings.blockLength, channels, sampleRate, 0,
                                             settings.startPosition, settings.method.methodId,
                                             settings.parameterValues.data()));
    if (!detector) {
        result.error = "method " + methodIdText(settings.method.methodId) + " \"" +
                       (settings.method.name ? settings.method.name : "") +
                       "\" cannot serve this file (" + std::to_string(sampleRate) + " Hz, " +
                       std::to_string(channels) + (channels == 1 ? " channel" : " channels") +
                       ", blocks of " + std::to_string(settings.blockLength) +
                       ") with these parameter values";
        return;
    }

    // Scratch rows, refilled from the file for every block: methods 0x101 and
    // 0x102 overwrite the samples they are given with their delayed audio.
    const std::size_t width = static_cast<std::size_t>(settings.blockLength);
    std::vector<float> samples(width * static_cast<std::size_t>(channels));
    std::vector<float*> rows(static_cast<std::size_t>(channels));
    for (std::size_t c = 0; c < rows.size(); ++c) rows[c] = samples.data() + c * width;

    result.analysed = true;
    for (;;) {
        std::string readError;
        const std::int32_t frames = reader.readBlock(rows.data(), readError);
        if (frames < 0) {
            result.error = readError;
            break;
        }
        if (frames == 0) break;
        if (observer != nullptr) observer->block(rows.data(), frames);
        DetectionEvent event{};
        for (std::int32_t index = 0; VRN_Process(detector.get(), index, rows.data(), frames, &event);
             ++index)
            result.events.push_back({event, channelNumbers(event.channelMask)});
        progress.framesDone.fetch_add(frames, std::memory_order_relaxed);
    }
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
        std::unique_ptr<AudioReader> reader =
            AudioReader::open(path, settings.blockLength, result.error);
        if (reader) {
            result.sampleRate = reader->sampleRate();
            result.channelCount = reader->channelCount();
            result.declaredFrames = reader->declaredFrames();
            progress.framesExpected.store(reader->declaredFrames() > 0 ? reader->declaredFrames() : 0,
                                          std::memory_order_relaxed);
            if (observer != nullptr) observer->begin(*reader);
            runDetector(*reader, settings, result, progress, observer);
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
