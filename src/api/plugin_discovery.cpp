// Plug-in discovery (the first VRN_Init) and release (VRN_Exit).
#include <cstring>
#include <new>
#include <string>

#include "api/method_registry.h"
#include "platform/dynamic_library.h"
#include "platform/plugin_folder.h"

namespace varnoskel {
namespace {

// The most methods taken from one library. A plug-in whose VRN_GetMethod
// never returns 0 would otherwise be asked until memory runs out.
constexpr std::int32_t kMaximumMethodsPerLibrary = 4096;

// Makes room for one more element with geometric growth, so that the
// push_back that follows cannot throw. Throws std::bad_alloc.
template <class T>
void reserveOneMore(std::vector<T>& elements)
{
    if (elements.size() == elements.capacity())
        elements.reserve(elements.capacity() < 8 ? 8 : elements.capacity() * 2);
}

// Appends one descriptor and its start function, both or neither.
void appendMethod(MethodRegistry& registry, const MethodDescriptor& descriptor,
                  VrnStartProcessFunction start)
{
    reserveOneMore(registry.pluginDescriptors);
    reserveOneMore(registry.pluginStartFunctions);
    // memcpy: the copy is the plug-in's record byte for byte, padding of
    // 64-bit builds included.
    registry.pluginDescriptors.emplace_back();
    std::memcpy(&registry.pluginDescriptors.back(), &descriptor, sizeof descriptor);
    registry.pluginStartFunctions.push_back(start);
}

// Loads one candidate library and records it with its methods. A library
// without VRN_GetMethod is released again; one with it stays loaded until
// VRN_Exit whatever it reports. Throws std::bad_alloc when the registry
// cannot grow; the library is then recorded or released, never lost.
void registerLibrary(MethodRegistry& registry, const std::string& path)
{
    const platform::LibraryHandle library = platform::loadLibrary(path);
    if (library == nullptr) return;
    auto getMethod =
        reinterpret_cast<VrnGetMethodFunction>(platform::findFunction(library, "VRN_GetMethod"));
    if (getMethod == nullptr) {
        platform::releaseLibrary(library);
        return;
    }
    try {
        registry.pluginModules.push_back(library);
    } catch (...) {
        platform::releaseLibrary(library);
        throw;
    }

    // One buffer for every index, not cleared between calls: a plug-in may
    // fill only what changes from one method to the next.
    MethodDescriptor buffer;
    std::memset(&buffer, 0, sizeof buffer);
    for (std::int32_t k = 0; k < kMaximumMethodsPerLibrary && getMethod(k, &buffer) != 0; ++k) {
        auto start = reinterpret_cast<VrnStartProcessFunction>(
            platform::findFunction(library, "VRN_StartProcess"));
        appendMethod(registry, buffer, start);
    }
}

}  // namespace

void discoverPlugins(MethodRegistry& registry)
{
    // Out of memory, discovery ends with what it has recorded so far.
    try {
        platform::forEachPluginLibrary(
            [&registry](const std::string& path) { registerLibrary(registry, path); });
    } catch (...) {
    }
}

void releasePlugins(MethodRegistry& registry)
{
    // Before the first VRN_Init nothing is loaded, and a later VRN_Init may
    // still discover; after the first release every library is gone and is
    // never released twice.
    if (!registry.initialised || registry.released) return;
    for (void* library : registry.pluginModules) platform::releaseLibrary(library);
    registry.released = true;
}

}  // namespace varnoskel
