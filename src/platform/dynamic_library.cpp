/*
 * Wraps the platform's calls for loading a shared library, looking up a function and unloading,
 * with null standing for failure on both branches.
 */
#include "platform/dynamic_library.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace varnoskel::platform {

#if defined(_WIN32)

LibraryHandle loadLibrary(const std::string& path) noexcept
{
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

LibraryHandle loadLibrary(const std::string& path) noexcept
{
    // RTLD_NOW makes an unresolved symbol fail here, not at a later call.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* findFunction(LibraryHandle library, const char* name) noexcept
{
    // On Linux a null handle is RTLD_DEFAULT, which would search the whole process.
    if (library == nullptr) return nullptr;
    return dlsym(library, name);
}

void releaseLibrary(LibraryHandle library) noexcept
{
    // Pointers from findFunction must not be used after the library is unloaded.
    if (library != nullptr) dlclose(library);
}

#endif

}  // namespace varnoskel::platform
