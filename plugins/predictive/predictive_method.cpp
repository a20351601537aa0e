/*
 * Describes one detection method to hosts and starts detectors for it. A single table holds each
 * parameter's id, texts, default and bounds; the descriptor, the range query and the check at
 * start all read it, so what a host is told and what is accepted cannot drift apart. Scores are
 * read back through the handle that the start returned, after its method id has been checked.
 */
#include "predictive_method.h"

#include <cstring>

#include "predictive_detector.h"

namespace predictive {

namespace {

struct Parameter {
    std::int32_t id;
    const char* name;
    const char* description;
    float defaultValue;
    float low;
    float high;
};

// Slots 0, 1, 2 of the parameter values.
const Parameter kParameters[] = {
    {0x511, "Sensitivity",
     "Higher finds fainter clicks: a candidate must stand out 50 / Sensitivity times the "
     "local robust scale of the whitened signal, and the decision's bar is lowered by "
     "ln(Sensitivity / 5) (2 is strict, 10 eager)",
     5.0f, 1.0f, 20.0f},
    {0x512, "Maximum Click Length",
     "Longest disturbance reported as a click, in milliseconds; longer ones are left alone",
     3.0f, 0.1f, 20.0f},
    {0x513, "Transient Rejection",
     "Raises the decision's bar by ln(Transient Rejection / 10): higher turns away more "
     "drum hits and onsets with the faintest clicks (1 is eager, 100 strict); for a click "
     "found in a stereo pair's difference, how many times interpolating the other channel "
     "must lower its error for the click to be on both",
     10.0f, 1.0f, 100.0f},
};
// Must equal the number of rows in kParameters: the descriptor and the start check index the table
// by it, while parameterRange walks the table itself.
constexpr std::int32_t kParameterCount = 3;

}  // namespace

MethodDescriptor methodDescriptor()
{
    MethodDescriptor descriptor;
    // Zeroes every field and parameter slot that is not filled in below, so a host never reads
    // indeterminate values.
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.methodId = kPredictiveMethodId;
    descriptor.name = "Predictive Click Detection";
    descriptor.description =
        "Finds clicks the autoregressive model of the surrounding audio cannot predict, at any "
        "level and sample rate, in each channel and a stereo pair's difference";
    descriptor.category = "click";
    descriptor.parameterCount = kParameterCount;
    for (std::int32_t k = 0; k < kParameterCount; ++k) {
        ParameterDescriptor& parameter = descriptor.parameters[k];
        parameter.id = kParameters[k].id;
        parameter.type = VRN_PARAMETER_FLOAT32;
        parameter.name = kParameters[k].name;
        parameter.description = kParameters[k].description;
        parameter.defaultValue = kParameters[k].defaultValue;
    }
    return descriptor;
}

bool parameterRange(std::int32_t methodId, std::int32_t parameterId, float* low, float* high)
{
    // On a false return low and high keep what the caller had in them.
    if (methodId != kPredictiveMethodId || low == nullptr || high == nullptr) return false;
    for (const Parameter& parameter : kParameters) {
        if (parameter.id != parameterId) continue;
        *low = parameter.low;
        *high = parameter.high;
        return true;
    }
    return false;
}

VrnDetector* startDetector(std::int32_t blockLength, std::int32_t channelCount,
                           std::int32_t sampleRate, std::int64_t startPosition,
                           std::int32_t methodId, const float* parameterValues, bool threads)
{
    if (methodId != kPredictiveMethodId || channelCount < 1 || blockLength < 0 ||
        parameterValues == nullptr || sampleRate < 4000 || sampleRate > 768000)
        return nullptr;
    for (std::int32_t k = 0; k < kParameterCount; ++k) {
        const float value = parameterValues[k];
        // Written as a negated in-range test because every comparison with NaN is false, so NaN is
        // refused too. Both sides are floats: a host that passes back the 0.1f it got from
        // parameterRange is accepted exactly at the bound.
        if (!(value >= kParameters[k].low && value <= kParameters[k].high)) return nullptr;
    }
    // Settings takes the values by slot, so the rows of kParameters must keep their order.
    const Settings settings{static_cast<double>(parameterValues[0]),
                            static_cast<double>(parameterValues[1]),
                            static_cast<double>(parameterValues[2]), threads};
    return PredictiveDetector::create(channelCount, blockLength, sampleRate, parameterValues,
                                      methodId, startPosition, settings);
}

bool eventScore(VrnDetector* detector, std::int32_t channel, std::int64_t start, std::int64_t end,
                float* score)
{
    // The id must be checked before the cast below, since static_cast does not verify the
    // detector's real type.
    if (detector == nullptr || score == nullptr || detector->methodId != kPredictiveMethodId) return false;
    const auto* predictive = static_cast<const PredictiveDetector*>(varnoskel::Detector::fromHandle(detector));
    // A local receives the score so that the caller's value stays untouched when no record is
    // found.
    float found = 0.0f;
    if (!predictive->eventScore(channel, start, end, found)) return false;
    *score = found;
    return true;
}

}  // namespace predictive
