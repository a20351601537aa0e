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

#include "ar_filter.h"
#include "ar_model.h"
#include "order_statistic.h"

namespace predictive {

class TrialInterpolation {
public:
    /// Room for runs of up to `longestRun` samples and tails of up to
    /// `longestTail`; check valid().
    TrialInterpolation(std::int32_t longestRun, std::int32_t longestTail);
    ~TrialInterpolation();
    TrialInterpolation(const TrialInterpolation&) = delete;
    TrialInterpolation& operator=(const TrialInterpolation&) = delete;

    bool valid() const { return band_ != nullptr; }

    /// The error energy over [start, end + order) before the run
    /// [start, end) is interpolated, over the same after it. `x(n)` must give samples
    /// start - order .. end + order + tail - 1. `a` is the prediction-error
    /// filter. Runs longer than the room give 1 (no fall); a tail longer
    /// than its room counts as that room.
    template <class Samples>
    double fall(const Samples& x, std::int64_t start, std::int64_t end, std::int32_t tail,
                const double* a);

    /// The median error energy per sample over the `tail` samples after the
    /// run's reach, from the last fall().
    double tailPower() const { return tailPower_; }

    /// The run's samples as the last fall() interpolated them.
    const double* interpolated() const { return rhs_; }
    /// Whether the last fall() interpolated its run (false for a run longer
    /// than the room or a model whose system was not positive definite,
    /// where interpolated() holds nothing to read).
    bool solved() const { return solved_; }

private:
    double solveAndMeasure(std::int32_t length, const double* a);

    std::int32_t longestRun_;
    std::int32_t longestTail_;
    static constexpr std::int32_t kMostTail = 512;
    double tailPower_ = 0.0;
    bool solved_ = false;
    double tailPowers_[kMostTail];
    double* band_;      // Cholesky factor, longestRun_ rows of kModelOrder + 1
    double* rhs_;       // right side, then the interpolated samples
    double* residual_;  // error with the run's samples set to zero, longestRun_ + kModelOrder
    double* samples_;   // the samples the errors read, in order: longestRun_ + longestTail_ + 2 x kModelOrder
    double* errors_;    // the error over the run, its reach and the tail: longestRun_ + longestTail_ + kModelOrder
    double model_[kModelOrder + 1] = {};  // the model band_'s rows belong to
    double filterCorrelation_[kModelOrder + 1] = {};  // its autocorrelation: the matrix's band
    std::int32_t factored_ = 0;  // rows of band_ that stand for model_
};

template <class Samples>
double TrialInterpolation::fall(const Samples& x, std::int64_t start, std::int64_t end,
                                std::int32_t tail, const double* a)
{
    const std::int64_t span = end - start;
    solved_ = false;
    if (span < 1 || span > longestRun_) return 1.0;
    const std::int32_t length = static_cast<std::int32_t>(span);
    const std::int32_t p = kModelOrder;
    if (tail > longestTail_) tail = longestTail_;
    if (tail > kMostTail) tail = kMostTail;  // the tail's median reads no further
    // The samples in order from the model's order before the run (samples_[u]
    // is sample start - p + u), their errors over the run, the model's reach
    // after it and the tail; then the same errors with the run's samples
    // set to 0, which is the error of the known samples alone (each term of
    // a run's sample adds a zero, which changes no sum that starts at +0).
    const std::int32_t reach = length + p;
    const std::int32_t count = reach + (tail > 0 ? tail : 0);
    for (std::int32_t u = 0; u < count + p; ++u) samples_[u] = x(start - p + u);
    varnoskel::ar::applyFilter(a, p, samples_ + p, -1, count, errors_);
    for (std::int32_t u = p; u < p + length; ++u) samples_[u] = 0.0;
    varnoskel::ar::applyFilter(a, p, samples_ + p, -1, reach, residual_);
    // Error energy before interpolation, over the run and the model's reach.
    double before = 0.0;
    for (std::int32_t n = 0; n < reach; ++n) before += errors_[n] * errors_[n];
    // The tail's median error power: another click within the tail, which
    // fills less than half of it, does not make this one look like an onset
    // (the nearest kMostTail samples stand for a longer tail).
    const std::int32_t counted = tail < kMostTail ? tail : kMostTail;
    for (std::int32_t n = 0; n < counted; ++n) tailPowers_[n] = errors_[reach + n] * errors_[reach + n];
    tailPower_ = counted > 0 ? orderStatistic(tailPowers_, counted, counted / 2) : 0.0;
    const double after = solveAndMeasure(length, a);
    if (!(after > 0.0)) return before > 0.0 ? 1e30 : 1.0;
    return before / after;
}

}  // namespace predictive
