// The places where the wrappers look for plug-in libraries: the plug-in
// folder installed beside the session library, then each folder of the
// VARNOSKEL_PLUGIN_PATH list; and the libraries of one folder, in name order.
#pragma once

#include <string>
#include <vector>

namespace varnoskel::session {

/// The environment variable that lists extra plug-in folders.
inline constexpr const char* kPluginPathVariable = "VARNOSKEL_PLUGIN_PATH";

/// The path of the module (executable or library) that holds `address`,
/// or an empty string.
std::string modulePathOf(const void* address);

/// The folder of the session library's own file, with a trailing separator,
/// or an empty string when it cannot be found.
std::string sessionLibraryFolder();

/// The plug-in folders in search order: "<folder of this library>/varnoskel/plugins/",
/// then each non-empty entry of VARNOSKEL_PLUGIN_PATH (':' separated on
/// Linux, ';' on Windows), each with a trailing separator.
std::vector<std::string> pluginFolders();

/// Full paths of the plug-in libraries of `folder` ("*.so" on Linux,
/// "*.dll" on Windows), in bytewise name order; empty when the folder is
/// missing.
std::vector<std::string> libraryFiles(const std::string& folder);

}  // namespace varnoskel::session
