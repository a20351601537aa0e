#include "platform/plugin_folder.h"

#include <algorithm>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <climits>
#include <dirent.h>
#include <unistd.h>
#endif

namespace varnoskel::platform {
namespace {

#if defined(_WIN32)

// Characters of a search pattern, and of a plug-in's full path, without the
// terminating zero: the working buffers hold 260 and 512 characters.
constexpr std::size_t kPatternLimit = MAX_PATH - 1;
constexpr std::size_t kLibraryPathLimit = 512 - 1;
constexpr const char* kPluginFolder = "system\\varnoskel\\";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A name the directory search returned, usable only when it names an entry
// of the folder itself.
bool isBareName(const std::string& name)
{
    return !name.empty() && name.find_first_of("\\/:") == std::string::npos;
}

// Drive and directory of the executable's path, the directory with its
// trailing separator ("C:" + "\Program Files\Host\"), as the C runtime's
// path splitter gives them; file name and extension are dropped. A path
// without a directory gives an empty directory.
std::string driveAndDirectory(const std::string& path)
{
    std::size_t directoryEnd = 0;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (isSeparator(path[i])) directoryEnd = i + 1;
    const std::size_t driveLength = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    return path.substr(0, std::max(directoryEnd, driveLength));
}

// Full path of the host process's executable, or an empty string when it
// does not fit 260 characters.
std::string executablePath()
{
    std::string path(MAX_PATH, '\0');
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::string();
    path.resize(length);
    return path;
}

// Closes a directory search also when a visitor throws.
class DirectorySearch {
public:
    DirectorySearch(const std::string& pattern, WIN32_FIND_DATAA& entry)
        : handle_(FindFirstFileA(pattern.c_str(), &entry))
    {
    }
    ~DirectorySearch()
    {
        if (found()) FindClose(handle_);
    }
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;

    bool found() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool next(WIN32_FIND_DATAA& entry) { return FindNextFileA(handle_, &entry) != 0; }

private:
    HANDLE handle_;
};

#else

// Full paths are at most PATH_MAX bytes with the terminating zero.
constexpr std::size_t kPathLimit = PATH_MAX - 1;
constexpr const char* kPluginFolder = "system/varnoskel/";
constexpr const char* kLibrarySuffix = ".so";

bool isBareName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos;
}

bool isLibraryName(const std::string& name)
{
    const std::string suffix = kLibrarySuffix;
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The executable's path through /proc/self/exe, or an empty string.
std::string executablePath()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return std::string();
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path.size() <= kPathLimit ? path : std::string();
        }
        if (path.size() > kPathLimit) return std::string();
        path.resize(path.size() * 2);
    }
}

// The folder of a path, with its trailing '/'.
std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Closes a directory also when a visitor throws.
class DirectoryReader {
public:
    explicit DirectoryReader(const std::string& folder) : directory_(opendir(folder.c_str())) {}
    ~DirectoryReader()
    {
        if (directory_ != nullptr) closedir(directory_);
    }
    DirectoryReader(const DirectoryReader&) = delete;
    DirectoryReader& operator=(const DirectoryReader&) = delete;

    DIR* get() const { return directory_; }

private:
    DIR* directory_;
};

#endif

}  // namespace

#if defined(_WIN32)

void forEachPluginLibrary(const std::function<void(const std::string& fullPath)>& visit)
{
    const std::string executable = executablePath();
    if (executable.empty()) return;
    const std::string folder = driveAndDirectory(executable) + kPluginFolder;
    const std::string pattern = folder + "*.dll";
    if (pattern.size() > kPatternLimit) return;

    WIN32_FIND_DATAA entry{};
    DirectorySearch search(pattern, entry);
    if (!search.found()) return;
    do {
        const std::string name = entry.cFileName;
        const std::string fullPath = folder + name;
        if (isBareName(name) && fullPath.size() <= kLibraryPathLimit) visit(fullPath);
        entry = WIN32_FIND_DATAA{};
    } while (search.next(entry));
}

#else

void forEachPluginLibrary(const std::function<void(const std::string& fullPath)>& visit)
{
    const std::string executable = executablePath();
    if (executable.empty()) return;
    const std::string folder = directoryOf(executable) + kPluginFolder;
    if (folder.size() > kPathLimit) return;

    std::vector<std::string> names;
    {
        DirectoryReader reader(folder);
        if (reader.get() == nullptr) return;
        while (const dirent* entry = readdir(reader.get())) {
            std::string name = entry->d_name;
            if (isBareName(name) && isLibraryName(name)) names.push_back(std::move(name));
        }
    }
    // std::string compares as unsigned bytes, so this is bytewise name order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string fullPath = folder + name;
        if (fullPath.size() <= kPathLimit) visit(fullPath);
    }
}

#endif

}  // namespace varnoskel::platform
