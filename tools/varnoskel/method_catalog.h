// The detection methods the library offers, as the command sees them, and
// the settings of one detection run derived from the command line.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <varnoskel/varnoskel.h>

#include "options.h"

namespace varnoskel::cli {

/// Id of the built-in method that the command runs when --method is not
/// given and no plug-in offers kPreferredMethod.
inline constexpr std::int32_t kDefaultMethodId = 0x102;
/// The method every command runs when --method is not given and a plug-in
/// offers it: it finds more of the clicks, with fewer false alarms, than
/// any built-in method on every family the quality corpora hold.
inline constexpr const char* kPreferredMethod = "Predictive Click Detection";

/// Copies of every descriptor of the session catalog (built-in and plug-in).
/// The strings belong to the module offering the method: use them only
/// while the catalog is loaded (LibrarySession).
struct MethodCatalog {
    std::vector<MethodDescriptor> methods;

    /// Lists the methods of the catalog.
    static MethodCatalog fromLibrary();

    /// The method whose id (0x102 or 258) or name (any letter case) is `key`, or null.
    const MethodDescriptor* find(const std::string& key) const;
};

/// A parameter's valid values, inclusive.
struct ParameterRange {
    float low = 0.0f;
    float high = 0.0f;
};

/// The valid range of parameter `parameterId` of method `methodId`; false
/// when the method states none (plug-ins may not), so any value is passed on.
bool parameterRange(std::int32_t methodId, std::int32_t parameterId, ParameterRange& range);

/// Everything the library needs to start one detector per file.
struct DetectionSettings {
    MethodDescriptor method{};
    std::array<float, VRN_PARAMETER_SLOTS> parameterValues{};  ///< slot i for parameter i
    std::int32_t blockLength = kDefaultBlockLength;
    std::int64_t startPosition = 0;
};

/// Settings, or a one-line usage error naming the option at fault.
struct ResolvedSettings {
    DetectionSettings settings;
    std::string error;
};

/// Picks the method and fills the six parameter values: the method's defaults,
/// then every --param and short form in command-line order. A value outside
/// its parameter's range is an error naming the parameter, value and range.
ResolvedSettings resolveSettings(const DetectOptions& options, const MethodCatalog& catalog);

/// Writes the `varnoskel methods` listing.
void printMethods(std::ostream& out, const MethodCatalog& catalog);

}  // namespace varnoskel::cli

namespace varnoskel::cli {

/// The method's parameters with their values: "Threshold=0.2, Detection=0.5".
std::string parameterSummary(const DetectionSettings& settings);

/// Number of parameter slots in use, clamped to 0..6.
int parameterSlotCount(const MethodDescriptor& method);

}  // namespace varnoskel::cli
