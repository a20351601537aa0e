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
// after it agree within `balance` times, and the mean error over the run
// is at least `contrast` times the background's, in both directions.
//
// Every comparison is a ratio of energies, so a gain changes nothing.
#pragma once

#include <cstdint>

#include "ar_model.h"

namespace predictive {

struct TwoSidedLimits {
    double balance;   ///< most ratio of the error energies after and before the run
    double contrast;  ///< least ratio of the run's mean error power over the background's
};

/// True when the run [start, end) passes the two-sided test with the
/// prediction-error filter `a`, over `side` samples either side. `x(n)`
/// must give samples start - order - side .. end + order + side - 1.
template <class Samples>
bool passesTwoSidedTest(const Samples& x, std::int64_t start, std::int64_t end, std::int32_t side,
                        const double* a, const TwoSidedLimits& limits)
{
    const std::int32_t p = kModelOrder;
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
    // Each background reads only samples outside the run.
    double forwardBefore = 0.0, forwardAfter = 0.0, backwardBefore = 0.0, backwardAfter = 0.0;
    for (std::int32_t k = 0; k < side; ++k) {
        forwardBefore += forward(start - 1 - k);
        forwardAfter += forward(end + p + k);
        backwardBefore += backward(start - p - 1 - k);
        backwardAfter += backward(end + k);
    }
    const auto agree = [&](double u, double v) {
        return u <= limits.balance * v && v <= limits.balance * u;
    };
    if (!agree(forwardBefore, forwardAfter) || !agree(backwardBefore, backwardAfter)) return false;
    double forwardRun = 0.0, backwardRun = 0.0;
    for (std::int64_t n = start; n < end; ++n) {
        forwardRun += forward(n);
        backwardRun += backward(n);
    }
    // Mean powers compared without dividing: run / length >= contrast x background / side.
    const double length = static_cast<double>(end - start);
    const double sideLength = static_cast<double>(side);
    return forwardRun * sideLength >= limits.contrast * forwardBefore * length &&
           backwardRun * sideLength >= limits.contrast * backwardAfter * length;
}

}  // namespace predictive
