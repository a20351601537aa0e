// The method catalog that every wrapper shares: the library's own methods
// (VRN_GetMethod: built-ins and the plug-ins beside the executable), then
// the methods of the plug-in libraries in the wrappers' places, loaded here
// under the library's rules and released together.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <varnoskel/detector.h>
#include <varnoskel/varnoskel.h>

namespace varnoskel::session {

/// The optional export of a plug-in library that states a parameter's range.
using ParameterRangeFunction = std::int32_t(VRN_CDECL*)(std::int32_t methodId,
                                                        std::int32_t parameterId, float* low,
                                                        float* high);

struct CatalogMethod {
    MethodDescriptor descriptor;
    /// The start function to call: the library's VRN_StartProcess for its
    /// own methods, the plug-in library's for the wrappers' plug-ins.
    VrnStartProcessFunction start = nullptr;
    /// The plug-in library's VRN_GetParameterRange, or null.
    ParameterRangeFunction range = nullptr;
    /// The plug-in library's VRN_GetEventScore, or null: events keep 1.
    VrnGetEventScoreFunction score = nullptr;
    /// The library that offers it, as warnings name it.
    std::string source;
};

/// Loads the catalog at the first call (until release). Not thread-safe
/// against release; calls after the first only read.
const std::vector<CatalogMethod>& catalogMethods();

/// The method of `methodId`, or null.
const CatalogMethod* findCatalogMethod(std::int32_t methodId);

/// The valid range of a parameter: true with low and high set, false when
/// the method states none.
bool catalogParameterRange(std::int32_t methodId, std::int32_t parameterId, float& low, float& high);

/// The warnings of the loading, one line each.
const std::vector<std::string>& catalogWarnings();

/// Releases the wrappers' plug-in libraries and calls VRN_Exit; while
/// sessions run, when the last of them ends.
void releaseCatalog();

/// A session starts or ends on a method of the catalog.
void sessionStarted();
void sessionEnded();

/// "0x102 \"Click Detection 2\"", or "0x999" for an id not listed.
std::string methodLabel(std::int32_t methodId);

}  // namespace varnoskel::session
