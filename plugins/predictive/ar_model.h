// The autoregressive model of one analysis window, from the AR toolkit the
// repair library shares (src/ar): autocorrelation of the weighted window,
// then Levinson-Durbin. The prediction-error filter a[0] = 1, a[1..p]
// whitens the signal: e[n] = sum_i a[i] x[n - i]. Both builds give the
// same bits.
#pragma once

#include <cstdint>

#include "ar_fit.h"

namespace predictive {

/// Order of the model: enough poles for a few resonances of music in the
/// analysis view (about 48 kHz, decimator.h), few enough for a click of up
/// to a few milliseconds to stand out.
constexpr std::int32_t kModelOrder = 24;

/// r[0] is raised by this share of itself before the recursion: white noise
/// 60 dB down, scale-free, so that empty bands are not amplified without bound.
constexpr double kModelRidge = 1e-6;

using varnoskel::ar::windowWeight;

/// r[0..kModelOrder] of the `length` samples at `weighted`.
inline void autocorrelation(const double* weighted, std::int32_t length, double* r)
{
    varnoskel::ar::autocorrelation(weighted, length, kModelOrder, r);
}

/// The prediction-error filter a[0..kModelOrder] from r[0..kModelOrder];
/// false when r[0] is not positive.
inline bool levinsonDurbin(const double* r, double* a)
{
    return varnoskel::ar::levinsonDurbin(r, kModelOrder, kModelRidge, a);
}

}  // namespace predictive
