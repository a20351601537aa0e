// The three built-in methods and the parameter table they share.
#pragma once

#include <cstdint>

#include <varnoskel/varnoskel.h>

namespace varnoskel {

inline constexpr std::int32_t kClickDetection1 = 0x101;
inline constexpr std::int32_t kClickDetection2 = 0x102;
inline constexpr std::int32_t kDigitalClickDetection = 0x103;
inline constexpr std::int32_t kBuiltInMethodCount = 3;

/// The built-in descriptor of index 0 to 2, complete from static
/// initialisation on; null for any other index.
const MethodDescriptor* builtInMethod(std::int32_t index);

}  // namespace varnoskel
