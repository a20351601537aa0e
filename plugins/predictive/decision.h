// The one decision: a logistic model of the candidate's named features
// (candidate_features.h) and of their products two by two, fitted on the tuning seeds of quality/'s corpus
// families by quality/fit_decision.py, which writes its coefficients into
// decision_coefficients.h. A run is a click where the log-odds reach the
// bar the settings give (0 at the defaults: even odds).
#pragma once

#include <cmath>
#include <cstdint>

#include "candidate_features.h"
#include "decision_coefficients.h"

namespace predictive {

/// Natural logarithm of a positive finite x from + - * / and the exact
/// frexp, so both builds give the same bits (within 1e-9 relative of the
/// true value; features need no more). 0 for x <= 0, and large values are
/// held to the range of a double.
inline double featureLog(double x)
{
    if (!(x > 0.0)) return -745.0;
    if (!(x < 1e300)) return 690.0;
    int exponent = 0;
    double m = std::frexp(x, &exponent);  // x = m 2^exponent, m in [0.5, 1)
    if (m < 0.70710678118654752) {
        m *= 2.0;
        --exponent;
    }
    // ln m = 2 atanh z, z = (m - 1) / (m + 1), |z| < 0.172.
    const double z = (m - 1.0) / (m + 1.0);
    const double z2 = z * z;
    double series = 1.0 / 15.0;
    for (int k = 13; k >= 1; k -= 2) series = 1.0 / static_cast<double>(k) + z2 * series;
    return 2.0 * z * series + static_cast<double>(exponent) * 0.69314718055994531;
}

/// The features held to the ranges the fit saw.
inline void heldFeatures(const double* features, double* held)
{
    for (std::int32_t k = 0; k < kFeatureCount; ++k) {
        double f = features[k];
        if (f < kFeatureLow[k]) f = kFeatureLow[k];
        if (f > kFeatureHigh[k]) f = kFeatureHigh[k];
        held[k] = f;
    }
}

/// The log-odds that the features are a click's: the bias, each feature's
/// weight, and each pair's (a feature's weight can depend on another).
inline double decisionLogOdds(const double* features)
{
    double g[kFeatureCount];
    heldFeatures(features, g);
    double sum = kDecisionBias;
    for (std::int32_t i = 0; i < kFeatureCount; ++i) {
        double term = kDecisionWeights[i];
        for (std::int32_t j = i; j < kFeatureCount; ++j) term += kDecisionPairs[i][j] * g[j];
        sum += term * g[i];
    }
    return sum;
}

/// The least and the most log-odds the features give over every value of
/// feature `open` within its range (the log-odds are a quadratic in it).
inline void decisionRange(const double* features, std::int32_t open, double& least, double& most)
{
    double g[kFeatureCount];
    heldFeatures(features, g);
    const auto at = [&](double value) {
        g[open] = value;
        return decisionLogOdds(g);
    };
    const double low = kFeatureLow[open];
    const double high = kFeatureHigh[open];
    const double a = at(low);
    const double b = at(high);
    least = a < b ? a : b;
    most = a < b ? b : a;
    // The quadratic's vertex, where it lies inside the range.
    const double c = at(0.5 * (low + high));
    const double curvature = 2.0 * (a + b - 2.0 * c) / ((high - low) * (high - low));
    if (curvature != 0.0) {
        const double slopeAtLow = (b - a) / (high - low) - 0.5 * curvature * (high - low);
        const double vertex = low - slopeAtLow / curvature;
        if (vertex > low && vertex < high) {
            const double v = at(vertex);
            if (v < least) least = v;
            if (v > most) most = v;
        }
    }
}

/// The least and the most log-odds the features give over every pair of
/// values of features `first` and `second` within their ranges (the
/// log-odds are a quadratic in the two): the corners, the vertices along
/// the edges and the stationary point inside, where they lie in the box.
inline void decisionRange(const double* features, std::int32_t first, std::int32_t second, double& least,
                          double& most)
{
    double g[kFeatureCount];
    heldFeatures(features, g);
    const double middleU = 0.5 * (kFeatureLow[first] + kFeatureHigh[first]);
    const double halfU = 0.5 * (kFeatureHigh[first] - kFeatureLow[first]);
    const double middleV = 0.5 * (kFeatureLow[second] + kFeatureHigh[second]);
    const double halfV = 0.5 * (kFeatureHigh[second] - kFeatureLow[second]);
    // The log-odds at (u, v) in [-1, 1]^2 of the box.
    const auto at = [&](double u, double v) {
        g[first] = middleU + halfU * u;
        g[second] = middleV + halfV * v;
        return decisionLogOdds(g);
    };
    double q[3][3];  // q[i][j] at u = i - 1, v = j - 1
    for (std::int32_t i = 0; i < 3; ++i)
        for (std::int32_t j = 0; j < 3; ++j) q[i][j] = at(static_cast<double>(i - 1), static_cast<double>(j - 1));
    least = q[0][0];
    most = q[0][0];
    const auto take = [&](double value) {
        if (value < least) least = value;
        if (value > most) most = value;
    };
    for (std::int32_t i = 0; i < 3; i += 2)
        for (std::int32_t j = 0; j < 3; j += 2) take(q[i][j]);
    // q(u, v) = k0 + ku u + kv v + kuu u^2 + kvv v^2 + kuv u v.
    const double k0 = q[1][1];
    const double ku = 0.5 * (q[2][1] - q[0][1]);
    const double kv = 0.5 * (q[1][2] - q[1][0]);
    const double kuu = 0.5 * (q[2][1] + q[0][1]) - k0;
    const double kvv = 0.5 * (q[1][2] + q[1][0]) - k0;
    const double kuv = 0.25 * (q[2][2] - q[2][0] - q[0][2] + q[0][0]);
    for (double side = -1.0; side <= 1.0; side += 2.0) {
        if (kuu != 0.0) {
            const double u = -(ku + kuv * side) / (2.0 * kuu);
            if (u > -1.0 && u < 1.0) take(at(u, side));
        }
        if (kvv != 0.0) {
            const double v = -(kv + kuv * side) / (2.0 * kvv);
            if (v > -1.0 && v < 1.0) take(at(side, v));
        }
    }
    const double determinant = 4.0 * kuu * kvv - kuv * kuv;
    if (determinant != 0.0) {
        const double u = (kuv * kv - 2.0 * kvv * ku) / determinant;
        const double v = (kuv * ku - 2.0 * kuu * kv) / determinant;
        if (u > -1.0 && u < 1.0 && v > -1.0 && v < 1.0) take(at(u, v));
    }
}

}  // namespace predictive
