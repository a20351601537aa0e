#include "ar_model.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace predictive {

double windowWeight(std::int32_t t, std::int32_t length)
{
    const double u = (2.0 * (static_cast<double>(t) + 0.5)) / static_cast<double>(length) - 1.0;
    const double v = 1.0 - u * u;
    return v * v;
}

#if defined(__SSE2__)
namespace {

// Adds to sums[2 first .. 2 (first + N)) the products w[t] w[t - lag] of
// t = from .. to - 1, in that order, two lags to a vector: lane 0 holds lag
// 2k + 1, lane 1 lag 2k (w[t - 2k - 1] and w[t - 2k] are side by side).
template <int N>
void sumPairs(const double* w, std::int32_t from, std::int32_t to, std::int32_t first, double* sums)
{
    __m128d acc[N];
    for (int k = 0; k < N; ++k) acc[k] = _mm_set_pd(sums[2 * (first + k)], sums[2 * (first + k) + 1]);
    for (std::int32_t t = from; t < to; ++t) {
        const __m128d x = _mm_set1_pd(w[t]);
        const double* partner = w + t - 2 * first - 1;
        for (int k = 0; k < N; ++k) acc[k] = _mm_add_pd(acc[k], _mm_mul_pd(x, _mm_loadu_pd(partner - 2 * k)));
    }
    for (int k = 0; k < N; ++k) {
        _mm_storeh_pd(&sums[2 * (first + k)], acc[k]);
        _mm_storel_pd(&sums[2 * (first + k) + 1], acc[k]);
    }
}

}  // namespace
#endif

void autocorrelation(const double* weighted, std::int32_t length, double* r)
{
    // r[lag] is the sum over t = lag .. length - 1 of w[t] w[t - lag], in
    // that order for every lag. The first samples, where some lags have no
    // partner yet, go lag by lag; from there on every lag has one, and the
    // lags are summed two by two in the lanes of a vector (one lane per
    // lag, each adding its products in the same order), which gives the
    // bits of the plain sums.
    constexpr std::int32_t lags = kModelOrder + 1;
    constexpr std::int32_t pairs = (lags + 1) / 2;
    double sums[2 * pairs] = {};
    const std::int32_t head = length < 2 * pairs ? length : 2 * pairs;
    for (std::int32_t t = 0; t < head; ++t)
        for (std::int32_t lag = 0; lag <= t && lag < 2 * pairs; ++lag)
            sums[lag] += weighted[t] * weighted[t - lag];
#if defined(__SSE2__)
    // Seven pairs of lags at a time, then six, so that their sums stay in
    // registers.
    sumPairs<7>(weighted, head, length, 0, sums);
    sumPairs<pairs - 7>(weighted, head, length, 7, sums);
#else
    for (std::int32_t t = head; t < length; ++t)
        for (std::int32_t lag = 0; lag < 2 * pairs; ++lag) sums[lag] += weighted[t] * weighted[t - lag];
#endif
    for (std::int32_t lag = 0; lag < lags; ++lag) r[lag] = sums[lag];
}

bool levinsonDurbin(const double* r, double* a)
{
    for (std::int32_t i = 0; i <= kModelOrder; ++i) a[i] = 0.0;
    a[0] = 1.0;
    if (!(r[0] > 0.0)) return false;
    double error = r[0] * (1.0 + 1e-6);
    double previous[kModelOrder + 1];
    for (std::int32_t i = 1; i <= kModelOrder; ++i) {
        double acc = r[i];
        for (std::int32_t j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / error;
        if (!(k > -1.0 && k < 1.0)) break;
        for (std::int32_t j = 0; j < i; ++j) previous[j] = a[j];
        for (std::int32_t j = 1; j < i; ++j) a[j] = previous[j] + k * previous[i - j];
        a[i] = k;
        error *= 1.0 - k * k;
        if (!(error > 0.0)) break;
    }
    return true;
}

}  // namespace predictive
