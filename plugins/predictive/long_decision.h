// The long-damage stage's decision (long_damage.h): a logistic model of its
// features and of their products two by two, one for each view (the full
// one and the quarter-rate one, whose onsets look different), fitted by
// quality/fit_long_decision.py on the long-damage family's tuning seed
// against the tuning seeds' click-free music, which writes its
// coefficients into long_decision_coefficients.h. An onset is long damage
// where the log-odds reach the bar the settings give (as the main
// decision's: 0 at the defaults).
#pragma once

#include <cstdint>

#include "long_damage.h"
#include "long_decision_coefficients.h"

namespace predictive {

/// The log-odds of view 0 (full) or 1 (quarter-rate) that the features are
/// long damage's, each feature held to the range the fit saw.
inline double longDecisionLogOdds(std::int32_t view, const double* features)
{
    double g[kLongFeatureCount];
    for (std::int32_t k = 0; k < kLongFeatureCount; ++k) {
        double value = features[k];
        if (value < kLongFeatureLow[view][k]) value = kLongFeatureLow[view][k];
        if (value > kLongFeatureHigh[view][k]) value = kLongFeatureHigh[view][k];
        g[k] = value;
    }
    double sum = kLongDecisionBias[view];
    for (std::int32_t i = 0; i < kLongFeatureCount; ++i) {
        double term = kLongDecisionWeights[view][i];
        for (std::int32_t j = i; j < kLongFeatureCount; ++j) term += kLongDecisionPairs[view][i][j] * g[j];
        sum += term * g[i];
    }
    return sum;
}

}  // namespace predictive
