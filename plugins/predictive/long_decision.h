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

/// The same over three free features (free[0..3)), for an onset of which
/// only what needs no model is known: the most of the quadratic over the
/// box is at a point where each free feature is at a bound of its range
/// or, with the others fixed, where the quadratic is stationary in it;
/// every such point (27, those inside where the quadratic is concave in
/// its free ones) is evaluated by longDecisionLogOdds itself. Infinity
/// where a stationary point is too near flat to be found well.
inline double longDecisionMostOfThree(std::int32_t view, const double* features, const std::int32_t* free)
{
    double g[kLongFeatureCount];
    heldLongFeatures(view, features, g);
    const auto pair = [view](std::int32_t i, std::int32_t j) {
        return i <= j ? kLongDecisionPairs[view][i][j] : kLongDecisionPairs[view][j][i];
    };
    const auto isFree = [&](std::int32_t k) { return k == free[0] || k == free[1] || k == free[2]; };
    // The quadratic in the free features: slope . x + x' H x / 2.
    double slope[3], hessian[3][3], low[3], high[3];
    for (std::int32_t a = 0; a < 3; ++a) {
        const std::int32_t i = free[a];
        slope[a] = kLongDecisionWeights[view][i];
        for (std::int32_t k = 0; k < kLongFeatureCount; ++k)
            if (!isFree(k)) slope[a] += pair(i, k) * g[k];
        for (std::int32_t b = 0; b < 3; ++b) hessian[a][b] = a == b ? 2.0 * pair(i, i) : pair(i, free[b]);
        low[a] = kLongFeatureLow[view][i];
        high[a] = kLongFeatureHigh[view][i];
    }
    double most = -HUGE_VAL;
    // Each free feature low (0), high (1) or stationary (2).
    for (std::int32_t code = 0; code < 27; ++code) {
        std::int32_t role[3] = {code % 3, code / 3 % 3, code / 9};
        double x[3] = {0.0, 0.0, 0.0};
        std::int32_t moving[3], m = 0;
        for (std::int32_t a = 0; a < 3; ++a) {
            if (role[a] == 2) moving[m++] = a;
            else x[a] = role[a] == 0 ? low[a] : high[a];
        }
        if (m > 0) {
            // H_mm x_m = -(slope_m + H_mf x_f), a maximum only where H_mm is
            // negative definite (else the most lies on that face's edges).
            double h[3][3], r[3];
            for (std::int32_t u = 0; u < m; ++u) {
                r[u] = -slope[moving[u]];
                for (std::int32_t b = 0; b < 3; ++b)
                    if (role[b] != 2) r[u] -= hessian[moving[u]][b] * x[b];
                for (std::int32_t v = 0; v < m; ++v) h[u][v] = hessian[moving[u]][moving[v]];
            }
            const double d1 = h[0][0];
            const double d2 = m > 1 ? h[0][0] * h[1][1] - h[0][1] * h[1][0] : 1.0;
            const double d3 = m > 2 ? h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                                          h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                                          h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0])
                                    : -1.0;
            if (!(d1 < 0.0 && (m < 2 || d2 > 0.0) && (m < 3 || d3 < 0.0))) continue;
            double scale = 0.0;
            for (std::int32_t u = 0; u < m; ++u)
                for (std::int32_t v = 0; v < m; ++v) scale = std::fmax(scale, std::fabs(h[u][v]));
            const double det = m == 1 ? d1 : m == 2 ? d2 : d3;
            double power = 1.0;
            for (std::int32_t u = 0; u < m; ++u) power *= scale;
            if (std::fabs(det) <= 1e-9 * power) return HUGE_VAL;
            // Gaussian elimination (the matrix is definite: no pivoting).
            for (std::int32_t u = 0; u < m; ++u)
                for (std::int32_t v = u + 1; v < m; ++v) {
                    const double factor = h[v][u] / h[u][u];
                    for (std::int32_t w = u; w < m; ++w) h[v][w] -= factor * h[u][w];
                    r[v] -= factor * r[u];
                }
            bool inside = true;
            for (std::int32_t u = m - 1; u >= 0; --u) {
                double value = r[u];
                for (std::int32_t w = u + 1; w < m; ++w) value -= h[u][w] * x[moving[w]];
                x[moving[u]] = value / h[u][u];
                inside = inside && x[moving[u]] > low[moving[u]] && x[moving[u]] < high[moving[u]];
            }
            if (!inside) continue;
        }
        for (std::int32_t a = 0; a < 3; ++a) g[free[a]] = x[a];
        const double v = longDecisionLogOdds(view, g);
        if (!(v <= most)) most = v;
    }
    return most;
}

}  // namespace predictive
