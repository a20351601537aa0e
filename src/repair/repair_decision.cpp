#include "repair_decision.h"

#include <cmath>
#include <limits>

#include "repair_decision_coefficients.h"

namespace varnoskel::repair {

double naturalLog(double x)
{
    if (!(x > 0.0)) return x == 0.0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    if (x == std::numeric_limits<double>::infinity()) return x;
    int exponent = 0;
    double m = std::frexp(x, &exponent);  // exact: x = m 2^exponent, m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2.0;
        --exponent;
    }
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172: the series to s^23
    // is exact to the double's precision.
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double sum = 0.0;
    for (int k = 23; k >= 3; k -= 2) sum = (sum + 1.0 / static_cast<double>(k)) * s2;
    const double lnM = 2.0 * (s + s * sum);
    return lnM + static_cast<double>(exponent) * 0.69314718055994530942;
}

namespace {

/// ln of a ratio held within +-30 nepers (a ratio of 0 or infinity is not a
/// number the decision can weigh).
double boundedLog(double x)
{
    if (!(x > 1e-13)) return -30.0;
    if (!(x < 1e13)) return 30.0;
    return naturalLog(x);
}

}  // namespace

double repairLogOdds(const DecisionFeatures& f)
{
    const DecisionCoefficients& c = kDecision;
    double continuity = f.continuity;
    if (!(continuity > -30.0)) continuity = -30.0;
    if (!(continuity < 30.0)) continuity = 30.0;
    return c.bias + c.changeRatio * boundedLog(f.changeRatio) + c.errorRatio * boundedLog(f.errorRatio) +
           c.excess * boundedLog(f.excess) + c.continuity * continuity + c.milliseconds * boundedLog(f.milliseconds) + c.levelStep * (f.levelStep < 60.0 ? f.levelStep : 60.0) +
           c.sidesRatio * boundedLog(f.sidesRatio) + c.errorStep * (f.errorStep < 60.0 ? f.errorStep : 60.0);
}

bool startsNewSound(const DecisionFeatures& f)
{
    return f.errorStep > kNewSoundStep && f.sidesRatio < 1.0;
}

}  // namespace varnoskel::repair
