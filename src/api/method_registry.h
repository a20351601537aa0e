// The library-wide registry of plug-in methods: their descriptors, the start
// functions of the libraries that reported them, and the loaded libraries.
// Written only by VRN_Init (discovery) and VRN_Exit (release).
#pragma once

#include <cstdint>
#include <vector>

#include <varnoskel/varnoskel.h>

namespace varnoskel {

struct MethodRegistry {
    bool initialised = false;
    /// True once VRN_Exit has released the plug-in libraries: from then on
    /// no plug-in method is listed or started.
    bool released = false;
    std::int32_t pluginMethodCount = 0;
    std::vector<MethodDescriptor> pluginDescriptors;
    /// Parallel to pluginDescriptors; null where the library has no
    /// VRN_StartProcess.
    std::vector<VrnStartProcessFunction> pluginStartFunctions;
    /// One handle per library that exports VRN_GetMethod, in discovery order.
    std::vector<void*> pluginModules;
};

/// The one registry of this load of the library.
MethodRegistry& methodRegistry();

/// Searches the plug-in folder beside the host executable and appends what
/// it finds to the registry. Never throws: out of memory, it keeps what it
/// recorded so far.
void discoverPlugins(MethodRegistry& registry);

/// Releases every plug-in library of the registry, first to last, once, and
/// marks the registry released. Does nothing before the first VRN_Init.
void releasePlugins(MethodRegistry& registry);

}  // namespace varnoskel
