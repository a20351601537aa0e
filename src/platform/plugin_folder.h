// The folder of plug-in libraries: "system\varnoskel\" (Linux:
// "system/varnoskel/") inside the folder of the host process's executable,
// not the folder of this library.
#pragma once

#include <functional>
#include <string>

namespace varnoskel::platform {

/// Calls `visit` with the full path of every entry of the plug-in folder
/// whose name matches "*.dll" (Windows, in the file system's order) or
/// "*.so" (Linux, in bytewise name order). A missing folder visits nothing.
/// Entries whose full path would be too long for the platform (512
/// characters on Windows, PATH_MAX on Linux) are skipped, and so is the
/// whole folder when the search pattern would exceed 260 characters
/// (Windows) or PATH_MAX (Linux). Exceptions from `visit` propagate after the
/// directory search is closed.
void forEachPluginLibrary(const std::function<void(const std::string& fullPath)>& visit);

}  // namespace varnoskel::platform
