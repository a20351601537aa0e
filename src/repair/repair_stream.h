// One repair stream: the channels' recent samples in rings, each channel's
// runs waiting in order, and the decisions taken at fixed points of the
// timeline so that no result depends on how the stream is cut.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <varnoskel/repair.h>

#include "ar_fit.h"
#include "ar_interpolation.h"
#include "growth_ahead.h"
#include "change_shrinkage.h"
#include "long_interpolation.h"
#include "run_extent.h"
#include "stereo_interpolation.h"
#include "twin_difference.h"

namespace varnoskel::repair {

using ar::ArInterpolator;

/// A reason the settings cannot be used, or null.
const char* checkSettings(std::int32_t channels, std::int32_t sampleRate, const VrnRepairSettings& settings);

VrnRepairSettings defaultSettings(std::int32_t sampleRate);

class RepairStream {
public:
    /// Settings must have passed checkSettings. Throws std::bad_alloc.
    RepairStream(std::int32_t channels, std::int32_t sampleRate, std::int64_t startPosition,
                 const VrnRepairSettings& settings);

    std::int32_t latency() const { return latency_; }
    std::int32_t addRun(std::int64_t start, std::int64_t end, std::int32_t channel);
    std::int32_t addEvent(const DetectionEvent& event);
    std::int32_t process(const float* const* input, float* const* output, std::int32_t frames);
    std::int32_t finish(float* const* output, std::int32_t capacity, std::int32_t& written);
    bool nextResult(VrnRepairResult& out);
    const std::string& message() const { return message_; }

private:
    struct Run {
        std::int64_t start;
        std::int64_t end;
    };
    struct Channel {
        std::vector<float> ring;      // the last ringSize_ samples, by timeline position
        std::vector<Run> runs;        // waiting runs, a ring of maxPendingRuns
        std::size_t firstRun = 0;
        std::size_t runCount = 0;
        std::int64_t lastEnd;         // end of the last run added: the next starts there or later
        std::int64_t suspectEnd;      // end of the last run left alone: no clean context before it
        std::int64_t decidedEnd = 0;  // end of the samples the last decision covered (run, margin, tail)
    };

    std::int32_t refuse(std::int32_t code, std::string text);
    std::int32_t checkRun(std::int64_t start, std::int64_t end, std::int32_t channel);
    void queueRun(std::int64_t start, std::int64_t end, std::int32_t channel);
    const Run& run(const Channel& channel, std::size_t index) const;
    /// Runs at the front of `channel` decided together, and when they are due.
    std::size_t clusterSize(const Channel& channel) const;
    std::int64_t dueTime(const Channel& channel) const;
    /// Decides every cluster due at or before the input position (all of
    /// them once the stream has ended).
    void decideDue();
    void decideCluster(std::int32_t channelIndex);
    /// The span the run extension follows for the cluster at the front of
    /// `channel` (`size` runs, its damage ending at extentEnd), its samples
    /// copied to `samples` from `origin` on: false where none is followed.
    /// `ahead`: this channel's row of the input given to process(), whose
    /// samples from pendingDone_ on come after the input fed (null: only
    /// the samples fed are read, as a decision does).
    bool growthSpan(const Channel& channel, std::size_t size, std::int64_t extentEnd, std::int64_t streamEnd,
                    const float* ahead, double* samples, RunExtent::Span& span, std::int64_t& origin) const;
    /// Offers the threads that follow clusters ahead every channel's next
    /// clusters but `decided`'s first (of the channels followStale_ marks).
    void followAhead(std::int32_t decided);
    /// True when the cluster at the front of `channel` spans more than
    /// longRun_: it takes the long model and its context.
    bool isLong(const Channel& channel, std::size_t size) const;
    /// How much worse a model fitted on one side of a run predicts the other
    /// side than that side's own model, in nepers of mean squared error, both
    /// ways averaged: about 0 where the music goes on across the run, large
    /// where a new sound starts in it. 0 when a side is shorter than twice
    /// the order. Leaves `model` fitted on the side after.
    /// Squared difference over the missing samples of the window between
    /// their prediction from the samples before (forward, each predicted
    /// sample feeding the next) and from those after (backward), under the
    /// fitted model.
    double sidesDisagree(const ArInterpolator& model, int length);
    /// With the cluster's samples past `from` up to `end` (a followed tail)
    /// put back and the rest of the window's missing samples interpolated
    /// (window_ holds that solution afterwards; missing_ is kept), true when
    /// the forward prediction error squared exceeds `limit` at a sample of
    /// the first kTailQuiet past `from` and its margin, or when the window
    /// cannot be solved so.
    bool tailStandsOut(ArInterpolator& model, std::int64_t windowStart, int length, std::int64_t from,
                       std::int64_t end, double limit);
    /// A channel other than `channelIndex` with no waiting run within
    /// [windowStart, windowEnd) whose samples there are bit for bit this
    /// channel's but over one span, `differing`, that meets [gapStart,
    /// gapEnd) and is no longer than a run repaired; -1 when none.
    std::int32_t identicalChannel(std::int32_t channelIndex, std::int64_t windowStart, std::int64_t windowEnd,
                                  std::int64_t gapStart, std::int64_t gapEnd, Run& differing) const;
    /// Of a channel and its twin (identicalChannel's), true when this one
    /// (window_) carries the `differing` span: its prediction error there,
    /// under a model of the music either side (fitted into `model`), is the
    /// larger (sides of at most `side` samples); also true where the sides
    /// are too short to tell.
    bool carriesTheDifference(std::int32_t twin, ArInterpolator& model, std::int64_t windowStart,
                              std::int64_t preStart, std::int64_t postEnd, std::int64_t side, int length,
                              const Run& differing);
    /// True when `other` has no run, waiting or decided, within [windowStart, windowEnd).
    bool quietAround(const Channel& other, std::int64_t windowStart, std::int64_t windowEnd) const;
    double continuityAcross(ArInterpolator& model, const double* before, int beforeLength, const double* after,
                            int afterLength);
    /// True when the shape of [gapStart, gapEnd) in the fitted model's
    /// prediction error recurs within the repetition reach before it: a
    /// feature of the music, not a click.
    bool repeatsEarlier(const Channel& channel, const ArInterpolator& model, std::int64_t gapStart, std::int64_t gapEnd);
    /// `replaced`: the samples interpolated for the run (empty when it was
    /// left alone).
    struct Measures {
        float ratio = 0.0f;
        float excess = 0.0f;
        float changeRatio = 0.0f;
        float continuity = 0.0f;
        float levelStep = 0.0f;
        float sidesRatio = 0.0f;
        float errorStep = 0.0f;
        float score = 0.0f;
        std::int32_t evidence = VRN_REPAIR_OWN_CHANNEL;
        std::int32_t evidenceChannel = -1;
        std::int32_t foundBy = VRN_REPAIR_FOUND_AS_RUN;
        std::int32_t pairedChannel = -1;
    };
    void pushResult(const Run& run, std::int32_t channel, std::int32_t status, std::int32_t changed,
                    const Measures& measures, Run replaced = Run{0, 0});
    /// After a run's repair from its own channel (window_ holds it,
    /// `expected` the error its model expects): another channel with no
    /// run near that is clean over the missing samples and related to this
    /// one around them, where the interpolation with it as evidence
    /// (written into relatedWindow_; `change`: its squared change,
    /// `relatedExpected`: the error it expects) expects less error; -1 when
    /// none. preStart, postEnd: the context's bounds in the window; side:
    /// the most context the model fits on either side. Refits `model`.
    std::int32_t relatedChannel(std::int32_t channelIndex, ArInterpolator& model, std::int64_t windowStart,
                                int preStart, int postEnd, int side, int length, double expected, double& change,
                                double& relatedExpected);
    /// True when some other channel with no run near differs from this
    /// one over the missing samples by clearly more, per sample, than over
    /// the rest of the window (kApartGate): the cheap look that must pass
    /// before a long run the decision leaves is weighed against another
    /// channel's evidence.
    bool differsFromAnother(std::int32_t channelIndex, std::int64_t windowStart, int length) const;
    float sampleAt(const Channel& channel, std::int64_t position) const;
    /// Copies `source`'s samples over [start, end) into `channel`; returns
    /// how many changed.
    std::int32_t copySamples(Channel& channel, const Channel& source, std::int64_t start, std::int64_t end);
    /// Scans the channels' differences up to the frames whose runs are all
    /// known (the input less runDelay; all of it once the stream has
    /// ended) and decides each span found (twin_difference.cpp).
    void scanTwins();
    void decideDifference(const TwinDifference::Span& span);
    /// Timeline position <-> frames from the stream's start, the unit of
    /// every position kept inside (so that no arithmetic overflows).
    std::int64_t offsetOf(std::int64_t position) const;
    std::int64_t positionOf(std::int64_t offset) const
    {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(streamStart_) + static_cast<std::uint64_t>(offset));
    }

    std::int32_t channelCount_;
    VrnRepairSettings settings_;
    std::int64_t streamStart_;
    std::int64_t input_;            // frames fed so far
    bool ended_ = false;
    // Channels (bit c) whose clusters followAhead weighs again: something
    // changed since it last did (samples given, a run added, a decision
    // made, or a cluster found no thread free); the others' clusters are
    // held by the threads in followHeld_[c] (a bit for each thread).
    std::uint32_t followStale_ = ~0u;
    std::uint32_t followHeld_[8] = {};
    std::int64_t emitted_ = 0;      // frames handed out by finish
    std::int32_t latency_;
    std::int32_t context_;          // clean samples fitted either side of a short run
    std::int32_t longContext_;      // and of a long one
    std::int32_t longRun_;          // a cluster spanning more than this is long (1 ms)
    std::int32_t damageJoin_;       // the farthest after a cluster a run may start to be more of its damage
    std::int32_t widestContext_;    // the larger of the two contexts
    std::int32_t clusterSpan_;      // widest span of runs solved together
    std::size_t ringSize_;          // a power of two
    std::vector<Channel> channels_;
    std::vector<VrnRepairResult> results_;  // a ring of maxPendingRuns
    std::size_t firstResult_ = 0;
    std::size_t resultCount_ = 0;
    std::size_t runsHeld_ = 0;      // waiting runs of all channels plus unread results
    ArInterpolator interpolator_;      // the short runs' model
    ArInterpolator longInterpolator_;  // the long runs': a higher order on a longer context
    RunExtent extent_;                 // how far a cluster's damage reaches past its runs
    const float* const* pending_ = nullptr;  // process()'s input while it decides, for followAhead
    std::int64_t pendingDone_ = 0;           // its frames already fed
    std::int64_t pendingFrames_ = 0;         // and those still to feed
    std::vector<std::unique_ptr<GrowthAhead>> ahead_;  // the same for each channel's next cluster, beside (none: mono)
    LongInterpolation longRepair_;     // the samples of a long run kept, solved again
    ChangeShrinkage shrinkage_;        // a long span given as damage, its repair weighed against the samples
    std::int64_t grownEnd_ = -1;       // the end it found, for the cluster decided again
    std::int64_t grownReach_ = 0;      // and the farthest a run joining it may end
    // A long run left alone, decided again over its onset's click alone
    // (`core` stands in its place in the channel's runs meanwhile); its
    // results report the run as detected. channel < 0: none.
    struct Shrunk {
        std::int32_t channel = -1;
        Run detected{0, 0};
        Run core{0, 0};
        bool evidenceShows = false;  // another channel showed the whole run damage (kEvidenceWorth)
    };
    Shrunk shrunk_;
    std::vector<double> window_;
    std::vector<unsigned char> missing_;
    std::vector<float> original_;
    std::vector<double> sidesFit_;  // continuityAcross: the two sides' models and their fits' scratch
    std::vector<double> residual_;  // prediction errors over the repetition test's reach
    std::vector<double> repetitionSamples_;  // the samples they are the errors of, the model's order earlier
    std::vector<Run> clicks_;       // each run of a cluster narrowed to its click (end <= start: none)
    std::vector<double> forwardGuess_;   // the window with its gap predicted from before, and from after
    std::vector<double> backwardGuess_;
    std::vector<double> savedWindow_;          // a cluster's solution before a round of growth
    std::vector<unsigned char> savedMissing_;
    std::vector<Run> savedClicks_;
    StereoInterpolation related_;     // a run interpolated with another channel as evidence
    std::vector<double> evidence_;    // that channel's samples over the window
    std::vector<double> relatedWindow_;  // the window with that interpolation
    TwinDifference twins_;            // pairs of channels scanned for short spans that differ
    std::string message_;
};

}  // namespace varnoskel::repair
