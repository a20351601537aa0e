// Methods 0x101 "Click Detection 1" and 0x102 "Click Detection 2".
#pragma once

#include <cstdint>

#include <varnoskel/detector.h>

namespace varnoskel {

/// Creates the detector of method 0x101 or 0x102; null when it cannot run.
VrnDetector* createClickDetector(std::int32_t channelCount, std::int32_t blockLength,
                                 std::int32_t sampleRate, const float* parameterValues,
                                 std::int32_t methodId, std::int64_t startPosition);

}  // namespace varnoskel
