// The handover from one declick stream to the next when the controls change
// while the effect runs. The next stream is built off the audio thread and
// handed in; from then on it is fed the same input beside the current one,
// whose output is still what comes out, until it has settled: twice its
// latency, since its first latency's frames are silence and the clicks in
// the latency after its start are not found (the detector's look ahead is
// not filled). Then it takes over at that frame exactly. When both
// streams have the same latency the output runs on without a gap; when it
// changes (a new Maximum Click Length), the output jumps by the difference
// and the latency port says so.
//
// Nothing here allocates: the next stream's output goes to rows set aside
// at construction.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "declick_stream.h"

namespace varnoskel::lv2 {

class StreamHandover {
public:
    /// Room for pieces of `pieceLength` frames of `channels`. Throws
    /// std::bad_alloc.
    StreamHandover(std::int32_t channels, std::int32_t pieceLength);

    /// The stream whose output comes out (null: none, the audio passes).
    DeclickStream* current() const { return current_.get(); }
    /// True while a next stream settles.
    bool settling() const { return next_ != nullptr; }

    /// Starts afresh with `stream` (outside the audio thread); a stream
    /// settling is dropped.
    void restart(std::unique_ptr<DeclickStream> stream);

    /// Hands in the next stream (on the audio thread). Returns the one it
    /// displaces, if a stream was already settling, for release elsewhere.
    std::unique_ptr<DeclickStream> handIn(std::unique_ptr<DeclickStream> next);

    /// Feeds `frames` frames through the current stream (and the settling
    /// one). Returns the stream that gave way, if one did, for release
    /// elsewhere; the caller must not let it go on the audio thread.
    std::unique_ptr<DeclickStream> process(const float* const* input, float* const* output, std::int32_t frames);

    /// Clicks repaired since the last restart, over every stream since.
    std::int64_t clicksRepaired() const;

private:
    std::int32_t channels_;
    std::int32_t pieceLength_;
    std::unique_ptr<DeclickStream> current_;
    std::unique_ptr<DeclickStream> next_;
    std::int64_t nextFed_ = 0;       // frames the settling stream has had
    std::int64_t clicksBefore_ = 0;  // repaired by the streams that gave way, up to the handover
    std::vector<float> scratch_;     // the settling stream's output, channels x pieceLength
    std::vector<float*> scratchRows_;
    std::vector<const float*> inRows_;
    std::vector<float*> outRows_;
};

}  // namespace varnoskel::lv2
