// Fitting an autoregressive model: the prediction-error filter a[0] = 1,
// a[1..p] that whitens a signal. Two ways:
//   - Burg's method over one or more clean segments (the repair's context
//     either side of a gap): no zeros assumed beyond a segment's ends, and
//     the model stays stable;
//   - the autocorrelation method over a tapered window, solved by
//     Levinson-Durbin (the detector's analysis window).
// Only + - * / in double precision, in a fixed order, so every build gives
// the same bits.
#pragma once

#include <cstdint>

#include "ar_vector.h"

namespace varnoskel::ar {

/// The highest model order any of these fits takes.
constexpr int kMaxOrder = 128;

/// Burg's method on `count` segments: segment s is segments[s][0..lengths[s]).
/// Each order's reflection coefficient minimises the forward and the backward
/// prediction error together over all segments, each on its own (no error
/// spans the gap between two). Writes a[0..order]; where an order's
/// reflection would not be stable (or the errors vanish) the higher
/// coefficients stay 0. `forward` and `backward` are scratch of the summed
/// lengths, `previous` of order + 1.
void burgFit(const double* const* segments, const int* lengths, int count, int order, double* a,
             double* previous, double* forward, double* backward);

/// Burg's method on two segments fitted apart: a0[0..order] the model of
/// x0[0..n0) alone and a1[0..order] that of x1[0..n1) alone, each the bits
/// burgFit gives that segment by itself. The two fits' updates and sums run
/// side by side in one pass per order, so that each one's chains of
/// dependent additions overlap the other's. `forward` and `backward` are
/// scratch of n0 + n1, `previous` of 2 (order + 1).
void burgFitApart(const double* x0, int n0, const double* x1, int n1, int order, double* a0, double* a1,
                  double* previous, double* forward, double* backward);

/// Weight of sample t of a window of `length` samples: (1 - u^2)^2 with u
/// running from -1 to 1 over the window (a smooth taper that needs no cosine).
double windowWeight(std::int32_t t, std::int32_t length);

/// r[0..order] of the `length` samples at `weighted`: r[lag] sums
/// w[t] w[t - lag] over t = lag .. length - 1 in that order.
/// The widest vector path the processor has runs (ar_vector.h); every path
/// gives the bits of the plain sums. autocorrelationOn runs a given one.
void autocorrelation(const double* weighted, std::int32_t length, int order, double* r);
void autocorrelationOn(VectorPath path, const double* weighted, std::int32_t length, int order, double* r);

/// The prediction-error filter a[0..order] from r[0..order] (order up to
/// kMaxOrder). r[0] is raised by `relativeRidge` of itself (white noise that
/// far down, scale-free), so that empty bands are not amplified without
/// bound. Where the recursion stops being stable the higher coefficients stay
/// 0. Returns false when r[0] is not positive (then a = 1, 0, ...).
/// `residual`, when not null, receives the final prediction error power
/// (of the ridged r[0]).
bool levinsonDurbin(const double* r, int order, double relativeRidge, double* a, double* residual = nullptr);

}  // namespace varnoskel::ar
