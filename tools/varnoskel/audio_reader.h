// Streams an audio file block by block as 32-bit float rows, one per channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

namespace varnoskel::cli {

/// Samples that were not finite numbers (a damaged float file), replaced by 0.0.
struct NonFiniteSamples {
    std::int64_t count = 0;
    std::int64_t firstFrame = -1;  ///< frame index in the file of the first one
    std::int32_t firstChannel = -1;  ///< 0-based channel of the first one
};

/// An open audio file read through libsndfile as 32-bit floats, normalised the
/// way libsndfile normalises integer formats (full scale is 1.0).
class AudioReader {
public:
    /// Opens `path` for blocks of at most `maxFrames` frames. Returns null and
    /// sets `error` to one line (without the path) when it cannot.
    static std::unique_ptr<AudioReader> open(const std::string& path, std::int32_t maxFrames,
                                             std::string& error);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    std::int32_t sampleRate() const { return sampleRate_; }
    std::int32_t channelCount() const { return channelCount_; }
    /// Frames the file's header announces (the count actually read may differ).
    std::int64_t declaredFrames() const { return declaredFrames_; }

    /// Reads the next frames, up to maxFrames, into rows[c][0..n) and returns n
    /// (0 at the end). Non-finite samples are written as 0.0 and counted.
    /// Returns -1 and sets `error` on a read error.
    std::int32_t readBlock(float* const* rows, std::string& error);

    /// Moves to frame `frame` of the file, so that the next block starts there.
    /// False when the file cannot seek there.
    bool seek(std::int64_t frame);

    const NonFiniteSamples& nonFiniteSamples() const { return nonFinite_; }
    std::int64_t framesRead() const { return framesRead_; }

private:
    AudioReader(SNDFILE* file, const SF_INFO& info, std::int32_t maxFrames);

    SNDFILE* file_;
    std::int32_t sampleRate_;
    std::int32_t channelCount_;
    std::int64_t declaredFrames_;
    std::int32_t maxFrames_;
    std::vector<float> interleaved_;  ///< maxFrames frames of all channels
    std::int64_t framesRead_ = 0;
    NonFiniteSamples nonFinite_;
};

}  // namespace varnoskel::cli
