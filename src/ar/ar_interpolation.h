// Least-squares autoregressive interpolation of missing samples: the model
// fitted on the clean segments either side (Burg's method), then
// the missing samples that make the model's prediction error smallest
// (normal equations, a banded Cholesky solve). Only + - * / and sqrt in
// double precision, in a fixed order, so every build gives the same bits.
#pragma once

#include <cstdint>
#include <vector>

#include "ar_prediction.h"

namespace varnoskel::ar {

/// Scratch space of one interpolation, sized once for the largest problem.
class ArInterpolator {
public:
    /// order: model order p; maxUnknowns: the widest span, first to last
    /// missing sample, solved at once; maxFit: the most samples of the two
    /// segments a model is fitted on.
    ArInterpolator(int order, int maxUnknowns, int maxFit);

    int order() const { return order_; }

    /// Fits prediction coefficients a[0] = 1, a[1..p] on the clean segments
    /// before[0..beforeLength) and after[0..afterLength) by Burg's method:
    /// each order's reflection coefficient minimises the forward and the
    /// backward prediction error together over both segments, each on its
    /// own (no error spans the gap between them). Unlike the autocorrelation
    /// method it assumes no zeros beyond a segment's ends, which biases a
    /// model of a few hundred samples; the model stays stable all the same.
    void fit(const double* before, int beforeLength, const double* after, int afterLength);
    const double* coefficients() const { return a_.data(); }
    /// Prediction error at x[t] from x[t-order..t) (forward) and from
    /// x(t..t+order] (backward: a stationary model predicts either way).
    double forwardError(const double* x, int t) const { return ar::forwardError(a_.data(), order_, x, t); }
    double backwardError(const double* x, int t) const { return ar::backwardError(a_.data(), order_, x, t); }
    /// forwardError(x, t) (or backwardError) for t = from .. from + count - 1
    /// into out[0..count), through the vector filter (the same sums).
    void forwardErrors(const double* x, int from, int count, double* out) const
    {
        ar::applyFilter(a_.data(), order_, x + from, -1, count, out);
    }
    void backwardErrors(const double* x, int from, int count, double* out) const
    {
        ar::applyFilter(a_.data(), order_, x + from, 1, count, out);
    }
    /// Sum of the squared prediction errors of the model over x[order..n).
    double segmentError(const double* x, int n) const { return ar::segmentError(a_.data(), order_, x, n); }

    /// Interpolates the samples of `window` (x[0..length)) where
    /// missing[i] != 0: the first and the last `order` samples must be
    /// known. Writes the solution into `window` and returns false when the
    /// system is not solvable (then `window` is unchanged). errorBefore and
    /// errorAfter: the summed squared prediction error over the terms that
    /// involve a missing sample, before and after; terms: their number.
    bool interpolate(double* window, const unsigned char* missing, int length, double& errorBefore,
                     double& errorAfter, int& terms);
    /// The same solution, without the error terms (less arithmetic where
    /// only the interpolated samples are wanted).
    bool interpolate(double* window, const unsigned char* missing, int length);

    /// After a successful interpolate: the trace of the inverse of its
    /// normal matrix, the expected squared error of the solution over the
    /// model's excitation variance. Costs about n (order + 1)^2 steps for n
    /// unknowns, as the solve does.
    double solutionSpread();
    /// Its part over the unknowns first .. first + count - 1 (counted in
    /// window order), the expected squared error of those samples alone
    /// over the excitation variance: the rows from `first` to the last
    /// unknown cost (order + 1)^2 steps each, those before nothing.
    double solutionSpread(int first, int count);
    /// The same part, each row's term held at 0 or above (an entry of the
    /// inverse's diagonal is positive; a negative one is rounding's, where
    /// the system is all but singular), and summed only until the sum
    /// reaches `enough`: the rows are summed from the last unknown up and a
    /// sum of terms at 0 or above never falls as terms are added, so a
    /// result at or above `enough` says the whole sum is too, at the cost of
    /// the rows up to there; a result below it is the whole sum.
    double solutionSpread(int first, int count, double enough);
    /// After solutionSpread() over all the unknowns: unknown k's own part
    /// (counted in window order), the diagonal entry of the inverse normal
    /// matrix, the expected squared error of that sample alone over the
    /// excitation variance.
    double unknownSpread(int k) const
    {
        return spread_[static_cast<std::size_t>(k) * (2 * static_cast<std::size_t>(order_) + 1) +
                       static_cast<std::size_t>(order_)];
    }

private:
    /// The solution of interpolate() into rhs_ (unknowns_[0 .. solved_)
    /// their positions); the window is left as it is.
    bool solveMissing(const double* window, const unsigned char* missing, int length);
    /// Both solutionSpread()s: terms below 0 held at 0 where `held`.
    double spreadOf(int first, int count, bool held, double enough);

    int order_;
    int maxUnknowns_;
    std::vector<double> a_;          // prediction coefficients, a[0] = 1
    std::vector<double> previous_;   // the coefficients of the order below
    std::vector<double> b_;          // autocorrelation of a: b[d] = sum a[k] a[k+d]
    std::vector<int> unknowns_;      // positions of the missing samples in the window
    std::vector<double> band_;       // Cholesky factor, column j holds rows j..j+p
    std::vector<double> rhs_;
    std::vector<double> known_;      // prediction error of the known samples only, per window position
    std::vector<double> held_;       // the window around the unknowns with them at 0
    std::vector<double> spread_;     // the inverse normal matrix within the band, row i holds columns i-p..i+p
    std::vector<double> accumulator_;  // the sums of one column of the factor or one row of spread_
    int solved_ = 0;                 // unknowns of the last solution
    std::vector<double> forward_;    // Burg's forward and backward errors of both segments, one after the other
    std::vector<double> backward_;
};

}  // namespace varnoskel::ar
