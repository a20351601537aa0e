#include "ar_model.h"

namespace predictive {

double windowWeight(std::int32_t t, std::int32_t length)
{
    const double u = (2.0 * (static_cast<double>(t) + 0.5)) / static_cast<double>(length) - 1.0;
    const double v = 1.0 - u * u;
    return v * v;
}

void autocorrelation(const double* weighted, std::int32_t length, double* r)
{
    // Four lags at a time, each with its own sum in the same order in every
    // build: the loads of weighted[t] are shared.
    std::int32_t lag = 0;
    for (; lag + 4 <= kModelOrder + 1; lag += 4) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        std::int32_t t = lag + 3;
        for (std::int32_t k = lag; k < t && k < length; ++k) {
            const double x = weighted[k];
            s0 += x * weighted[k - lag];
            if (k >= lag + 1) s1 += x * weighted[k - lag - 1];
            if (k >= lag + 2) s2 += x * weighted[k - lag - 2];
        }
        for (; t < length; ++t) {
            const double x = weighted[t];
            s0 += x * weighted[t - lag];
            s1 += x * weighted[t - lag - 1];
            s2 += x * weighted[t - lag - 2];
            s3 += x * weighted[t - lag - 3];
        }
        r[lag] = s0;
        r[lag + 1] = s1;
        r[lag + 2] = s2;
        r[lag + 3] = s3;
    }
    for (; lag <= kModelOrder; ++lag) {
        double s = 0.0;
        for (std::int32_t t = lag; t < length; ++t) s += weighted[t] * weighted[t - lag];
        r[lag] = s;
    }
}

bool levinsonDurbin(const double* r, double* a)
{
    for (std::int32_t i = 0; i <= kModelOrder; ++i) a[i] = 0.0;
    a[0] = 1.0;
    if (!(r[0] > 0.0)) return false;
    double error = r[0] * (1.0 + 1e-6);
    double previous[kModelOrder + 1];
    for (std::int32_t i = 1; i <= kModelOrder; ++i) {
        double acc = r[i];
        for (std::int32_t j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / error;
        if (!(k > -1.0 && k < 1.0)) break;
        for (std::int32_t j = 0; j < i; ++j) previous[j] = a[j];
        for (std::int32_t j = 1; j < i; ++j) a[j] = previous[j] + k * previous[i - j];
        a[i] = k;
        error *= 1.0 - k * k;
        if (!(error > 0.0)) break;
    }
    return true;
}

}  // namespace predictive
