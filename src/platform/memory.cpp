#include "platform/memory.h"

#include <varnoskel/detector.h>

namespace varnoskel::platform {
namespace {
AllocationFailureHook failureHook = nullptr;
}

void* allocate(std::size_t bytes) noexcept
{
    if (failureHook != nullptr && failureHook(bytes)) return nullptr;
    return vrnSharedAllocate(bytes);
}

void release(void* memory) noexcept { vrnSharedRelease(memory); }

AllocationFailureHook setAllocationFailureHook(AllocationFailureHook hook) noexcept
{
    AllocationFailureHook previous = failureHook;
    failureHook = hook;
    return previous;
}

}  // namespace varnoskel::platform

// The allocator that the detector fields of the SDK header use inside the
// library (see VRN_LIBRARY_ALLOCATOR).
extern "C" void* vrnLibraryAllocate(std::size_t bytes)
{
    return varnoskel::platform::allocate(bytes);
}
