// Signals for the detector tests: a music-like mixture of tones with a faint
// noise floor, and short clicks added at known positions.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnoskel::testsignals {

/// `channels` rows of `frames` samples: a chord of decaying harmonics whose
/// loudness swells slowly, plus noise about 70 dB below full scale, each
/// channel a little different. Deterministic.
inline std::vector<std::vector<float>> music(int channels, std::size_t frames, int sampleRate)
{
    const double pi = 3.14159265358979323846;
    const double notes[] = {110.0, 164.81, 220.0, 277.18};
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(channels), std::vector<float>(frames));
    std::uint32_t noise = 12345;
    for (int c = 0; c < channels; ++c) {
        for (std::size_t t = 0; t < frames; ++t) {
            const double time = static_cast<double>(t) / sampleRate;
            double v = 0.0;
            for (double note : notes)
                for (int harmonic = 1; harmonic <= 6; ++harmonic)
                    v += 0.05 / harmonic * std::sin(2.0 * pi * note * harmonic * time + c);
            v *= 0.6 + 0.4 * std::sin(2.0 * pi * 0.3 * time);
            noise = noise * 1664525u + 1013904223u;
            v += (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 6e-4;
            rows[static_cast<std::size_t>(c)][t] = static_cast<float>(v);
        }
    }
    return rows;
}

/// Adds a three-sample click of peak `amplitude` starting at `at`.
inline void addClick(std::vector<float>& row, std::size_t at, float amplitude)
{
    row[at] += amplitude;
    if (at + 1 < row.size()) row[at + 1] -= 0.6f * amplitude;
    if (at + 2 < row.size()) row[at + 2] += 0.3f * amplitude;
}

}  // namespace varnoskel::testsignals
