// The plug-in's exports for "Predictive Click Detection" (predictive_method.h).
#include <cstdint>

#include <varnoskel/detector.h>
#include <varnoskel/varnoskel.h>

#include "predictive_method.h"

extern "C" {

/// Describes method `index` of this plug-in (only index 0) in `out`;
/// returns 1, or 0 past the last method.
VRN_EXPORT std::int32_t VRN_CDECL VRN_GetMethod(std::int32_t index, MethodDescriptor* out)
{
    if (index != 0 || out == NULL) return 0;
    *out = predictive::methodDescriptor();
    return 1;
}

/// The inclusive range of parameter `parameterId` of method `methodId` in
/// low and high; returns 1, or 0 for another method or parameter.
VRN_EXPORT std::int32_t VRN_CDECL VRN_GetParameterRange(std::int32_t methodId,
                                                        std::int32_t parameterId, float* low,
                                                        float* high)
{
    return predictive::parameterRange(methodId, parameterId, low, high) ? 1 : 0;
}

/// The score of one of the latest block's events of `detector`, run
/// [start, end) of `channel`; returns 1 with `score` set, or 0.
VRN_EXPORT std::int32_t VRN_CDECL VRN_GetEventScore(VrnDetector* detector, std::int32_t channel,
                                                    std::int64_t start, std::int64_t end,
                                                    float* score)
{
    return predictive::eventScore(detector, channel, start, end, score) ? 1 : 0;
}

/// Starts a detector (see predictive::startDetector for when it is null),
/// with threads: hosts of the SDK (the session) wait on the detector on a
/// thread of their own. Varnoskel ends it through its destroy entry.
VRN_EXPORT VrnDetector* VRN_CDECL VRN_StartProcess(std::int32_t blockLength,
                                                   std::int32_t channelCount,
                                                   std::int32_t sampleRate, std::int32_t reserved,
                                                   std::int64_t startPosition,
                                                   std::int32_t methodId,
                                                   const float* parameterValues)
{
    (void)reserved;
    return predictive::startDetector(blockLength, channelCount, sampleRate, startPosition,
                                     methodId, parameterValues, true);
}

}  // extern "C"
