// The two-sided test tells a click from a sound that starts or stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "two_sided_test.h"

namespace predictive::testing {
namespace {

constexpr std::int64_t kRunStart = 1000;
constexpr std::int64_t kRunEnd = 1003;
constexpr std::int32_t kSide = 132;  // 3 ms at 44.1 kHz

// Noise from a fixed generator, the same in every build.
double noise(std::int64_t n)
{
    std::uint32_t state = static_cast<std::uint32_t>(n) * 2654435761u + 12345u;
    state ^= state >> 13;
    state *= 1274126177u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
}

struct TwoSidedCase {
    const char* name;
    double before;  // level of the noise before the run
    double after;   // and from the run on
    double click;   // added over the run
    bool passes;
};

const TwoSidedCase kCases[] = {
    {"a click on steady noise", 0.01, 0.01, 0.5, true},
    {"a click in digital silence", 0.0, 0.0, 0.5, true},
    {"steady noise without a click", 0.01, 0.01, 0.0, false},
    {"an onset out of a quiet passage", 0.001, 0.5, 0.5, false},
    {"a sound that stops", 0.5, 0.001, 0.0, false},
};

TEST(PredictiveTwoSided, PassesClicksAndTurnsAwayOnsetsAndEnds)
{
    double a[kModelOrder + 1] = {1.0, -0.9};
    for (const TwoSidedCase& c : kCases) {
        std::vector<double> signal(2000);
        for (std::int64_t n = 0; n < 2000; ++n)
            signal[n] = (n < kRunStart ? c.before : c.after) * noise(n) +
                        (n >= kRunStart && n < kRunEnd ? c.click : 0.0);
        const auto x = [&](std::int64_t n) { return signal[static_cast<std::size_t>(n)]; };
        for (const double gain : {1.0, 1e-3}) {
            const auto scaled = [&](std::int64_t n) { return gain * x(n); };
            EXPECT_EQ(passesTwoSidedTest(scaled, kRunStart, kRunEnd, kSide, a, TwoSidedLimits{2.5, 10.0}),
                      c.passes)
                << c.name << " at gain " << gain;
        }
    }
}

}  // namespace
}  // namespace predictive::testing
