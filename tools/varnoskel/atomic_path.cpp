/*
 * Reserves a temporary file beside the target and hands out its path for another writer to fill.
 * create() makes the file with its final permissions and closes it, commit() renames it over the
 * target, and the destructor deletes it if no commit succeeded.
 */
#include "atomic_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace varnoskel::cli {

std::unique_ptr<AtomicPath> AtomicPath::create(const std::string& target, std::string& error)
{
    const std::size_t slash = target.rfind('/');
    // The slash stays with the folder: out/a.wav gives "out/" and "a.wav". Without a slash the
    // folder is empty and the temporary lands in the working directory.
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "." + name + ".varnoskel-XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int descriptor = mkstemp(path.data());
    if (descriptor < 0) {
        error = "cannot create a temporary file in the folder of \"" + target + "\": " + std::strerror(errno);
        return nullptr;
    }
    // The new file gets the target's permissions, or those of a new file.
    struct stat existing {};
    if (stat(target.c_str(), &existing) == 0) {
        fchmod(descriptor, existing.st_mode & 07777);
    } else {
        static std::mutex umaskLock;  // umask can only be read by setting it
        std::lock_guard<std::mutex> guard(umaskLock);
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
    }
    close(descriptor);
    return std::unique_ptr<AtomicPath>(new AtomicPath(target, path.data()));
}

AtomicPath::AtomicPath(std::string target, std::string temporary)
    : target_(std::move(target)), temporary_(std::move(temporary))
{
}

AtomicPath::~AtomicPath()
{
    // A failed commit leaves committed_ false, so its temporary is removed here too.
    if (!committed_) std::remove(temporary_.c_str());
}

bool AtomicPath::commit(std::string& error)
{
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot rename the finished file to \"" + target_ + "\": " + std::strerror(errno);
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace varnoskel::cli
