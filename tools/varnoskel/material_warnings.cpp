#include "material_warnings.h"

#include <cmath>
#include <cstdio>

#include "audio_reader.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

constexpr std::int32_t kClickDetection1 = 0x101;
constexpr std::int32_t kClickDetection2 = 0x102;

/// Narrowest band in which the click detectors reliably find clicks. Method
/// 0x101 with its defaults (high-pass at 10 kHz) found 0 of 19 clearly
/// audible clicks of a test file at 22.05 kHz (1025 Hz of band) and 7 of 19 at
/// 16 kHz (800 Hz), but all 19 at 26 kHz (3 kHz of band) and above.
constexpr double kUsefulBand = 2000.0;  // Hz
/// At 8 kHz and below the held settings (shorter smoothing, longer lead and
/// hold) found all 19 clicks in 400 Hz of band: no warning there.
constexpr std::int32_t kLowestRateWarned = 12000;  // Hz

/// A loudest channel with fewer than this fraction of its samples above the
/// floor is called quiet: vinyl noise at its own level has 83% above it and
/// gives 142 clicks with 0x102; at -10 dB 51%, at -20 dB 12% and no clicks.
constexpr double kQuietFraction = 0.5;

std::string hertz(double frequency)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f Hz", frequency);
    return text;
}

std::string methodName(const DetectionSettings& settings)
{
    return methodIdText(settings.method.methodId) + " \"" +
           (settings.method.name ? settings.method.name : "") + "\"";
}

}  // namespace

bool clickBand(std::int32_t methodId, const float* p, std::int32_t sampleRate, double& low, double& high)
{
    if ((methodId != kClickDetection1 && methodId != kClickDetection2) || sampleRate <= 0) return false;
    const double half = 0.5 * sampleRate;
    double lower = 0.0;
    double upper = 0.0;
    if (methodId == kClickDetection2) {
        const double g = static_cast<double>(p[1]) * 12000.0 + 2000.0;
        lower = g;
        upper = ((15000.0 - (g + 1000.0)) * static_cast<double>(p[2]) + g) + 1000.0;
    } else {
        upper = static_cast<double>(p[1]) * 10000.0 + 5000.0;
    }
    if (upper >= half && upper > 0.0) {
        const double scale = 0.45 * sampleRate / upper;
        upper *= scale;
        lower *= scale;
    }
    // A high-pass passes from its frequency to half the rate.
    low = methodId == kClickDetection2 ? lower : upper;
    high = methodId == kClickDetection2 ? upper : half;
    return std::isfinite(low) && std::isfinite(high);
}

std::vector<std::string> materialWarnings(const DetectionSettings& settings, std::int32_t sampleRate,
                                          const LevelMeasure& level)
{
    std::vector<std::string> warnings;
    double low = 0.0;
    double high = 0.0;
    if (!clickBand(settings.method.methodId, settings.parameterValues.data(), sampleRate, low, high))
        return warnings;
    const std::string name = methodName(settings);

    if (level.frames > 0) {
        const double fraction = static_cast<double>(level.samplesAboveFloor) / level.frames;
        if (fraction < kQuietFraction) {
            char percent[16];
            std::snprintf(percent, sizeof percent, "%.0f%%", 100.0 * fraction);
            warnings.push_back(
                "the file is too quiet for " + name + ": only " + percent +
                " of the samples of its loudest channel exceed 0.005 (-46 dBFS), the level below "
                "which the method decides no click starts; normalise the file first (for example "
                "sox --norm IN OUT), or use \"Predictive Click Detection\", which has no absolute floor");
        }
    }
    const double width = high - low;
    if (width < kUsefulBand && sampleRate >= kLowestRateWarned) {
        warnings.push_back(
            name + " at " + std::to_string(sampleRate) + " Hz analyses only " + hertz(width) +
            " of band (" + hertz(low) + " to " + hertz(high) + "), too narrow to find most clicks (at least " +
            hertz(kUsefulBand) + " is needed); use 0x102 with its defaults, \"Predictive Click Detection\", "
            "or resample the file to 44.1 kHz");
    }
    return warnings;
}

}  // namespace varnoskel::cli
