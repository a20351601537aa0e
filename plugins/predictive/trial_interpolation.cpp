#include "trial_interpolation.h"

#include <cmath>
#include <cstring>
#include <new>

namespace predictive {

TrialInterpolation::TrialInterpolation(std::int32_t longestRun, std::int32_t longestTail)
    : longestRun_(longestRun),
      longestTail_(longestTail > 0 ? longestTail : 0),
      band_(new (std::nothrow) double[static_cast<std::size_t>(longestRun) * (kModelOrder + 1)]),
      rhs_(new (std::nothrow) double[longestRun]),
      residual_(new (std::nothrow) double[longestRun + kModelOrder]),
      samples_(new (std::nothrow) double[longestRun + longestTail_ + 2 * kModelOrder]),
      errors_(new (std::nothrow) double[longestRun + longestTail_ + kModelOrder])
{
    if (rhs_ == nullptr || residual_ == nullptr || samples_ == nullptr || errors_ == nullptr) {
        delete[] band_;
        band_ = nullptr;
    }
}

TrialInterpolation::~TrialInterpolation()
{
    delete[] band_;
    delete[] rhs_;
    delete[] residual_;
    delete[] samples_;
    delete[] errors_;
}

// Minimises the error energy over the run's reach with respect to the run's
// samples y: (A_u' A_u) y = -A_u' e_known, where A_u' A_u is the banded
// Toeplitz matrix of the filter's own autocorrelation. Returns the
// minimised energy over [start, end + order).
double TrialInterpolation::solveAndMeasure(std::int32_t length, const double* a)
{
    const std::int32_t p = kModelOrder;
    // The matrix depends on the model alone, and row j of its factor on
    // rows 0 .. j - 1 alone: the rows a call with the same model factored
    // stand (a run tried as its core and then wider, and the runs of one
    // frame, share them).
    if (std::memcmp(a, model_, sizeof model_) != 0) {
        std::memcpy(model_, a, sizeof model_);
        factored_ = 0;
        for (std::int32_t q = 0; q <= p; ++q) {
            double s = 0.0;
            for (std::int32_t i = 0; i + q <= p; ++i) s += a[i] * a[i + q];
            filterCorrelation_[q] = s;
        }
    }
    const double* filterCorrelation = filterCorrelation_;
    // Right side: b_j = sum over the rows n = j .. j + p of a[n - j] e_known[n].
    varnoskel::ar::applyFilter(a, p, residual_, 1, length, rhs_);
    for (std::int32_t j = 0; j < length; ++j) rhs_[j] = -rhs_[j];
    // Banded Cholesky: band_[j * (p + 1) + q] holds L(j, j - q).
    const std::int32_t w = p + 1;
    for (std::int32_t j = factored_; j < length; ++j) {
        const std::int32_t reach = j < p ? j : p;
        for (std::int32_t q = reach; q >= 1; --q) {
            const std::int32_t k = j - q;  // column
            double s = filterCorrelation[q];
            // sum over columns m < k of L(j, m) L(k, m), both in the band
            const std::int32_t kReach = k < p ? k : p;
            for (std::int32_t t = 1; t <= kReach && q + t <= p; ++t)
                s -= band_[j * w + q + t] * band_[k * w + t];
            band_[j * w + q] = s / band_[k * w];
        }
        double d = filterCorrelation[0];
        for (std::int32_t q = 1; q <= reach; ++q) d -= band_[j * w + q] * band_[j * w + q];
        if (!(d > 0.0)) {
            factored_ = j;
            return 0.0;  // not positive definite: no fall can be shown
        }
        band_[j * w] = std::sqrt(d);
    }
    if (length > factored_) factored_ = length;
    solved_ = true;
    // Forward then backward substitution, in place in rhs_.
    for (std::int32_t j = 0; j < length; ++j) {
        double s = rhs_[j];
        const std::int32_t reach = j < p ? j : p;
        for (std::int32_t q = 1; q <= reach; ++q) s -= band_[j * w + q] * rhs_[j - q];
        rhs_[j] = s / band_[j * w];
    }
    for (std::int32_t j = length - 1; j >= 0; --j) {
        double s = rhs_[j];
        for (std::int32_t q = 1; q <= p && j + q < length; ++q) s -= band_[(j + q) * w + q] * rhs_[j + q];
        rhs_[j] = s / band_[j * w];
    }
    // The error with the interpolated samples in place.
    double energy = 0.0;
    for (std::int32_t n = 0; n < length + p; ++n) {
        double e = residual_[n];
        // The taps i that reach a sample j = n - i of the run, in order.
        const std::int32_t first = n - length + 1 > 0 ? n - length + 1 : 0;
        const std::int32_t last = n < p ? n : p;
        for (std::int32_t i = first; i <= last; ++i) e += a[i] * rhs_[n - i];
        energy += e * e;
    }
    return energy;
}

}  // namespace predictive
