// The six exported functions. Each one catches everything: no exception
// leaves the library.
#include <cstring>

#include <varnoskel/detector.h>
#include <varnoskel/varnoskel.h>

#include "api/method_registry.h"
#include "api/method_table.h"
#include "core/detector_base.h"
#include "detectors/click_detector.h"
#include "detectors/digital_click_detector.h"

using namespace varnoskel;

namespace {

// Plug-in methods are visible only between a completed VRN_Init and VRN_Exit. Releasing leaves
// initialised set, so the released flag has to be tested as well.
bool pluginsAvailable(const MethodRegistry& registry)
{
    return registry.initialised && !registry.released && registry.pluginMethodCount > 0;
}

// Searches the descriptors in discovery order and uses the first one with this id. If that entry
// has no start function the result is null, even when a later entry repeats the id.
VrnDetector* startPluginMethod(std::int32_t blockLength, std::int32_t channelCount,
                               std::int32_t sampleRate, std::int32_t reserved,
                               std::int64_t startPosition, std::int32_t methodId,
                               const float* parameterValues)
{
    const MethodRegistry& registry = methodRegistry();
    if (!pluginsAvailable(registry)) return nullptr;
    for (std::int32_t i = 0; i < registry.pluginMethodCount; ++i) {
        if (registry.pluginDescriptors[i].methodId != methodId) continue;
        // The same index serves both vectors because appendMethod adds a descriptor and its start
        // function together or not at all.
        VrnStartProcessFunction start = registry.pluginStartFunctions[i];
        if (start == nullptr) return nullptr;
        return start(blockLength, channelCount, sampleRate, reserved, startPosition, methodId,
                     parameterValues);
    }
    return nullptr;
}

}  // namespace

extern "C" {

// Returns 0 on every path. Only the first completed call discovers plug-ins; since VRN_Exit does
// not clear initialised, a call after it returns early and loads nothing.
VRN_EXPORT std::int32_t VRN_CDECL VRN_Init(void)
{
    try {
        MethodRegistry& registry = methodRegistry();
        if (registry.initialised) return 0;
        discoverPlugins(registry);
        registry.initialised = true;
        // Counted after discovery has ended, so a search cut short by lack of memory still exposes
        // the methods it recorded.
        registry.pluginMethodCount = static_cast<std::int32_t>(registry.pluginDescriptors.size());
    } catch (...) {
    }
    return 0;
}

VRN_EXPORT void VRN_CDECL VRN_Exit(void)
{
    try {
        releasePlugins(methodRegistry());
    } catch (...) {
    }
}

// Built-in methods come first and plug-in methods follow without a gap, so a host can count up
// from 0 until the result is 0.
VRN_EXPORT std::int32_t VRN_CDECL VRN_GetMethod(std::int32_t index, MethodDescriptor* out)
{
    if (out == nullptr) return 0;
    if (const MethodDescriptor* builtIn = builtInMethod(index)) {
        std::memcpy(out, builtIn, sizeof *out);
        return 1;
    }
    const MethodRegistry& registry = methodRegistry();
    if (!pluginsAvailable(registry)) return 0;
    // With three built-in methods, index 3 maps to plug-in entry 0 and index 4 to entry 1. The
    // lower bound keeps a negative index from reaching the subtraction.
    if (index >= kBuiltInMethodCount && index - kBuiltInMethodCount < registry.pluginMethodCount) {
        std::memcpy(out, &registry.pluginDescriptors[index - kBuiltInMethodCount], sizeof *out);
        return 1;
    }
    return 0;
}

VRN_EXPORT VrnDetector* VRN_CDECL VRN_StartProcess(std::int32_t blockLength,
                                                   std::int32_t channelCount,
                                                   std::int32_t sampleRate, std::int32_t reserved,
                                                   std::int64_t startPosition,
                                                   std::int32_t methodId,
                                                   const float* parameterValues)
{
    if (channelCount < 1 || blockLength < 0 || parameterValues == nullptr) return nullptr;
    try {
        // Built-in ids are matched before the registry is consulted, so a plug-in that reports one
        // of them is listed but cannot be started here.
        switch (methodId) {
        case kClickDetection1:
        case kClickDetection2:
            return createClickDetector(channelCount, blockLength, sampleRate, parameterValues,
                                       methodId, startPosition);
        case kDigitalClickDetection:
            return DigitalClickDetector::create(channelCount, blockLength, sampleRate,
                                                parameterValues, methodId, startPosition);
        default:
            return startPluginMethod(blockLength, channelCount, sampleRate, reserved,
                                     startPosition, methodId, parameterValues);
        }
    } catch (...) {
        return nullptr;
    }
}

// Index 0 analyses the block and yields its first event; higher indices only read the events that
// call collected, ignoring channels and frameCount. With three events, indices 0, 1 and 2 return 1
// and index 3 returns 0. Fetch them all before the next index 0 call, which empties the list.
VRN_EXPORT std::int32_t VRN_CDECL VRN_Process(VrnDetector* handle, std::int32_t index,
                                              float** channels, std::int32_t frameCount,
                                              DetectionEvent* eventOut)
{
    if (handle == nullptr) return 0;
    try {
        Detector& detector = *Detector::fromHandle(handle);
        if (index == 0) {
            // A return of 0 means that no event was completed in this block; a run still open at
            // its end is carried into the next one.
            if (processBlock(detector, channels, frameCount) == 0) return 0;
        } else if (static_cast<std::uint32_t>(index) >=
                   static_cast<std::uint32_t>(eventCount(detector))) {
            return 0;
        }
        // With a null eventOut the result still tells whether the event exists.
        if (eventOut != nullptr) copyEvent(detector, index, eventOut);
        return 1;
    } catch (...) {
        return 0;
    }
}

VRN_EXPORT void VRN_CDECL VRN_EndProcess(VrnDetector* handle)
{
    if (handle == nullptr) return;
    try {
        Detector::fromHandle(handle)->destroy(VRN_DESTROY_RELEASE_MEMORY);
    } catch (...) {
    }
}

}  // extern "C"
