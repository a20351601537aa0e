// Least-squares autoregressive interpolation of missing samples: the model
// fitted on clean segments (autocorrelation method, Levinson-Durbin), then
// the missing samples that make the model's prediction error smallest
// (normal equations, a banded Cholesky solve). Only + - * / and sqrt in
// double precision, in a fixed order, so every build gives the same bits.
#pragma once

#include <cstdint>
#include <vector>

namespace varnoskel::repair {

/// Scratch space of one interpolation, sized once for the largest problem.
class ArInterpolator {
public:
    /// order: model order p; maxUnknowns: the widest span, first to last
    /// missing sample, solved at once.
    ArInterpolator(int order, int maxUnknowns);

    int order() const { return order_; }

    /// Starts a new model: clears the autocorrelation sums.
    void beginFit();
    /// Adds the lag products of one clean segment x[0..n) (each segment on its
    /// own, as if zero-padded, so the sum stays positive semi-definite).
    void addSegment(const double* x, int n);
    /// Turns the sums into prediction coefficients a[0] = 1, a[1..p].
    void endFit();
    const double* coefficients() const { return a_.data(); }
    /// Prediction error at x[t] from x[t-order..t) (forward) and from
    /// x(t..t+order] (backward: a stationary model predicts either way).
    double forwardError(const double* x, int t) const { return predictionError(x, t); }
    double backwardError(const double* x, int t) const;
    /// Sum of the squared prediction errors of the model over x[order..n).
    double segmentError(const double* x, int n) const;

    /// Interpolates the samples of `window` (x[0..length)) where
    /// missing[i] != 0: the first and the last `order` samples must be
    /// known. Writes the solution into `window` and returns false when the
    /// system is not solvable (then `window` is unchanged). errorBefore and
    /// errorAfter: the summed squared prediction error over the terms that
    /// involve a missing sample, before and after; terms: their number.
    bool interpolate(double* window, const unsigned char* missing, int length, double& errorBefore,
                     double& errorAfter, int& terms);

private:
    double predictionError(const double* window, int t) const;

    int order_;
    int maxUnknowns_;
    std::vector<double> r_;          // autocorrelation, lags 0..p
    std::vector<double> a_;          // prediction coefficients, a[0] = 1
    std::vector<double> previous_;   // Levinson-Durbin's previous coefficients
    std::vector<double> b_;          // autocorrelation of a: b[d] = sum a[k] a[k+d]
    std::vector<int> unknowns_;      // positions of the missing samples in the window
    std::vector<double> band_;       // Cholesky factor, row i holds columns i-p..i
    std::vector<double> rhs_;
    std::vector<double> known_;      // prediction error of the known samples only, per window position
};

}  // namespace varnoskel::repair
