#include "ar_interpolation.h"

#include <cmath>
#include <cstddef>

#include "ar_fit.h"
#include "ar_vector.h"

namespace varnoskel::ar {

namespace {

/// acc[j] += (or -=) l[k lStep] z[k zStep + j] for k = 0 .. terms-1 in
/// rising k, for j in [0, width): each column's sum from acc[j] as the
/// scalar loop forms it, the columns side by side in lanes, eight at a time
/// held in registers over all the terms.
template <bool subtract>
inline double step(double sum, double product)
{
    return subtract ? sum - product : sum + product;
}

template <bool subtract>
void blockSums(double* acc, const double* l, std::ptrdiff_t lStep, const double* z, std::ptrdiff_t zStep, int terms,
               int width)
{
    int j = 0;
#if defined(VARNOSKEL_AR_SSE2)
    const auto add = [](__m128d sum, __m128d product) {
        return subtract ? _mm_sub_pd(sum, product) : _mm_add_pd(sum, product);
    };
    for (; j + 8 <= width; j += 8) {
        __m128d s0 = _mm_loadu_pd(acc + j), s1 = _mm_loadu_pd(acc + j + 2), s2 = _mm_loadu_pd(acc + j + 4),
                s3 = _mm_loadu_pd(acc + j + 6);
        for (int k = 0; k < terms; ++k) {
            const __m128d lv = _mm_set1_pd(l[k * lStep]);
            const double* zk = z + k * zStep + j;
            s0 = add(s0, _mm_mul_pd(lv, _mm_loadu_pd(zk)));
            s1 = add(s1, _mm_mul_pd(lv, _mm_loadu_pd(zk + 2)));
            s2 = add(s2, _mm_mul_pd(lv, _mm_loadu_pd(zk + 4)));
            s3 = add(s3, _mm_mul_pd(lv, _mm_loadu_pd(zk + 6)));
        }
        _mm_storeu_pd(acc + j, s0);
        _mm_storeu_pd(acc + j + 2, s1);
        _mm_storeu_pd(acc + j + 4, s2);
        _mm_storeu_pd(acc + j + 6, s3);
    }
#endif
    for (; j < width; ++j) {
        double sum = acc[j];
        for (int k = 0; k < terms; ++k) sum = step<subtract>(sum, l[k * lStep] * z[k * zStep + j]);
        acc[j] = sum;
    }
}

#if defined(VARNOSKEL_AR_AVX)
template <bool subtract>
VARNOSKEL_AR_AVX_KERNEL inline __m256d stepAvx(__m256d sum, __m256d product)
{
    return subtract ? _mm256_sub_pd(sum, product) : _mm256_add_pd(sum, product);
}

template <bool subtract>
VARNOSKEL_AR_AVX_KERNEL void blockSumsAvx(double* acc, const double* l, std::ptrdiff_t lStep, const double* z,
                                          std::ptrdiff_t zStep, int terms, int width)
{
    constexpr auto add = stepAvx<subtract>;
    int j = 0;
    for (; j + 16 <= width; j += 16) {
        __m256d s0 = _mm256_loadu_pd(acc + j), s1 = _mm256_loadu_pd(acc + j + 4), s2 = _mm256_loadu_pd(acc + j + 8),
                s3 = _mm256_loadu_pd(acc + j + 12);
        for (int k = 0; k < terms; ++k) {
            const __m256d lv = _mm256_broadcast_sd(l + k * lStep);
            const double* zk = z + k * zStep + j;
            s0 = add(s0, _mm256_mul_pd(lv, _mm256_loadu_pd(zk)));
            s1 = add(s1, _mm256_mul_pd(lv, _mm256_loadu_pd(zk + 4)));
            s2 = add(s2, _mm256_mul_pd(lv, _mm256_loadu_pd(zk + 8)));
            s3 = add(s3, _mm256_mul_pd(lv, _mm256_loadu_pd(zk + 12)));
        }
        _mm256_storeu_pd(acc + j, s0);
        _mm256_storeu_pd(acc + j + 4, s1);
        _mm256_storeu_pd(acc + j + 8, s2);
        _mm256_storeu_pd(acc + j + 12, s3);
    }
    for (; j + 4 <= width; j += 4) {
        __m256d s0 = _mm256_loadu_pd(acc + j);
        for (int k = 0; k < terms; ++k)
            s0 = add(s0, _mm256_mul_pd(_mm256_broadcast_sd(l + k * lStep), _mm256_loadu_pd(z + k * zStep + j)));
        _mm256_storeu_pd(acc + j, s0);
    }
    _mm256_zeroupper();
    blockSums<subtract>(acc + j, l, lStep, z + j, zStep, terms, width - j);
}
#endif

/// acc[r] -= l[k lStep] z[k zStep + r] for k = 0 .. terms-1 in rising k,
/// term k for the rows r below width + k only (a band's edge): each row's
/// sum as the scalar loop forms it.
void edgeSums(double* acc, const double* l, std::ptrdiff_t lStep, const double* z, std::ptrdiff_t zStep, int terms,
              int width)
{
    for (int k = 0; k < terms; ++k) {
        const double lk = l[k * lStep];
        const double* zk = z + k * zStep;
        const int w = width + k;
        int r = 0;
#if defined(VARNOSKEL_AR_SSE2)
        const __m128d lv = _mm_set1_pd(lk);
        for (; r + 2 <= w; r += 2)
            _mm_storeu_pd(acc + r, _mm_sub_pd(_mm_loadu_pd(acc + r), _mm_mul_pd(lv, _mm_loadu_pd(zk + r))));
#endif
        for (; r < w; ++r) acc[r] -= lk * zk[r];
    }
}

#if defined(VARNOSKEL_AR_AVX)
VARNOSKEL_AR_AVX_KERNEL void edgeSumsAvx(double* acc, const double* l, std::ptrdiff_t lStep, const double* z,
                                         std::ptrdiff_t zStep, int terms, int width)
{
    for (int k = 0; k < terms; ++k) {
        const double lk = l[k * lStep];
        const double* zk = z + k * zStep;
        const int w = width + k;
        int r = 0;
        const __m256d lv = _mm256_set1_pd(lk);
        for (; r + 4 <= w; r += 4)
            _mm256_storeu_pd(acc + r, _mm256_sub_pd(_mm256_loadu_pd(acc + r), _mm256_mul_pd(lv, _mm256_loadu_pd(zk + r))));
        for (; r < w; ++r) acc[r] -= lk * zk[r];
    }
    _mm256_zeroupper();
}
#endif

/// out[j] = in[j] / divisor (or -in[j] / divisor) for j in [0, count),
/// each lane's quotient rounded as the scalar division's.
template <bool negate>
void quotients(double* out, const double* in, double divisor, int count)
{
    int j = 0;
#if defined(VARNOSKEL_AR_SSE2)
    const __m128d d = _mm_set1_pd(divisor);
    const __m128d sign = _mm_set1_pd(negate ? -0.0 : 0.0);
    for (; j + 2 <= count; j += 2) _mm_storeu_pd(out + j, _mm_div_pd(_mm_xor_pd(_mm_loadu_pd(in + j), sign), d));
#endif
    for (; j < count; ++j) out[j] = (negate ? -in[j] : in[j]) / divisor;
}

#if defined(VARNOSKEL_AR_AVX)
template <bool negate>
VARNOSKEL_AR_AVX_KERNEL void quotientsAvx(double* out, const double* in, double divisor, int count)
{
    int j = 0;
    const __m256d d = _mm256_set1_pd(divisor);
    const __m256d sign = _mm256_set1_pd(negate ? -0.0 : 0.0);
    for (; j + 4 <= count; j += 4)
        _mm256_storeu_pd(out + j, _mm256_div_pd(_mm256_xor_pd(_mm256_loadu_pd(in + j), sign), d));
    _mm256_zeroupper();
    quotients<negate>(out + j, in + j, divisor, count - j);
}
#endif

using Quotients = void (*)(double*, const double*, double, int);

template <bool negate>
Quotients quotientsKernel()
{
#if defined(VARNOSKEL_AR_AVX)
    if (widestVectorPath() >= VectorPath::avx) return quotientsAvx<negate>;
#endif
    return quotients<negate>;
}

using BlockSums = void (*)(double*, const double*, std::ptrdiff_t, const double*, std::ptrdiff_t, int, int);

BlockSums edgeSumsKernel()
{
#if defined(VARNOSKEL_AR_AVX)
    if (widestVectorPath() >= VectorPath::avx) return edgeSumsAvx;
#endif
    return edgeSums;
}

template <bool subtract>
BlockSums blockSumsKernel()
{
#if defined(VARNOSKEL_AR_AVX)
    if (widestVectorPath() >= VectorPath::avx) return blockSumsAvx<subtract>;
#endif
    return blockSums<subtract>;
}

}  // namespace

ArInterpolator::ArInterpolator(int order, int maxUnknowns, int maxFit)
    : order_(order),
      maxUnknowns_(maxUnknowns),
      a_(static_cast<std::size_t>(order) + 1),
      previous_(static_cast<std::size_t>(order) + 1),
      b_(static_cast<std::size_t>(order) + 1),
      unknowns_(static_cast<std::size_t>(maxUnknowns)),
      band_(static_cast<std::size_t>(maxUnknowns) * (static_cast<std::size_t>(order) + 1)),
      rhs_(static_cast<std::size_t>(maxUnknowns)),
      known_(static_cast<std::size_t>(maxUnknowns) + static_cast<std::size_t>(order)),
      held_(static_cast<std::size_t>(maxUnknowns) + 2 * static_cast<std::size_t>(order)),
      spread_(static_cast<std::size_t>(maxUnknowns) * (2 * static_cast<std::size_t>(order) + 1)),
      accumulator_(static_cast<std::size_t>(order) + 1),
      forward_(static_cast<std::size_t>(maxFit)),
      backward_(static_cast<std::size_t>(maxFit))
{
}

void ArInterpolator::fit(const double* before, int beforeLength, const double* after, int afterLength)
{
    const double* segments[2] = {before, after};
    const int lengths[2] = {beforeLength, afterLength};
    burgFit(segments, lengths, 2, order_, a_.data(), previous_.data(), forward_.data(), backward_.data());
}

bool ArInterpolator::interpolate(double* window, const unsigned char* missing, int length,
                                 double& errorBefore, double& errorAfter, int& terms)
{
    if (!solveMissing(window, missing, length)) return false;
    const int p = order_;
    const int n = solved_;
    const int first = unknowns_[0];
    const int last = unknowns_[static_cast<std::size_t>(n - 1)];
    const double* a = a_.data();

    // The error terms that involve a missing sample: t with a missing sample
    // in [t-p, t], before (the window as given) and after (the solution).
    errorBefore = 0.0;
    errorAfter = 0.0;
    terms = 0;
    constexpr int kChunk = 256;
    double errors[kChunk];
    int missingInReach = 0;
    int next = 0;
    for (int from = first; from <= last + p; from += kChunk) {
        const int count = last + p + 1 - from < kChunk ? last + p + 1 - from : kChunk;
        applyFilter(a, p, window + from, -1, count, errors);
        for (int t = from; t < from + count; ++t) {
            if (missing[t]) ++missingInReach;
            if (t - p - 1 >= 0 && missing[t - p - 1]) --missingInReach;
            if (missingInReach == 0) continue;
            const double before = errors[t - from];
            errorBefore += before * before;
            ++terms;
            double e = known_[static_cast<std::size_t>(t - first)];
            while (next < n && unknowns_[static_cast<std::size_t>(next)] < t - p) ++next;
            for (int i = next; i < n && unknowns_[static_cast<std::size_t>(i)] <= t; ++i)
                e += a[t - unknowns_[static_cast<std::size_t>(i)]] * rhs_[static_cast<std::size_t>(i)];
            errorAfter += e * e;
        }
    }
    for (int i = 0; i < n; ++i)
        window[unknowns_[static_cast<std::size_t>(i)]] = rhs_[static_cast<std::size_t>(i)];
    return true;
}

bool ArInterpolator::interpolate(double* window, const unsigned char* missing, int length)
{
    if (!solveMissing(window, missing, length)) return false;
    for (int i = 0; i < solved_; ++i)
        window[unknowns_[static_cast<std::size_t>(i)]] = rhs_[static_cast<std::size_t>(i)];
    return true;
}

bool ArInterpolator::solveMissing(const double* window, const unsigned char* missing, int length)
{
    const int p = order_;
    int n = 0;
    for (int t = 0; t < length; ++t) {
        if (!missing[t]) continue;
        if (t < p || t >= length - p || (n > 0 && t - unknowns_[0] >= maxUnknowns_)) return false;
        unknowns_[static_cast<std::size_t>(n++)] = t;
    }
    if (n == 0) return false;
    const int first = unknowns_[0];
    const int last = unknowns_[static_cast<std::size_t>(n - 1)];
    const double* a = a_.data();

    // known_[t - first], t = first .. last + p: each error term's part from
    // the known samples alone, sum over k of a[k] x[t - k] with x[t - k] not
    // missing. Through the vector filter over the window with its missing
    // samples held at 0: the terms a[k] 0 it adds are zeros, and a sum that
    // starts from +0 and is never -0 is not changed by adding a zero, so the
    // bits are those of the sum of the known terms alone (the coefficients
    // are finite; otherwise term by term).
    bool finite = true;
    for (int k = 0; k <= p; ++k) finite = finite && std::isfinite(a[k]);
    if (finite) {
        double* held = held_.data();
        for (int t = first - p; t <= last + p; ++t) held[t - (first - p)] = missing[t] ? 0.0 : window[t];
        applyFilter(a, p, held + p, -1, last + p + 1 - first, known_.data());
    } else {
        for (int t = first; t <= last + p; ++t) {
            double knownPart = 0.0;
            for (int k = 0; k <= p; ++k)
                if (!missing[t - k]) knownPart += a[k] * window[t - k];
            known_[static_cast<std::size_t>(t - first)] = knownPart;
        }
    }

    for (int d = 0; d <= p; ++d) {
        double sum = 0.0;
        for (int k = 0; k + d <= p; ++k) sum += a[k] * a[k + d];
        b_[static_cast<std::size_t>(d)] = sum;
    }

    // Cholesky factor of M[i][j] = b[u_i - u_j] (zero beyond lag p): the
    // positions rise with the index, so the matrix has band width p. Column
    // by column, all of a column's rows at once: row i's sum takes its terms
    // k = max(i - p, 0) .. j - 1 in rising k as row by row would.
    const std::size_t stride = static_cast<std::size_t>(p) + 1;
    auto L = [&](int i, int j) -> double& {
        return band_[static_cast<std::size_t>(j) * stride + static_cast<std::size_t>(i - j)];
    };
    double* sums = accumulator_.data();
    const BlockSums subtract = blockSumsKernel<true>();
    const Quotients divide = quotientsKernel<false>();
    const BlockSums edge = edgeSumsKernel();
    constexpr int kBlock = 16;  // rows of a column whose terms run together
    for (int j = 0; j < n; ++j) {
        const int high = j + p < n - 1 ? j + p : n - 1;
        const int uj = unknowns_[static_cast<std::size_t>(j)];
        for (int i = j; i <= high; ++i) {
            const int lag = unknowns_[static_cast<std::size_t>(i)] - uj;
            sums[i - j] = lag <= p ? b_[static_cast<std::size_t>(lag)] : 0.0;
        }
        // Row i's terms start at column max(i - p, 0). In a block of rows,
        // each column before the block's last row's start goes to the rows
        // it reaches (column k to rows up to k + p), the rest to all the
        // block's rows at once; each row's terms stay in rising k. Column
        // k + 1's entries lie stride - 1 = p further on than column k's of
        // the same rows.
        for (int i0 = j; i0 <= high; i0 += kBlock) {
            const int i1 = i0 + kBlock - 1 < high ? i0 + kBlock - 1 : high;
            const int full = i1 - p > 0 ? i1 - p : 0;
            const int reached = i0 - p > 0 ? i0 - p : 0;  // the first column row i0 takes
            if (reached < full)
                edge(sums + (i0 - j), &L(j, reached), p, &L(i0, reached), p, full - reached, reached + p - i0 + 1);
            if (full < j) subtract(sums + (i0 - j), &L(j, full), p, &L(i0, full), p, j - full, i1 - i0 + 1);
        }
        if (!(sums[0] > 0.0)) return false;
        const double pivot = std::sqrt(sums[0]);
        L(j, j) = pivot;
        if (high > j) divide(&L(j + 1, j), sums + 1, pivot, high - j);
    }

    // Right-hand side -A_u' A_k x_k: row i sums a[j] known_[u_i + j - first]
    // over j = 0 .. p in rising j, the reversed filter over known_ (a run of
    // adjacent unknowns at once).
    for (int i = 0; i < n;) {
        int end = i + 1;
        while (end < n && unknowns_[static_cast<std::size_t>(end)] == unknowns_[static_cast<std::size_t>(end - 1)] + 1)
            ++end;
        applyFilter(a, p, known_.data() + (unknowns_[static_cast<std::size_t>(i)] - first), 1, end - i,
                    rhs_.data() + i);
        for (int k = i; k < end; ++k) rhs_[static_cast<std::size_t>(k)] = -rhs_[static_cast<std::size_t>(k)];
        i = end;
    }
    // Then the two triangular solves. Forward: each solved value taken from
    // the rows below it down its column, so every row's terms still come in
    // rising k.
    for (int k = 0; k < n; ++k) {
        rhs_[static_cast<std::size_t>(k)] = rhs_[static_cast<std::size_t>(k)] / L(k, k);
        const int below = (k + p < n - 1 ? k + p : n - 1) - k;
        if (below > 0) subtract(rhs_.data() + k + 1, rhs_.data() + k, 0, &L(k + 1, k), 0, 1, below);
    }
    for (int i = n - 1; i >= 0; --i) {
        double sum = rhs_[static_cast<std::size_t>(i)];
        for (int k = i + 1; k <= i + p && k < n; ++k) sum -= L(k, i) * rhs_[static_cast<std::size_t>(k)];
        const double value = sum / L(i, i);
        if (!std::isfinite(value)) return false;
        rhs_[static_cast<std::size_t>(i)] = value;
    }
    solved_ = n;
    return true;
}

double ArInterpolator::solutionSpread() { return spreadOf(0, solved_, false, 0.0); }

double ArInterpolator::solutionSpread(int first, int count) { return spreadOf(first, count, false, 0.0); }

double ArInterpolator::solutionSpread(int first, int count, double enough)
{
    return spreadOf(first, count, true, enough);
}

double ArInterpolator::spreadOf(int first, int count, bool held, double enough)
{
    const int p = order_;
    const int n = solved_;
    const std::size_t stride = static_cast<std::size_t>(p) + 1;
    auto L = [&](int i, int j) -> const double& {
        return band_[static_cast<std::size_t>(j) * stride + static_cast<std::size_t>(i - j)];
    };
    // trace(M^-1) from the entries of Z = M^-1 within the band only
    // (Takahashi's recurrence): L' Z = L^-1 is lower triangular, so for
    // j >= i, L(i,i) Z(i,j) + sum_{k>i} L(k,i) Z(k,j) = (j == i ? 1 / L(i,i) : 0),
    // and L(k,i) vanishes beyond k = i + p. Rows from the last up, each
    // needing only Z within p of the diagonal below it: n (p + 1)^2 steps
    // at most, where the inverse's columns took n^2 p / 2. Rows above
    // `first` are not needed for the diagonal from `first` down.
    // spread_ row k holds Z(k, k-p..k+p), both sides of the diagonal, so
    // that one row's terms for all columns of row i lie side by side: row
    // i's sums for its columns run together, term k into every column's
    // sum before term k + 1, each sum in rising k as one at a time would.
    const std::size_t wide = 2 * stride - 1;
    auto Z = [&](int k, int j) -> double& {
        return spread_[static_cast<std::size_t>(k) * wide + static_cast<std::size_t>(j - k + p)];
    };
    double* acc = accumulator_.data();
    const BlockSums sums = blockSumsKernel<false>();
    const Quotients divide = quotientsKernel<true>();
    const int lowest = first < 0 ? 0 : first;
    const int highest = first + count < n ? first + count : n;
    double sum = 0.0;
    for (int i = n - 1; i >= lowest; --i) {
        const int high = i + p < n - 1 ? i + p : n - 1;
        const int width = high - i;  // the columns i+1 .. high
        const double pivot = L(i, i);
        // Row k + 1's Z(k + 1, i + 1) lies wide - 1 after row k's Z(k, i + 1).
        for (int j = 0; j < width; ++j) acc[j] = 0.0;
        if (width > 0) sums(acc, &L(i + 1, i), 1, &Z(i + 1, i + 1), static_cast<std::ptrdiff_t>(wide) - 1, width, width);
        if (width > 0) divide(&Z(i, i + 1), acc, pivot, width);
        for (int j = i + 1; j <= high; ++j) Z(j, i) = Z(i, j);
        double diagonal = 0.0;
        for (int k = i + 1; k <= high; ++k) diagonal += L(k, i) * Z(i, k);
        Z(i, i) = (1.0 / pivot - diagonal) / pivot;
        if (i >= highest) continue;
        if (!held) {
            sum += Z(i, i);
        } else {
            sum += Z(i, i) < 0.0 ? 0.0 : Z(i, i);
            if (sum >= enough) break;
        }
    }
    return sum;
}

}  // namespace varnoskel::ar
