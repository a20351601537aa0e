#include "api/method_registry.h"

namespace varnoskel {

// Plug-in loading is not built yet: discovery finds nothing.
void discoverPlugins(MethodRegistry&) {}

void releasePlugins(MethodRegistry& registry) { registry.released = true; }

}  // namespace varnoskel
