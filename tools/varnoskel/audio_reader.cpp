#include "audio_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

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

}  // namespace

std::unique_ptr<AudioReader> AudioReader::open(const std::string& path, std::int32_t maxFrames,
                                               std::string& error)
{
    error = accessProblem(path);
    if (!error.empty()) return nullptr;

    SF_INFO info{};
    SNDFILE* file = nullptr;
    {
        std::lock_guard<std::mutex> guard(openLock());
        file = sf_open(path.c_str(), SFM_READ, &info);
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
      declaredFrames_(info.frames),
      maxFrames_(maxFrames),
      interleaved_(static_cast<std::size_t>(maxFrames) * static_cast<std::size_t>(info.channels))
{
}

AudioReader::~AudioReader() { sf_close(file_); }

bool AudioReader::seek(std::int64_t frame)
{
    if (frame < 0 || sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) != frame) return false;
    framesRead_ = frame;
    return true;
}

std::int32_t AudioReader::readBlock(float* const* rows, std::string& error)
{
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
        error = "read error after " + std::to_string(framesRead_ + frames) + " frames (" +
                sf_strerror(file_) + ")";
        return -1;
    }

    const std::size_t channels = static_cast<std::size_t>(channelCount_);
    for (std::size_t c = 0; c < channels; ++c) {
        float* row = rows[c];
        const float* sample = interleaved_.data() + c;
        for (sf_count_t i = 0; i < frames; ++i, sample += channels) {
            float value = *sample;
            if (!std::isfinite(value)) {
                // Counted here, analysed as silence: one NaN would otherwise
                // poison the detector's filters for the rest of the stream.
                if (nonFinite_.count == 0 || framesRead_ + i < nonFinite_.firstFrame ||
                    (framesRead_ + i == nonFinite_.firstFrame &&
                     static_cast<std::int32_t>(c) < nonFinite_.firstChannel)) {
                    nonFinite_.firstFrame = framesRead_ + i;
                    nonFinite_.firstChannel = static_cast<std::int32_t>(c);
                }
                ++nonFinite_.count;
                value = 0.0f;
            }
            row[i] = value;
        }
    }
    framesRead_ += frames;
    return static_cast<std::int32_t>(frames);
}

}  // namespace varnoskel::cli
