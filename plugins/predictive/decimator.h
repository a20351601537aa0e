// The analysis view of a high-rate stream: the detector analyses audio at
// about 48 kHz whatever the rate it is given, so that a 96 or 192 kHz
// transfer of a record (whose music and clicks lie below 20 kHz, and whose
// upper band is empty or noise) is judged on the band it has, with the
// same model as at 44.1 kHz, and finds the same clicks.
//
// The view keeps every factor-th sample of the input through a triangular
// low-pass (two running means of `factor` samples): analysis sample m is
// centred on input sample m x factor and reads input samples
// m x factor - (factor - 1) .. m x factor + factor - 1. Only + and * are
// used, summed in one order, so both builds give the same bits; a factor
// of 1 passes the input through unchanged.
#pragma once

#include <cstdint>

namespace predictive {

/// The factor for a stream at `sampleRate`: the nearest whole number of
/// 48 kHz, at least 1 (44.1 and 48 kHz: 1; 88.2 and 96 kHz: 2; 176.4 and
/// 192 kHz: 4).
inline std::int32_t decimationFactor(std::int32_t sampleRate)
{
    const std::int32_t factor = (sampleRate + 24000) / 48000;
    return factor < 1 ? 1 : factor;
}

class Decimator {
public:
    /// Room for factors up to kMostFactor (the quarter-rate view of 768 kHz).
    static constexpr std::int32_t kMostFactor = 64;

    explicit Decimator(std::int32_t factor = 1) : factor_(factor < 1 ? 1 : factor) {}

    /// Takes input sample n (in order from 0); true when it completes
    /// analysis sample `out` (the one centred factor - 1 samples earlier).
    bool push(std::int64_t n, double value, double& out)
    {
        // The usual factors with their loops unrolled (the same sums).
        switch (factor_) {
        case 1: out = value; return true;
        case 2: return pushBy<2>(n, value, out);
        case 4: return pushBy<4>(n, value, out);
        case 8: return pushBy<8>(n, value, out);
        case 16: return pushBy<16>(n, value, out);
        default: return pushBy<0>(n, value, out);
        }
    }

    std::int32_t factor() const { return factor_; }

private:
    /// push for a factor of `fixed` (0: factor_).
    template <std::int32_t fixed>
    bool pushBy(std::int64_t n, double value, double& out)
    {
        const std::int32_t f = fixed > 0 ? fixed : factor_;
        // phase_ is n modulo factor (inputs come in order from 0); slots
        // are read newest first, as (n - k) modulo factor.
        const std::int32_t phase = phase_;
        phase_ = phase + 1 == f ? 0 : phase + 1;
        input_[phase] = value;
        // The running mean of the last `factor` inputs, summed afresh in
        // order (no drift, the same bits at any cut of the stream).
        double sum = 0.0;
        for (std::int32_t k = 0; k < f; ++k) sum += input_[phase >= k ? phase - k : phase - k + f];
        means_[phase] = n + 1 >= f ? sum : 0.0;
        // Input n = m x factor + factor - 1 completes analysis sample m.
        if (phase + 1 != f) return false;
        double total = 0.0;
        for (std::int32_t k = 0; k < f; ++k) total += means_[phase - k];
        out = total * (1.0 / (static_cast<double>(f) * static_cast<double>(f)));
        return true;
    }

    std::int32_t factor_;
    std::int32_t phase_ = 0;
    double input_[kMostFactor] = {};
    double means_[kMostFactor] = {};
};

}  // namespace predictive
