// The long-damage stage's decision (long_damage.h): a logistic model of its
// features and of their products two by two, one for each view (the full
// one and the quarter-rate one, whose onsets look different), fitted by
// quality/fit_long_decision.py on the long-damage family's tuning seed
// against the tuning seeds' click-free music, which writes its
// coefficients into long_decision_coefficients.h. An onset is long damage
// where the log-odds reach the bar the settings give (as the main
// decision's: 0 at the defaults).
#pragma once

#include <cmath>
#include <cstdint>

#include "long_damage.h"
#include "long_decision_coefficients.h"

namespace predictive {

/// The features of view `view` held to the range the fit saw.
inline void heldLongFeatures(std::int32_t view, const double* features, double* g)
{
    for (std::int32_t k = 0; k < kLongFeatureCount; ++k) {
        double value = features[k];
        if (value < kLongFeatureLow[view][k]) value = kLongFeatureLow[view][k];
        if (value > kLongFeatureHigh[view][k]) value = kLongFeatureHigh[view][k];
        g[k] = value;
    }
}

/// The log-odds of view 0 (full) or 1 (quarter-rate) that the features are
/// long damage's, each feature held to the range the fit saw.
inline double longDecisionLogOdds(std::int32_t view, const double* features)
{
    double g[kLongFeatureCount];
    heldLongFeatures(view, features, g);
    double sum = kLongDecisionBias[view];
    for (std::int32_t i = 0; i < kLongFeatureCount; ++i) {
        double term = kLongDecisionWeights[view][i];
        for (std::int32_t j = i; j < kLongFeatureCount; ++j) term += kLongDecisionPairs[view][i][j] * g[j];
        sum += term * g[i];
    }
    return sum;
}

/// The most log-odds of view `view` over every value within the fit's range
/// of the features free[0..count) (one or two), the others as given: where
/// it is under the bar, no value of those features makes the onset a
/// click, and the stage need not measure them. The log-odds are a
/// quadratic in them, whose most over the box is at a corner, at the vertex
/// along an edge or at the vertex inside; each is evaluated by
/// longDecisionLogOdds itself. Infinity where the quadratic is too near
/// flat for its vertex to be found well (no shortcut there).
inline double longDecisionMost(std::int32_t view, const double* features, const std::int32_t* free,
                               std::int32_t count)
{
    double g[kLongFeatureCount];
    heldLongFeatures(view, features, g);
    const auto pair = [view](std::int32_t i, std::int32_t j) {
        return i <= j ? kLongDecisionPairs[view][i][j] : kLongDecisionPairs[view][j][i];
    };
    const auto isFree = [&](std::int32_t k) {
        for (std::int32_t a = 0; a < count; ++a)
            if (free[a] == k) return true;
        return false;
    };
    // The quadratic in the free features: slope[a] x_a + curve[a][b] x_a x_b
    // (a <= b) and what the others give.
    double slope[2] = {0.0, 0.0}, low[2], high[2];
    for (std::int32_t a = 0; a < count; ++a) {
        const std::int32_t i = free[a];
        slope[a] = kLongDecisionWeights[view][i];
        for (std::int32_t k = 0; k < kLongFeatureCount; ++k)
            if (!isFree(k)) slope[a] += pair(i, k) * g[k];
        low[a] = kLongFeatureLow[view][i];
        high[a] = kLongFeatureHigh[view][i];
    }
    const double curve00 = pair(free[0], free[0]);
    const double curve11 = count > 1 ? pair(free[1], free[1]) : 0.0;
    const double curve01 = count > 1 ? pair(free[0], free[1]) : 0.0;
    double most = -HUGE_VAL;
    const auto at = [&](double x0, double x1) {
        g[free[0]] = x0;
        if (count > 1) g[free[1]] = x1;
        const double v = longDecisionLogOdds(view, g);
        if (!(v <= most)) most = v;
    };
    const auto inside = [&](std::int32_t a, double x) { return x > low[a] && x < high[a]; };
    if (count == 1) {
        at(low[0], 0.0);
        at(high[0], 0.0);
        if (curve00 < 0.0) {
            const double vertex = -slope[0] / (2.0 * curve00);
            if (inside(0, vertex)) at(vertex, 0.0);
        }
        return most;
    }
    for (std::int32_t side = 0; side < 2; ++side) {
        const double x1 = side == 0 ? low[1] : high[1];
        const double x0 = side == 0 ? low[0] : high[0];
        at(low[0], x1);
        at(high[0], x1);
        if (curve00 < 0.0) {
            const double vertex = -(slope[0] + curve01 * x1) / (2.0 * curve00);
            if (inside(0, vertex)) at(vertex, x1);
        }
        if (curve11 < 0.0) {
            const double vertex = -(slope[1] + curve01 * x0) / (2.0 * curve11);
            if (inside(1, vertex)) at(x0, vertex);
        }
    }
    // The vertex inside, where the quadratic is concave both ways.
    const double det = 4.0 * curve00 * curve11 - curve01 * curve01;
    if (curve00 < 0.0 && det > 0.0) {
        if (det <= 1e-9 * (4.0 * curve00 * curve11 + curve01 * curve01)) return HUGE_VAL;
        const double x0 = (-2.0 * curve11 * slope[0] + curve01 * slope[1]) / det;
        const double x1 = (-2.0 * curve00 * slope[1] + curve01 * slope[0]) / det;
        if (inside(0, x0) && inside(1, x1)) at(x0, x1);
    }
    return most;
}

}  // namespace predictive
