// "Clipping Detection", a plug-in method for Varnoskel: finds stretches where
// a channel sat at or beyond a level near full scale, as an overdriven
// converter or a limiter-less transfer leaves them.
//
// A sample counts as clipped when its magnitude is at or above "Clip Level";
// a defect is a run of at least "Minimum Run" clipped samples in one channel.
// Each channel reports its own events (perChannel). Deciding whether a
// clipped sample belongs to a long enough run needs the next Minimum Run - 1
// samples, so the detector runs that many samples behind (its latency).
//
// Build it against the installed SDK and drop the library into
// "system/varnoskel/" beside the host executable.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include <varnoskel/detector.h>
#include <varnoskel/varnoskel.h>

namespace {

const std::int32_t kClippingDetection = 0x401;

// Slots of the parameter value array.
const int kClipLevelSlot = 0;
const int kMinimumRunSlot = 1;

// Longest Minimum Run honoured, in samples: about a second at 96 kHz. It
// bounds the latency.
const std::int32_t kLongestMinimumRun = 1 << 17;

ParameterDescriptor floatParameter(std::int32_t id, const char* name, const char* description,
                                   float defaultValue)
{
    ParameterDescriptor parameter;
    std::memset(&parameter, 0, sizeof parameter);
    parameter.id = id;
    parameter.type = VRN_PARAMETER_FLOAT32;
    parameter.name = name;
    parameter.description = description;
    parameter.defaultValue = defaultValue;
    return parameter;
}

MethodDescriptor clippingDescriptor()
{
    MethodDescriptor descriptor;
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.methodId = kClippingDetection;
    descriptor.name = "Clipping Detection";
    descriptor.description = "Detects runs of samples at or beyond the clip level";
    descriptor.category = "clipping";
    descriptor.parameterCount = 2;
    descriptor.parameters[kClipLevelSlot] = floatParameter(
        0x204, "Clip Level",
        "Magnitude at or beyond which a sample counts as clipped (full scale 1.0)", 0.99f);
    descriptor.parameters[kMinimumRunSlot] = floatParameter(
        0x205, "Minimum Run", "Fewest consecutive clipped samples that make a defect", 2.0f);
    return descriptor;
}

// "Minimum Run" as a sample count: truncated toward zero, at least 1.
std::int32_t minimumRunFrom(float value)
{
    if (!(value >= 1.0f)) return 1;
    if (value >= static_cast<float>(kLongestMinimumRun)) return kLongestMinimumRun;
    return static_cast<std::int32_t>(value);
}

class ClippingDetector final : public varnoskel::DetectorImplementation<ClippingDetector> {
public:
    ClippingDetector(std::int32_t channelCount, std::int32_t blockLength, std::int32_t sampleRate,
                     const float* parameterValues, std::int32_t methodId,
                     std::int64_t startPosition)
        : DetectorImplementation(channelCount, blockLength, sampleRate, parameterValues, methodId,
                                 startPosition),
          clipLevel_(parameterValues[kClipLevelSlot]),
          minimumRun_(minimumRunFrom(parameterValues[kMinimumRunSlot])),
          clippedRun_(new (std::nothrow) std::int32_t[channelCount]()),
          pendingFlags_(new (std::nothrow) std::int32_t[channelCount]())
    {
        latency = minimumRun_ - 1;
        perChannel = 1;
    }
    ~ClippingDetector()
    {
        delete[] clippedRun_;
        delete[] pendingFlags_;
    }

    bool valid() const { return clippedRun_ != NULL && pendingFlags_ != NULL; }

    // Flag i refers to input sample i - latency. It is marked when that
    // sample opens a window of minimumRun clipped samples (the run counted
    // up to sample i has reached minimumRun), or when it is one of the last
    // minimumRun - 1 samples of such a run (still pending when the run
    // ended or went on).
    std::int32_t VRN_THISCALL analyse(float** channels, std::int32_t** flagRows,
                                      std::int32_t frameCount)
    {
        for (std::int32_t c = 0; c < channelCount; ++c) {
            const float* samples = channels[c];
            std::int32_t* flags = flagRows[c];
            std::int32_t run = clippedRun_[c];
            std::int32_t pending = pendingFlags_[c];
            for (std::int32_t i = 0; i < frameCount; ++i) {
                // Not a number is never clipped.
                const bool clipped = std::fabs(samples[i]) >= clipLevel_;
                run = clipped ? (run < minimumRun_ ? run + 1 : run) : 0;
                if (run >= minimumRun_) {
                    flags[i] = 1;
                    pending = minimumRun_ - 1;
                } else if (pending > 0) {
                    flags[i] = 1;
                    --pending;
                } else {
                    flags[i] = 0;
                }
            }
            clippedRun_[c] = run;
            pendingFlags_[c] = pending;
        }
        return channelCount;
    }

private:
    float clipLevel_;
    std::int32_t minimumRun_;
    std::int32_t* clippedRun_;    // per channel: clipped samples up to the last one, at most minimumRun_
    std::int32_t* pendingFlags_;  // per channel: marked flags still owed to the last qualifying run
};

}  // namespace

extern "C" {

/// Describes method `index` of this plug-in (only index 0) in `out`;
/// returns 1, or 0 past the last method.
VRN_PLUGIN_EXPORT std::int32_t VRN_CDECL VRN_GetMethod(std::int32_t index, MethodDescriptor* out)
{
    if (index != 0 || out == NULL) return 0;
    *out = clippingDescriptor();
    return 1;
}

/// The valid range of a parameter (optional export, asked by the wrappers'
/// catalog): Clip Level 0 to 1 (full scale), Minimum Run 1 to the longest
/// run honoured. Returns 1 with low and high written, or 0.
VRN_PLUGIN_EXPORT std::int32_t VRN_CDECL VRN_GetParameterRange(std::int32_t methodId,
                                                        std::int32_t parameterId, float* low,
                                                        float* high)
{
    if (methodId != kClippingDetection || low == NULL || high == NULL) return 0;
    const MethodDescriptor descriptor = clippingDescriptor();
    if (parameterId == descriptor.parameters[kClipLevelSlot].id) {
        *low = 0.0f;
        *high = 1.0f;
    } else if (parameterId == descriptor.parameters[kMinimumRunSlot].id) {
        *low = 1.0f;
        *high = static_cast<float>(kLongestMinimumRun);
    } else {
        return 0;
    }
    return 1;
}

/// Starts a clipping detector; null for another method id, an invalid shape
/// or when memory is short. Varnoskel ends it through its destroy entry.
VRN_PLUGIN_EXPORT VrnDetector* VRN_CDECL VRN_StartProcess(std::int32_t blockLength,
                                                   std::int32_t channelCount,
                                                   std::int32_t sampleRate, std::int32_t reserved,
                                                   std::int64_t startPosition,
                                                   std::int32_t methodId,
                                                   const float* parameterValues)
{
    (void)reserved;
    if (methodId != kClippingDetection || channelCount < 1 || blockLength < 0 ||
        parameterValues == NULL)
        return NULL;
    return ClippingDetector::create(channelCount, blockLength, sampleRate, parameterValues,
                                    methodId, startPosition);
}

}  // extern "C"
