// How far long damage reaches past the run that found it. A big pop, a
// scratch or an offset's sag reaches the detector at its onset only (its
// ringing tail or slow decay is smooth enough to predict one sample ahead);
// this stage follows it from the run's end to where the music is its own
// again, and grows the run that far only where the grown span's
// interpolation is expected to lower the error.
#pragma once

#include <cstdint>
#include <vector>

#include "ar_interpolation.h"

namespace varnoskel::repair {

class RunExtent {
public:
    /// sampleRate: Hz; order: the long model's; context: the clean samples
    /// a model is fitted on either side; shortOrder, shortContext: the short
    /// runs' model and context, for a first cheap look; longest: the widest
    /// gap grown (samples); margin: the samples kept missing either side of
    /// a click. Throws std::bad_alloc.
    RunExtent(std::int32_t sampleRate, int order, int context, int shortOrder, int shortContext, int longest, int margin);

    /// Where the caller copies the samples grow() reads; capacity() of them.
    double* samples() { return x_.data(); }
    int capacity() const { return static_cast<int>(x_.size()); }

    /// Positions in samples(), ascending: the clean context before the
    /// click starts at contextStart; the gap (the click with its margin)
    /// starts at gapStart and the click ends at clickEnd; the damage may
    /// reach no farther than reach, and no sample at or past limit may be
    /// read (the stream's end). laterEnd: the end of the farthest later
    /// run that starts and ends within reach, or 0.
    struct Span {
        int contextStart;
        int gapStart;
        int clickEnd;
        int reach;
        int limit;
        int laterEnd;
    };
    /// The end of the damage the click starts: clickEnd where it has no
    /// tail, where its tail cannot be told from the music after it, or where
    /// replacing the tail would not clearly lower the error.
    int grow(const Span& span);

private:
    /// 1.4826 times the median of |errors_[0..count)|: the RMS of the
    /// music's prediction error, blind to the clicks in it.
    double robustScale(int count);
    /// True when the forward error after `end` is back at the music's level.
    bool sameMusic(const Span& span, int end, double forwardScale);
    /// True when the span grown to `end` changes the samples it adds by
    /// clearly more than their interpolation is expected to err.
    bool worthGrowing(const Span& span, int beforeStart, int end);
    /// The spread of the grown samples from which their change is too small.
    static double spreadEnough(double change, double variance);

    int margin_;
    int context_;
    int quietGap_;  // samples
    int gateContext_;
    ar::ArInterpolator gate_;      // the short model, fitted before the click for a first look
    ar::ArInterpolator forward_;   // fitted on the context before the click
    ar::ArInterpolator backward_;  // on the context after the damage's end as first found
    ar::ArInterpolator trial_;     // on both, to interpolate the grown span
    std::vector<double> x_;
    std::vector<double> window_;
    std::vector<unsigned char> missing_;
    std::vector<double> errors_;
};

}  // namespace varnoskel::repair
