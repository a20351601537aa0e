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
    /// Opens `path` for blocks of at most `maxFrames` frames; "-" is standard
    /// input (any format libsndfile reads from a pipe). Returns null and sets
    /// `error` to one line (without the path) when it cannot.
    static std::unique_ptr<AudioReader> open(const std::string& path, std::int32_t maxFrames,
                                             std::string& error);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    std::int32_t sampleRate() const { return sampleRate_; }
    std::int32_t channelCount() const { return channelCount_; }
    /// Frames libsndfile expects to read (the count actually read may differ;
    /// 0 when unknown, as on a pipe).
    std::int64_t declaredFrames() const { return declaredFrames_; }
    /// Frames the file's header announced when the file turned out shorter
    /// (libsndfile then reads what is there), else -1.
    std::int64_t headerFrames() const { return headerFrames_; }

    /// Reads the next frames, up to maxFrames, into rows[c][0..n) and returns n
    /// (0 at the end). Non-finite samples are written as 0.0 and counted.
    /// Returns -1 and sets `error` on a read error, after first returning the
    /// frames read before it.
    std::int32_t readBlock(float* const* rows, std::string& error);

    /// The same, interleaved: points `frames` at the reader's own buffer of
    /// n frames x channelCount samples, valid until the next read.
    std::int32_t readInterleaved(const float*& frames, std::string& error);

    /// Moves to frame `frame` of the file, so that the next block starts there.
    /// False when the file cannot seek there.
    bool seek(std::int64_t frame);

    const NonFiniteSamples& nonFiniteSamples() const { return nonFinite_; }
    std::int64_t framesRead() const { return framesRead_; }
    /// Samples read so far, in the channel that has most of them, whose
    /// magnitude exceeds kLevelFloor (a cheap level measure).
    std::int64_t samplesAboveFloor() const;

    /// The magnitude the level measure counts from: the built-in click
    /// detectors decide no onset where their filtered magnitude is at or below 0.005.
    static constexpr float kLevelFloor = 0.005f;

private:
    AudioReader(SNDFILE* file, const SF_INFO& info, std::int32_t maxFrames);
    std::int32_t fill(std::string& error);

    SNDFILE* file_;
    std::int32_t sampleRate_;
    std::int32_t channelCount_;
    std::int64_t declaredFrames_;
    std::int32_t maxFrames_;
    std::vector<float> interleaved_;  ///< maxFrames frames of all channels
    std::int64_t headerFrames_ = -1;
    std::int64_t framesRead_ = 0;
    std::vector<std::int64_t> samplesAboveFloor_;  ///< per channel
    std::string pendingError_;  ///< a read error to report at the next read
    NonFiniteSamples nonFinite_;
};

}  // namespace varnoskel::cli
