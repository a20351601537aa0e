// The autoregressive model of one analysis window: autocorrelation of the
// weighted window, then Levinson-Durbin. The prediction-error filter
// a[0] = 1, a[1..p] whitens the signal: e[n] = sum_i a[i] x[n - i].
//
// Everything is formed in double precision from + - * / only, so both
// builds give the same bits.
#pragma once

#include <cstdint>

namespace predictive {

/// Order of the model: enough poles for a few resonances of music at any
/// rate, few enough for a click of up to a few milliseconds to stand out.
constexpr std::int32_t kModelOrder = 24;

/// Weight of sample t of a window of `length` samples: (1 - u^2)^2 with u
/// running from -1 to 1 over the window (a smooth taper that needs no cosine).
double windowWeight(std::int32_t t, std::int32_t length);

/// r[0..order] of the `length` samples at `weighted`.
void autocorrelation(const double* weighted, std::int32_t length, double* r);

/// The prediction-error filter a[0..kModelOrder] from r[0..kModelOrder].
/// r[0] is raised by a relative 1e-6 (white noise 60 dB down, scale-free), so
/// that empty bands are not amplified without bound. Where the
/// recursion stops being stable the higher coefficients stay 0. Returns
/// false when r[0] is not positive.
bool levinsonDurbin(const double* r, double* a);

}  // namespace predictive
