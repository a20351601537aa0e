// Long damage (1-20 ms: a scratch's noise burst, a big pop with a ringing
// tail, a sagging offset), found where the main decision turned its
// candidate away.
//
// The frame's model is fitted over a window that holds the damage and
// learns it: the statistic stands out only at the damage's onset, and the
// candidate formed there is a short span at the start of a longer
// disturbance, which the main decision takes for an onset of the music (a
// drum hit leaves the same trace). This stage looks at every such onset
// once more, with the music after it known:
//  1. a model of order 32 of the 30 ms before the onset only (clean of the
//     damage), whose robust error power there is the music's own level;
//  2. its prediction error followed from the onset while it stands out
//     (its power over 1 ms over twice that level), to where it has stayed
//     back for 2 ms, or 20 ms at most: the extent;
//  3. the decision (long_decision.h, fitted by quality/fit_long_decision.py
//     on the long-damage family's tuning seed against click-free music),
//     once the 10 ms after the longest extent are known, from how far the
//     error stands out over the extent, the extent's power against the
//     music before, and whether the music after is the music before: the
//     model of before predicts the 10 ms after the extent as well as its
//     own context (an added disturbance), or not (a new sound, a drum's
//     onset), a model of those 10 ms predicts the 30 ms before, and the two
//     sides' levels. The two of the music after that cost the most are
//     measured only while some value of them can still bring the onset
//     to the bar (long_decision.h's longDecisionMost): the same decisions.
// The quarter-rate view's stage also watches the signal's level: a pop or a
// sag that the model predicts well over its smooth course forms no
// candidate at all, but its level steps up at its start. Such a place is an
// onset too, whose extent follows the signal's power (its error falls back
// long before the damage ends), with a decision of its own and the
// extent's one-sidedness among its features; where no value of the three
// features that need a model can bring it to the bar, it is not fitted.
// A click of this stage is the whole extent, one run. Every measure is a
// ratio of the signal's own powers or a length in time, so a gain changes
// nothing; each onset is decided from samples the detector has once its
// wait is over, whatever the blocks, so results do not depend on how the
// stream is cut. The scratch is allocated once.
#pragma once

#include <cstdint>

namespace predictive {

enum LongFeature : std::int32_t {
    kLongStandout,  ///< log of the error power over the extent against the music's before the onset
    kLongPower,     ///< log of the signal's power over the extent against the 30 ms before
    kLongAfter,     ///< log of the model of before's error power after the extent against before
    kLongCross,     ///< log of a model of after's error power before the onset against after
    kLongLevel,     ///< log of the signal's power after the extent against before
    kLongLength,    ///< log of the extent's length, milliseconds
    kLongUnended,   ///< 1 where the extent had not ended within 20 ms, else 0
    kLongPeak,      ///< log of the candidate's peak in robust scales (the main path's)
    kLongOdds,      ///< the main decision's most log-odds for the candidate (over every periodicity and recurrence)
    kLongStep,      ///< log of the level step that raised the onset (0 for an onset of the main path)
    kLongSided,     ///< log of the extent's mean shift from the music's mean before, squared, against its spread about it
    kLongFeatureCount
};

/// The features' names, in order, as the fitting script and the feature
/// tool write them.
inline const char* longFeatureName(std::int32_t feature)
{
    static const char* const names[kLongFeatureCount] = {"standout", "power",   "after", "cross",   "level",
                                                         "length",   "unended", "peak",  "main_odds", "step", "sided"};
    return feature >= 0 && feature < kLongFeatureCount ? names[feature] : "";
}

/// The stage's decisions (long_decision.h): the full view's onsets, the
/// quarter-rate view's from its main path, and its level steps' (which
/// look unlike either: no main path's measure).
enum LongDecisionIndex : std::int32_t { kLongFullView, kLongQuarterView, kLongStepOnsets, kLongDecisionCount };

/// One onset as this stage decided it, in input samples.
struct LongCandidate {
    std::int64_t onset;  ///< where the main path's run began, or the level step's place
    std::int64_t start;  ///< the extent
    std::int64_t end;
    std::int32_t channel;
    std::int32_t view;  ///< 0 for the full view, 1 for the quarter-rate view
    double features[kLongFeatureCount];
    double logOdds;
    bool click;
};

/// Receives every decided onset when set (the feature tool; never in
/// normal use).
struct LongSink {
    void (*receive)(void* context, const LongCandidate& candidate);
    void* context;
};

/// A click of this stage, in analysis samples.
struct LongClick {
    std::int64_t start;
    std::int64_t end;
    float score;
};

/// One analysed signal's onsets waiting for their decision.
class LongDamage {
public:
    /// rate: the analysis view's, Hz; quarter: for the quarter-rate view.
    LongDamage(std::int32_t rate, bool quarter);
    ~LongDamage();
    LongDamage(const LongDamage&) = delete;
    LongDamage& operator=(const LongDamage&) = delete;

    bool valid() const;

    /// Samples before an onset that its decision reads.
    std::int32_t reachBack() const { return context_ + order(); }
    /// Samples after an onset that must be known before it is decided.
    std::int32_t wait() const { return longest_ + order() + after_; }
    /// The same at the analysis rate `rate`, before any stage is made.
    static std::int32_t reachBackAt(std::int32_t rate);
    static std::int32_t waitAt(std::int32_t rate);
    static constexpr std::int32_t order() { return 32; }

    /// The first sample of the earliest onset still waiting for its
    /// decision (a click it becomes starts there or later), or the largest
    /// value where none waits.
    std::int64_t firstWaiting() const;

    /// An onset the main decision turned away: its run's first sample, its
    /// peak (the statistic's, robust scales) and the decision's log-odds.
    /// Onsets come in order; one too close to the stream's start or past the
    /// room of its list is dropped, and one inside a click of this stage
    /// when it is decided.
    void offer(std::int64_t onset, double peakLog, double mainOdds, float score);

    /// The quarter-rate view's stage also raises onsets of its own where the
    /// signal's power over 1 ms steps to kStepRatio times its mean over the
    /// 30 ms before: a pop or a sag that the model predicts well over its
    /// smooth course forms no candidate of the main path, but its level
    /// jumps. Looks at every such place whose samples are known before
    /// `known` (tested every half millisecond, at fixed positions, so the
    /// cut of the stream changes nothing).
    void watch(const double* ring, std::int32_t mask, std::int64_t known);

    /// Decides every onset whose wait is over once the samples before
    /// `known` are in the ring (ring[n & mask] is sample n), against the
    /// log-odds `bar`; writes its clicks to out (room for `room`) and
    /// returns their number. `sink` (or null) gets every decided onset, in
    /// input samples (`factor` inputs per analysis sample), as of `channel`.
    std::int32_t decide(const double* ring, std::int32_t mask, std::int64_t known, double bar, LongClick* out,
                        std::int32_t room, const LongSink* sink, std::int32_t channel, std::int32_t factor);

private:
    struct Onset {
        std::int64_t at;
        double peakLog;
        double mainOdds;
        float score;
        double step;  // kLongStep's value
    };
    void insert(const Onset& onset);
    std::int32_t decisionOf(const Onset& onset) const;
    bool measure(const double* ring, std::int32_t mask, const Onset& onset, double bar, bool whole,
                 LongCandidate& candidate);

    std::int32_t context_;   // samples of the music before an onset the model is fitted on
    std::int32_t longest_;   // longest extent
    std::int32_t after_;     // samples after the extent compared with before
    std::int32_t half_;      // half the width of the error's power, samples
    std::int32_t settle_;    // samples the power must stay back for the extent to end
    std::int32_t rate_;
    bool quarter_;
    static constexpr std::int32_t kRoom = 64;
    Onset pending_[kRoom];
    std::int32_t head_ = 0;
    std::int32_t count_ = 0;
    std::int64_t claimed_ = 0;  // end of the latest click: onsets before it are inside it
    // The level step's watch (the quarter-rate view only).
    // The signal's energy is summed over blocks of stepEvery_ samples (block
    // k from sample k stepEvery_), once each; a place is a block's first
    // sample, its power after over the next stepSpan_ blocks, before over
    // the stepContext_ blocks before it (a running sum, summed afresh every
    // 64 places so that rounding cannot drift).
    static constexpr std::int32_t kBlockRoom = 128;
    std::int32_t stepEvery_;    // samples a block
    std::int32_t stepSpan_;     // blocks after a place
    std::int32_t stepContext_;  // blocks before it
    std::int64_t blockNext_ = 0;  // the next block to sum
    std::int64_t placeNext_;      // the block of the next place
    double blocks_[kBlockRoom];   // blocks_[k % kBlockRoom] is block k's energy
    double beforeSum_ = 0.0;      // the stepContext_ blocks before placeNext_
    std::int32_t stepHeld_ = 0;   // places in a row that stood out, up to the latest
    std::int64_t stepRise_ = 0;   // the first of them
    double stepRatio_ = 0.0;      // its power after against before
    // Scratch.
    double* samples_;   // reachBack + wait, in order
    double* weights_;   // context_, the window of the model of before
    double* afterWeights_;  // after_
    double* windowed_;  // context_
    double* error_;     // context_ + longest_ + after_
    double* sorted_;    // context_
    double* power_;     // longest_
};

}  // namespace predictive
