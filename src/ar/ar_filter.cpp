/*
 * Computes the sums of products at the heart of the autoregressive code: a filter over a block,
 * lagged products and energies, and sliding-window energies. Each sum has a plain scalar form, and
 * where the build allows it, SSE2, AVX or AVX-512 forms that take large blocks and hand what is
 * left to the next narrower form, down to scalar. The functions ending in On pick a form from the
 * path they are given, and the ones without it pass widestVectorPath(). No state is kept between
 * calls, and results go only to the caller's buffers. Whatever the form, a sum adds its terms in
 * the same order, so a change to one form must be matched in the others.
 */
#include "ar_filter.h"

namespace varnoskel::ar {

namespace {

// Each output is the sum of a[i] * in[m + step * i] over order + 1 taps, so a must hold order + 1
// values. A negative step reaches back before in: with step -1, a = {1, -2}, in[m] = 5 and in[m -
// 1] = 3, out[m] is 5 - 6 = -1. The caller must provide every sample so reached, and out must not
// overwrite samples that later outputs still read.
void applyFilterScalar(const double* a, int order, const double* in, std::int32_t step, std::int32_t count,
                       double* out)
{
    for (std::int32_t m = 0; m < count; ++m) {
        double sum = 0.0;
        const double* x = in + m;
        for (int i = 0; i <= order; ++i) sum += a[i] * x[step * i];
        out[m] = sum;
    }
}

// Correlates the window u[0 .. length) with itself shifted back by each lag from firstLag to
// firstLag + lags - 1. The shifted window starts before u, so with a firstLag of 0 or more the
// buffer must hold at least firstLag + lags - 1 samples ahead of u. With u[-1] = 2, u[0] = 3, u[1]
// = 4, lag 1 and length 2 give 3 * 2 + 4 * 3 = 18.
void laggedProductsScalar(const double* u, std::int32_t length, std::int32_t firstLag, std::int32_t lags,
                          double* out)
{
    for (std::int32_t j = 0; j < lags; ++j) {
        const double* v = u - (firstLag + j);
        double sum = 0.0;
        for (std::int32_t k = 0; k < length; ++k) sum += u[k] * v[k];
        out[j] = sum;
    }
}

// Sums the squares of the shifted window alone, over the same samples that laggedProductsScalar
// reads at that lag. Each lag is summed afresh rather than updated from the one before, so no
// rounding error carries from lag to lag.
void laggedEnergiesScalar(const double* u, std::int32_t length, std::int32_t firstLag, std::int32_t lags,
                          double* out)
{
    for (std::int32_t j = 0; j < lags; ++j) {
        const double* v = u - (firstLag + j);
        double sum = 0.0;
        for (std::int32_t k = 0; k < length; ++k) sum += v[k] * v[k];
        out[j] = sum;
    }
}

// out[k] is the energy of width + 1 samples, in[k] to in[k + width] inclusive, so in must hold
// width + count samples. With width 2 and in = 1, 2, 3, 4 the sum starts at 1 + 4 = 5. Adding 9
// gives out[0] = 14, then taking off 1 and adding 16 gives out[1] = 29 = 4 + 9 + 16.
void runningEnergy(const double* in, std::int32_t width, std::int32_t count, double* out)
{
    double energy = 0.0;
    for (std::int32_t m = 0; m < width; ++m) energy += in[m] * in[m];
    for (std::int32_t k = 0; k < count; ++k) {
        const double entering = in[k + width];
        energy += entering * entering;
        // Adding and subtracting squares can leave a rounding error just below zero, which no
        // energy can be, so it is stored as 0. A NaN fails the comparison and is stored as 0 too.
        // The running sum itself is not clamped.
        out[k] = energy > 0.0 ? energy : 0.0;
        // The oldest sample leaves only after the store, because out[k] still counts it.
        const double leaving = in[k];
        energy -= leaving * leaving;
    }
}

#if defined(VARNOSKEL_AR_SSE2)

// Eight lags' sums, two to a vector with lane 1 the lower lag, to out[0 .. 8).
inline void storeLagPairs(double* out, __m128d s0, __m128d s1, __m128d s2, __m128d s3)
{
    // The vectors hold their lags in falling order while out rises, so the high lane is stored
    // first. The first pair puts lane 1 in out[0] and lane 0 in out[1].
    const __m128d sums[4] = {s0, s1, s2, s3};
    for (int k = 0; k < 4; ++k) {
        _mm_storeh_pd(out + 2 * k, sums[k]);
        _mm_storel_pd(out + 2 * k + 1, sums[k]);
    }
}

// Gives the outputs of applyFilterScalar, with the vector running across neighbouring outputs
// rather than across taps. That keeps each output's additions in rising tap order, whereas
// splitting one sum over lanes would change its rounding.
void applyFilterSse2(const double* a, int order, const double* in, std::int32_t step, std::int32_t count,
                     double* out)
{
    // Eight outputs at a time in four vectors (lane by lane: outputs m ..
    // m + 7), so that four independent sums are in flight.
    std::int32_t m = 0;
    for (; m + 8 <= count; m += 8) {
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
        const double* x = in + m;
        for (int i = 0; i <= order; ++i) {
            const __m128d tap = _mm_set1_pd(a[i]);
            const double* at = x + step * i;
            s0 = _mm_add_pd(s0, _mm_mul_pd(tap, _mm_loadu_pd(at)));
            s1 = _mm_add_pd(s1, _mm_mul_pd(tap, _mm_loadu_pd(at + 2)));
            s2 = _mm_add_pd(s2, _mm_mul_pd(tap, _mm_loadu_pd(at + 4)));
            s3 = _mm_add_pd(s3, _mm_mul_pd(tap, _mm_loadu_pd(at + 6)));
        }
        _mm_storeu_pd(out + m, s0);
        _mm_storeu_pd(out + m + 2, s1);
        _mm_storeu_pd(out + m + 4, s2);
        _mm_storeu_pd(out + m + 6, s3);
    }
    // Pairs take up what the blocks of eight leave: with count 13, one block covers 0 to 7, two
    // pairs cover 8 to 11, and the scalar call does the last one.
    for (; m + 2 <= count; m += 2) {
        __m128d s = _mm_setzero_pd();
        const double* x = in + m;
        for (int i = 0; i <= order; ++i) s = _mm_add_pd(s, _mm_mul_pd(_mm_set1_pd(a[i]), _mm_loadu_pd(x + step * i)));
        _mm_storeu_pd(out + m, s);
    }
    // At most one output is left here. Both in and out move on by m, so the scalar loop carries on
    // at the right sample.
    applyFilterScalar(a, order, in + m, step, count - m, out + m);
}

void laggedProductsSse2(const double* u, std::int32_t length, std::int32_t firstLag, std::int32_t lags,
                        double* out)
{
    // Eight lags at a time, two to a vector: lane 0 holds the lag one above
    // lane 1's (u[k - lag - 1] and u[k - lag] are side by side).
    std::int32_t j = 0;
    for (; j + 8 <= lags; j += 8) {
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
        // Stepping back one more sample puts the higher lag in lane 0. The loads at k - 2, k - 4
        // and k - 6 then cover the next six lags, the furthest being firstLag + j + 7, so nothing
        // is read beyond what the scalar form needs for the same eight lags.
        const double* v = u - (firstLag + j) - 1;  // v[k] = u[k - lag - 1] for lag = firstLag + j
        for (std::int32_t k = 0; k < length; ++k) {
            const __m128d x = _mm_set1_pd(u[k]);
            s0 = _mm_add_pd(s0, _mm_mul_pd(x, _mm_loadu_pd(v + k)));
            s1 = _mm_add_pd(s1, _mm_mul_pd(x, _mm_loadu_pd(v + k - 2)));
            s2 = _mm_add_pd(s2, _mm_mul_pd(x, _mm_loadu_pd(v + k - 4)));
            s3 = _mm_add_pd(s3, _mm_mul_pd(x, _mm_loadu_pd(v + k - 6)));
        }
        storeLagPairs(out + j, s0, s1, s2, s3);
    }
    // The lag and the output position advance together. With 11 lags, eight are done above and the
    // last three start at firstLag + 8 and go to out + 8.
    laggedProductsScalar(u, length, firstLag + j, lags - j, out + j);
}

void laggedEnergiesSse2(const double* u, std::int32_t length, std::int32_t firstLag, std::int32_t lags,
                        double* out)
{
    // As laggedProductsSse2: eight lags at a time, lane 0 the lag above lane 1's.
    std::int32_t j = 0;
    for (; j + 8 <= lags; j += 8) {
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
        const double* v = u - (firstLag + j) - 1;
        for (std::int32_t k = 0; k < length; ++k) {
            // Only the shifted samples are squared, so unlike in the products there is no factor
            // u[k] to spread over both lanes.
            const __m128d y0 = _mm_loadu_pd(v + k), y1 = _mm_loadu_pd(v + k - 2), y2 = _mm_loadu_pd(v + k - 4),
                          y3 = _mm_loadu_pd(v + k - 6);
            s0 = _mm_add_pd(s0, _mm_mul_pd(y0, y0));
            s1 = _mm_add_pd(s1, _mm_mul_pd(y1, y1));
            s2 = _mm_add_pd(s2, _mm_mul_pd(y2, y2));
            s3 = _mm_add_pd(s3, _mm_mul_pd(y3, y3));
        }
        storeLagPairs(out + j, s0, s1, s2, s3);
    }
    laggedEnergiesScalar(u, length, firstLag + j, lags - j, out + j);
}

// Does the work of two runningEnergy calls, one for u and one for v, in a single pass with the
// same window of width + 1 samples. Any change to the order of entering, storing and leaving must
// be made in both.
void runningEnergiesSse2(const double* u, const double* v, std::int32_t width, std::int32_t count, double* uOut,
                         double* vOut)
{
    // Lane 0 the sum of u, lane 1 that of v: each is latency-bound alone.
    const auto pair = [&](std::int32_t m) { return _mm_unpacklo_pd(_mm_load_sd(u + m), _mm_load_sd(v + m)); };
    __m128d energy = _mm_setzero_pd();
    // Primes the sum with width samples. The one that completes the window comes in as the first
    // entering sample.
    for (std::int32_t m = 0; m < width; ++m) {
        const __m128d x = pair(m);
        energy = _mm_add_pd(energy, _mm_mul_pd(x, x));
    }
    const __m128d zero = _mm_setzero_pd();
    for (std::int32_t k = 0; k < count; ++k) {
        const __m128d entering = pair(k + width);
        energy = _mm_add_pd(energy, _mm_mul_pd(entering, entering));
        // energy where it is above 0 (not NaN, not -0), else +0.
        const __m128d held = _mm_and_pd(_mm_cmpgt_pd(energy, zero), energy);
        // Only the masked copy is stored. The running sum goes on unmasked, as in the scalar form.
        _mm_store_sd(uOut + k, held);
        _mm_storeh_pd(vOut + k, held);
        const __m128d leaving = pair(k);
        energy = _mm_sub_pd(energy, _mm_mul_pd(leaving, leaving));
    }
}

#endif

#if defined(VARNOSKEL_AR_AVX)

VARNOSKEL_AR_AVX_KERNEL void applyFilterAvx(const double* a, int order, const double* in, std::int32_t step,
                                            std::int32_t count, double* out)
{
    // Thirty-two outputs at a time in eight vectors of four lanes: eight
    // sums in flight hide the adds' latency, which four leave exposed on
    // processors that multiply and add on ports of their own. Each output
    // is still its own sum over the taps in rising order, whatever the
    // block it falls in.
    std::int32_t m = 0;
    for (; m + 32 <= count; m += 32) {
        __m256d s[8];
        for (int k = 0; k < 8; ++k) s[k] = _mm256_setzero_pd();
        const double* x = in + m;
        for (int i = 0; i <= order; ++i) {
            const __m256d tap = _mm256_broadcast_sd(a + i);
            const double* at = x + step * i;
            for (int k = 0; k < 8; ++k) s[k] = _mm256_add_pd(s[k], _mm256_mul_pd(tap, _mm256_loadu_pd(at + 4 * k)));
        }
        for (int k = 0; k < 8; ++k) _mm256_storeu_pd(out + m + 4 * k, s[k]);
    }
    // Then sixteen in four vectors.
    for (; m + 16 <= count; m += 16) {
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd(), s2 = _mm256_setzero_pd(),
                s3 = _mm256_setzero_pd();
        const double* x = in + m;
        for (int i = 0; i <= order; ++i) {
            const __m256d tap = _mm256_broadcast_sd(a + i);
            const double* at = x + step * i;
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(tap, _mm256_loadu_pd(at)));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(tap, _mm256_loadu_pd(at + 4)));
            s2 = _mm256_add_pd(s2, _mm256_mul_pd(tap, _mm256_loadu_pd(at + 8)));
            s3 = _mm256_add_pd(s3, _mm256_mul_pd(tap, _mm256_loadu_pd(at + 12)));
        }
        _mm256_storeu_pd(out + m, s0);
        _mm256_storeu_pd(out + m + 4, s1);
        _mm256_storeu_pd(out + m + 8, s2);
        _mm256_storeu_pd(out + m + 12, s3);
    }
    // Groups of four follow, leaving 0 to 3 outputs. A count of 61 goes as 32, then 16, then three
    // times 4, and the last output falls to the narrower forms.
    for (; m + 4 <= count; m += 4) {
        __m256d s = _mm256_setzero_pd();
        const double* x = in + m;
        for (int i = 0; i <= order; ++i)
            s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(a + i), _mm256_loadu_pd(x + step * i)));
        _mm256_storeu_pd(out + m, s);
    }
    // Clears the upper register halves before SSE2 code runs, since mixing the two without it can
    // be slow on some processors.
    _mm256_zeroupper();
    applyFilterSse2(a, order, in + m, step, count - m, out + m);
}

// Sixteen lags at a time, four to a vector: lane 0 holds the lag three
// above lane 3's (u[k - lag - 3] .. u[k - lag] are side by side).
template <bool squares>
VARNOSKEL_AR_AVX_KERNEL void laggedAvx(const double* u, std::int32_t length, std::int32_t firstLag,
                                       std::int32_t lags, double* out)
{
    std::int32_t j = 0;
    for (; j + 16 <= lags; j += 16) {
        __m256d s[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
        const double* v = u - (firstLag + j) - 3;  // v[k] = u[k - lag - 3] for lag = firstLag + j
        for (std::int32_t k = 0; k < length; ++k) {
            const __m256d x = _mm256_broadcast_sd(u + k);
            for (int q = 0; q < 4; ++q) {
                const __m256d y = _mm256_loadu_pd(v + k - 4 * q);
                // One template serves both sums: squares chooses y * y for energies and x * y for
                // products, and is fixed at compile time.
                s[q] = _mm256_add_pd(s[q], _mm256_mul_pd(squares ? y : x, y));
            }
        }
        for (int q = 0; q < 4; ++q) {
            // The aligned store below needs a 32-byte boundary. The copy out then reverses the
            // lanes, so lanes[3] with the lowest lag goes first.
            alignas(32) double lanes[4];
            _mm256_store_pd(lanes, s[q]);
            for (int lane = 0; lane < 4; ++lane) out[j + 4 * q + lane] = lanes[3 - lane];
        }
    }
    _mm256_zeroupper();
    // Up to 15 lags remain, and they must go to the form that matches squares, or the tail would
    // hold the other kind of sum.
    if (squares)
        laggedEnergiesSse2(u, length, firstLag + j, lags - j, out + j);
    else
        laggedProductsSse2(u, length, firstLag + j, lags - j, out + j);
}

#endif


#if defined(VARNOSKEL_AR_AVX512)

VARNOSKEL_AR_AVX512_KERNEL void applyFilterAvx512(const double* a, int order, const double* in, std::int32_t step,
                                                  std::int32_t count, double* out)
{
    // Sixty-four outputs at a time in eight vectors of eight lanes (as the
    // AVX kernel's 32, at twice the width), each output its own sum over
    // the taps in rising order; the rest on the AVX kernel.
    std::int32_t m = 0;
    for (; m + 64 <= count; m += 64) {
        __m512d s[8];
        for (int k = 0; k < 8; ++k) s[k] = _mm512_setzero_pd();
        const double* x = in + m;
        for (int i = 0; i <= order; ++i) {
            const __m512d tap = _mm512_set1_pd(a[i]);
            const double* at = x + step * i;
            for (int k = 0; k < 8; ++k) s[k] = _mm512_add_pd(s[k], _mm512_mul_pd(tap, _mm512_loadu_pd(at + 8 * k)));
        }
        for (int k = 0; k < 8; ++k) _mm512_storeu_pd(out + m + 8 * k, s[k]);
    }
    // Up to 63 outputs remain, which the AVX form splits again into 32, 16 and 4 before passing on
    // its own rest.
    applyFilterAvx(a, order, in + m, step, count - m, out + m);
}

// Thirty-two lags at a time, eight to a vector: lane 0 holds the lag seven
// above lane 7's (u[k - lag - 7] .. u[k - lag] are side by side).
template <bool squares>
VARNOSKEL_AR_AVX512_KERNEL void laggedAvx512(const double* u, std::int32_t length, std::int32_t firstLag,
                                             std::int32_t lags, double* out)
{
    std::int32_t j = 0;
    for (; j + 32 <= lags; j += 32) {
        __m512d s[4] = {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd()};
        // The last of the four loads, at k - 24, reaches lag firstLag + j + 31 in lane 0, exactly
        // the last lag of this block.
        const double* v = u - (firstLag + j) - 7;  // v[k] = u[k - lag - 7] for lag = firstLag + j
        for (std::int32_t k = 0; k < length; ++k) {
            const __m512d x = _mm512_set1_pd(u[k]);
            for (int q = 0; q < 4; ++q) {
                const __m512d y = _mm512_loadu_pd(v + k - 8 * q);
                s[q] = _mm512_add_pd(s[q], _mm512_mul_pd(squares ? y : x, y));
            }
        }
        for (int q = 0; q < 4; ++q) {
            alignas(64) double lanes[8];
            _mm512_store_pd(lanes, s[q]);
            for (int lane = 0; lane < 8; ++lane) out[j + 8 * q + lane] = lanes[7 - lane];
        }
    }
    // Passing squares on keeps the tail the same kind of sum. With 60 lags, 32 are done here, 16
    // in AVX, 8 in SSE2 and 4 in scalar code.
    laggedAvx<squares>(u, length, firstLag + j, lags - j, out + j);
}

#endif

}  // namespace

// The processor is not checked here, so the caller must pass a path that it can run. The order of
// the tests matters: the SSE2 test accepts any path but scalar, so it has to come after the exact
// matches. A vector path whose own form is not built in therefore ends on SSE2, or on scalar code
// if that is absent too.
void applyFilterOn(VectorPath path, const double* a, int order, const double* in, std::int32_t step,
                   std::int32_t count, double* out)
{
#if defined(VARNOSKEL_AR_AVX512)
    if (path == VectorPath::avx512) return applyFilterAvx512(a, order, in, step, count, out);
#endif
#if defined(VARNOSKEL_AR_AVX)
    if (path == VectorPath::avx) return applyFilterAvx(a, order, in, step, count, out);
#endif
#if defined(VARNOSKEL_AR_SSE2)
    if (path != VectorPath::scalar) return applyFilterSse2(a, order, in, step, count, out);
#endif
    (void)path;
    applyFilterScalar(a, order, in, step, count, out);
}

// Chooses as applyFilterOn does. The false argument selects products, and the samples needed ahead
// of u are the same on every path.
void laggedProductsOn(VectorPath path, const double* u, std::int32_t length, std::int32_t firstLag,
                      std::int32_t lags, double* out)
{
#if defined(VARNOSKEL_AR_AVX512)
    if (path == VectorPath::avx512) return laggedAvx512<false>(u, length, firstLag, lags, out);
#endif
#if defined(VARNOSKEL_AR_AVX)
    if (path == VectorPath::avx) return laggedAvx<false>(u, length, firstLag, lags, out);
#endif
#if defined(VARNOSKEL_AR_SSE2)
    if (path != VectorPath::scalar) return laggedProductsSse2(u, length, firstLag, lags, out);
#endif
    (void)path;
    laggedProductsScalar(u, length, firstLag, lags, out);
}

// The true argument selects squares of the shifted window in the shared AVX and AVX-512 templates.
void laggedEnergiesOn(VectorPath path, const double* u, std::int32_t length, std::int32_t firstLag,
                      std::int32_t lags, double* out)
{
#if defined(VARNOSKEL_AR_AVX512)
    if (path == VectorPath::avx512) return laggedAvx512<true>(u, length, firstLag, lags, out);
#endif
#if defined(VARNOSKEL_AR_AVX)
    if (path == VectorPath::avx) return laggedAvx<true>(u, length, firstLag, lags, out);
#endif
#if defined(VARNOSKEL_AR_SSE2)
    if (path != VectorPath::scalar) return laggedEnergiesSse2(u, length, firstLag, lags, out);
#endif
    (void)path;
    laggedEnergiesScalar(u, length, firstLag, lags, out);
}

// The AVX and AVX-512 paths use the SSE2 form as well: each sum depends on the one before it, and
// with two signals there are just two sums to run side by side.
void runningEnergiesOn(VectorPath path, const double* u, const double* v, std::int32_t width, std::int32_t count,
                       double* uOut, double* vOut)
{
#if defined(VARNOSKEL_AR_SSE2)
    if (path != VectorPath::scalar) return runningEnergiesSse2(u, v, width, count, uOut, vOut);
#endif
    (void)path;
    // Without vectors the two signals are handled one after the other, so uOut must not overlap v,
    // which is read only after uOut is written.
    runningEnergy(u, width, count, uOut);
    runningEnergy(v, width, count, vOut);
}

void applyFilter(const double* a, int order, const double* in, std::int32_t step, std::int32_t count,
                 double* out)
{
    // The path is asked for on each call, and the kernels handle any count, including 0, for which
    // nothing is written.
    applyFilterOn(widestVectorPath(), a, order, in, step, count, out);
}

void laggedProducts(const double* u, std::int32_t length, std::int32_t firstLag, std::int32_t lags, double* out)
{
    laggedProductsOn(widestVectorPath(), u, length, firstLag, lags, out);
}

void laggedEnergies(const double* u, std::int32_t length, std::int32_t firstLag, std::int32_t lags, double* out)
{
    laggedEnergiesOn(widestVectorPath(), u, length, firstLag, lags, out);
}

void runningEnergies(const double* u, const double* v, std::int32_t width, std::int32_t count, double* uOut,
                     double* vOut)
{
    runningEnergiesOn(widestVectorPath(), u, v, width, count, uOut, vOut);
}

}  // namespace varnoskel::ar
