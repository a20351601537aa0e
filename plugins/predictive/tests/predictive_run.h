// Runs the predictive detector over whole signals as the library runs a
// detector (its block operation), and the signals the tests share.
#pragma once

#include <cstdint>
#include <iomanip>
#include <ostream>
#include <string>
#include <vector>

#include "core/detector_base.h"
#include "predictive_detector.h"

namespace predictive::testing {

/// One event as the library reports it, with the score the detector kept.
struct Click {
    std::int64_t start;
    std::int64_t end;
    std::int32_t channel;  // from 0
    float score;
    bool operator==(const Click&) const = default;
};

/// How a test's failure shows a click (the score to a float's every digit).
inline void PrintTo(const Click& click, std::ostream* out)
{
    *out << '[' << click.start << ", " << click.end << ") channel " << click.channel << " score "
         << std::setprecision(9) << click.score;
}

/// The default parameter values (Sensitivity, Maximum Click Length, Transient Rejection).
inline std::vector<float> defaults() { return {5.0f, 3.0f, 10.0f, 0.0f, 0.0f, 0.0f}; }

/// Detects on `rows` (one vector per channel) fed in blocks of `block`
/// frames, then the signal mirrored for as long as the latency so that every
/// click comes out; events that start past the end are dropped.
std::vector<Click> detect(const std::vector<std::vector<float>>& rows, std::int32_t sampleRate,
                          std::int32_t block, const std::vector<float>& values = defaults());

/// A fixture of tests/data: mono 16-bit PCM at 44.1 kHz, scaled by 1/32768.
std::vector<float> fixture(const char* name);

/// `signal` (at 44.1 kHz) at `sampleRate`: box-filtered then linearly
/// interpolated, enough for a test signal at another rate.
std::vector<float> resampled(const std::vector<float>& signal, std::int32_t sampleRate);

/// Adds a click of `length` samples and peak `amplitude` at `at`: a decay
/// that alternates in sign.
void addClick(std::vector<float>& signal, std::int64_t at, std::int32_t length, double amplitude);

}  // namespace predictive::testing
