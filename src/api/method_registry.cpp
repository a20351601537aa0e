/*
 * Keeps the single registry in a function-local static, built on first use.
 */
#include "api/method_registry.h"

namespace varnoskel {

MethodRegistry& methodRegistry()
{
    static MethodRegistry registry;
    return registry;
}

}  // namespace varnoskel
