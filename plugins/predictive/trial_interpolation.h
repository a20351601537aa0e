// The transient test: how far the prediction error around a suspect run
// falls when the run is replaced by its least-squares AR interpolation.
//
// A click is a short disturbance of a signal the model predicts: once its
// samples are interpolated, the error over the run and the model's reach
// after it falls to the background. A drum hit or a note onset starts a
// sound the model of the past does not predict: its error goes on after the
// run, and interpolating the run takes little of it away. The error after
// the run's reach, which no interpolation of the run can change, is
// measured apart (tailPower), not counted in the fall: a faint click's fall
// would drown in it.
#pragma once

#include <cstdint>

#include "ar_model.h"

namespace predictive {

class TrialInterpolation {
public:
    /// Room for runs of up to `longestRun` samples; check valid().
    explicit TrialInterpolation(std::int32_t longestRun);
    ~TrialInterpolation();
    TrialInterpolation(const TrialInterpolation&) = delete;
    TrialInterpolation& operator=(const TrialInterpolation&) = delete;

    bool valid() const { return band_ != nullptr; }

    /// The error energy over [start, end + order) before the run
    /// [start, end) is interpolated, over the same after it. `x(n)` must give samples
    /// start - order .. end + order + tail - 1. `a` is the prediction-error
    /// filter. Runs longer than the room give 1 (no fall).
    template <class Samples>
    double fall(const Samples& x, std::int64_t start, std::int64_t end, std::int32_t tail,
                const double* a);

    /// The mean error energy per sample over the `tail` samples after the
    /// run's reach, from the last fall().
    double tailPower() const { return tailPower_; }

    /// The run's samples as the last fall() interpolated them.
    const double* interpolated() const { return rhs_; }

private:
    double solveAndMeasure(std::int32_t length, const double* a);

    std::int32_t longestRun_;
    double tailPower_ = 0.0;
    double* band_;      // Cholesky factor, longestRun_ rows of kModelOrder + 1
    double* rhs_;       // right side, then the interpolated samples
    double* residual_;  // error with the run's samples set to zero, longestRun_ + kModelOrder
    double model_[kModelOrder + 1] = {};  // the model band_'s rows belong to
    double filterCorrelation_[kModelOrder + 1] = {};  // its autocorrelation: the matrix's band
    std::int32_t factored_ = 0;  // rows of band_ that stand for model_
};

template <class Samples>
double TrialInterpolation::fall(const Samples& x, std::int64_t start, std::int64_t end,
                                std::int32_t tail, const double* a)
{
    const std::int64_t span = end - start;
    if (span < 1 || span > longestRun_) return 1.0;
    const std::int32_t length = static_cast<std::int32_t>(span);
    const std::int32_t p = kModelOrder;
    // Error energy before interpolation, over the run and the model's reach.
    double before = 0.0;
    for (std::int32_t n = 0; n < length + p; ++n) {
        const std::int64_t at = start + n;
        double e = 0.0;
        double known = 0.0;
        for (std::int32_t i = 0; i <= p; ++i) {
            const double term = a[i] * x(at - i);
            e += term;
            const std::int64_t from = at - i;
            if (from < start || from >= end) known += term;
        }
        before += e * e;
        residual_[n] = known;
    }
    double tailEnergy = 0.0;
    for (std::int32_t n = 0; n < tail; ++n) {
        const std::int64_t at = end + p + n;
        double e = 0.0;
        for (std::int32_t i = 0; i <= p; ++i) e += a[i] * x(at - i);
        tailEnergy += e * e;
    }
    tailPower_ = tail > 0 ? tailEnergy / static_cast<double>(tail) : 0.0;
    const double after = solveAndMeasure(length, a);
    if (!(after > 0.0)) return before > 0.0 ? 1e30 : 1.0;
    return before / after;
}

}  // namespace predictive
