#include "ar_fit.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "ar_vector.h"

namespace varnoskel::ar {

void burgFit(const double* const* segments, const int* lengths, int count, int order, double* a,
             double* previous, double* forward, double* backward)
{
    const int p = order;
    for (int j = 0; j <= p; ++j) a[j] = 0.0;
    a[0] = 1.0;
    double* f = forward;
    double* b = backward;
    int total = 0;
    for (int s = 0; s < count; ++s) {
        for (int t = 0; t < lengths[s]; ++t) f[total + t] = b[total + t] = segments[s][t];
        total += lengths[s];
    }
    // Order 1's terms: f_0(t) and b_0(t-1) for t = 1 .. n-1 of each segment.
    double cross = 0.0;
    double energy = 0.0;
    int base = 0;
    for (int s = 0; s < count; ++s) {
        const int n = lengths[s];
        for (int t = base + 1; t < base + n; ++t) {
            cross += f[t] * b[t - 1];
            energy += f[t] * f[t] + b[t - 1] * b[t - 1];
        }
        base += n;
    }
    for (int i = 1; i <= p; ++i) {
        // A relative ridge of 1e-9 keeps a pure tone (errors that vanish at
        // order 2) from dividing rounding by rounding; silence predicts zero.
        energy = energy + energy * 1e-9;
        if (!(energy > 0.0) || !std::isfinite(energy)) break;
        const double reflection = -2.0 * cross / energy;
        if (!(std::fabs(reflection) < 1.0)) break;  // keep the stable model of order i-1
        for (int j = 0; j < i; ++j) previous[j] = a[j];
        for (int j = 1; j < i; ++j) a[j] = previous[j] + reflection * previous[i - j];
        a[i] = reflection;
        if (i == p) break;
        // The errors of order i, in place in rising t (b_{i-1}(t-1) kept
        // aside before it is replaced), and in the same pass order i+1's
        // terms f_i(t) b_i(t-1) for t = i+1 .. n-1, summed in rising t.
        cross = 0.0;
        energy = 0.0;
        base = 0;
        for (int s = 0; s < count; ++s) {
            const int n = lengths[s];
            if (base + i >= base + n) {
                base += n;
                continue;
            }
            double older = b[base + i - 1];  // b_{i-1}(t-1)
            double newer;                     // b_i(t-1)
            {
                const int t = base + i;
                const double forwardError = f[t];
                const double backwardError = b[t];
                f[t] = forwardError + reflection * older;
                newer = older + reflection * forwardError;
                b[t] = newer;
                older = backwardError;
            }
            for (int t = base + i + 1; t < base + n; ++t) {
                const double forwardError = f[t];
                const double backwardError = b[t];
                const double nextForward = forwardError + reflection * older;
                const double nextBackward = older + reflection * forwardError;
                f[t] = nextForward;
                b[t] = nextBackward;
                older = backwardError;
                cross += nextForward * newer;
                energy += nextForward * nextForward + newer * newer;
                newer = nextBackward;
            }
            base += n;
        }
    }
}

namespace {

/// One segment's Burg fit, advanced an order at a time beside another
/// (burgFitApart): the steps of burgFit for a single segment.
struct BurgChain {
    const double* x;
    int n;
    double* a;
    double* previous;
    double* f;
    double* b;
    double cross = 0.0;
    double energy = 0.0;
    double reflection = 0.0;
    bool going = true;

    void start(int p)
    {
        for (int j = 0; j <= p; ++j) a[j] = 0.0;
        a[0] = 1.0;
        for (int t = 0; t < n; ++t) f[t] = b[t] = x[t];
        for (int t = 1; t < n; ++t) {
            cross += f[t] * b[t - 1];
            energy += f[t] * f[t] + b[t - 1] * b[t - 1];
        }
    }

    /// Order i's reflection and coefficients; false where the fit stops.
    bool reflect(int i)
    {
        energy = energy + energy * 1e-9;
        if (!(energy > 0.0) || !std::isfinite(energy)) return false;
        reflection = -2.0 * cross / energy;
        if (!(std::fabs(reflection) < 1.0)) return false;
        for (int j = 0; j < i; ++j) previous[j] = a[j];
        for (int j = 1; j < i; ++j) a[j] = previous[j] + reflection * previous[i - j];
        a[i] = reflection;
        return true;
    }
};

// Calls kernel(std::integral_constant<int, N>, first) over `count` groups
// of lags from `first` on, at most seven at a time, so that the groups'
// sums stay in registers.
template <typename Kernel>
void inRegisterBatches(std::int32_t first, std::int32_t count, Kernel&& kernel)
{
    while (count > 0) {
        const std::int32_t n = count < 7 ? count : 7;
        switch (n) {
        case 7: kernel(std::integral_constant<int, 7>{}, first); break;
        case 6: kernel(std::integral_constant<int, 6>{}, first); break;
        case 5: kernel(std::integral_constant<int, 5>{}, first); break;
        case 4: kernel(std::integral_constant<int, 4>{}, first); break;
        case 3: kernel(std::integral_constant<int, 3>{}, first); break;
        case 2: kernel(std::integral_constant<int, 2>{}, first); break;
        default: kernel(std::integral_constant<int, 1>{}, first); break;
        }
        first += n;
        count -= n;
    }
}

}  // namespace

void burgFitApart(const double* x0, int n0, const double* x1, int n1, int order, double* a0, double* a1,
                  double* previous, double* forward, double* backward)
{
    const int p = order;
    BurgChain chains[2] = {{x0, n0, a0, previous, forward, backward},
                           {x1, n1, a1, previous + p + 1, forward + n0, backward + n0}};
    for (BurgChain& chain : chains) chain.start(p);
    for (int i = 1; i <= p && (chains[0].going || chains[1].going); ++i) {
        for (BurgChain& chain : chains)
            if (chain.going) chain.going = chain.reflect(i);
        if (i == p) break;
        // Order i's errors in place and order i+1's terms, as burgFit
        // forms them for one segment; t = i first, then both fits' later
        // samples in the same pass while both have them.
        double older[2];
        double newer[2];
        int ends[2];
        for (int k = 0; k < 2; ++k) {
            BurgChain& c = chains[k];
            ends[k] = c.going && i < c.n ? c.n : i + 1;
            if (!c.going) continue;
            c.cross = 0.0;
            c.energy = 0.0;
            if (i >= c.n) continue;
            older[k] = c.b[i - 1];
            const double forwardError = c.f[i];
            const double backwardError = c.b[i];
            c.f[i] = forwardError + c.reflection * older[k];
            newer[k] = older[k] + c.reflection * forwardError;
            c.b[i] = newer[k];
            older[k] = backwardError;
        }
        const auto step = [&](int k, int t) {
            BurgChain& c = chains[k];
            const double forwardError = c.f[t];
            const double backwardError = c.b[t];
            const double nextForward = forwardError + c.reflection * older[k];
            const double nextBackward = older[k] + c.reflection * forwardError;
            c.f[t] = nextForward;
            c.b[t] = nextBackward;
            older[k] = backwardError;
            c.cross += nextForward * newer[k];
            c.energy += nextForward * nextForward + newer[k] * newer[k];
            newer[k] = nextBackward;
        };
        const int both = std::min(ends[0], ends[1]);
        int t = i + 1;
        for (; t < both; ++t) {
            step(0, t);
            step(1, t);
        }
        for (int k = 0; k < 2; ++k)
            for (int u = t; u < ends[k]; ++u) step(k, u);
    }
}

double windowWeight(std::int32_t t, std::int32_t length)
{
    const double u = (2.0 * (static_cast<double>(t) + 0.5)) / static_cast<double>(length) - 1.0;
    const double v = 1.0 - u * u;
    return v * v;
}

#if defined(VARNOSKEL_AR_SSE2)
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

// Up to seven pairs of lags at a time, so that their sums stay in registers.
void sumPairsFrom(const double* w, std::int32_t from, std::int32_t to, std::int32_t first, std::int32_t pairs,
                  double* sums)
{
    inRegisterBatches(first, pairs,
                      [&](auto n, std::int32_t at) { sumPairs<decltype(n)::value>(w, from, to, at, sums); });
}

}  // namespace
#endif

#if defined(VARNOSKEL_AR_AVX)
namespace {

// As sumPairs, four lags to a vector: lane 0 holds lag 4k + 3, lane 3 lag 4k.
template <int N>
VARNOSKEL_AR_AVX_KERNEL void sumQuads(const double* w, std::int32_t from, std::int32_t to, std::int32_t first,
                                      double* sums)
{
    __m256d acc[N];
    for (int k = 0; k < N; ++k) {
        const double* s = sums + 4 * (first + k);
        acc[k] = _mm256_set_pd(s[0], s[1], s[2], s[3]);
    }
    for (std::int32_t t = from; t < to; ++t) {
        const __m256d x = _mm256_broadcast_sd(w + t);
        const double* partner = w + t - 4 * first - 3;
        for (int k = 0; k < N; ++k) acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(x, _mm256_loadu_pd(partner - 4 * k)));
    }
    for (int k = 0; k < N; ++k) {
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, acc[k]);
        double* s = sums + 4 * (first + k);
        s[0] = lanes[3];
        s[1] = lanes[2];
        s[2] = lanes[1];
        s[3] = lanes[0];
    }
    _mm256_zeroupper();
}

void sumQuadsFrom(const double* w, std::int32_t from, std::int32_t to, std::int32_t first, std::int32_t quads,
                  double* sums)
{
    inRegisterBatches(first, quads,
                      [&](auto n, std::int32_t at) { sumQuads<decltype(n)::value>(w, from, to, at, sums); });
}

}  // namespace
#endif


#if defined(VARNOSKEL_AR_AVX512)
namespace {

// As sumQuads, eight lags to a vector: lane 0 holds lag 8k + 7, lane 7 lag 8k.
template <int N>
VARNOSKEL_AR_AVX512_KERNEL void sumOcts(const double* w, std::int32_t from, std::int32_t to, std::int32_t first,
                                        double* sums)
{
    __m512d acc[N];
    for (int k = 0; k < N; ++k) {
        const double* s = sums + 8 * (first + k);
        acc[k] = _mm512_set_pd(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]);
    }
    for (std::int32_t t = from; t < to; ++t) {
        const __m512d x = _mm512_set1_pd(w[t]);
        const double* partner = w + t - 8 * first - 7;
        for (int k = 0; k < N; ++k) acc[k] = _mm512_add_pd(acc[k], _mm512_mul_pd(x, _mm512_loadu_pd(partner - 8 * k)));
    }
    for (int k = 0; k < N; ++k) {
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, acc[k]);
        double* s = sums + 8 * (first + k);
        for (int lane = 0; lane < 8; ++lane) s[lane] = lanes[7 - lane];
    }
}

void sumOctsFrom(const double* w, std::int32_t from, std::int32_t to, std::int32_t first, std::int32_t octs,
                 double* sums)
{
    inRegisterBatches(first, octs,
                      [&](auto n, std::int32_t at) { sumOcts<decltype(n)::value>(w, from, to, at, sums); });
}

}  // namespace
#endif

void autocorrelation(const double* weighted, std::int32_t length, int order, double* r)
{
    autocorrelationOn(widestVectorPath(), weighted, length, order, r);
}

void autocorrelationOn(VectorPath path, const double* weighted, std::int32_t length, int order, double* r)
{
#if defined(VARNOSKEL_AR_AVX512)
    if (path == VectorPath::avx512) {
        // As below, eight lags to a vector.
        const std::int32_t lags = order + 1;
        const std::int32_t octs = (lags + 7) / 8;
        double sums[kMaxOrder + 8] = {};
        const std::int32_t head = length < 8 * octs ? length : 8 * octs;
        for (std::int32_t t = 0; t < head; ++t)
            for (std::int32_t lag = 0; lag <= t && lag < 8 * octs; ++lag) sums[lag] += weighted[t] * weighted[t - lag];
        sumOctsFrom(weighted, head, length, 0, octs, sums);
        for (std::int32_t lag = 0; lag < lags; ++lag) r[lag] = sums[lag];
        return;
    }
#endif
#if defined(VARNOSKEL_AR_AVX)
    if (path == VectorPath::avx) {
        // As below, four lags to a vector.
        const std::int32_t lags = order + 1;
        const std::int32_t quads = (lags + 3) / 4;
        double sums[kMaxOrder + 4] = {};
        const std::int32_t head = length < 4 * quads ? length : 4 * quads;
        for (std::int32_t t = 0; t < head; ++t)
            for (std::int32_t lag = 0; lag <= t && lag < 4 * quads; ++lag) sums[lag] += weighted[t] * weighted[t - lag];
        sumQuadsFrom(weighted, head, length, 0, quads, sums);
        for (std::int32_t lag = 0; lag < lags; ++lag) r[lag] = sums[lag];
        return;
    }
#endif
    // The first samples, where some lags have no partner yet, go lag by lag;
    // from there on every lag has one, and the lags are summed two by two in
    // the lanes of a vector (one lane per lag, each adding its products in
    // the same order), which gives the bits of the plain sums.
    const std::int32_t lags = order + 1;
    const std::int32_t pairs = (lags + 1) / 2;
    double sums[kMaxOrder + 2] = {};
    const std::int32_t head = length < 2 * pairs ? length : 2 * pairs;
    for (std::int32_t t = 0; t < head; ++t)
        for (std::int32_t lag = 0; lag <= t && lag < 2 * pairs; ++lag) sums[lag] += weighted[t] * weighted[t - lag];
#if defined(VARNOSKEL_AR_SSE2)
    if (path != VectorPath::scalar) {
        sumPairsFrom(weighted, head, length, 0, pairs, sums);
    } else
#endif
    {
        (void)path;
        for (std::int32_t t = head; t < length; ++t)
            for (std::int32_t lag = 0; lag < 2 * pairs; ++lag) sums[lag] += weighted[t] * weighted[t - lag];
    }
    for (std::int32_t lag = 0; lag < lags; ++lag) r[lag] = sums[lag];
}

bool levinsonDurbin(const double* r, int order, double relativeRidge, double* a, double* residual)
{
    for (int i = 0; i <= order; ++i) a[i] = 0.0;
    a[0] = 1.0;
    if (residual) *residual = 0.0;
    if (!(r[0] > 0.0)) return false;
    double error = r[0] * (1.0 + relativeRidge);
    double previous[kMaxOrder + 1];
    for (int i = 1; i <= order; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / error;
        if (!(k > -1.0 && k < 1.0)) break;
        for (int j = 0; j < i; ++j) previous[j] = a[j];
        for (int j = 1; j < i; ++j) a[j] = previous[j] + k * previous[i - j];
        a[i] = k;
        error *= 1.0 - k * k;
        if (!(error > 0.0)) break;
    }
    if (residual) *residual = error;
    return true;
}

}  // namespace varnoskel::ar
