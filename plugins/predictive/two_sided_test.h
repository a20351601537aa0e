// The two-sided test: a click disturbs a signal that goes on as it was,
// a sound that starts or stops does not.
//
// The forward error e_f[n] = sum a[i] x[n - i] predicts each sample from
// its past, the backward error e_b[n] = sum a[i] x[n + i] from its future.
// Around a click [start, end) both are at the background level on either
// side (the forward error before the run and after its reach, the backward
// error after the run and before its reach), and both stand far above it
// over the run itself. A drum hit or a note onset raises the forward error
// after it (the new sound is not predicted from the quiet before it) and
// leaves it low before; a sound that stops does the same to the backward
// error. So a run is a click when, on each side, the error before and
// after it agree within `balance` times (their medians: another click
// nearby is no onset), and the mean error over the run
// is at least `contrast` times the background's, in both directions.
//
// Every comparison is a ratio of energies, so a gain changes nothing.
#pragma once

#include <cstdint>

#include "ar_filter.h"
#include "ar_model.h"
#include "order_statistic.h"

namespace predictive {

/// The most samples of a side whose median the balance takes.
constexpr std::int32_t kMostSide = 512;

struct TwoSidedLimits {
    double balance;   ///< most ratio of the error energies after and before the run
    double contrast;  ///< least ratio of the run's mean error power over the background's
};

/// The test's two ratios for the run [start, end): the larger mismatch
/// (at least 1) of the error energies after and before the run, forward or
/// backward, and the lesser of the run's mean error power over the
/// background's, forward and backward (0 over a silent background: 1e300).
struct TwoSidedMeasures {
    double balance;
    double contrast;
};

/// The measures with the prediction-error filter `a`, over `side` samples
/// either side. `x(n)` must give samples start - order - side .. end +
/// order + side - 1.
template <class Samples>
TwoSidedMeasures twoSidedMeasures(const Samples& x, std::int64_t start, std::int64_t end, std::int32_t side,
                                  const double* a)
{
    const std::int32_t p = kModelOrder;
    // Each background reads only samples outside the run. The balance
    // compares the sides' median error powers, so that another click
    // nearby, which fills less than half of a side, does not make this one
    // look like an onset (the nearest kMostSide samples stand for a longer
    // side); the contrast, their sums.
    const std::int32_t counted = side < kMostSide ? side : kMostSide;
    double powers[4][kMostSide];
    double forwardBefore = 0.0, forwardAfter = 0.0, backwardBefore = 0.0, backwardAfter = 0.0;
    double forwardRun = 0.0, backwardRun = 0.0;
    // The samples from
    // start - side - p to end + side + p are laid out in order and both
    // errors computed over them by the vector filter (the same sums); each
    // energy adds its terms in the order of k below.
    const auto sum = [&](const auto& forward, const auto& backward) {
        for (std::int32_t k = 0; k < side; ++k) {
            const double values[4] = {forward(start - 1 - k), forward(end + p + k), backward(start - p - 1 - k),
                                      backward(end + k)};
            forwardBefore += values[0];
            forwardAfter += values[1];
            backwardBefore += values[2];
            backwardAfter += values[3];
            if (k < counted)
                for (std::int32_t w = 0; w < 4; ++w) powers[w][k] = values[w];
        }
        for (std::int64_t n = start; n < end; ++n) {
            forwardRun += forward(n);
            backwardRun += backward(n);
        }
    };
    constexpr std::int32_t kRoom = 1024;
    const std::int64_t run = end - start;
    if (side >= 0 && run >= 0 && run + 2 * (static_cast<std::int64_t>(side) + p) <= kRoom) {
        const std::int32_t runLength = static_cast<std::int32_t>(run);
        const std::int32_t total = runLength + 2 * (side + p);
        double samples[kRoom];
        double forwardErrors[kRoom];
        double backwardErrors[kRoom];
        const std::int64_t first = start - side - p;  // samples[u] is sample first + u
        for (std::int32_t u = 0; u < total; ++u) samples[u] = x(first + u);
        // forwardErrors[u] is the forward error of sample first + p + u,
        // backwardErrors[u] the backward error of sample first + u.
        varnoskel::ar::applyFilter(a, p, samples + p, -1, total - p, forwardErrors);
        varnoskel::ar::applyFilter(a, p, samples, 1, total - p, backwardErrors);
        const auto forwardAt = [&](std::int64_t n) {
            const double e = forwardErrors[n - first - p];
            return e * e;
        };
        const auto backwardAt = [&](std::int64_t n) {
            const double e = backwardErrors[n - first];
            return e * e;
        };
        sum(forwardAt, backwardAt);
    } else {
        const auto forward = [&](std::int64_t n) {
            double e = 0.0;
            for (std::int32_t i = 0; i <= p; ++i) e += a[i] * x(n - i);
            return e * e;
        };
        const auto backward = [&](std::int64_t n) {
            double e = 0.0;
            for (std::int32_t i = 0; i <= p; ++i) e += a[i] * x(n + i);
            return e * e;
        };
        sum(forward, backward);
    }
    double medians[4] = {0.0, 0.0, 0.0, 0.0};
    if (counted > 0)
        for (std::int32_t w = 0; w < 4; ++w) medians[w] = orderStatistic(powers[w], counted, counted / 2);
    const auto mismatch = [](double u, double v) {
        if (!(u > 0.0) || !(v > 0.0)) return u == v ? 1.0 : 1e300;
        const double ratio = u > v ? u / v : v / u;
        return ratio < 1e300 ? ratio : 1e300;
    };
    const double length = static_cast<double>(end - start);
    const double sideLength = static_cast<double>(side);
    const auto over = [&](double run, double background) {
        if (!(background > 0.0)) return run > 0.0 ? 1e300 : 1.0;
        const double ratio = (run * sideLength) / (background * length);
        return ratio < 1e300 ? ratio : 1e300;
    };
    const double forwardMismatch = mismatch(medians[0], medians[1]);
    const double backwardMismatch = mismatch(medians[2], medians[3]);
    const double forwardContrast = over(forwardRun, forwardBefore);
    const double backwardContrast = over(backwardRun, backwardAfter);
    return TwoSidedMeasures{forwardMismatch > backwardMismatch ? forwardMismatch : backwardMismatch,
                            forwardContrast < backwardContrast ? forwardContrast : backwardContrast};
}

/// True when the run [start, end) passes the two-sided test with the
/// prediction-error filter `a`, over `side` samples either side. `x(n)`
/// must give samples start - order - side .. end + order + side - 1.
template <class Samples>
bool passesTwoSidedTest(const Samples& x, std::int64_t start, std::int64_t end, std::int32_t side,
                        const double* a, const TwoSidedLimits& limits)
{
    const TwoSidedMeasures measures = twoSidedMeasures(x, start, end, side, a);
    return measures.balance <= limits.balance && measures.contrast >= limits.contrast;
}

}  // namespace predictive
