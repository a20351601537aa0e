#include "catalog.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#if !defined(_WIN32)
#include <dlfcn.h>
#else
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include "platform/dynamic_library.h"
#include "platform/plugin_folder.h"
#include "plugin_places.h"

namespace varnoskel::session {
namespace {

// The most methods taken from one library, as the library itself takes: a
// VRN_GetMethod that never returns 0 is not asked without end.
constexpr std::int32_t kMaximumMethodsPerLibrary = 4096;

// VRN_GetMethod lists the built-in methods first, then the library's plug-ins.
constexpr std::size_t kBuiltInMethodCount = 3;

// The library's own list ends long before this; the bound only guards a
// loop against a library that never says 0.
constexpr std::int32_t kMaximumLibraryMethods = 1 << 20;

// Documented ranges of the built-in methods' parameters. Every value of
// 0 to 1 configures a working detector; below 0 the thresholds and widths
// turn negative and nothing is found, and far above 1 the filter frequencies
// pass half the sample rate or the threshold exceeds any sample.
struct BuiltInRange {
    std::int32_t methodId;
    std::int32_t parameterId;
    float low;
    float high;
};
constexpr BuiltInRange kBuiltInRanges[] = {
    {0x101, 0x201, 0.0f, 1.0f}, {0x101, 0x202, 0.0f, 1.0f},
    {0x102, 0x201, 0.0f, 1.0f}, {0x102, 0x202, 0.0f, 1.0f}, {0x102, 0x203, 0.0f, 1.0f},
    {0x103, 0x201, 0.0f, 1.0f},
};

struct Catalog {
    std::mutex mutex;
    bool loaded = false;
    // Sessions running on the catalog's methods; a release asked for while
    // any runs waits for the last one, whose detector may be a plug-in's.
    std::int32_t sessions = 0;
    bool releasePending = false;
    std::vector<CatalogMethod> methods;
    std::vector<std::string> warnings;
    std::vector<platform::LibraryHandle> libraries;  // the wrappers' plug-ins, in load order
};

Catalog& theCatalog()
{
    static Catalog catalog;
    return catalog;
}

// The built-in methods' owner as a warning names it: the library's file.
std::string builtInSource()
{
    const std::string path = modulePathOf(reinterpret_cast<const void*>(&VRN_GetMethod));
    return (path.empty() ? std::string("the varnoskel library") : path) + " (built in)";
}

bool listed(const Catalog& catalog, std::int32_t methodId)
{
    for (const CatalogMethod& method : catalog.methods)
        if (method.descriptor.methodId == methodId) return true;
    return false;
}

std::string lastLoadError()
{
#if defined(_WIN32)
    return "error " + std::to_string(static_cast<unsigned long>(GetLastError()));
#else
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
#endif
}

// The owner of an id already listed, for a warning: its library's path.
const std::string& ownerOf(const Catalog& catalog, std::int32_t methodId)
{
    for (const CatalogMethod& method : catalog.methods)
        if (method.descriptor.methodId == methodId) return method.source;
    static const std::string none;
    return none;
}

void warnShadowed(Catalog& catalog, const std::string& path, std::int32_t methodId)
{
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(methodId));
    catalog.warnings.push_back(path + ": method " + id + " is ignored: " + id + " is already a method of " +
                               ownerOf(catalog, methodId));
}

// Asks a plug-in for descriptor `index`; a plug-in that throws offers no more.
bool askMethod(VrnGetMethodFunction getMethod, std::int32_t index, MethodDescriptor& buffer, bool& threw)
{
    try {
        return getMethod(index, &buffer) != 0;
    } catch (...) {
        threw = true;
        return false;
    }
}

// Loads one plug-in library of the wrappers' places and takes its methods
// whose ids are not listed yet; each id listed already is ignored with a
// warning naming both libraries. A library that is not one, or offers
// nothing, is released with a warning.
void loadPluginLibrary(Catalog& catalog, const std::string& path)
{
    if (!platform::isRegularFile(path)) {
        catalog.warnings.push_back(path + ": not a regular file; skipped");
        return;
    }
    const platform::LibraryHandle library = platform::loadLibrary(path);
    if (library == nullptr) {
        catalog.warnings.push_back(path + ": cannot be loaded (" + lastLoadError() + ")");
        return;
    }
    auto getMethod = reinterpret_cast<VrnGetMethodFunction>(platform::findFunction(library, "VRN_GetMethod"));
    auto start = reinterpret_cast<VrnStartProcessFunction>(platform::findFunction(library, "VRN_StartProcess"));
    if (getMethod == nullptr || start == nullptr) {
        platform::releaseLibrary(library);
        catalog.warnings.push_back(path + ": not a plug-in library (it lacks VRN_GetMethod or VRN_StartProcess)");
        return;
    }
    auto range = reinterpret_cast<ParameterRangeFunction>(platform::findFunction(library, "VRN_GetParameterRange"));
    auto score = reinterpret_cast<VrnGetEventScoreFunction>(platform::findFunction(library, "VRN_GetEventScore"));

    // One buffer for every index, not cleared between calls, as the library
    // asks its own plug-ins.
    MethodDescriptor buffer;
    std::memset(&buffer, 0, sizeof buffer);
    std::int32_t offered = 0;
    std::int32_t taken = 0;
    bool threw = false;
    for (; offered < kMaximumMethodsPerLibrary && askMethod(getMethod, offered, buffer, threw); ++offered) {
        if (listed(catalog, buffer.methodId)) {
            warnShadowed(catalog, path, buffer.methodId);
            continue;
        }
        CatalogMethod method;
        std::memcpy(&method.descriptor, &buffer, sizeof buffer);
        method.start = start;
        method.range = range;
        method.score = score;
        method.source = path;
        catalog.methods.push_back(method);
        ++taken;
    }
    if (threw) catalog.warnings.push_back(path + ": its VRN_GetMethod threw an exception; its methods from there on are ignored");
    if (taken == 0) {
        platform::releaseLibrary(library);
        if (offered == 0 && !threw) catalog.warnings.push_back(path + ": offers no method");
        return;
    }
    catalog.libraries.push_back(library);
}

// The library's own plug-ins (beside the executable) are loaded by the
// library, which lists every method they offer and starts the first of an
// id. Their files are opened once more here (the system hands back the
// module already loaded) to name each method's library, to warn of ids
// taken already, and for their ranges and scores, kept until release.
void findLibraryPluginExports(Catalog& catalog)
{
    if (catalog.methods.size() <= kBuiltInMethodCount) return;
    // Methods already matched to their library: the library takes the first
    // library of an id, in the order of its own folder search; so does this.
    std::vector<bool> matched(catalog.methods.size(), false);
    platform::forEachPluginLibrary([&](const std::string& path) {
        if (!platform::isRegularFile(path)) {
            catalog.warnings.push_back(path + ": not a regular file; skipped");
            return;
        }
        const platform::LibraryHandle library = platform::loadLibrary(path);
        if (library == nullptr) return;
        auto getMethod = reinterpret_cast<VrnGetMethodFunction>(platform::findFunction(library, "VRN_GetMethod"));
        auto range = reinterpret_cast<ParameterRangeFunction>(platform::findFunction(library, "VRN_GetParameterRange"));
        auto score = reinterpret_cast<VrnGetEventScoreFunction>(platform::findFunction(library, "VRN_GetEventScore"));
        bool used = false;
        bool threw = false;
        MethodDescriptor buffer;
        std::memset(&buffer, 0, sizeof buffer);
        for (std::int32_t k = 0; getMethod != nullptr && k < kMaximumMethodsPerLibrary &&
                                 askMethod(getMethod, k, buffer, threw);
             ++k) {
            bool found = false;
            for (std::size_t m = kBuiltInMethodCount; m < catalog.methods.size() && !found; ++m) {
                CatalogMethod& method = catalog.methods[m];
                if (matched[m] || method.descriptor.methodId != buffer.methodId) continue;
                if (std::strcmp(method.descriptor.name != nullptr ? method.descriptor.name : "",
                                buffer.name != nullptr ? buffer.name : "") != 0)
                    continue;
                matched[m] = true;
                found = true;
                method.source = path;
                if (range == nullptr && score == nullptr) continue;
                method.range = range;
                method.score = score;
                used = true;
            }
            if (!found) warnShadowed(catalog, path, buffer.methodId);
        }
        if (used) {
            catalog.libraries.push_back(library);
        } else {
            platform::releaseLibrary(library);
        }
    });
}

void load(Catalog& catalog)
{
    VRN_Init();
    MethodDescriptor descriptor;
    for (std::int32_t index = 0; index < kMaximumLibraryMethods; ++index) {
        std::memset(&descriptor, 0, sizeof descriptor);
        if (VRN_GetMethod(index, &descriptor) == 0) break;
        if (listed(catalog, descriptor.methodId)) continue;
        CatalogMethod method;
        method.descriptor = descriptor;
        method.start = &VRN_StartProcess;
        method.source = catalog.methods.size() < kBuiltInMethodCount ? builtInSource()
                                                                     : "the library's plug-in folder";
        catalog.methods.push_back(method);
    }
    findLibraryPluginExports(catalog);
    for (const std::string& folder : pluginFolders())
        for (const std::string& path : libraryFiles(folder)) loadPluginLibrary(catalog, path);
}

}  // namespace

const std::vector<CatalogMethod>& catalogMethods()
{
    Catalog& catalog = theCatalog();
    std::lock_guard<std::mutex> lock(catalog.mutex);
    if (!catalog.loaded) {
        catalog.loaded = true;
        try {
            load(catalog);
        } catch (...) {
            // Out of memory: the catalog keeps what it has listed so far.
        }
    }
    return catalog.methods;
}

const CatalogMethod* findCatalogMethod(std::int32_t methodId)
{
    for (const CatalogMethod& method : catalogMethods())
        if (method.descriptor.methodId == methodId) return &method;
    return nullptr;
}

bool catalogParameterRange(std::int32_t methodId, std::int32_t parameterId, float& low, float& high)
{
    const CatalogMethod* method = findCatalogMethod(methodId);
    if (method == nullptr) return false;
    if (method->start == &VRN_StartProcess) {
        for (const BuiltInRange& range : kBuiltInRanges) {
            if (range.methodId != methodId || range.parameterId != parameterId) continue;
            low = range.low;
            high = range.high;
            return true;
        }
    }
    if (method->range == nullptr) return false;
    float l = 0.0f;
    float h = 0.0f;
    try {
        if (method->range(methodId, parameterId, &l, &h) == 0) return false;
    } catch (...) {
        return false;  // a plug-in that throws states no range
    }
    low = l;
    high = h;
    return true;
}

const std::vector<std::string>& catalogWarnings()
{
    catalogMethods();
    return theCatalog().warnings;
}

namespace {

void release(Catalog& catalog)
{
    for (auto it = catalog.libraries.rbegin(); it != catalog.libraries.rend(); ++it)
        platform::releaseLibrary(*it);
    catalog.libraries.clear();
    catalog.methods.clear();
    catalog.warnings.clear();
    if (catalog.loaded) VRN_Exit();
    catalog.loaded = false;
    catalog.releasePending = false;
}

}  // namespace

void releaseCatalog()
{
    Catalog& catalog = theCatalog();
    std::lock_guard<std::mutex> lock(catalog.mutex);
    if (catalog.sessions > 0) {
        catalog.releasePending = true;
        return;
    }
    release(catalog);
}

void sessionStarted()
{
    Catalog& catalog = theCatalog();
    std::lock_guard<std::mutex> lock(catalog.mutex);
    ++catalog.sessions;
}

void sessionEnded()
{
    Catalog& catalog = theCatalog();
    std::lock_guard<std::mutex> lock(catalog.mutex);
    if (--catalog.sessions == 0 && catalog.releasePending) release(catalog);
}

std::string methodLabel(std::int32_t methodId)
{
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", static_cast<unsigned>(methodId));
    const CatalogMethod* method = findCatalogMethod(methodId);
    if (method == nullptr || method->descriptor.name == nullptr) return id;
    return std::string(id) + " \"" + method->descriptor.name + "\"";
}

}  // namespace varnoskel::session
