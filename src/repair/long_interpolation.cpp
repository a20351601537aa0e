#include "long_interpolation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/math.h"

namespace varnoskel::repair {

namespace {

/// The model's order: 160 at 44.1 kHz (3.6 ms), in time at lower rates, at
/// most 160 (the banded solve costs n p^2 / 2).
int orderOf(std::int32_t sampleRate)
{
    const std::int64_t order = (static_cast<std::int64_t>(sampleRate) * 160 + 22050) / 44100;
    return static_cast<int>(std::clamp<std::int64_t>(order, 32, 160));
}

/// The damage subtracted lies under this frequency (Hz): a pop's pulse and
/// its ring, an offset's sag.
constexpr std::int64_t kDamageTopHz = 2500;
/// The most cosines of the damage fitted.
constexpr int kMostCosines = 64;
/// How much more prediction error than the interpolation's the subtraction
/// may leave, in context error variances per sample it does not choose.
constexpr double kSubtractionAllowance = 2.5;

constexpr double kPi = 3.14159265358979323846;

}  // namespace

LongInterpolation::LongInterpolation(std::int32_t sampleRate, int maxUnknowns, int maxFit, int maxWindow)
    : model_(orderOf(sampleRate), maxUnknowns, maxFit),
      sampleRate_(sampleRate),
      window_(static_cast<std::size_t>(maxWindow)),
      autocorrelation_(static_cast<std::size_t>(model_.order()) + 1),
      cosines_(4 * static_cast<std::size_t>(maxUnknowns)),
      basis_(static_cast<std::size_t>(maxUnknowns) * kMostCosines),
      product_(static_cast<std::size_t>(maxUnknowns) * kMostCosines),
      change_(static_cast<std::size_t>(maxUnknowns)),
      weighted_(static_cast<std::size_t>(maxUnknowns)),
      gram_(static_cast<std::size_t>(kMostCosines) * kMostCosines),
      weights_(kMostCosines),
      errors_(static_cast<std::size_t>(maxFit)),
      mirrors_(2 * static_cast<std::size_t>(model_.order()))
{
}

bool LongInterpolation::repair(const float* original, const unsigned char* missing, int length, int beforeStart,
                               int beforeLength, int afterStart, int afterLength, double* repaired)
{
    const int p = model_.order();
    subtracted_ = false;
    if (length > static_cast<int>(window_.size())) return false;
    int first = length;
    int last = -1;
    int unknowns = 0;
    for (int i = 0; i < length; ++i) {
        window_[static_cast<std::size_t>(i)] = static_cast<double>(original[i]);
        if (!missing[i]) continue;
        if (first == length) first = i;
        last = i;
        ++unknowns;
    }
    // The solve needs `order` known samples at the window's ends.
    if (last < 0 || first < p || last >= length - p) return false;
    if (unknowns > static_cast<int>(change_.size())) return false;
    // The context is what lies outside the samples replaced (a tail grown
    // past the gap takes samples the caller's context held).
    if (beforeStart + beforeLength > first) beforeLength = std::max(first - beforeStart, 0);
    if (afterStart <= last) {
        afterLength = std::max(afterStart + afterLength - (last + 1), 0);
        afterStart = last + 1;
    }
    if (beforeLength + afterLength < 2 * p) return false;
    const double* before = window_.data() + beforeStart;
    const double* after = window_.data() + afterStart;
    model_.fit(before, beforeLength, after, afterLength);
    double errorBefore = 0.0;
    double errorAfter = 0.0;
    int terms = 0;
    if (!model_.interpolate(window_.data(), missing, length, errorBefore, errorAfter, terms)) return false;
    // The music's excitation variance, from the context's forward errors
    // as a robust scale (1.4826 times their median magnitude): a crackle in
    // the context must not excuse damage the subtraction leaves in.
    int count = 0;
    if (beforeLength > p) {
        model_.forwardErrors(before, p, beforeLength - p, errors_.data());
        count += beforeLength - p;
    }
    if (afterLength > p) {
        model_.forwardErrors(after, p, afterLength - p, errors_.data() + count);
        count += afterLength - p;
    }
    double variance = 0.0;
    if (count > 0) {
        for (int i = 0; i < count; ++i) errors_[static_cast<std::size_t>(i)] = std::fabs(errors_[static_cast<std::size_t>(i)]);
        std::nth_element(errors_.begin(), errors_.begin() + count / 2, errors_.begin() + count);
        const double scale = 1.4826 * errors_[static_cast<std::size_t>(count / 2)];
        variance = scale * scale;
    }
    // The subtraction needs the damage's samples in one span.
    const bool subtracted = last - first + 1 == unknowns && variance > 0.0 &&
                            subtractDamage(original, first, unknowns, variance);
    if (!subtracted) {
        // Of two interpolations, the quieter: over a long gap the higher
        // order's sharper peaks can carry a tone on louder than it was.
        double given = 0.0;
        double higher = 0.0;
        for (int i = first; i <= last; ++i) {
            if (!missing[i]) continue;
            given += repaired[i] * repaired[i];
            higher += window_[static_cast<std::size_t>(i)] * window_[static_cast<std::size_t>(i)];
        }
        if (higher > given) return false;
    }
    for (int i = first; i <= last; ++i)
        if (missing[i]) repaired[i] = window_[static_cast<std::size_t>(i)];
    subtracted_ = subtracted;
    return true;
}

bool LongInterpolation::subtractDamage(const float* original, int first, int n, double variance)
{
    const int p = model_.order();
    const double* a = model_.coefficients();
    // The interpolation's normal matrix over the span is the band b(|i - j|),
    // |i - j| <= p (every missing sample takes all p + 1 of its terms).
    double* b = autocorrelation_.data();
    for (int d = 0; d <= p; ++d) {
        double sum = 0.0;
        for (int k = 0; k + d <= p; ++k) sum += a[k] * a[k + d];
        b[d] = sum;
    }
    const std::int64_t top = (2 * kDamageTopHz * n + sampleRate_ - 1) / sampleRate_ + 1;
    const int cosines = static_cast<int>(std::min<std::int64_t>({top, kMostCosines, n}));
    const std::size_t stride = static_cast<std::size_t>(cosines);
    // cos(pi m / (2n)) for m = 0 .. 4n - 1, from its first quarter: the
    // span's k-th cosine at sample i is entry (2i + 1) k mod 4n.
    const int period = 4 * n;
    double* table = cosines_.data();
    for (int m = 0; m <= n; ++m) table[m] = platform::cos(kPi * static_cast<double>(m) / static_cast<double>(2 * n));
    for (int m = n + 1; m <= 2 * n; ++m) table[m] = -table[2 * n - m];
    for (int m = 2 * n + 1; m < period; ++m) table[m] = table[period - m];
    // basis_ and product_ hold sample i's K values side by side, so that the
    // sums below run over the cosines in lanes (each its own sum, in order).
    double* basis = basis_.data();
    double* product = product_.data();
    double* spectrum = weights_.data();
    for (int k = 0; k < cosines; ++k) {
        // The band's spectrum at the cosine's frequency pi k / n.
        double sum = b[0];
        int m = 0;
        for (int d = 1; d <= p; ++d) {
            m += 2 * k;
            if (m >= period) m -= period;
            sum += 2.0 * b[d] * table[m];
        }
        spectrum[k] = sum;
        m = k;
        for (int i = 0; i < n; ++i) {
            basis[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(k)] = table[m];
            m += 2 * k;
            if (m >= period) m -= period;
        }
    }
    // The normal matrix times each cosine: in the span's middle the cosine
    // times the spectrum, near the ends that less the terms of the cosine's
    // continuation past them, which mirrors the span (it is even about
    // -1/2 and about n - 1/2): past the start, sample -1 - j is sample j;
    // past the end, sample n + j is sample n - 1 - j (while j < n).
    for (int i = 0; i < n; ++i) {
        double* row = product + static_cast<std::size_t>(i) * stride;
        const double* cosine = basis + static_cast<std::size_t>(i) * stride;
        for (int k = 0; k < cosines; ++k) row[k] = spectrum[k] * cosine[k];
    }
    double* outside = gram_.data();  // one row of corrections, before the Gram matrix is formed
    const int reach = std::min(p, n);
    // The span's sample that the continuation's sample -1 - j (left) or
    // n + j (right) equals: the continuation has the period 2n.
    const auto mirrored = [n](int y) {
        const int r = y % (2 * n);
        return r < n ? r : 2 * n - 1 - r;
    };
    int* left = mirrors_.data();
    int* right = mirrors_.data() + p;
    for (int j = 0; j < p; ++j) {
        left[j] = mirrored(j);
        right[j] = mirrored(n + j);
    }
    for (int side = 0; side < 2; ++side) {
        const int* mirror = side == 0 ? left : right;
        for (int i = 0; i < reach; ++i) {
            // Row i from the start, or from the end.
            for (int k = 0; k < cosines; ++k) outside[k] = 0.0;
            for (int j = 0; j + i < p; ++j) {
                const double coefficient = b[i + 1 + j];
                const double* cosine = basis + static_cast<std::size_t>(mirror[j]) * stride;
                for (int k = 0; k < cosines; ++k) outside[k] += coefficient * cosine[k];
            }
            double* row = product + static_cast<std::size_t>(side == 0 ? i : n - 1 - i) * stride;
            for (int k = 0; k < cosines; ++k) row[k] -= outside[k];
        }
    }
    // The change the interpolation made, and the normal matrix times it.
    double* change = change_.data();
    double* weighted = weighted_.data();
    for (int i = 0; i < n; ++i) {
        change[i] = static_cast<double>(original[first + i]) - window_[static_cast<std::size_t>(first + i)];
        weighted[i] = b[0] * change[i];
    }
    for (int d = 1; d < reach + 1 && d <= p; ++d) {
        for (int i = d; i < n; ++i) weighted[i] += b[d] * change[i - d];
        for (int i = 0; i + d < n; ++i) weighted[i] += b[d] * change[i + d];
    }
    double changeError = 0.0;  // change^T M change
    for (int i = 0; i < n; ++i) changeError += change[i] * weighted[i];
    // Weights w of the cosines: (B^T M B) w = B^T M change, by Cholesky.
    double* gram = gram_.data();
    double* w = weights_.data();
    for (std::size_t e = 0; e < stride * stride; ++e) gram[e] = 0.0;
    for (int k = 0; k < cosines; ++k) w[k] = 0.0;
    for (int i = 0; i < n; ++i) {
        const double* cosine = basis + static_cast<std::size_t>(i) * stride;
        const double* row = product + static_cast<std::size_t>(i) * stride;
        for (int j = 0; j < cosines; ++j) {
            const double c = cosine[j];
            double* line = gram + static_cast<std::size_t>(j) * stride;
            for (int k = j; k < cosines; ++k) line[k] += c * row[k];
        }
        const double x = change[i];
        for (int k = 0; k < cosines; ++k) w[k] += row[k] * x;
    }
    // The lower triangle from the upper (row j, column k >= j).
    for (int j = 0; j < cosines; ++j)
        for (int k = j + 1; k < cosines; ++k)
            gram[static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(j)] =
                gram[static_cast<std::size_t>(j) * stride + static_cast<std::size_t>(k)];
    double explained = 0.0;  // h^T G^-1 h: how much of changeError the cosines take
    for (int k = 0; k < cosines; ++k) {
        double* row = gram + static_cast<std::size_t>(k) * stride;
        for (int j = 0; j <= k; ++j) {
            double sum = row[j];
            const double* other = gram + static_cast<std::size_t>(j) * stride;
            for (int l = 0; l < j; ++l) sum -= row[l] * other[l];
            if (j < k) {
                row[j] = sum / other[j];
            } else {
                if (!(sum > 0.0)) return false;
                row[k] = std::sqrt(sum);
            }
        }
        double sum = w[k];
        for (int l = 0; l < k; ++l) sum -= row[l] * w[l];
        w[k] = sum / row[k];
        explained += w[k] * w[k];
    }
    const double remaining = changeError - explained;
    if (!(remaining <= kSubtractionAllowance * static_cast<double>(n - cosines) * variance)) return false;
    for (int k = cosines - 1; k >= 0; --k) {
        double sum = w[k];
        for (int l = k + 1; l < cosines; ++l) sum -= gram[static_cast<std::size_t>(l) * stride + static_cast<std::size_t>(k)] * w[l];
        w[k] = sum / gram[static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(k)];
    }
    for (int i = 0; i < n; ++i) {
        const double* cosine = basis + static_cast<std::size_t>(i) * stride;
        double damage = 0.0;
        for (int k = 0; k < cosines; ++k) damage += w[k] * cosine[k];
        window_[static_cast<std::size_t>(first + i)] = static_cast<double>(original[first + i]) - damage;
    }
    return true;
}

}  // namespace varnoskel::repair
