// The AR toolkit: the fits recover a known model, the vector paths of the
// autocorrelation and the filters give the plain sums' bits, and Levinson-Durbin solves the
// normal equations it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "ar_filter.h"
#include "ar_fit.h"
#include "ar_interpolation.h"
#include "ar_prediction.h"

namespace varnoskel::ar {
namespace {

/// x[t] = 1.6 x[t-1] - 0.8 x[t-2] + white noise (a resonance near 0.1 of the rate).
std::vector<double> resonance(int n)
{
    // The seed is fixed and the start is at rest, so every call gives the same sequence and a
    // shorter signal is a prefix of a longer one: resonance(400) is the first 400 samples of
    // resonance(3000).
    std::vector<double> x(static_cast<std::size_t>(n));
    std::uint32_t state = 12345u;
    double x1 = 0.0, x2 = 0.0;
    for (int t = 0; t < n; ++t) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie in [0, 1), so the noise lies in [-0.5, 0.5) with
        // variance 1/12, the figure the residual checks use.
        const double noise = static_cast<double>(state >> 8) / 16777216.0 - 0.5;
        const double value = 1.6 * x1 - 0.8 * x2 + noise;
        x[static_cast<std::size_t>(t)] = value;
        x2 = x1;
        x1 = value;
    }
    return x;
}

TEST(ArFit, BurgAndLevinsonRecoverAKnownModel)
{
    const std::vector<double> x = resonance(8000);
    // Burg over two segments with a gap between them.
    const double* segments[2] = {x.data(), x.data() + 4500};
    // The segments cover samples 0 to 3999 and 4500 to 7999, so 500 samples are left out. The two
    // work arrays need one entry per sample of both segments, 4000 + 3500 = 7500.
    const int lengths[2] = {4000, 3500};
    std::vector<double> a(3), previous(3), forward(7500), backward(7500);
    burgFit(segments, lengths, 2, 2, a.data(), previous.data(), forward.data(), backward.data());
    EXPECT_EQ(a[0], 1.0);
    // The coefficients are those of the prediction error, x[t] + a[1] x[t-1] + a[2] x[t-2], so
    // they carry the opposite signs of the recurrence: 1.6 becomes -1.6 and -0.8 becomes 0.8.
    EXPECT_NEAR(a[1], -1.6, 0.02);
    EXPECT_NEAR(a[2], 0.8, 0.02);

    std::vector<double> r(3), b(3);
    // Order 2 gives the lags 0, 1 and 2, so r needs order + 1 entries. The sums are not divided by
    // the length, hence the division of the residual by 8000 below.
    autocorrelation(x.data(), 8000, 2, r.data());
    double residual = 0.0;
    ASSERT_TRUE(levinsonDurbin(r.data(), 2, 1e-6, b.data(), &residual));
    EXPECT_NEAR(b[1], -1.6, 0.02);
    EXPECT_NEAR(b[2], 0.8, 0.02);
    // The residual power is that of the driving noise (variance 1/12 a sample).
    EXPECT_NEAR(residual / 8000.0, 1.0 / 12.0, 0.01);
    // Only samples with both predecessors have a full prediction error, which leaves 8000 - 2 =
    // 7998 terms to average over.
    EXPECT_NEAR(segmentError(b.data(), 2, x.data(), 8000) / 7998.0, 1.0 / 12.0, 0.01);

    // No signal: no model, and the filter passes the signal through.
    std::vector<double> zeros(3, 0.0);
    EXPECT_FALSE(levinsonDurbin(zeros.data(), 2, 1e-6, b.data()));
    // b still holds the model fitted above, so these checks also show that a failed fit overwrites
    // its output with the pass-through filter.
    EXPECT_EQ(b[0], 1.0);
    EXPECT_EQ(b[1], 0.0);
}

TEST(ArFit, TwoSegmentsFittedApartGiveTheBitsOfEachFittedAlone)
{
    // Lengths longer, shorter and as long as the other, shorter than the
    // order, and fits that stop early (silence: no error; a pure tone: the
    // errors vanish at order 2; one of the two only).
    const std::vector<double> music = resonance(3000);
    std::vector<double> tone(900), silence(700, 0.0);
    for (int t = 0; t < 900; ++t) tone[static_cast<std::size_t>(t)] = std::sin(0.3 * t);
    struct Case {
        const double* x0;
        int n0;
        const double* x1;
        int n1;
        int order;
    };
    // Each pair must stay inside its signal: the widest reach into music is 2000 + 1000 = 3000,
    // its full size. The 60-sample segment at order 100 is the one shorter than its order.
    const Case cases[] = {
        {music.data(), 1300, music.data() + 1500, 1300, 100}, {music.data(), 1500, music.data() + 1600, 600, 100},
        {music.data(), 400, music.data() + 500, 2400, 100},   {music.data(), 60, music.data() + 100, 2000, 100},
        {music.data(), 900, tone.data(), 900, 32},            {silence.data(), 700, music.data(), 1200, 32},
        {tone.data(), 900, silence.data(), 700, 100},         {music.data(), 2000, music.data() + 2000, 1000, 1},
    };
    for (const Case& c : cases) {
        const int p = c.order;
        // Both sides share these arrays: side 0 has its p + 1 coefficients first and side 1 starts
        // at offset p + 1. The error arrays hold n0 + n1 entries for the same reason.
        std::vector<double> apart(2 * (p + 1)), previous(2 * (p + 1)), forward(c.n0 + c.n1), backward(c.n0 + c.n1);
        burgFitApart(c.x0, c.n0, c.x1, c.n1, p, apart.data(), apart.data() + p + 1, previous.data(), forward.data(),
                     backward.data());
        for (int side = 0; side < 2; ++side) {
            const double* segments[1] = {side == 0 ? c.x0 : c.x1};
            const int lengths[1] = {side == 0 ? c.n0 : c.n1};
            std::vector<double> alone(p + 1), before(p + 1), f(lengths[0]), b(lengths[0]);
            burgFit(segments, lengths, 1, p, alone.data(), before.data(), f.data(), b.data());
            // Comparing bytes is stricter than comparing values: it tells 0.0 from -0.0, and it
            // still accepts equal NaN patterns, which == would reject.
            EXPECT_EQ(std::memcmp(alone.data(), apart.data() + side * (p + 1), sizeof(double) * (p + 1)), 0)
                << "lengths " << c.n0 << " and " << c.n1 << ", order " << p << ", side " << side;
        }
    }
}

TEST(ArFit, AutocorrelationGivesThePlainSumsBitForBitAtEveryOrder)
{
    std::vector<double> x = resonance(701);
    for (int t = 0; t < 701; ++t) x[static_cast<std::size_t>(t)] *= windowWeight(t, 701);
    for (VectorPath path : {VectorPath::scalar, VectorPath::sse2, VectorPath::avx, VectorPath::avx512}) {
        // Paths that this build or processor can't run are skipped, so a pass covers only the
        // paths available on the machine at hand.
        if (!hasVectorPath(path)) continue;
        for (int order : {1, 2, 3, 4, 13, 24, 27, 31, 32, 100, kMaxOrder}) {
            // Length 5 with a higher order gives lags with no products at all, whose sum must be
            // +0.0: at order 100 these are lags 5 to 100. Length order + 1 leaves exactly one
            // product, x[order] * x[0], at the highest lag.
            for (int length : {5, order + 1, 701}) {
                std::vector<double> r(static_cast<std::size_t>(order) + 1);
                autocorrelationOn(path, x.data(), length, order, r.data());
                for (int lag = 0; lag <= order; ++lag) {
                    // The sum starts at 0.0 and takes its products in rising t, each rounded
                    // before it is added. This order is what the vector paths must reproduce,
                    // because floating-point addition is not associative.
                    double sum = 0.0;
                    for (int t = lag; t < length; ++t)
                        sum += x[static_cast<std::size_t>(t)] * x[static_cast<std::size_t>(t - lag)];
                    EXPECT_EQ(std::memcmp(&sum, &r[static_cast<std::size_t>(lag)], sizeof sum), 0)
                        << "path " << static_cast<int>(path) << ", order " << order << ", length " << length
                        << ", lag " << lag;
                }
            }
        }
    }
}

// Signals where a reordered or fused sum would show: a resonance, values
// far apart in magnitude (rounding of each partial sum), subnormals, signed
// zeros and a lone spike.
std::vector<std::vector<double>> hardSignals(int n)
{
    std::vector<std::vector<double>> signals;
    signals.push_back(resonance(n));
    std::vector<double> spread = resonance(n), tiny(static_cast<std::size_t>(n)), zeros(static_cast<std::size_t>(n)),
                        spike(static_cast<std::size_t>(n), 0.0);
    for (int t = 0; t < n; ++t) {
        const std::size_t k = static_cast<std::size_t>(t);
        // Neighbouring samples differ by up to 21 decades, so small products are partly or wholly
        // lost in the partial sums and another order of addition loses different bits.
        spread[k] *= t % 3 == 0 ? 1e12 : (t % 3 == 1 ? 1e-9 : 1.0);
        // The samples scaled by 1e12 come to about 1e-298 and stay normal, while the others fall
        // below 2.2e-308, the smallest normal double. A path that flushes subnormals to zero would
        // differ here.
        tiny[k] = spread[k] * 1e-310;
        // A sum that starts at 0.0 stays +0.0 when -0.0 is added, but one that starts with its
        // first product can end as -0.0. The byte comparison sees that difference.
        zeros[k] = t % 2 == 0 ? 0.0 : -0.0;
    }
    spike[static_cast<std::size_t>(n / 2)] = 0.99;
    // The positions matter to the filter test, which picks its taps and second signals by index: 0
    // resonance, 1 spread, 2 tiny, 3 zeros, 4 spike.
    signals.insert(signals.end(), {spread, tiny, zeros, spike});
    return signals;
}

TEST(ArFilter, EveryVectorPathGivesThePlainRulesBits)
{
    // Every count around the vector widths, both directions, a few orders;
    // the filter's taps from a fitted model and from a hard signal. Each
    // path this build and processor run against the plain loops (the
    // running energies against the scalar path, which is their rule).
    const auto same = [](const std::vector<double>& u, const std::vector<double>& v) {
        // Only the size of u is used, so both vectors must have the same size. It includes the
        // extra guard element at the end.
        return std::memcmp(u.data(), v.data(), u.size() * sizeof(double)) == 0;
    };
    const std::vector<std::vector<double>> signals = hardSignals(400);
    for (VectorPath path : {VectorPath::scalar, VectorPath::sse2, VectorPath::avx, VectorPath::avx512}) {
        if (!hasVectorPath(path)) continue;
        const int lane = static_cast<int>(path);
        for (const std::vector<double>& x : signals) {
            for (int order : {0, 1, 7, 24, 40}) {
                // The index picks one of the five signals: orders 0 and 40 take spread, 1 tiny, 7
                // zeros and 24 the resonance. The first order + 1 samples serve as taps.
                const std::vector<double>& taps = signals[(static_cast<std::size_t>(order) + 1) % signals.size()];
                for (std::int32_t step : {-1, 1}) {
                    for (std::int32_t count : {0, 1, 2, 3, 7, 8, 9, 15, 17, 33, 63, 65, 129, 300}) {
                        // The reads reach from 50 - 40 = 10 with step -1 to 50 + 299 + 40 = 389
                        // with step 1, inside the 400 samples.
                        const double* in = x.data() + 50;  // room for the order either way
                        // The one element past count keeps its 7.0 in both vectors, so a path that
                        // writes beyond its range fails the comparison. It also means the vector
                        // is not empty at count 0.
                        std::vector<double> vector(static_cast<std::size_t>(count) + 1, 7.0), plain(vector);
                        applyFilterOn(path, taps.data(), order, in, step, count, vector.data());
                        for (std::int32_t m = 0; m < count; ++m) {
                            double sum = 0.0;
                            for (int i = 0; i <= order; ++i) sum += taps[static_cast<std::size_t>(i)] * in[m + step * i];
                            plain[static_cast<std::size_t>(m)] = sum;
                        }
                        EXPECT_TRUE(same(vector, plain))
                            << "path " << lane << ", order " << order << ", step " << step << ", count " << count;
                    }
                }
            }
            for (std::int32_t length : {0, 1, 5, 97}) {
                for (std::int32_t lags : {0, 1, 7, 8, 9, 15, 16, 17, 32, 33, 45, 64, 71}) {
                    // Index 200 leaves room for the largest lag, 3 + 70 = 73, so the lowest read
                    // is sample 127. It is also where the lone spike of the 400-sample signal
                    // sits.
                    const double* u = x.data() + 200;
                    std::vector<double> vector(static_cast<std::size_t>(lags) + 1, 7.0), plain(vector);
                    // The first lag is 3, so output j belongs to lag 3 + j. At length 0 every sum
                    // is empty, and the path must still replace the 7.0 of each requested lag with
                    // 0.0.
                    laggedProductsOn(path, u, length, 3, lags, vector.data());
                    for (std::int32_t j = 0; j < lags; ++j) {
                        double sum = 0.0;
                        for (std::int32_t k = 0; k < length; ++k) sum += u[k] * u[k - 3 - j];
                        plain[static_cast<std::size_t>(j)] = sum;
                    }
                    std::vector<double> energies(vector.size(), 7.0), plainEnergies(energies);
                    // The energy of lag 3 + j is that of the window moved back by that many
                    // samples. The reference sums each window afresh.
                    laggedEnergiesOn(path, u, length, 3, lags, energies.data());
                    for (std::int32_t j = 0; j < lags; ++j) {
                        double sum = 0.0;
                        for (std::int32_t k = 0; k < length; ++k) sum += u[k - 3 - j] * u[k - 3 - j];
                        plainEnergies[static_cast<std::size_t>(j)] = sum;
                    }
                    EXPECT_TRUE(same(vector, plain) && same(energies, plainEnergies))
                        << "path " << lane << ", length " << length << ", lags " << lags;
                }
            }
            for (std::int32_t width : {0, 1, 22}) {
                for (std::int32_t count : {0, 1, 5, 300}) {
                    // Widths 0, 1 and 22 pick tiny, zeros and spike as the second signal, so the
                    // two outputs usually come from different kinds of data.
                    const std::vector<double>& other = signals[(static_cast<std::size_t>(width) + 2) % signals.size()];
                    std::vector<double> u(static_cast<std::size_t>(count) + 1, 7.0), v(u), uScalar(u), vScalar(u);
                    runningEnergiesOn(path, x.data(), other.data(), width, count, u.data(), v.data());
                    runningEnergiesOn(VectorPath::scalar, x.data(), other.data(), width, count, uScalar.data(),
                                      vScalar.data());
                    EXPECT_TRUE(same(u, uScalar) && same(v, vScalar))
                        << "path " << lane << ", width " << width << ", count " << count;
                }
            }
        }
    }
}

TEST(ArFit, LevinsonSolvesTheToeplitzNormalEquations)
{
    // sum_j a[j] r[|i - j|] = 0 for i = 1..p, with r[0] ridged as stated.
    const std::vector<double> x = resonance(3000);
    constexpr int p = 24;
    std::vector<double> r(p + 1), a(p + 1);
    autocorrelation(x.data(), 3000, p, r.data());
    ASSERT_TRUE(levinsonDurbin(r.data(), p, 1e-6, a.data()));
    // levinsonDurbin raises r[0] by its ridge before solving, so the diagonal here must be raised
    // too. With the plain r[0], a coefficient of -1.6 would leave about 1.6e-6 in its row, far
    // above the tolerance of 1e-9.
    const double r0 = r[0] * (1.0 + 1e-6);
    // Row 0 is left out because its sum is the residual power, not zero.
    for (int i = 1; i <= p; ++i) {
        double sum = 0.0;
        for (int j = 0; j <= p; ++j) {
            const int lag = i > j ? i - j : j - i;
            sum += a[static_cast<std::size_t>(j)] * (lag == 0 ? r0 : r[static_cast<std::size_t>(lag)]);
        }
        EXPECT_NEAR(sum / r[0], 0.0, 1e-9) << "row " << i;
    }
}

}  // namespace
}  // namespace varnoskel::ar

namespace varnoskel::ar {
namespace {

TEST(ArInterpolation, ExpectedErrorIsTheTraceOfTheInverseNormalMatrix)
{
    // A gap of 300 samples and three lone ones, order 16: the banded
    // recurrence against the inverse formed whole.
    constexpr int p = 16;
    const std::vector<double> x = resonance(2000);
    std::vector<double> window(x);
    std::vector<unsigned char> missing(2000, 0);
    for (int t = 800; t < 1100; ++t) missing[static_cast<std::size_t>(t)] = 1;
    // Samples 1105 and 1110 lie within 16 samples of their missing neighbours and are coupled to
    // them. Sample 1300 is 190 samples past 1110, so its row has no entries off the diagonal.
    for (int t : {1105, 1110, 1300}) missing[static_cast<std::size_t>(t)] = 1;
    ArInterpolator interpolator(p, 600, 2000);
    // The model is fitted to samples 0 to 799 and 1301 to 1999, which hold no missing sample. The
    // known samples between the gaps take no part in the fit.
    interpolator.fit(x.data(), 800, x.data() + 1301, 699);
    double before = 0.0, after = 0.0;
    int terms = 0;
    ASSERT_TRUE(interpolator.interpolate(window.data(), missing.data(), 2000, before, after, terms));
    // The window still held the true samples when it was passed in. The solution minimises the
    // squared prediction error, so even the true values give a larger sum.
    EXPECT_LT(after, before);
    const double spread = interpolator.solutionSpread();

    std::vector<int> unknowns;
    for (int t = 0; t < 2000; ++t)
        if (missing[static_cast<std::size_t>(t)]) unknowns.push_back(t);
    const int n = static_cast<int>(unknowns.size());
    const double* a = interpolator.coefficients();
    std::vector<double> b(p + 1);
    // The normal matrix depends only on the distance between two unknowns, and its entries are the
    // autocorrelation of the coefficients. For 1, -1.6, 0.8 they would be 1 + 2.56 + 0.64 = 4.2,
    // then -1.6 - 1.28 = -2.88, then 0.8.
    for (int d = 0; d <= p; ++d)
        for (int k = 0; k + d <= p; ++k) b[static_cast<std::size_t>(d)] += a[k] * a[k + d];
    // Gauss-Jordan on [M | I].
    std::vector<double> m(static_cast<std::size_t>(n) * 2 * n, 0.0);
    auto at = [&](int i, int j) -> double& { return m[static_cast<std::size_t>(i) * 2 * n + static_cast<std::size_t>(j)]; };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const int lag = std::abs(unknowns[static_cast<std::size_t>(i)] - unknowns[static_cast<std::size_t>(j)]);
            at(i, j) = lag <= p ? b[static_cast<std::size_t>(lag)] : 0.0;
        }
        at(i, n + i) = 1.0;
    }
    // No rows are exchanged: the normal matrix is symmetric and positive definite, so the pivots
    // stay positive.
    for (int c = 0; c < n; ++c) {
        // The pivot must be copied first, because the loop sets at(c, c) to 1 on its way. The same
        // holds for f below, whose entry becomes 0.
        const double pivot = at(c, c);
        for (int j = 0; j < 2 * n; ++j) at(c, j) /= pivot;
        for (int r = 0; r < n; ++r) {
            if (r == c || at(r, c) == 0.0) continue;
            const double f = at(r, c);
            for (int j = 0; j < 2 * n; ++j) at(r, j) -= f * at(c, j);
        }
    }
    double trace = 0.0;
    // The left half is now the identity, so the right half holds the inverse.
    for (int i = 0; i < n; ++i) trace += at(i, n + i);
    EXPECT_NEAR(spread / trace, 1.0, 1e-9);
}

/// The interpolation and its spread as the plain rule forms them: the
/// banded Cholesky factor row by row, each sum in rising order, the inverse
/// within the band by Takahashi's recurrence one entry at a time.
struct PlainSolve {
    // One value per missing sample, in rising order of time.
    std::vector<double> solution;
    // The sum of the diagonal of the inverse normal matrix.
    double spread = 0.0;
    // The same sum over the unknowns partFirst to partFirst + partCount - 1 only, counted by
    // unknown and not by sample.
    double partSpread = 0.0;
    double errorBefore = 0.0;  // over the terms that involve a missing sample
    double errorAfter = 0.0;
    int terms = 0;
};

// At least one sample must be missing, with p samples before the first and p after the last, since
// the loops read from first - p to last + p unchecked. The order of every sum is part of the rule:
// changing it alters the bits that the banded solver is compared with.
PlainSolve plainSolve(const double* a, int p, const std::vector<double>& window, const std::vector<unsigned char>& missing,
                      int partFirst, int partCount)
{
    std::vector<int> u;
    for (int t = 0; t < static_cast<int>(window.size()); ++t)
        if (missing[static_cast<std::size_t>(t)]) u.push_back(t);
    const int n = static_cast<int>(u.size());
    const int first = u.front();
    // Prediction errors from the first missing sample to p past the last one, formed from the
    // known samples alone.
    std::vector<double> known(static_cast<std::size_t>(u.back() + p - first + 1));
    for (int t = first; t <= u.back() + p; ++t) {
        double part = 0.0;
        for (int k = 0; k <= p; ++k)
            if (!missing[static_cast<std::size_t>(t - k)]) part += a[k] * window[static_cast<std::size_t>(t - k)];
        known[static_cast<std::size_t>(t - first)] = part;
    }
    std::vector<double> b(static_cast<std::size_t>(p) + 1);
    for (int d = 0; d <= p; ++d) {
        double sum = 0.0;
        for (int k = 0; k + d <= p; ++k) sum += a[k] * a[k + d];
        b[static_cast<std::size_t>(d)] = sum;
    }
    std::vector<double> l(static_cast<std::size_t>(n) * n, 0.0), z(static_cast<std::size_t>(n) * n, 0.0);
    auto L = [&](int i, int j) -> double& { return l[static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j)]; };
    auto Z = [&](int i, int j) -> double& { return z[static_cast<std::size_t>(i) * n + static_cast<std::size_t>(j)]; };
    for (int i = 0; i < n; ++i) {
        // The band counts unknowns, not samples. Times rise by at least one per unknown, so two
        // unknowns more than p apart in index are also more than p samples apart, and both matrix
        // and factor are zero there.
        const int low = std::max(i - p, 0);
        for (int j = low; j <= i; ++j) {
            const int lag = u[static_cast<std::size_t>(i)] - u[static_cast<std::size_t>(j)];
            // Unknowns inside the band can still be more than p samples apart when there are known
            // samples between them. Their matrix entry is zero, but the factor can fill in.
            double sum = lag <= p ? b[static_cast<std::size_t>(lag)] : 0.0;
            for (int k = std::max(j - p, low); k < j; ++k) sum -= L(i, k) * L(j, k);
            // The diagonal comes last in its row, after the entries it subtracts, and L(j, j) for
            // j < i is known from an earlier row.
            L(i, j) = i == j ? std::sqrt(sum) : sum / L(j, j);
        }
    }
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        // The unknown at time u[i] enters the errors at u[i] to u[i] + p with weights a[0] to
        // a[p]. The right-hand side is the negated sum of their known parts with those weights.
        for (int j = 0; j <= p; ++j) sum += a[j] * known[static_cast<std::size_t>(u[static_cast<std::size_t>(i)] + j - first)];
        x[static_cast<std::size_t>(i)] = -sum;
    }
    // Forward substitution in place: entries below i already hold the solved values, those from i
    // on still the right-hand side.
    for (int i = 0; i < n; ++i) {
        double sum = x[static_cast<std::size_t>(i)];
        for (int k = std::max(i - p, 0); k < i; ++k) sum -= L(i, k) * x[static_cast<std::size_t>(k)];
        x[static_cast<std::size_t>(i)] = sum / L(i, i);
    }
    // Back substitution with the transposed factor, hence L(k, i). It runs from the last unknown
    // down because each value needs the later ones.
    for (int i = n - 1; i >= 0; --i) {
        double sum = x[static_cast<std::size_t>(i)];
        for (int k = i + 1; k <= i + p && k < n; ++k) sum -= L(k, i) * x[static_cast<std::size_t>(k)];
        x[static_cast<std::size_t>(i)] = sum / L(i, i);
    }
    PlainSolve result;
    result.solution = x;
    for (int t = first; t <= u.back() + p; ++t) {
        bool involved = false;
        for (int k = 0; k <= p; ++k) involved = involved || missing[static_cast<std::size_t>(t - k)];
        // Terms between distant gaps see no missing sample and are not counted. With order 16 and
        // gaps 700 to 736, 740 and 760, t runs from 700 to 776, but 757 to 759 are skipped, which
        // leaves 74 terms.
        if (!involved) continue;
        double before = 0.0;
        double after = known[static_cast<std::size_t>(t - first)];
        for (int k = 0; k <= p; ++k) before += a[k] * window[static_cast<std::size_t>(t - k)];
        // The missing samples' shares are added to the known part in rising time, so with falling
        // coefficient index, unlike the sum for `before`.
        for (int i = 0; i < n; ++i)
            if (u[static_cast<std::size_t>(i)] >= t - p && u[static_cast<std::size_t>(i)] <= t)
                after += a[t - u[static_cast<std::size_t>(i)]] * x[static_cast<std::size_t>(i)];
        result.errorBefore += before * before;
        result.errorAfter += after * after;
        ++result.terms;
    }
    // Row i of the inverse needs only rows below it, so the recurrence runs upwards. For the last
    // row both sums are empty and Z is 1 / L(i, i) squared.
    for (int i = n - 1; i >= 0; --i) {
        const int high = std::min(i + p, n - 1);
        for (int j = high; j > i; --j) {
            double acc = 0.0;
            // Only the upper triangle of Z is stored, so the symmetric entry is read when k > j.
            // Both indices lie within i + 1 to i + p, so the entry is inside the band and already
            // computed.
            for (int k = i + 1; k <= high; ++k) acc += L(k, i) * (k <= j ? Z(k, j) : Z(j, k));
            Z(i, j) = -acc / L(i, i);
        }
        // The diagonal must follow the other entries of its row, because it is formed from them.
        double acc = 0.0;
        for (int k = i + 1; k <= high; ++k) acc += L(k, i) * Z(i, k);
        Z(i, i) = (1.0 / L(i, i) - acc) / L(i, i);
        result.spread += Z(i, i);
        if (i >= partFirst && i < partFirst + partCount) result.partSpread += Z(i, i);
    }
    return result;
}

TEST(ArInterpolation, TheBandedSolveGivesThePlainRulesBits)
{
    // Orders below, at and past the lane blocks, gaps shorter than the
    // order and with lone unknowns farther apart than it.
    struct Case {
        int order;
        std::vector<std::pair<int, int>> gaps;  // [from, to)
    };
    const std::vector<Case> cases = {
        {3, {{700, 705}}},
        {16, {{700, 737}, {740, 741}, {760, 761}}},
        {21, {{700, 1003}, {1010, 1011}, {1100, 1101}}},
        {100, {{700, 713}}},
        {100, {{700, 1583}}},
    };
    const std::vector<double> x = resonance(3000);
    for (const Case& c : cases) {
        const int p = c.order;
        std::vector<double> window(x);
        std::vector<unsigned char> missing(x.size(), 0);
        for (const auto& [from, to] : c.gaps)
            for (int t = from; t < to; ++t) missing[static_cast<std::size_t>(t)] = 1;
        // The fit uses the samples before 700 and from `last` on, so each case must start its
        // first gap at 700 and list its gaps in rising order.
        const int last = c.gaps.back().second;
        ArInterpolator interpolator(p, 1000, 3000);
        interpolator.fit(x.data(), 700, x.data() + last, 3000 - last);
        // The missing samples' values take no part in the solution: NaN
        // there changes no bit of it.
        std::vector<double> alone(window);
        for (std::size_t t = 0; t < x.size(); ++t)
            if (missing[t]) alone[t] = std::nan("");
        double before = 0.0, after = 0.0;
        int terms = 0;
        ASSERT_TRUE(interpolator.interpolate(window.data(), missing.data(), 3000, before, after, terms)) << p;
        int n = 0;
        for (unsigned char m : missing) n += m;
        // The reference gets x and not window, because interpolate has already written its
        // solution into window and errorBefore needs the values as given. The part leaves out both
        // ends: with n = 5 it covers unknowns 1 to 3.
        const PlainSolve plain = plainSolve(interpolator.coefficients(), p, x, missing, n / 3, n - n / 3 - 1);
        const double partSpread = interpolator.solutionSpread(n / 3, n - n / 3 - 1);
        const double spread = interpolator.solutionSpread();
        EXPECT_EQ(std::memcmp(&spread, &plain.spread, sizeof(double)), 0) << p;
        EXPECT_EQ(std::memcmp(&partSpread, &plain.partSpread, sizeof(double)), 0) << p;
        // The error terms: of the window as given, and of the solution.
        EXPECT_EQ(std::memcmp(&before, &plain.errorBefore, sizeof(double)), 0) << p;
        EXPECT_EQ(std::memcmp(&after, &plain.errorAfter, sizeof(double)), 0) << p;
        EXPECT_EQ(terms, plain.terms) << p;
        // Without the error terms: the same solution.
        ASSERT_TRUE(interpolator.interpolate(alone.data(), missing.data(), 3000)) << p;
        int i = 0;
        for (std::size_t t = 0; t < x.size(); ++t) {
            if (!missing[t]) continue;
            ASSERT_EQ(std::memcmp(&window[t], &plain.solution[static_cast<std::size_t>(i)], sizeof(double)), 0)
                << "order " << p << ", sample " << t;
            // The index moves on here, once per missing sample, after both solutions were compared
            // with the same entry.
            ASSERT_EQ(std::memcmp(&alone[t], &plain.solution[static_cast<std::size_t>(i++)], sizeof(double)), 0)
                << "order " << p << ", sample " << t;
        }
        // Summed until enough: the whole part where it stays below (every
        // term here is positive, so it is the plain part's bits), a value
        // at or above `enough` and at most the whole part where it does not.
        const double whole = interpolator.solutionSpread(n / 3, n - n / 3 - 1, HUGE_VAL);
        EXPECT_EQ(std::memcmp(&whole, &plain.partSpread, sizeof(double)), 0) << p;
        // The next double above the part is the tightest limit that the sum can't reach, so the
        // result must still be the complete part.
        const double above = std::nextafter(plain.partSpread, HUGE_VAL);
        const double unreached = interpolator.solutionSpread(n / 3, n - n / 3 - 1, above);
        EXPECT_EQ(std::memcmp(&unreached, &plain.partSpread, sizeof(double)), 0) << p;
        // A share of 1.0 makes `enough` equal to the whole part, so the two bounds together allow
        // only that value.
        for (double share : {0.0, 0.1, 0.5, 1.0}) {
            const double enough = share * plain.partSpread;
            const double reached = interpolator.solutionSpread(n / 3, n - n / 3 - 1, enough);
            EXPECT_GE(reached, enough) << p << " " << share;
            EXPECT_LE(reached, plain.partSpread) << p << " " << share;
        }
    }
}

}  // namespace
}  // namespace varnoskel::ar
