// The named features of one candidate run: what the one decision
// (decision.h) reads to tell a click from music. Every feature is a ratio
// of the signal's own quantities (so a gain changes none) or a length in
// time (so the rate changes none), most of them as natural logarithms.
#pragma once

#include <cstdint>

namespace predictive {

enum Feature : std::int32_t {
    kPeak,        ///< log of the statistic's peak over the run, in robust scales
    kFall,        ///< log of how many times interpolating the run lowers the error over it and the model's reach
    kTail,        ///< log of the error power in the 3 ms after that reach over the frame's robust error power
    kBalance,     ///< log of the larger mismatch of the error before and after the run (forward or backward)
    kContrast,    ///< log of the lesser of the run's error power over the background's (forward, backward)
    kPeriodic,    ///< the run's error with its surroundings against one period earlier (the lesser correlation, at the best period)
    kRecurrence,  ///< the best correlation of the signal over the run and 2 ms either side with 2.5-40 ms earlier
    kLength,      ///< log of the run's core length past the model's order, in milliseconds
    kFrameRuns,   ///< separate runs over the candidate level in the run's frame
    kDifference,  ///< 1 for a run of a stereo pair's difference, else 0
    kFloored,     ///< 1 for a run of the difference found against its floor, else 0
    kQuarter,     ///< 1 for a run of the quarter-rate view (quarter_view.h), else 0
    kEmptyBand,   ///< 1 for a run in a frame whose top band was empty as read (occupied_band.h), else 0
    kFeatureCount
};

/// The features' names, in order, as the fitting script and the feature
/// tool write them.
inline const char* featureName(std::int32_t feature)
{
    static const char* const names[kFeatureCount] = {"peak",       "fall",   "tail",       "balance",
                                                     "contrast",   "periodic", "recurrence", "length", "frame_runs",
                                                     "difference", "floored",  "quarter", "empty_band"};
    return feature >= 0 && feature < kFeatureCount ? names[feature] : "";
}

/// One candidate run as the decision saw it, in input samples.
struct Candidate {
    std::int64_t start;
    std::int64_t end;
    std::int32_t channel;  ///< analysis channel: the stream's, then (stereo) their difference
    double features[kFeatureCount];
    double logOdds;        ///< the decision's value: a click where it is at least the bar
    bool click;
};

/// Receives every candidate when set (the feature tool; never in normal use).
struct CandidateSink {
    void (*receive)(void* context, const Candidate& candidate);
    void* context;
};

}  // namespace predictive
