// The little a module built for the MSVC target needs when it links no C
// runtime: memcpy and memset (which the compiler may also call for copies
// of records), the floating-point marker, the handler of a pure virtual
// call, and operator new and delete on the process heap, the allocator every
// module of a process shares.
#include <stddef.h>

#include <new>
#include <windows.h>

extern "C" {

void* memcpy(void* target, const void* source, size_t bytes)
{
    unsigned char* to = static_cast<unsigned char*>(target);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    while (bytes-- > 0) *to++ = *from++;
    return target;
}

void* memset(void* target, int value, size_t bytes)
{
    unsigned char* to = static_cast<unsigned char*>(target);
    while (bytes-- > 0) *to++ = static_cast<unsigned char>(value);
    return target;
}

// Referenced by every object that uses floating point.
int _fltused = 0;

// Fills the table of an abstract class; never called by a correct module.
int __cdecl _purecall(void)
{
    ExitProcess(3);
    return 0;
}

}  // extern "C"

namespace std {
const nothrow_t nothrow{};
}

void* operator new(size_t bytes, const std::nothrow_t&) noexcept
{
    return HeapAlloc(GetProcessHeap(), 0, bytes == 0 ? 1 : bytes);
}
void* operator new[](size_t bytes, const std::nothrow_t& tag) noexcept
{
    return operator new(bytes, tag);
}
void operator delete(void* memory) noexcept
{
    if (memory != NULL) HeapFree(GetProcessHeap(), 0, memory);
}
void operator delete(void* memory, size_t) noexcept { operator delete(memory); }
void operator delete[](void* memory) noexcept { operator delete(memory); }
