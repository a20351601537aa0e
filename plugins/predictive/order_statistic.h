// The k-th smallest of a few hundred doubles (the frame's medians), by
// quickselect with a partition that does not branch on the data: the
// comparisons of music's random values are what a branch predictor cannot
// learn, and with branches they cost more than the arithmetic. The result
// is the same value std::nth_element finds (the k-th order statistic is one
// value, whatever the order it is found in).
#pragma once

#include <cstdint>

namespace predictive {

/// Reorders v[0..n) and returns its k-th smallest value (0 <= k < n). The
/// values must not be NaN.
inline double orderStatistic(double* v, std::int32_t n, std::int32_t k)
{
    std::int32_t lo = 0;
    std::int32_t hi = n;  // one past the last
    while (hi - lo > 1) {
        // Median of the first, middle and last as the pivot.
        const double a = v[lo], b = v[lo + (hi - lo) / 2], c = v[hi - 1];
        const double pivot = a < b ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b));
        // [lo, below) < pivot, then [below, equal) == pivot, then > pivot.
        std::int32_t below = lo;
        for (std::int32_t i = lo; i < hi; ++i) {
            const double x = v[i];
            v[i] = v[below];
            v[below] = x;
            below += x < pivot ? 1 : 0;
        }
        std::int32_t equal = below;
        for (std::int32_t i = below; i < hi; ++i) {
            const double x = v[i];
            v[i] = v[equal];
            v[equal] = x;
            equal += x == pivot ? 1 : 0;
        }
        if (k < below)
            hi = below;
        else if (k < equal)
            return pivot;
        else
            lo = equal;
    }
    return v[lo];
}

}  // namespace predictive
