/*
 * Finds the folders that may hold plug-in libraries and lists the libraries in them, without
 * loading any. The search starts from the file this code was loaded from, found by asking the
 * system which module holds an address inside it, and goes on with the environment's list. Each
 * folder handed out ends in a separator, and libraryFiles relies on that, because it joins folder
 * and file name with nothing between. A place that cannot be found or opened gives an empty
 * result, not an error.
 */
#include "plugin_places.h"

#include <algorithm>
#include <cstdlib>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#endif

namespace varnoskel::session {
namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
constexpr char kListSeparator = ';';
constexpr const char* kLibrarySuffix = ".dll";
#else
constexpr char kSeparator = '/';
constexpr char kListSeparator = ':';
constexpr const char* kLibrarySuffix = ".so";
#endif

bool isSeparator(char c)
{
#if defined(_WIN32)
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

std::string withSeparator(std::string folder)
{
    // An empty folder stays empty; a separator alone would name the root.
    if (!folder.empty() && !isSeparator(folder.back())) folder += kSeparator;
    return folder;
}

bool hasLibrarySuffix(const std::string& name)
{
    const std::string suffix = kLibrarySuffix;
    // A name that is nothing but the suffix is refused, and the subtraction below cannot wrap.
    if (name.size() <= suffix.size()) return false;
    std::string end = name.substr(name.size() - suffix.size());
#if defined(_WIN32)
    // Windows file names ignore letter case.
    std::transform(end.begin(), end.end(), end.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
#endif
    return end == suffix;
}

}  // namespace

std::string modulePathOf(const void* address)
{
#if defined(_WIN32)
    HMODULE module = nullptr;
    // The reference count stays unchanged, so the handle must not be freed.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return std::string();
    std::string buffer(32768, '\0');
    const DWORD length = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length that fills the buffer means the path was cut, and a cut path would name another
    // file.
    if (length == 0 || length >= buffer.size()) return std::string();
    return std::string(buffer.data(), length);
#else
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
    return info.dli_fname;
#endif
}

std::string sessionLibraryFolder()
{
    // Any function of this library names the file it was loaded from.
    static const char anchor = 0;
    const std::string path = modulePathOf(&anchor);
    // Keeps the last separator: "/opt/a/lib.so" becomes "/opt/a/". Without any separator the
    // result is empty.
    std::size_t end = path.size();
    while (end > 0 && !isSeparator(path[end - 1])) --end;
    return path.substr(0, end);
}

std::vector<std::string> pluginFolders()
{
    std::vector<std::string> folders;
    const std::string own = sessionLibraryFolder();
    if (!own.empty()) folders.push_back(own + "varnoskel" + kSeparator + "plugins" + kSeparator);
    if (const char* list = std::getenv(kPluginPathVariable)) {
        std::string entry;
        for (const char* c = list;; ++c) {
            // The terminating zero ends an entry as a separator does, so the last one is added by
            // the same branch. "a::b" gives two folders, the empty entry being skipped.
            if (*c == kListSeparator || *c == '\0') {
                if (!entry.empty()) folders.push_back(withSeparator(entry));
                entry.clear();
                if (*c == '\0') break;
            } else {
                entry += *c;
            }
        }
    }
    return folders;
}

std::vector<std::string> libraryFiles(const std::string& folder)
{
    std::vector<std::string> names;
#if defined(_WIN32)
    WIN32_FIND_DATAA entry{};
    const std::string pattern = folder + "*" + kLibrarySuffix;
    HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            // The suffix is checked again because the Windows pattern can also match longer
            // extensions through short file names.
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && hasLibrarySuffix(name))
                names.push_back(name);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
#else
    if (DIR* directory = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            if (hasLibrarySuffix(name)) names.push_back(name);
        }
        closedir(directory);
    }
#endif
    // std::string compares as unsigned bytes: bytewise name order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) paths.push_back(folder + name);
    return paths;
}

}  // namespace varnoskel::session
