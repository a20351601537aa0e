// The C interface of the repair library: every call checks its arguments,
// and no exception leaves it.
#include <new>

#include <varnoskel/repair.h>

#include "repair_stream.h"

using varnoskel::repair::RepairStream;

// The handle C callers hold by pointer. The stream is a value member, so creating and deleting the
// handle also builds and frees the stream.
struct VrnRepair {
    RepairStream stream;
};

extern "C" {

VRN_REPAIR_API void VRN_CDECL vrnRepairDefaultSettings(int32_t sampleRate, VrnRepairSettings* out)
{
    // A rate of 0 or less gets the settings for 44100 Hz: a longest run of (44100 * 20 + 500) /
    // 1000 = 882 samples and a context of 441.
    if (out != nullptr) *out = varnoskel::repair::defaultSettings(sampleRate);
}

// Returns null when the settings are accepted, otherwise the reason. Null settings stand for the
// defaults, but the rate itself is still checked, so 0 Hz is refused.
VRN_REPAIR_API const char* VRN_CDECL vrnRepairCheckSettings(int32_t channels, int32_t sampleRate,
                                                            const VrnRepairSettings* settings)
{
    const VrnRepairSettings chosen =
        settings != nullptr ? *settings : varnoskel::repair::defaultSettings(sampleRate);
    return varnoskel::repair::checkSettings(channels, sampleRate, chosen);
}

VRN_REPAIR_API VrnRepair* VRN_CDECL vrnRepairCreate(int32_t channels, int32_t sampleRate,
                                                    int64_t startPosition,
                                                    const VrnRepairSettings* settings)
{
    const VrnRepairSettings chosen =
        settings != nullptr ? *settings : varnoskel::repair::defaultSettings(sampleRate);
    // Must come before construction: the stream sizes its buffers from these values and later
    // indexes its run queue modulo maxPendingRuns.
    if (varnoskel::repair::checkSettings(channels, sampleRate, chosen) != nullptr) return nullptr;
    try {
        return new VrnRepair{RepairStream(channels, sampleRate, startPosition, chosen)};
    } catch (...) {
        return nullptr;
    }
}

VRN_REPAIR_API void VRN_CDECL vrnRepairDestroy(VrnRepair* repair) { delete repair; }

VRN_REPAIR_API int32_t VRN_CDECL vrnRepairLatency(const VrnRepair* repair)
{
    return repair != nullptr ? repair->stream.latency() : 0;
}

// The run is [start, end) in stream positions. Each channel's runs must come in order without
// overlap, at most runDelay frames after the input has passed their start.
VRN_REPAIR_API int32_t VRN_CDECL vrnRepairAddRun(VrnRepair* repair, int64_t start, int64_t end,
                                                 int32_t channel)
{
    if (repair == nullptr) return VRN_REPAIR_BAD_ARGUMENT;
    try {
        return repair->stream.addRun(start, end, channel);
    } catch (...) {
        return VRN_REPAIR_BAD_ARGUMENT;  // only the message could not be written
    }
}

VRN_REPAIR_API int32_t VRN_CDECL vrnRepairAddEvent(VrnRepair* repair, const DetectionEvent* event)
{
    if (repair == nullptr || event == nullptr) return VRN_REPAIR_BAD_ARGUMENT;
    try {
        // Every channel in the mask is checked before a run is queued, so a refused event queues
        // nothing.
        return repair->stream.addEvent(*event);
    } catch (...) {
        return VRN_REPAIR_BAD_ARGUMENT;
    }
}

VRN_REPAIR_API int32_t VRN_CDECL vrnRepairProcess(VrnRepair* repair, const float* const* input,
                                                  float* const* output, int32_t frames)
{
    if (repair == nullptr) return VRN_REPAIR_BAD_ARGUMENT;
    try {
        // Refused arguments consume no input. Output lags by the latency, with zeros first.
        return repair->stream.process(input, output, frames);
    } catch (...) {
        return VRN_REPAIR_BAD_ARGUMENT;
    }
}

// Ends the stream, then hands out the delayed tail in pieces: with a latency of 1000 and a
// capacity of 400, calls write 400, 400, 200, then 0.
VRN_REPAIR_API int32_t VRN_CDECL vrnRepairFinish(VrnRepair* repair, float* const* output,
                                                 int32_t capacity, int32_t* written)
{
    int32_t count = 0;
    int32_t code = VRN_REPAIR_BAD_ARGUMENT;
    if (repair != nullptr) {
        try {
            code = repair->stream.finish(output, capacity, count);
        } catch (...) {
            code = VRN_REPAIR_BAD_ARGUMENT;
        }
    }
    if (written != nullptr) *written = count;
    return code;
}

VRN_REPAIR_API int32_t VRN_CDECL vrnRepairNextResult(VrnRepair* repair, VrnRepairResult* out)
{
    if (repair == nullptr || out == nullptr) return 0;
    // Reading a result frees its place under maxPendingRuns; left unread, results eventually make
    // new runs be refused.
    return repair->stream.nextResult(*out) ? 1 : 0;
}

// A successful add clears the text but successful processing does not, so read it right after a
// refusal.
VRN_REPAIR_API const char* VRN_CDECL vrnRepairMessage(const VrnRepair* repair)
{
    return repair != nullptr ? repair->stream.message().c_str() : "no repair stream";
}

VRN_REPAIR_API const char* VRN_CDECL vrnRepairStatusText(int32_t status)
{
    switch (status) {
    case VRN_REPAIR_REPAIRED: return "repaired";
    case VRN_REPAIR_TOO_LONG: return "longer than the longest run repaired";
    // Also given to a run without a click of its own in a cluster that was otherwise repaired.
    case VRN_REPAIR_NO_GAIN: return "replacing it would not clearly lower the error (not clearly a click)";
    case VRN_REPAIR_NOT_FINITE: return "samples that are not finite numbers around it";
    case VRN_REPAIR_AT_EDGE: return "too close to the start or the end of the stream";
    case VRN_REPAIR_NO_CONTEXT: return "too little clean audio around it";
    case VRN_REPAIR_REPEATS: return "the same shape comes earlier in the audio";
    case VRN_REPAIR_UNDECIDED: return "two channels differ here but neither clearly carries the damage";
    default: return "unknown status";
    }
}

}  // extern "C"
