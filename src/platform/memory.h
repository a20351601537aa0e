// Memory for everything the library allocates: the allocator shared by all
// modules (the process heap on Windows, malloc elsewhere), which reports
// failure as a null result and never throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnoskel::platform {

/// Allocates `bytes` bytes (at least one); null on failure.
void* allocate(std::size_t bytes) noexcept;

/// Releases memory from allocate(); null is ignored.
void release(void* memory) noexcept;

/// Allocates an array of `count` elements, uninitialised; null on failure or
/// for a negative count. A count of 0 gives a valid (one-byte) allocation.
template <class T>
T* allocateArray(std::int64_t count) noexcept
{
    if (count < 0 || static_cast<std::uint64_t>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(allocate(static_cast<std::size_t>(count) * sizeof(T)));
}

/// Decides whether an allocation of `bytes` fails; for tests that walk every
/// error path. Null (the default) lets every allocation reach the heap.
using AllocationFailureHook = bool (*)(std::size_t bytes);

/// Installs a failure hook and returns the previous one. Not thread-safe:
/// tests install it while no other thread allocates.
AllocationFailureHook setAllocationFailureHook(AllocationFailureHook hook) noexcept;

}  // namespace varnoskel::platform
