// Loading, looking into and releasing dynamic libraries: LoadLibraryA,
// GetProcAddress and FreeLibrary on Windows, dlopen/dlsym/dlclose elsewhere.
#pragma once

#include <string>

namespace varnoskel::platform {

/// An opaque handle of a loaded library; null means none.
using LibraryHandle = void*;

/// Loads the library at `path` (a full path). Returns its handle, or null
/// when the file is missing or is not a loadable library. On Linux the
/// library's symbols stay local to it (RTLD_LOCAL) and are bound at once.
LibraryHandle loadLibrary(const std::string& path) noexcept;

/// The address of the exported function `name` of `library`, or null.
void* findFunction(LibraryHandle library, const char* name) noexcept;

/// Releases one reference to `library`; null is ignored.
void releaseLibrary(LibraryHandle library) noexcept;

}  // namespace varnoskel::platform
