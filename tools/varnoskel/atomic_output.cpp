#include "atomic_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

namespace varnoskel::cli {

namespace {

/// Temporaries a signal must remove. The handler reads the slots without a
/// lock (only atomic loads and unlink, both safe in a signal handler); each
/// path stays allocated until its slot is cleared.
constexpr int kSlots = 512;  // --jobs 256 outputs at once, the reports and a scratch file
std::atomic<char*> temporaries[kSlots];

extern "C" void removeTemporariesAndExit(int signal)
{
    for (std::atomic<char*>& slot : temporaries) {
        const char* path = slot.load();
        if (path != nullptr) unlink(path);
    }
    // _exit skips destructors and atexit handlers, which must not run inside a signal handler; the
    // unlinks above stand in for them.
    _exit(128 + signal);
}

void installHandlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndExit;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &action, nullptr);
    });
}

// Stores its own copy of the path, as a C string the handler can use directly. The
// compare-exchange takes a slot only while it is still null, so two threads cannot get the same
// one. When all 16 are taken, or the copy fails, the result is -1: the output still works, but a
// signal will not remove its temporary.
int claimSlot(const std::string& path)
{
    char* copy = strdup(path.c_str());
    if (copy == nullptr) return -1;
    for (int slot = 0; slot < kSlots; ++slot) {
        char* expected = nullptr;
        if (temporaries[slot].compare_exchange_strong(expected, copy)) return slot;
    }
    std::free(copy);
    return -1;
}

void releaseSlot(int slot)
{
    if (slot < 0) return;
    std::free(temporaries[slot].exchange(nullptr));
}

/// Creates a new empty file named `prefix` + six random characters +
/// `suffix`, listed for the signal handlers before it exists, so that no
/// signal can come between its creation and its listing. Returns the slot
/// (or -1 with errno set) and the name in `path`.
int createListed(const std::string& prefix, const std::string& suffix, std::string& path)
{
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t seed = std::random_device{}();
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t bits = (seed ^ static_cast<std::uint64_t>(getpid()) << 32) + 0x9e3779b97f4a7c15ULL * ++counter;
        bits ^= bits >> 31;
        bits *= 0xbf58476d1ce4e5b9ULL;
        bits ^= bits >> 29;
        std::string name = prefix;
        for (int k = 0; k < 6; ++k, bits /= 62) name += kLetters[bits % 62];
        name += suffix;
        const int slot = claimSlot(name);
        if (slot < 0) {
            errno = EMFILE;
            return -1;
        }
        const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            path = name;
            return slot;
        }
        const int failure = errno;
        releaseSlot(slot);
        errno = failure;
        if (failure != EEXIST) return -1;
    }
    return -1;
}

/// Permissions for the finished file: the target's own when it exists,
/// else what a newly created file gets under the process's umask.
mode_t finalMode(const std::string& target)
{
    struct stat existing {};
    // The mask drops the file-type bits, so 0100640 becomes 0640.
    if (stat(target.c_str(), &existing) == 0) return existing.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    // A umask of 022 gives 0644 here.
    return 0666 & ~mask;
}

/// The file `target` names once every symbolic link on the way is followed;
/// a dangling link gives the file it would create.
std::filesystem::path followLinks(const std::filesystem::path& target)
{
    namespace fs = std::filesystem;
    fs::path path = target;
    std::error_code failed;
    for (int hop = 0; hop < 40 && fs::is_symlink(fs::symlink_status(path, failed)); ++hop) {
        const fs::path next = fs::read_symlink(path, failed);
        if (failed) break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

}  // namespace

std::unique_ptr<AtomicOutput> AtomicOutput::create(const std::string& target, std::string& error, Writer writer)
{
    installHandlers();
    std::error_code ignored;
    // What the name reaches, as the system resolves it (a link into /proc,
    // such as /dev/stdout, resolves only so); a dangling link is followed
    // by hand to the file it would create.
    std::filesystem::path path = target;
    const std::filesystem::file_status status = std::filesystem::status(path, ignored);
    if (std::filesystem::is_regular_file(status)) {
        const std::filesystem::path resolved = std::filesystem::canonical(path, ignored);
        if (!resolved.empty()) path = resolved;
    } else if (!std::filesystem::exists(status)) {
        path = followLinks(target);
    }
    if (std::filesystem::is_directory(status)) {
        error = "it is a folder";
        return nullptr;
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        std::unique_ptr<AtomicOutput> device(new AtomicOutput(path.string(), {}, writer, -1));
        if (writer == Writer::stream && !device->stream_) {
            error = std::string("cannot open it (") + std::strerror(errno) + ")";
            return nullptr;
        }
        return device;
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    std::string temporary;
    const int slot = createListed((folder / ("." + path.filename().string() + ".")).string(), ".part", temporary);
    if (slot < 0) {
        error = std::string("cannot write in its folder (") + std::strerror(errno) + ")";
        return nullptr;
    }
    std::unique_ptr<AtomicOutput> output(new AtomicOutput(path.string(), temporary, writer, slot));
    if (writer == Writer::stream && !output->stream_) {
        error = "cannot open a temporary file in its folder";
        return nullptr;  // the destructor removes it
    }
    return output;
}

AtomicOutput::AtomicOutput(std::string target, std::string temporary, Writer writer, int slot)
    : target_(std::move(target)), temporary_(std::move(temporary)), slot_(slot), writer_(writer)
{
    // The temporary exists, empty, from its creation: opened without being
    // created again (see openTemporary); a device or a pipe as any file.
    if (writer_ == Writer::stream)
        stream_.open(writePath(), temporary_.empty() ? std::ios::out | std::ios::trunc | std::ios::binary
                                                    : std::ios::in | std::ios::out | std::ios::binary);
}

int AtomicOutput::openTemporary() const
{
    if (temporary_.empty()) {
        errno = EINVAL;
        return -1;
    }
    return open(temporary_.c_str(), O_WRONLY | O_CLOEXEC);
}

AtomicOutput::~AtomicOutput() { discard(); }

void AtomicOutput::discard()
{
    if (done_) return;
    // Set first, so that the destructor does nothing after an explicit discard or a failed commit.
    done_ = true;
    stream_.close();
    if (!temporary_.empty()) unlink(temporary_.c_str());
    releaseSlot(slot_);
}

bool AtomicOutput::commit(std::string& error)
{
    if (done_) {
        error = "already finished";
        return false;
    }
    if (writer_ == Writer::stream) {
        stream_.flush();
        stream_.close();
    }
    if (writer_ == Writer::stream && !stream_) {
        error = "writing failed";
        discard();
        return false;
    }
    if (temporary_.empty()) {
        done_ = true;
        return true;
    }
    // The data reaches the disk before the name does, so that a crash after
    // the rename cannot leave an empty file under the target's name.
    const int fd = open(temporary_.c_str(), O_RDONLY);
    const bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    // A file replaced keeps its owner and group where this process may give
    // them (root repairing another user's file); else it becomes the
    // process's, as any new file would.
    struct stat existing {};
    if (stat(target_.c_str(), &existing) == 0 &&
        chown(temporary_.c_str(), existing.st_uid, existing.st_gid) != 0)
        (void)chown(temporary_.c_str(), static_cast<uid_t>(-1), existing.st_gid);
    if (!synced || chmod(temporary_.c_str(), finalMode(target_)) != 0 ||
        rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = std::string("cannot put the finished file in place (") + std::strerror(errno) + ")";
        discard();
        return false;
    }
    done_ = true;
    releaseSlot(slot_);
    return true;
}

std::unique_ptr<ScratchFile> ScratchFile::create(const std::string& stem, std::string& error)
{
    installHandlers();
    std::error_code failed;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(failed);
    std::string path;
    const int slot = createListed(((failed ? std::filesystem::path("/tmp") : folder) / (stem + ".")).string(), "", path);
    if (slot < 0) {
        error = std::string("cannot create a temporary file (") + std::strerror(errno) + ")";
        return nullptr;
    }
    return std::unique_ptr<ScratchFile>(new ScratchFile(path, slot));
}

ScratchFile::~ScratchFile()
{
    unlink(path_.c_str());
    releaseSlot(slot_);
}

}  // namespace varnoskel::cli
