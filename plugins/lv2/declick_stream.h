// The declick stream: the default detection method and the repair library
// driven together on the caller's thread, so that an effect host's audio
// thread can run them. It gives the samples `varnoskel repair` writes for
// the same settings, `latency()` frames later:
//
//  - the detector gets every frame as the command's session gives it (in
//    pieces of at most the piece length; the method's results do not depend
//    on how the stream is cut), and its flags become runs by the library's
//    own rule (a run of marked samples closes at its first unmarked one and
//    counts when it starts after the stream's start plus the latency);
//  - each run goes to the repair stream as soon as it closes. The command
//    knows every run before its repair pass starts; here a run is known up
//    to the detector's latency plus the run's length after its start, so the
//    repair waits that long (its runDelay) before deciding, and the result
//    is the same.
//
// Only the end differs: the command continues a file's last samples by
// their reflection and then finishes the repair; a stream has no end. The
// last `latency()` frames of a stream come out only when the host feeds
// that many more (usually silence), and near the end, where a click lies
// within the latency of the last sample, they may differ from the command's.
//
// Memory is all taken by create(); process() allocates nothing, takes no
// lock and touches no file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <varnoskel/detector.h>
#include <varnoskel/repair.h>

namespace varnoskel::lv2 {

/// What a user sets: the method's three parameters (its slots 0, 1, 2) and
/// the repair's strength (1: the repair's own defaults, which the command
/// uses; higher repairs on less evidence).
struct DeclickSettings {
    float sensitivity;
    float maximumClickLengthMs;
    float transientRejection;
    float strength;
    bool operator==(const DeclickSettings&) const = default;
};

/// The strength's range: the command's gentle (0.5) to strong (2) and beyond.
inline constexpr float kLeastStrength = 0.25f;
inline constexpr float kGreatestStrength = 4.0f;

/// The repair's default settings with `strength`, which multiplies the odds
/// of its decision as the command's --strength does (1 keeps the defaults).
VrnRepairSettings repairSettingsFor(std::int32_t sampleRate, float strength);

class DeclickStream {
public:
    /// A stream of `channels` at `sampleRate`, handing the detector pieces of
    /// at most `pieceLength` frames. Null when the method or the repair
    /// refuses the stream (a rate outside the method's range, a setting
    /// outside its range) or memory runs out.
    static std::unique_ptr<DeclickStream> create(std::int32_t channels, std::int32_t sampleRate,
                                                 std::int32_t pieceLength, const DeclickSettings& settings);
    ~DeclickStream();
    DeclickStream(const DeclickStream&) = delete;
    DeclickStream& operator=(const DeclickStream&) = delete;

    /// Frames by which the output trails the input.
    std::int32_t latency() const { return latency_; }

    /// Feeds `frames` frames of input[c] and writes as many into output[c]:
    /// the repaired stream latency() frames earlier (zeros before its
    /// start). Input and output rows may be the same. Any frame count,
    /// 0 included.
    void process(const float* const* input, float* const* output, std::int32_t frames);

    /// Runs repaired so far.
    std::int64_t clicksRepaired() const { return repaired_; }
    /// Runs the repair refused (none when the run delay is long enough).
    std::int64_t runsRefused() const { return refused_; }

private:
    DeclickStream() = default;
    void processPiece(const float* const* input, float* const* output, std::int32_t offset, std::int32_t n);
    void closeRun(std::int32_t channel, std::int64_t start, std::int32_t length);

    std::int32_t channels_ = 0;
    std::int32_t pieceLength_ = 0;
    std::int32_t latency_ = 0;
    VrnDetector* detector_ = nullptr;
    VrnRepair* repair_ = nullptr;
    std::vector<float> samples_;        // channels x pieceLength, the detector's copy of a piece
    std::vector<float*> rows_;          // its rows
    std::vector<const float*> inRows_;  // the caller's rows advanced to a piece
    std::vector<float*> outRows_;
    std::vector<std::int32_t> runs_;    // per channel (one entry when merged): the open run's length
    std::vector<std::uint8_t> inRun_;   // merged: channels that marked the open run
    std::int64_t repaired_ = 0;
    std::int64_t refused_ = 0;
};

}  // namespace varnoskel::lv2
