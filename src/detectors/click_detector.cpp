#include "detectors/click_detector.h"

#include <cmath>

#include "api/method_table.h"
#include "core/block_pieces.h"
#include "detectors/truncation.h"
#include "platform/memory.h"

namespace varnoskel {
namespace {

// Where a method's upper filter frequency reaches half the sample rate
// (possible below 30 kHz), both frequencies are scaled down together so that
// the upper one sits at this fraction of the sample rate: the band-pass
// design then accepts the band and the high-pass stays stable.
constexpr double kHeldUpperFraction = 0.45;

}  // namespace

ClickSettings clickSettings(std::int32_t methodId, const float* parameterValues, std::int32_t sampleRate) noexcept
{
    const float* const p = parameterValues;  // p[0] Threshold, p[1] Detection, p[2] Detection Width
    ClickSettings s{};
    const bool band = methodId == kClickDetection2;
    const int used = band ? 3 : 2;
    bool finite = true;
    for (int k = 0; k < used; ++k) finite = finite && std::isfinite(p[k]);

    // All constants are 32-bit floats unless noted; each expression is formed
    // in double precision from its 32-bit operands and rounded where stored.
    s.thresholdScale = static_cast<float>(static_cast<double>(p[0]) * 7.0 + 0.5);
    s.lowerEdge = 5000.0f;
    s.upperFrequency = 5000.0f;
    if (band) {
        const double g = static_cast<double>(p[1]) * 12000.0 + 2000.0;  // kept unrounded
        s.lowerEdge = static_cast<float>(g);
        s.upperFrequency =
            static_cast<float>(((15000.0 - (g + 1000.0)) * static_cast<double>(p[2]) + g) + 1000.0);
    } else {
        s.upperFrequency = static_cast<float>(static_cast<double>(p[1]) * 10000.0 + 5000.0);
    }

    const double halfRate = 0.5 * static_cast<double>(sampleRate);
    if (static_cast<double>(s.upperFrequency) >= halfRate && s.upperFrequency > 0.0f) {
        const double scale = kHeldUpperFraction * static_cast<double>(sampleRate) /
                             static_cast<double>(s.upperFrequency);
        s.upperFrequency = static_cast<float>(static_cast<double>(s.upperFrequency) * scale);
        if (band) s.lowerEdge = static_cast<float>(static_cast<double>(s.lowerEdge) * scale);
    }

    // 0.000142857 is a double, 1.142857 a 32-bit float.
    s.h = static_cast<double>(s.upperFrequency) * 0.000142857 - static_cast<double>(1.142857f);
    s.m = truncateToInt32(3.0 * s.h + static_cast<double>(0.49f));
    s.coefficient = static_cast<float>(static_cast<double>(0.6f) - s.h * 0.5);
    s.minimumLead = 5 - s.m;
    s.minimumHold = 9 - s.m;

    // A band narrower than this makes the latency (606 + 20000 Hz divided by
    // the band's width) so long that the audio delay alone would need
    // gigabytes; values from 0 to 1 give bands of 1000 Hz or more.
    const double narrowestBand = 1.0;  // Hz
    s.usable = finite && sampleRate > 0 && std::isfinite(s.thresholdScale) &&
               std::isfinite(s.lowerEdge) && std::isfinite(s.upperFrequency) &&
               (band ? s.lowerEdge >= 0.0f && static_cast<double>(s.upperFrequency) -
                                                      static_cast<double>(s.lowerEdge) >=
                                                  narrowestBand
                     : s.upperFrequency > 0.0f);
    return s;
}

template <simd::Path path>
void clearFlagsOnZeros(const float* samples, std::int32_t* flags, std::int32_t n) noexcept
{
    std::int32_t j = 0;
#if VARNOSKEL_VECTOR_PATHS
    if constexpr (simd::kVector<path>) {
        // SSE2's equality is true for both zeros and false for not-a-number,
        // as the scalar comparison.
        const __m128 zero = _mm_setzero_ps();
        for (; j + 4 <= n; j += 4) {
            const __m128i isZero = _mm_castps_si128(_mm_cmpeq_ps(_mm_loadu_ps(samples + j), zero));
            auto* four = reinterpret_cast<__m128i*>(flags + j);
            _mm_storeu_si128(four, _mm_andnot_si128(isZero, _mm_loadu_si128(four)));
        }
    }
#endif
    for (; j < n; ++j)
        if (samples[j] == 0.0f) flags[j] = 0;
}

template void clearFlagsOnZeros<simd::Path::scalar>(const float*, std::int32_t*, std::int32_t) noexcept;
template void clearFlagsOnZeros<simd::Path::vector>(const float*, std::int32_t*, std::int32_t) noexcept;

ClickDetector::ClickDetector(std::int32_t channelCount, std::int32_t blockLength,
                             std::int32_t sampleRate, const float* parameterValues,
                             std::int32_t methodId, std::int64_t startPosition) noexcept
    : DetectorImplementation(channelCount, blockLength, sampleRate, parameterValues, methodId,
                             startPosition),
      settings_(clickSettings(methodId, parameterValues, sampleRate)),
      engine_(static_cast<float>(sampleRate), channelCount, methodId == kClickDetection2),
      smoothing_(channelCount),
      audioPieces_(platform::allocateArray<float*>(channelCount)),
      flagPieces_(platform::allocateArray<std::int32_t*>(channelCount))
{
    // Unusable settings are refused by valid(); configure nothing from them.
    if (!settings_.usable || !engine_.valid()) return;
    smoothing_.setCoefficient(settings_.coefficient);
    if (methodId == kClickDetection2)
        engine_.setBandPass(settings_.lowerEdge, settings_.upperFrequency);
    else
        engine_.setHighPass(settings_.upperFrequency);
    engine_.setThresholdScale(settings_.thresholdScale);
    engine_.setMinimumLead(settings_.minimumLead);
    engine_.setMinimumHold(settings_.minimumHold);
    latency = engine_.latency();
}

ClickDetector::~ClickDetector()
{
    platform::release(audioPieces_);
    platform::release(flagPieces_);
}

bool ClickDetector::valid() const noexcept
{
    return settings_.usable && engine_.valid() && smoothing_.valid() && audioPieces_ != nullptr &&
           flagPieces_ != nullptr;
}

std::int32_t VRN_THISCALL ClickDetector::analyse(float** channels, std::int32_t** flagRows,
                                                 std::int32_t frameCount)
{
    smoothing_.process(channels, frameCount);
    // The engine takes at most its capacity at once; a longer block goes
    // through in pieces so that no sample is skipped.
    forEachPiece(frameCount, ClickAnalyzer::kCapacity, [&](std::int32_t done, std::int32_t n) {
        advanceRows(channels, channelCount, done, audioPieces_);
        advanceRows(flagRows, channelCount, done, flagPieces_);
        engine_.process(flagPieces_, audioPieces_, n);
    });
    // No flag stays on a returned sample that is exactly zero (either sign).
    for (std::int32_t c = 0; c < channelCount; ++c) clearFlagsOnZeros(channels[c], flagRows[c], frameCount);
    return channelCount;
}

VrnDetector* createClickDetector(std::int32_t channelCount, std::int32_t blockLength,
                                 std::int32_t sampleRate, const float* parameterValues,
                                 std::int32_t methodId, std::int64_t startPosition)
{
    return ClickDetector::create(channelCount, blockLength, sampleRate, parameterValues, methodId,
                                 startPosition);
}

}  // namespace varnoskel
