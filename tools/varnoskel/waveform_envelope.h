// The outline of a waveform for drawing: the lowest and highest sample of
// each channel over runs of equal length ("buckets"), collected while the
// audio streams past, in memory that does not grow with the stream.
#pragma once

#include <cstdint>
#include <vector>

namespace varnoskel::cli {

class WaveformEnvelope {
public:
    /// channels: rows per block; capacity: most buckets kept per channel (at
    /// least 2); expectedFrames: the stream's announced length (0 when
    /// unknown), which sets the first bucket length so that it fills about
    /// `capacity` buckets. When more frames arrive than fit, neighbouring
    /// buckets merge pairwise and the bucket length doubles.
    WaveformEnvelope(int channels, int capacity, std::int64_t expectedFrames);

    /// Adds the next `frames` frames: rows[c][0..frames).
    void add(const float* const* rows, std::int32_t frames);

    int channelCount() const { return channels_; }
    std::int64_t frames() const { return frames_; }
    /// Frames per bucket; bucket b covers frames [b * length, (b + 1) * length).
    std::int64_t bucketLength() const { return bucketLength_; }
    /// Buckets that hold samples (the last one may be partly filled).
    int bucketCount() const;
    float minimum(int channel, int bucket) const { return minimum_[index(channel, bucket)]; }
    float maximum(int channel, int bucket) const { return maximum_[index(channel, bucket)]; }
    /// The largest magnitude of any sample added, over all channels (0 for none).
    float peak() const { return peak_; }

private:
    std::size_t index(int channel, int bucket) const
    {
        return static_cast<std::size_t>(channel) * static_cast<std::size_t>(capacity_) +
               static_cast<std::size_t>(bucket);
    }
    void mergePairs();

    int channels_;
    int capacity_;
    std::int64_t bucketLength_;
    std::int64_t frames_ = 0;
    float peak_ = 0.0f;
    std::vector<float> minimum_;  ///< channels x capacity
    std::vector<float> maximum_;
};

}  // namespace varnoskel::cli
