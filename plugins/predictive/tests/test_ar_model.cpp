// The model's sums and the frame's medians, computed the fast way, give the
// plain way's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ar_model.h"
#include "order_statistic.h"

namespace predictive::testing {
namespace {

TEST(PredictiveModel, TheAutocorrelationHasThePlainSumsBits)
{
    std::uint32_t state = 12345;
    for (const std::int32_t length : {1, 2, 7, 25, 26, 27, 100, 1764}) {
        std::vector<double> w(static_cast<std::size_t>(length));
        for (double& value : w) {
            state = state * 1664525u + 1013904223u;
            value = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 1e-3;
        }
        double r[kModelOrder + 1];
        autocorrelation(w.data(), length, r);
        for (std::int32_t lag = 0; lag <= kModelOrder; ++lag) {
            double plain = 0.0;
            for (std::int32_t t = lag; t < length; ++t) plain += w[t] * w[t - lag];
            EXPECT_EQ(r[lag], plain) << "length " << length << ", lag " << lag;
        }
    }
}

}  // namespace
}  // namespace predictive::testing

namespace predictive::testing {
namespace {

// The frame's medians (copying between two buffers; the long-damage
// stage's, narrowed by a sample first): the same value std::nth_element finds, with ties, runs of one
// value and sorted input among the cases.
TEST(PredictiveModel, TheOrderStatisticIsNthElements)
{
    std::uint32_t state = 99;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (const std::int32_t n : {1, 2, 3, 4, 5, 9, 17, 64, 221, 441, 1291}) {
        for (const int kind : {0, 1, 2, 3}) {
            std::vector<double> v(static_cast<std::size_t>(n));
            for (std::int32_t i = 0; i < n; ++i)
                v[i] = kind == 0   ? static_cast<double>(next()) / 16777216.0
                       : kind == 1 ? static_cast<double>(next() % 4)  // many ties
                       : kind == 2 ? static_cast<double>(i)           // sorted
                                   : 1.5;                             // one value
            for (const std::int32_t k : {0, n / 2, n - 1}) {
                std::vector<double> mine = v, narrowed = v, copied = v, scratch(v.size()), reference = v;
                std::nth_element(reference.begin(), reference.begin() + k, reference.end());
                EXPECT_EQ(orderStatistic(mine.data(), n, k), reference[k]) << n << " " << kind << " " << k;
                EXPECT_EQ(orderStatisticNarrowed(narrowed.data(), n, k, scratch.data()), reference[k])
                    << "narrowed, " << n << " " << kind << " " << k;
                EXPECT_EQ(orderStatisticCopying(copied.data(), n, k, scratch.data()), reference[k])
                    << "copying, " << n << " " << kind << " " << k;
                copied = v;
                EXPECT_EQ(orderStatisticCopying(copied.data(), n, k, scratch.data(), false), reference[k])
                    << "copying, scalar, " << n << " " << kind << " " << k;
            }
        }
    }
}

}  // namespace
}  // namespace predictive::testing
