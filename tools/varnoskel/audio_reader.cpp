#include "audio_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <unistd.h>

namespace varnoskel::cli {

namespace {

/// libsndfile keeps the error of a failed sf_open in one process-wide value;
/// opening under this lock keeps each thread's message its own.
std::mutex& openLock()
{
    static std::mutex lock;
    return lock;
}

/// Why a file cannot be read at all, or an empty string when it can.
std::string accessProblem(const std::string& path)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) return "cannot read: it is a directory";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::string("cannot open: ") + std::strerror(errno);
    std::fclose(file);
    return {};
}

/// Bytes per sample of the uncompressed subtypes, else 0.
int bytesPerSample(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

/// The frames a header announced when libsndfile found the file shorter,
/// else -1. libsndfile reads what is there and notes the difference in its
/// log as "data : 176400 (should be 99956)" (WAV; "SSND" in AIFF).
std::int64_t announcedFrames(SNDFILE* file, const SF_INFO& info)
{
    const int width = bytesPerSample(info.format);
    if (width == 0 || info.frames <= 0) return -1;
    std::string log(8192, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    for (std::string_view chunk : {"data : ", "SSND : "}) {
        const std::size_t at = log.find(chunk);
        if (at == std::string::npos) continue;
        long long announced = 0;
        long long present = 0;
        if (std::sscanf(log.c_str() + at + chunk.size(), "%lld (should be %lld)", &announced, &present) != 2)
            continue;
        const long long frames = announced / (static_cast<long long>(width) * info.channels);
        if (announced > present && frames > info.frames) return frames;
    }
    return -1;
}

}  // namespace

std::unique_ptr<AudioReader> AudioReader::open(const std::string& path, std::int32_t maxFrames,
                                               std::string& error)
{
    const bool standardInput = path == "-";
    error = standardInput ? std::string() : accessProblem(path);
    if (!error.empty()) return nullptr;

    SF_INFO info{};
    SNDFILE* file = nullptr;
    {
        std::lock_guard<std::mutex> guard(openLock());
        file = standardInput ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE)
                             : sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr) {
            error = std::string("not an audio format libsndfile reads (") + sf_strerror(nullptr) +
                    ")";
            return nullptr;
        }
    }
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        error = "the file declares no channels or no sample rate";
        return nullptr;
    }
    try {
        return std::unique_ptr<AudioReader>(new AudioReader(file, info, maxFrames));
    } catch (const std::bad_alloc&) {
        sf_close(file);
        error = "not enough memory for blocks of " + std::to_string(maxFrames) + " frames of " +
                std::to_string(info.channels) + " channels";
        return nullptr;
    }
}

AudioReader::AudioReader(SNDFILE* file, const SF_INFO& info, std::int32_t maxFrames)
    : file_(file),
      sampleRate_(info.samplerate),
      channelCount_(info.channels),
      declaredFrames_(info.frames > 0 && info.frames < SF_COUNT_MAX ? info.frames : 0),
      maxFrames_(maxFrames),
      interleaved_(static_cast<std::size_t>(maxFrames) * static_cast<std::size_t>(info.channels)),
      headerFrames_(announcedFrames(file, info)),
      samplesAboveFloor_(static_cast<std::size_t>(info.channels), 0)
{
}

std::int64_t AudioReader::samplesAboveFloor() const
{
    std::int64_t most = 0;
    for (std::int64_t count : samplesAboveFloor_) most = std::max(most, count);
    return most;
}

AudioReader::~AudioReader() { sf_close(file_); }

bool AudioReader::seek(std::int64_t frame)
{
    if (frame < 0 || sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) != frame) return false;
    framesRead_ = frame;
    pendingError_.clear();
    return true;
}

std::int32_t AudioReader::fill(std::string& error)
{
    if (!pendingError_.empty()) {
        error = pendingError_;
        return -1;
    }
    // Fill the whole block unless the file ends, so that every block but the
    // last has maxFrames frames.
    sf_count_t frames = 0;
    while (frames < maxFrames_) {
        const sf_count_t got =
            sf_readf_float(file_, interleaved_.data() + frames * channelCount_, maxFrames_ - frames);
        if (got <= 0) break;
        frames += got;
    }
    if (frames < maxFrames_ && sf_error(file_) != SF_ERR_NO_ERROR) {
        // The frames decoded before the damage are analysed first.
        pendingError_ = "read error after " + std::to_string(framesRead_ + frames) +
                        " frames: " + sf_strerror(file_);
        if (frames == 0) {
            error = pendingError_;
            return -1;
        }
    }

    // Counted here, analysed as silence: one NaN would otherwise poison the
    // detector's filters for the rest of the stream.
    const std::size_t channels = static_cast<std::size_t>(channelCount_);
    float* sample = interleaved_.data();
    for (sf_count_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels; ++c, ++sample) {
            const float value = *sample;
            if (!std::isfinite(value)) {
                if (nonFinite_.count == 0) {
                    nonFinite_.firstFrame = framesRead_ + i;
                    nonFinite_.firstChannel = static_cast<std::int32_t>(c);
                }
                ++nonFinite_.count;
                *sample = 0.0f;
                continue;
            }
            samplesAboveFloor_[c] += std::fabs(value) > kLevelFloor;
        }
    }
    framesRead_ += frames;
    return static_cast<std::int32_t>(frames);
}

std::int32_t AudioReader::readInterleaved(const float*& frames, std::string& error)
{
    const std::int32_t got = fill(error);
    frames = interleaved_.data();
    return got;
}

std::int32_t AudioReader::readBlock(float* const* rows, std::string& error)
{
    const std::int32_t frames = fill(error);
    if (frames <= 0) return frames;
    const std::size_t channels = static_cast<std::size_t>(channelCount_);
    for (std::size_t c = 0; c < channels; ++c) {
        float* row = rows[c];
        const float* sample = interleaved_.data() + c;
        for (std::int32_t i = 0; i < frames; ++i, sample += channels) row[i] = *sample;
    }
    return frames;
}

}  // namespace varnoskel::cli
