#include "declick_stream.h"

#include <algorithm>
#include <new>

#include "predictive_method.h"

namespace varnoskel::lv2 {

namespace {

constexpr std::int32_t kMethodId = 0x501;

varnoskel::Detector& detectorOf(VrnDetector* handle) { return *varnoskel::Detector::fromHandle(handle); }

}  // namespace

VrnRepairSettings repairSettingsFor(std::int32_t sampleRate, float strength)
{
    VrnRepairSettings settings;
    vrnRepairDefaultSettings(sampleRate, &settings);
    settings.strength = strength;  // as the command's --strength
    return settings;
}

std::unique_ptr<DeclickStream> DeclickStream::create(std::int32_t channels, std::int32_t sampleRate,
                                                     std::int32_t pieceLength, const DeclickSettings& settings)
{
    if (channels < 1 || pieceLength < 1) return nullptr;
    if (!(settings.strength >= kLeastStrength && settings.strength <= kGreatestStrength)) return nullptr;
    try {
        std::unique_ptr<DeclickStream> stream(new DeclickStream());
        const float values[VRN_PARAMETER_SLOTS] = {settings.sensitivity, settings.maximumClickLengthMs,
                                                   settings.transientRejection, 0.0f, 0.0f, 0.0f};
        stream->detector_ = predictive::startDetector(pieceLength, channels, sampleRate, 0, kMethodId, values);
        if (stream->detector_ == nullptr) return nullptr;
        const std::int32_t detectorLatency = std::max(0, stream->detector_->latency);

        // A run is known when its first unmarked flag comes out: the
        // detector's latency after its end. Its flags never run longer than
        // that latency (which covers the longest run the method looks at),
        // so twice the latency after its start always suffices.
        VrnRepairSettings repair = repairSettingsFor(sampleRate, settings.strength);
        repair.runDelay = 2 * detectorLatency + 1;
        // run() is on the host's audio thread: no thread to wait for.
        repair.followAhead = 0;
        stream->repair_ = vrnRepairCreate(channels, sampleRate, 0, &repair);
        if (stream->repair_ == nullptr) return nullptr;
        stream->latency_ = vrnRepairLatency(stream->repair_);

        stream->channels_ = channels;
        stream->pieceLength_ = pieceLength;
        const auto rows = static_cast<std::size_t>(channels);
        stream->samples_.assign(rows * static_cast<std::size_t>(pieceLength), 0.0f);
        stream->rows_.resize(rows);
        for (std::size_t c = 0; c < rows; ++c)
            stream->rows_[c] = stream->samples_.data() + c * static_cast<std::size_t>(pieceLength);
        stream->inRows_.resize(rows);
        stream->outRows_.resize(rows);
        stream->runs_.assign(rows, 0);
        stream->inRun_.assign(rows, 0);
        return stream;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DeclickStream::~DeclickStream()
{
    if (detector_ != nullptr) detectorOf(detector_).destroy(VRN_DESTROY_RELEASE_MEMORY);
    vrnRepairDestroy(repair_);
}

void DeclickStream::process(const float* const* input, float* const* output, std::int32_t frames)
{
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t n = std::min(pieceLength_, frames - done);
        processPiece(input, output, done, n);
        done += n;
    }
}

void DeclickStream::closeRun(std::int32_t channel, std::int64_t start, std::int32_t length)
{
    // The library keeps a run only when it starts after the stream's start
    // plus the latency (the detector's look ahead is not yet filled before).
    const std::int64_t latency = detector_->latency;
    if (start - latency - detector_->startPosition <= 0) return;
    if (vrnRepairAddRun(repair_, start, start + length, channel) != VRN_REPAIR_OK) ++refused_;
}

void DeclickStream::processPiece(const float* const* input, float* const* output, std::int32_t offset,
                                 std::int32_t n)
{
    for (std::int32_t c = 0; c < channels_; ++c) {
        const float* from = input[c] + offset;
        std::copy(from, from + n, rows_[static_cast<std::size_t>(c)]);
        inRows_[static_cast<std::size_t>(c)] = from;
        outRows_[static_cast<std::size_t>(c)] = output[c] + offset;
    }

    // The flags of this piece, then the runs they close, exactly as the
    // library's block operation reads them.
    varnoskel::Detector& detector = detectorOf(detector_);
    const std::int64_t blockStart = detector.position;
    std::int32_t** flags = detector.flags.rows;
    detector.analyse(rows_.data(), flags, n);
    const std::int64_t latency = detector.latency;
    if (detector.perChannel) {
        for (std::int32_t c = 0; c < channels_; ++c) {
            std::int32_t& run = runs_[static_cast<std::size_t>(c)];
            const std::int32_t* row = flags[c];
            for (std::int32_t i = 0; i < n; ++i) {
                if (row[i] == 1) {
                    ++run;
                } else if (run > 0) {
                    closeRun(c, blockStart + i - run - latency, run);
                    run = 0;
                }
            }
        }
    } else {
        // One run over all channels; it is repaired on each channel that
        // marked a sample of it, as the command does with its channel list.
        std::int32_t& run = runs_[0];
        for (std::int32_t i = 0; i < n; ++i) {
            bool marked = false;
            for (std::int32_t c = 0; c < channels_; ++c) {
                if (flags[c][i] != 1) continue;
                marked = true;
                inRun_[static_cast<std::size_t>(c)] = 1;
            }
            if (marked) {
                ++run;
            } else if (run > 0) {
                for (std::int32_t c = 0; c < channels_; ++c) {
                    if (inRun_[static_cast<std::size_t>(c)]) closeRun(c, blockStart + i - run - latency, run);
                    inRun_[static_cast<std::size_t>(c)] = 0;
                }
                run = 0;
            }
        }
    }
    detector.position = blockStart + n;

    vrnRepairProcess(repair_, inRows_.data(), outRows_.data(), n);
    VrnRepairResult result;
    while (vrnRepairNextResult(repair_, &result))
        if (result.status == VRN_REPAIR_REPAIRED) ++repaired_;
}

}  // namespace varnoskel::lv2
