// Warnings for material a built-in method cannot serve well: a file too quiet
// for the click detectors' absolute onset floor, and a sample rate at which a
// method's filter leaves too narrow a band. The methods behave as defined;
// the user is told, once per file, and offered what to do instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "method_catalog.h"

namespace varnoskel::cli {

/// What the reading measured of a file, for the warnings.
struct LevelMeasure {
    std::int64_t frames = 0;             ///< frames read
    std::int64_t samplesAboveFloor = 0;  ///< in the channel with most of them
};

/// The warnings for running `settings` over a file at `sampleRate`, one line
/// each (without the file's name), in a fixed order.
std::vector<std::string> materialWarnings(const DetectionSettings& settings, std::int32_t sampleRate,
                                          const LevelMeasure& level);

/// The pass band of method 0x101 or 0x102 at `sampleRate` for `parameters`,
/// in Hz, as the click detectors place their filter (upper frequency held at
/// 0.45 of the rate where it would reach half of it); false for other methods.
bool clickBand(std::int32_t methodId, const float* parameters, std::int32_t sampleRate, double& low,
               double& high);

}  // namespace varnoskel::cli
