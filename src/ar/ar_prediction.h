// The prediction error of an autoregressive model: with the prediction-error
// filter a[0] = 1, a[1..p], e[t] = sum_k a[k] x[t - k] (forward, from the
// past) or sum_k a[k] x[t + k] (backward: a stationary model predicts either
// way). Summed in that order of k, in double precision, so that every build
// gives the same bits.
#pragma once

#include "ar_filter.h"

namespace varnoskel::ar {

/// Forward prediction error at x[t] from x[t-order..t).
inline double forwardError(const double* a, int order, const double* x, int t)
{
    double sum = 0.0;
    for (int k = 0; k <= order; ++k) sum += a[k] * x[t - k];
    return sum;
}

/// Backward prediction error at x[t] from x(t..t+order].
inline double backwardError(const double* a, int order, const double* x, int t)
{
    double sum = 0.0;
    for (int k = 0; k <= order; ++k) sum += a[k] * x[t + k];
    return sum;
}

/// Sum of the squared forward prediction errors over x[order..n), in order
/// of t (the errors a few hundred at a time through the vector filter of
/// ar_filter.h, each the sum forwardError forms).
inline double segmentError(const double* a, int order, const double* x, int n)
{
    constexpr int kChunk = 256;
    double errors[kChunk];
    double sum = 0.0;
    for (int t = order; t < n; t += kChunk) {
        const int count = n - t < kChunk ? n - t : kChunk;
        applyFilter(a, order, x + t, -1, count, errors);
        for (int k = 0; k < count; ++k) sum += errors[k] * errors[k];
    }
    return sum;
}

}  // namespace varnoskel::ar
