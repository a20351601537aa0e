// The repaired samples of a long run (over 1 ms): the decision is taken with
// the long model, and the samples it keeps are then solved once more here.
//
// Two candidates, from a model of a higher order than the decision's (160 at
// 44.1 kHz, fitted on the same context either side):
//   - the least-squares interpolation of the missing samples;
//   - the damage taken away instead of the samples: where the damage is
//     smooth (a pop's rounded pulse and its ringing 150-600 Hz tail, an
//     offset's sag), it lies in the span's lowest cosines (up to 2.5 kHz,
//     at most 64 of them), and the music under it, its higher partials and
//     its noise, is still there. The sum of those cosines that leaves the
//     smallest prediction error is subtracted from the samples as they were.
// The second is kept where its prediction error exceeds the interpolation's
// (which is the least any samples give) by at most what the music alone
// would: 2.5 times the music's excitation variance (a robust scale of the
// context's prediction error) for each sample the interpolation is free to
// choose and the subtraction is not. A burst of noise, or damage in the
// higher partials, fails that and is interpolated, with whichever of this
// interpolation and the caller's (the decision's model) is the quieter:
// over a long gap the higher order's sharper peaks can carry a tone on
// louder than it was.
//
// Cost for n unknowns at order p: the banded solve's n p^2 / 2, and for the
// subtraction p^2 per cosine (the rows within the order of the span's
// ends), n p for the residual's products, and n K^2 / 2 for K cosines.
#pragma once

#include <cstdint>
#include <vector>

#include "ar_interpolation.h"

namespace varnoskel::repair {

class LongInterpolation {
public:
    /// maxUnknowns: the widest span solved; maxFit: the most context samples
    /// fitted, both sides together; maxWindow: the longest window repaired.
    /// Throws std::bad_alloc.
    LongInterpolation(std::int32_t sampleRate, int maxUnknowns, int maxFit, int maxWindow);

    int order() const { return model_.order(); }

    /// original[0..length): the samples as they came; missing[i] != 0 marks
    /// the samples repaired, and repaired[i] holds there the caller's own
    /// interpolation. The model is fitted on [beforeStart, beforeStart +
    /// beforeLength) and [afterStart, afterStart + afterLength), less any
    /// missing sample. Returns true where it wrote a better repair of every
    /// missing sample into repaired[i] (the others untouched); false where
    /// the caller's stands: the window is too short for the model, the
    /// system is not solvable, or the caller's interpolation is the quieter.
    bool repair(const float* original, const unsigned char* missing, int length, int beforeStart, int beforeLength,
                int afterStart, int afterLength, double* repaired);
    /// Whether the last repair() took the damage away rather than
    /// interpolating (false where it returned false).
    bool subtracted() const { return subtracted_; }

private:
    /// Subtracts the smooth damage from the span [first, first + n) of
    /// window_ (the interpolation there, the samples as they came in
    /// original) where the test above allows; returns whether it did.
    bool subtractDamage(const float* original, int first, int n, double variance);

    ar::ArInterpolator model_;
    std::int32_t sampleRate_;
    bool subtracted_ = false;
    std::vector<double> window_;
    std::vector<double> autocorrelation_;  // b[d] = sum a[k] a[k + d], d = 0..p
    std::vector<double> cosines_;          // cos(pi m / (2 n)), m = 0 .. 4n - 1
    std::vector<double> basis_;            // cosine k of the span, sample i at [k * n + i]
    std::vector<double> product_;          // the normal matrix times each cosine, the same layout
    std::vector<double> change_;           // the samples as they came minus the interpolation
    std::vector<double> weighted_;         // the normal matrix times change_
    std::vector<double> gram_;             // K x K, then its Cholesky factor
    std::vector<double> weights_;          // the cosines' weights
    std::vector<double> errors_;           // the context's prediction errors
    std::vector<int> mirrors_;             // the span's samples the cosines' continuation repeats, each side
};

}  // namespace varnoskel::repair
