// How a Vamp host's blocks become one stream: which frames of each block
// are new, and which trailing frames are held back as possible padding.
#pragma once

#include <cstdint>

namespace varnoskel::vamp {

/// The frames of a host's blocks that the stream has not had yet. A host
/// hands blocks of `block` frames starting every `step` frames (overlapping
/// when step < block); block k covers frames [k*step, k*step + block).
/// Frames that are exactly zero in every channel at the end of what has
/// arrived are held back, not fed, until a sounding frame follows them:
/// the host pads the last blocks with zeros and says nowhere how long the
/// audio is, so a trailing run of digital silence is never analysed.
class HostBlocks {
public:
    /// What to do with one block: feed `heldZeros` zero frames, then the
    /// block's frames [offset, offset + frames).
    struct Take {
        std::int64_t heldZeros = 0;
        std::int32_t offset = 0;
        std::int32_t frames = 0;
    };

    void start(std::int32_t channelCount, std::int32_t step, std::int32_t block)
    {
        channels_ = channelCount;
        step_ = step;
        block_ = block;
        restart();
    }

    void restart()
    {
        blocks_ = 0;
        arrived_ = 0;
        held_ = 0;
    }

    /// Takes the next block (rows[c][0 .. block)).
    Take take(const float* const* rows);

    /// Zero frames held back now: at the end of the stream, the padding
    /// together with any digital silence the audio itself ended in.
    std::int64_t heldZeros() const { return held_; }

private:
    std::int32_t channels_ = 0;
    std::int32_t step_ = 0;
    std::int32_t block_ = 0;
    std::int64_t blocks_ = 0;   ///< blocks taken so far
    std::int64_t arrived_ = 0;  ///< frames that have arrived: fed or held
    std::int64_t held_ = 0;     ///< trailing zero frames not fed yet
};

}  // namespace varnoskel::vamp
