#include "api/method_table.h"

#include <cstring>

namespace varnoskel {
namespace {

// The parameters that the built-in methods share, in row order.
const ParameterDescriptor kParameterTable[] = {
    {0x201, VRN_PARAMETER_FLOAT32, "Threshold", "Sets the detection threshold", 0.2f},
    {0x202, VRN_PARAMETER_FLOAT32, "Detection", "Defines the Detection Level", 0.5f},
    {0x203, VRN_PARAMETER_FLOAT32, "Detection Width", "Defines the Detection Width", 0.5f},
};

// Stored with empty slots; completed below from the parameter table.
MethodDescriptor descriptors[kBuiltInMethodCount] = {
    {kClickDetection1, 0, "Click Detection 1", "Detects clicks", "click", 2, {}},
    {kClickDetection2, 0, "Click Detection 2", "Detects clicks", "click", 3, {}},
    {kDigitalClickDetection, 0, "Digital click Detection", "Detects single-sample clicks", "click", 1, {}},
};

// Copies the first parameterCount rows of the parameter table into each
// descriptor's first slots and zeroes the rest, before any export runs.
const bool descriptorsComplete = [] {
    for (MethodDescriptor& method : descriptors) {
        std::memset(method.parameters, 0, sizeof method.parameters);
        for (std::int32_t slot = 0; slot < method.parameterCount; ++slot)
            method.parameters[slot] = kParameterTable[slot];
    }
    return true;
}();

}  // namespace

const MethodDescriptor* builtInMethod(std::int32_t index)
{
    if (index < 0 || index >= kBuiltInMethodCount) return nullptr;
    return &descriptors[index];
}

}  // namespace varnoskel
