// Methods 0x101 "Click Detection 1" (high-pass) and 0x102 "Click Detection 2"
// (band-pass): the parameter values become the settings of a click analysis
// engine; every block is smoothed by a two-tap filter, analysed, and handed
// back to the host delayed by the latency, with no flag left on a returned
// sample that is exactly zero.
#pragma once

#include <cstdint>

#include <varnoskel/detector.h>

#include "detectors/click_analyzer.h"
#include "detectors/smoothing_filter.h"
#include "platform/simd.h"

namespace varnoskel {

/// The settings that a method's parameter values and the sample rate give.
struct ClickSettings {
    float thresholdScale;  // Threshold × 7 + 0.5
    float lowerEdge;       // Hz; the band's lower edge (0x102), 5000 for 0x101
    float upperFrequency;  // Hz; the high-pass cutoff (0x101) or the band's upper edge
    double h;              // frequency position: 0 near 8 kHz, 1 near 15 kHz
    std::int32_t m;        // truncation of 3h + 0.49
    float coefficient;     // the smoothing filter's coefficient
    std::int32_t minimumLead;
    std::int32_t minimumHold;
    bool usable;           // false: the values give no filter that can run
};

/// Derives the settings of method 0x101 or 0x102. Filter frequencies that
/// would reach half the sample rate are held below it (see the README).
ClickSettings clickSettings(std::int32_t methodId, const float* parameterValues,
                            std::int32_t sampleRate) noexcept;

/// flags[j] = 0 wherever samples[j] is exactly zero (either sign; never for
/// a not-a-number), for j from 0 to n-1. The vector path tests four at once.
template <simd::Path path = simd::kPath>
void clearFlagsOnZeros(const float* samples, std::int32_t* flags, std::int32_t n) noexcept;

class ClickDetector final : public DetectorImplementation<ClickDetector> {
public:
    ClickDetector(std::int32_t channelCount, std::int32_t blockLength, std::int32_t sampleRate,
                  const float* parameterValues, std::int32_t methodId,
                  std::int64_t startPosition) noexcept;
    ~ClickDetector();

    std::int32_t VRN_THISCALL analyse(float** channels, std::int32_t** flagRows,
                                      std::int32_t frameCount) override;
    bool valid() const noexcept;

    const ClickSettings& settings() const noexcept { return settings_; }

private:
    ClickSettings settings_;
    ClickAnalyzer engine_;
    FirstOrderFilter smoothing_;
    // Pointers into the host's rows and the flag rows for blocks longer than
    // the engine takes at once, allocated at construction.
    float** audioPieces_;
    std::int32_t** flagPieces_;
};

/// Creates the detector of method 0x101 or 0x102; null when the values or
/// the sample rate give no filter that can run, or memory is short.
VrnDetector* createClickDetector(std::int32_t channelCount, std::int32_t blockLength,
                                 std::int32_t sampleRate, const float* parameterValues,
                                 std::int32_t methodId, std::int64_t startPosition);

}  // namespace varnoskel
