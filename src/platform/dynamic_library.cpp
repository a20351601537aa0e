/*
 * Puts the operating system's library loader behind one untyped handle, with a Windows and a POSIX
 * version of the same four stateless functions; the handle from a load serves lookups until its
 * release.
 */
#include "platform/dynamic_library.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace varnoskel::platform {

#if defined(_WIN32)

bool isRegularFile(const std::string& path) noexcept
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // Attributes 0x20 (archive) pass the mask as 0; 0x10 (directory) does not.
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

LibraryHandle loadLibrary(const std::string& path) noexcept
{
    if (!isRegularFile(path)) return nullptr;
    return reinterpret_cast<LibraryHandle>(LoadLibraryA(path.c_str()));
}

void* findFunction(LibraryHandle library, const char* name) noexcept
{
    if (library == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void releaseLibrary(LibraryHandle library) noexcept
{
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

#else

bool isRegularFile(const std::string& path) noexcept
{
    struct stat status;
    // `status` is filled only when stat succeeds, so the call must come first.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

LibraryHandle loadLibrary(const std::string& path) noexcept
{
    if (!isRegularFile(path)) return nullptr;
    // With RTLD_NOW an unresolved function fails the load here, not at its first call.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* findFunction(LibraryHandle library, const char* name) noexcept
{
    // In glibc a null handle is RTLD_DEFAULT, which would search the whole process.
    if (library == nullptr) return nullptr;
    return dlsym(library, name);
}

void releaseLibrary(LibraryHandle library) noexcept
{
    // Addresses from findFunction must not be used after the last reference goes.
    if (library != nullptr) dlclose(library);
}

#endif

}  // namespace varnoskel::platform
