/*
 * Turns the library's method catalog and the parsed command line into the settings of one
 * detection run, and prints the catalog as a listing. The descriptors are copied into a
 * MethodCatalog; resolveSettings looks a method up in it by id or name, loads that method's
 * defaults and lays the command line's parameters over them. The strings inside the copied
 * descriptors still belong to the module offering the method, so the catalog must stay loaded
 * while they are read. Loops over parameters are bounded by parameterSlotCount, not by the raw
 * count in the descriptor.
 */
#include "method_catalog.h"

#include <cctype>
#include <ostream>

#include <varnoskel/session.h>

#include "text_format.h"

namespace varnoskel::cli {

namespace {

// A null `b` equals nothing, not even an empty key, so callers can pass a descriptor's name
// without checking it first.
bool equalIgnoringCase(const std::string& a, const char* b)
{
    if (b == nullptr) return false;
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        // tolower is undefined for negative values other than EOF, so bytes above 127 must go
        // through unsigned char where char is signed.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    // Both texts must end together: "Thresh" against "Threshold" leaves the loop with i = 6 and
    // b[6] = 'o', so a mere prefix does not match.
    return i == a.size() && b[i] == '\0';
}

const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

std::string rangeText(const ParameterRange& range)
{
    return floatText(range.low) + " to " + floatText(range.high);
}

}  // namespace

bool parameterRange(std::int32_t methodId, std::int32_t parameterId, ParameterRange& range)
{
    return vrnCatalogParameterRange(methodId, parameterId, &range.low, &range.high) != 0;
}

int parameterSlotCount(const MethodDescriptor& method)
{
    // The clamp keeps slot indexes inside parameterValues, which has VRN_PARAMETER_SLOTS elements,
    // whatever count a descriptor states.
    if (method.parameterCount < 0) return 0;
    return method.parameterCount < VRN_PARAMETER_SLOTS ? method.parameterCount
                                                       : VRN_PARAMETER_SLOTS;
}

std::string parameterSummary(const DetectionSettings& settings)
{
    std::string text;
    const int slots = parameterSlotCount(settings.method);
    for (int slot = 0; slot < slots; ++slot) {
        if (slot > 0) text += ", ";
        text += textOrEmpty(settings.method.parameters[slot].name);
        text += "=" + floatText(settings.parameterValues[slot]);
    }
    return text;
}

MethodCatalog MethodCatalog::fromLibrary()
{
    MethodCatalog catalog;
    MethodDescriptor method{};
    const std::int32_t count = vrnCatalogCount();
    // An index the library gives no descriptor for is skipped, so a position in `methods`, which
    // printMethods shows, can be lower than the library's own index.
    for (std::int32_t index = 0; index < count; ++index)
        if (vrnCatalogMethod(index, &method) != 0) catalog.methods.push_back(method);
    return catalog;
}

const MethodDescriptor* MethodCatalog::find(const std::string& key) const
{
    std::int64_t id = 0;
    // Ids are tried first: "0x102" and "258" both parse to 258. A number that is no method's id
    // falls through to the names.
    if (parseInteger(key, id, true)) {
        for (const MethodDescriptor& method : methods)
            if (method.methodId == id) return &method;
    }
    for (const MethodDescriptor& method : methods)
        if (equalIgnoringCase(key, method.name)) return &method;
    return nullptr;
}

ResolvedSettings resolveSettings(const DetectOptions& options, const MethodCatalog& catalog)
{
    ResolvedSettings resolved;
    DetectionSettings& settings = resolved.settings;
    // A method named on the command line has no fallback: if it is not found, that is an error.
    // Only without a name are the preferred method and then the built-in default tried.
    const MethodDescriptor* method =
        !options.method.empty()               ? catalog.find(options.method)
        : catalog.find(kPreferredMethod) != nullptr ? catalog.find(kPreferredMethod)
                                              : catalog.find(methodIdText(kDefaultMethodId));
    if (method == nullptr) {
        resolved.error = "--method \"" + options.method +
                         "\": no such method (varnoskel methods lists them)";
        return resolved;
    }
    settings.method = *method;
    settings.blockLength = options.blockLength;
    settings.startPosition = options.startPosition;

    const int slots = parameterSlotCount(*method);
    // Slots beyond the method's own parameters keep the 0.0 they were initialised with.
    for (int slot = 0; slot < slots; ++slot)
        settings.parameterValues[slot] = method->parameters[slot].defaultValue;
    // A repeated parameter overwrites the earlier value, but each value is checked as it comes, so
    // one out of range is an error even if a later one would replace it.
    for (const ParameterSetting& setting : options.parameters) {
        int found = -1;
        for (int slot = 0; slot < slots && found < 0; ++slot)
            if (equalIgnoringCase(setting.name, method->parameters[slot].name)) found = slot;
        if (found < 0) {
            resolved.error = setting.option + ": method " + methodIdText(method->methodId) +
                             " \"" + textOrEmpty(method->name) + "\" has no parameter \"" +
                             setting.name + "\"";
            if (slots > 0) {
                resolved.error += " (it has";
                for (int slot = 0; slot < slots; ++slot)
                    resolved.error += std::string(slot == 0 ? " \"" : ", \"") +
                                      textOrEmpty(method->parameters[slot].name) + "\"";
                resolved.error += ")";
            }
            return resolved;
        }
        settings.parameterValues[found] = setting.value;
        ParameterRange range;
        // A method that states no range accepts the value as given. The comparison is negated so
        // that a NaN, which fails both tests, would count as outside.
        if (parameterRange(method->methodId, method->parameters[found].id, range) &&
            !(setting.value >= range.low && setting.value <= range.high)) {
            resolved.error = setting.option + ": \"" + textOrEmpty(method->parameters[found].name) +
                             "\" of method " + methodIdText(method->methodId) + " takes values from " +
                             rangeText(range) + ", not " + floatText(setting.value);
            return resolved;
        }
    }

    return resolved;
}

void printMethods(std::ostream& out, const MethodCatalog& catalog)
{
    for (std::size_t index = 0; index < catalog.methods.size(); ++index) {
        const MethodDescriptor& method = catalog.methods[index];
        out << index << "  " << methodIdText(method.methodId) << "  \"" << textOrEmpty(method.name)
            << "\"  category: " << textOrEmpty(method.category) << "\n"
            << "      " << textOrEmpty(method.description) << "\n";
        const int slots = parameterSlotCount(method);
        if (slots == 0) out << "      no parameters\n";
        for (int slot = 0; slot < slots; ++slot) {
            const ParameterDescriptor& parameter = method.parameters[slot];
            out << "      parameter " << slot << ": " << methodIdText(parameter.id) << " \""
                << textOrEmpty(parameter.name) << "\": " << textOrEmpty(parameter.description)
                << "; default " << floatText(parameter.defaultValue);
            ParameterRange range;
            if (parameterRange(method.methodId, parameter.id, range)) out << "; range " << rangeText(range);
            out << "\n";
        }
    }
}

}  // namespace varnoskel::cli
