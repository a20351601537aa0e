// The k-th smallest of a few hundred doubles (the frame's medians), by
// quickselect with a partition that does not branch on the data: the
// comparisons of music's random values are what a branch predictor cannot
// learn, and with branches they cost more than the arithmetic. The result
// is the same value std::nth_element finds (the k-th order statistic is one
// value, whatever the order it is found in).
#pragma once

#include <cstdint>

#include "ar_vector.h"

namespace predictive {

/// The pivot of v[lo..hi): the median of its first, middle and last values.
inline double pivotOf(const double* v, std::int32_t lo, std::int32_t hi)
{
    const double a = v[lo], b = v[lo + (hi - lo) / 2], c = v[hi - 1];
    return a < b ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b));
}

/// Reorders v[0..n) and returns its k-th smallest value (0 <= k < n). The
/// values must not be NaN.
inline double orderStatistic(double* v, std::int32_t n, std::int32_t k)
{
    std::int32_t lo = 0;
    std::int32_t hi = n;  // one past the last
    while (hi - lo > 1) {
        const double pivot = pivotOf(v, lo, hi);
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

/// One pass of orderStatisticCopying: the values of from[lo, hi) under
/// `pivot` to to[lo, below), those over it to to[above, hi); returns below
/// and sets `above`. Each value is stored at both ends and only the end it
/// belongs to moves on (before each value below < above: neither store
/// reaches the other end's values).
inline std::int32_t partitionCopying(const double* from, double* to, std::int32_t lo, std::int32_t hi,
                                     double pivot, std::int32_t& above)
{
    std::int32_t below = lo;
    std::int32_t last = hi - 1;  // the next slot from the back
    for (std::int32_t i = lo; i < hi; ++i) {
        const double x = from[i];
        to[below] = x;
        to[last] = x;
        below += x < pivot ? 1 : 0;
        last -= x > pivot ? 1 : 0;
    }
    above = last + 1;
    return below;
}

#if defined(VARNOSKEL_AR_AVX512)
/// partitionCopying eight values at a time: the values under the pivot
/// compressed to the front, those over it to the back (a masked store, so
/// that it reaches none of the front's values; the front's unused lanes
/// land where only the back's next values go), the rest one at a time.
/// The values land in another order than partitionCopying's; the pass
/// splits the same values.
VARNOSKEL_AR_AVX512_KERNEL inline std::int32_t partitionCopyingAvx512(const double* from, double* to,
                                                                      std::int32_t lo, std::int32_t hi, double pivot,
                                                                      std::int32_t& above)
{
    // Set bits of each 8-bit mask.
    static constexpr auto counts = [] {
        struct Table {
            std::uint8_t bits[256];
        } table{};
        for (int m = 0; m < 256; ++m)
            for (int b = 0; b < 8; ++b) table.bits[m] = static_cast<std::uint8_t>(table.bits[m] + ((m >> b) & 1));
        return table;
    }();
    const __m512d p = _mm512_set1_pd(pivot);
    std::int32_t below = lo;
    above = hi;
    std::int32_t i = lo;
    // (Before each eight, above - below >= hi - i >= 8.)
    for (; i + 8 <= hi; i += 8) {
        const __m512d x = _mm512_loadu_pd(from + i);
        const __mmask8 under = _mm512_cmp_pd_mask(x, p, _CMP_LT_OQ);
        const __mmask8 over = _mm512_cmp_pd_mask(x, p, _CMP_GT_OQ);
        const std::int32_t nOver = counts.bits[over];
        _mm512_storeu_pd(to + below, _mm512_maskz_compress_pd(under, x));
        above -= nOver;
        _mm512_mask_storeu_pd(to + above, static_cast<__mmask8>((1u << nOver) - 1u), _mm512_maskz_compress_pd(over, x));
        below += counts.bits[under];
    }
    for (; i < hi; ++i) {
        const double x = from[i];
        if (x < pivot)
            to[below++] = x;
        else if (x > pivot)
            to[--above] = x;
    }
    return below;
}
#endif

/// The same value as orderStatistic(v, n, k) (v and `scratch`, n doubles,
/// left in any order), at about half its cost for a few hundred values:
/// each pass copies the values under the pivot to the front of the other
/// buffer and those over it to the back (partitionCopying, eight at a time
/// on AVX-512F where the processor has it, with `vectors`). The swaps in
/// place read back what the step before may just have written, a wait on
/// memory per value; here nothing is read from the buffer being written,
/// and the only chain from value to value is two counts.
inline double orderStatisticCopying(double* v, std::int32_t n, std::int32_t k, double* scratch, bool vectors = true)
{
#if defined(VARNOSKEL_AR_AVX512)
    const bool wide = vectors && varnoskel::ar::hasVectorPath(varnoskel::ar::VectorPath::avx512);
#else
    (void)vectors;
#endif
    double* from = v;
    double* to = scratch;
    std::int32_t lo = 0;
    std::int32_t hi = n;  // one past the last
    while (hi - lo > 1) {
        const double pivot = pivotOf(from, lo, hi);
        // to[lo, below) < pivot, to[above, hi) > pivot, the rest == pivot.
        std::int32_t above = hi;
#if defined(VARNOSKEL_AR_AVX512)
        const std::int32_t below = wide ? partitionCopyingAvx512(from, to, lo, hi, pivot, above)
                                        : partitionCopying(from, to, lo, hi, pivot, above);
#else
        const std::int32_t below = partitionCopying(from, to, lo, hi, pivot, above);
#endif
        if (k < below)
            hi = below;
        else if (k < above)
            return pivot;
        else
            lo = above;
        double* const swap = from;
        from = to;
        to = swap;
    }
    return from[lo];
}

/// The same value as orderStatistic(v, n, k) (v reordered; `scratch` holds
/// n doubles), at about three quarters of its cost for a thousand values or
/// more: two values of a sample of 64 either side of rank k bracket the
/// k-th smallest nearly always (within 2 standard deviations of the
/// sample's rank at the median), one pass keeps the values between them and
/// the selection runs on those; where the bracket misses, on all.
inline double orderStatisticNarrowed(double* v, std::int32_t n, std::int32_t k, double* scratch)
{
    constexpr std::int32_t kSample = 64;
    constexpr std::int32_t kSpread = 8;  // sample ranks either side of k's
    if (n < 4 * kSample) return orderStatistic(v, n, k);
    double sample[kSample];
    for (std::int32_t i = 0; i < kSample; ++i)
        sample[i] = v[static_cast<std::int32_t>(static_cast<std::int64_t>(i) * n / kSample)];
    const std::int32_t rank = static_cast<std::int32_t>(static_cast<std::int64_t>(k) * kSample / n);
    const double low = orderStatistic(sample, kSample, rank - kSpread < 0 ? 0 : rank - kSpread);
    const double high = orderStatistic(sample, kSample, rank + kSpread < kSample ? rank + kSpread : kSample - 1);
    // Below the bracket, and the bracket's values (without a branch on them).
    std::int32_t below = 0, kept = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double x = v[i];
        below += x < low ? 1 : 0;
        scratch[kept] = x;
        kept += static_cast<std::int32_t>(x >= low) & static_cast<std::int32_t>(x <= high);
    }
    if (k >= below && k < below + kept) return orderStatistic(scratch, kept, k - below);
    return orderStatistic(v, n, k);
}

}  // namespace predictive
