// Loading, looking into and releasing dynamic libraries: LoadLibraryA,
// GetProcAddress and FreeLibrary on Windows, dlopen/dlsym/dlclose elsewhere.
#pragma once

#include <string>

namespace varnoskel::platform {

/// An opaque handle of a loaded library; null means none.
using LibraryHandle = void*;

/// True when `path` names a regular file (through symbolic links). Only
/// those are loaded: opening a FIFO or a device to load it would wait for a
/// writer, or read a device, for ever.
bool isRegularFile(const std::string& path) noexcept;

/// Loads the library at `path` (a full path). Returns its handle, or null
/// when the file is missing, is not a regular file or is not a loadable
/// library. On Linux the
/// library's symbols stay local to it (RTLD_LOCAL) and are bound at once.
LibraryHandle loadLibrary(const std::string& path) noexcept;

/// The address of the exported function `name` of `library`, or null.
void* findFunction(LibraryHandle library, const char* name) noexcept;

/// Releases one reference to `library`; null is ignored.
void releaseLibrary(LibraryHandle library) noexcept;

}  // namespace varnoskel::platform
