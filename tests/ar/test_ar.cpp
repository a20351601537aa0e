// The AR toolkit: the fits recover a known model, the vector path of the
// autocorrelation gives the plain sums' bits, and Levinson-Durbin solves the
// normal equations it stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ar_fit.h"
#include "ar_prediction.h"

namespace varnoskel::ar {
namespace {

/// x[t] = 1.6 x[t-1] - 0.8 x[t-2] + white noise (a resonance near 0.1 of the rate).
std::vector<double> resonance(int n)
{
    std::vector<double> x(static_cast<std::size_t>(n));
    std::uint32_t state = 12345u;
    double x1 = 0.0, x2 = 0.0;
    for (int t = 0; t < n; ++t) {
        state = state * 1664525u + 1013904223u;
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
    const int lengths[2] = {4000, 3500};
    std::vector<double> a(3), previous(3), forward(7500), backward(7500);
    burgFit(segments, lengths, 2, 2, a.data(), previous.data(), forward.data(), backward.data());
    EXPECT_EQ(a[0], 1.0);
    EXPECT_NEAR(a[1], -1.6, 0.02);
    EXPECT_NEAR(a[2], 0.8, 0.02);

    std::vector<double> r(3), b(3);
    autocorrelation(x.data(), 8000, 2, r.data());
    double residual = 0.0;
    ASSERT_TRUE(levinsonDurbin(r.data(), 2, 1e-6, b.data(), &residual));
    EXPECT_NEAR(b[1], -1.6, 0.02);
    EXPECT_NEAR(b[2], 0.8, 0.02);
    // The residual power is that of the driving noise (variance 1/12 a sample).
    EXPECT_NEAR(residual / 8000.0, 1.0 / 12.0, 0.01);
    EXPECT_NEAR(segmentError(b.data(), 2, x.data(), 8000) / 7998.0, 1.0 / 12.0, 0.01);

    // No signal: no model, and the filter passes the signal through.
    std::vector<double> zeros(3, 0.0);
    EXPECT_FALSE(levinsonDurbin(zeros.data(), 2, 1e-6, b.data()));
    EXPECT_EQ(b[0], 1.0);
    EXPECT_EQ(b[1], 0.0);
}

TEST(ArFit, AutocorrelationGivesThePlainSumsBitForBitAtEveryOrder)
{
    std::vector<double> x = resonance(701);
    for (int t = 0; t < 701; ++t) x[static_cast<std::size_t>(t)] *= windowWeight(t, 701);
    for (int order : {1, 2, 13, 24, 31, 32, 100, kMaxOrder}) {
        for (int length : {5, order + 1, 701}) {
            std::vector<double> r(static_cast<std::size_t>(order) + 1);
            autocorrelation(x.data(), length, order, r.data());
            for (int lag = 0; lag <= order; ++lag) {
                double sum = 0.0;
                for (int t = lag; t < length; ++t) sum += x[static_cast<std::size_t>(t)] * x[static_cast<std::size_t>(t - lag)];
                EXPECT_EQ(std::memcmp(&sum, &r[static_cast<std::size_t>(lag)], sizeof sum), 0)
                    << "order " << order << ", length " << length << ", lag " << lag;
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
    const double r0 = r[0] * (1.0 + 1e-6);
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
