// Interpolation of a run in one channel with another, clean channel as
// evidence: where two channels are strongly related but not identical (a
// mix panned differently, a delayed or filtered copy), the damaged channel
// is predicted from the other by a short two-sided filter fitted by least
// squares on the context either side of the run, and only what the filter
// does not explain (the residual, far quieter than the channel) is
// interpolated by the autoregressive model and added back. The gap's
// error is then the residual's interpolation error, not the channel's.
// Only + - * / and sqrt in double precision, in a fixed order, so every
// build gives the same bits.
#pragma once

#include <vector>

#include "ar_interpolation.h"

namespace varnoskel::repair {

class StereoInterpolation {
public:
    /// Taps of the filter either side of the aligned sample: the farthest
    /// delay between the channels it follows, in samples.
    static constexpr int kReach = 8;
    /// The other channel is evidence where its own prediction error over
    /// the missing samples stays within kEvidenceLimit times its context's
    /// RMS error, and where the interpolation with it expects less error,
    /// times kRelatedGain, than the channel's own. Chosen on the tuning
    /// seeds (true spans near the clicks): a limit of 4 (the narrowing
    /// threshold) kept out the attacks the music has in both channels,
    /// where the channel's own interpolation is worst, and lost up to 4 dB
    /// on long damage; 16 (24 dB) gives what no limit gives and still
    /// keeps out a click in the other channel that stands that far out of
    /// its prediction error (a fainter one passes, and its repair carries
    /// it over, faint). A gain of 0.5 or 2 lost 0.1 to 0.5
    /// dB, and needing the filter to leave under a tenth of the channel's
    /// power unexplained (rather than letting the expected errors decide)
    /// 1.3 dB on the isolated clicks.
    static constexpr double kEvidenceLimit = 16.0;
    static constexpr double kRelatedGain = 1.0;

    /// maxLength: the widest window (context, gap and context) solved.
    explicit StereoInterpolation(int maxLength);

    /// Fits y[t] ~ sum_k h[k] x[t - k], k = -kReach..kReach, on the samples
    /// t of [kReach, length - kReach) where missing[t] == 0, and keeps the
    /// residual y - h * x over that span. Returns the residual's power over
    /// y's on those samples (1 when nothing fits: silence, a singular
    /// system).
    double fitRelation(const double* y, const double* x, const unsigned char* missing, int length);

    /// True when x (the evidence, a window as y's) is clean where y is
    /// missing: its prediction error under a model fitted on its own
    /// context either side of the missing samples (at most `side` samples
    /// each) stays within `limit`
    /// times the context's RMS error, forward and backward, at every
    /// missing position. Leaves `model` fitted on x.
    bool ordinary(ar::ArInterpolator& model, const double* x, const unsigned char* missing, int length, int preStart,
                  int postEnd, int side, double limit);

    /// After fitRelation: interpolates the residual over the missing
    /// samples with `model` fitted on the residual's context (from
    /// preStart to the first missing sample, and from the last to postEnd:
    /// window offsets; at most `side` samples each, the most the model
    /// fits on) and writes h * x plus the residual into `out` at
    /// the missing samples (nothing else). `expected`: the summed squared
    /// error the model expects of that interpolation (its excitation
    /// variance times the trace of the inverse normal matrix). False when
    /// there is too little context or it cannot be solved (then `out` is
    /// unchanged).
    bool interpolate(ar::ArInterpolator& model, const unsigned char* missing, int length, int preStart, int postEnd,
                     int side, double* out, double& expected);

    /// After fitRelation of `y` (given as `out`, a window) on `x`: the
    /// repair with x as evidence, where x is ordinary over the missing
    /// samples (within kEvidenceLimit) and the interpolation expects less
    /// error than `ownExpected`, the error the channel's own interpolation
    /// expects (times kRelatedGain). Then `out` holds it at the missing
    /// samples, `change` the squared change it makes there and `expected`
    /// the error it expects, and the result is true; false leaves `out` as
    /// it was there.
    bool repair(ar::ArInterpolator& model, const double* x, const unsigned char* missing, int length, int preStart,
                int postEnd, int side, double ownExpected, double* out, double& change, double& expected);

private:
    static constexpr int kTaps = 2 * kReach + 1;
    std::vector<double> filter_;    // h[k + kReach]
    std::vector<double> normal_;    // the normal matrix, kTaps x kTaps, then its Cholesky factor
    std::vector<double> residual_;  // y - h * x by window position (0 outside the fitted span)
    std::vector<double> predicted_; // h * x by window position
    std::vector<double> original_;  // the channel's own samples where missing, while repair() tries

    /// The missing samples' span [first, end) and the context the models
    /// see, [from, first) and [end, to), each at most `side` long; false
    /// when a side is too short.
    static bool span(const unsigned char* missing, int length, int preStart, int postEnd, int side, int order,
                     int& first, int& end, int& from, int& to);
};

}  // namespace varnoskel::repair
