/*
 * Writes a file by way of a hidden temporary beside it. create() settles the real path, makes the
 * temporary and records it in a process-wide table of slots; the caller fills the stream; commit()
 * then syncs, sets permissions and renames, while discard(), which the destructor also runs,
 * deletes. The signal handler reads the same table, so a slot is given up only once the temporary
 * has been renamed or unlinked. Existing devices and pipes are opened directly and use neither
 * temporary nor slot.
 */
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

namespace varnoskel::cli {

namespace {

/// Temporaries a signal must remove. The handler reads the slots without a
/// lock (only atomic loads and unlink, both safe in a signal handler); each
/// path stays allocated until its slot is cleared.
constexpr int kSlots = 16;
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
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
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

}  // namespace

std::unique_ptr<AtomicOutput> AtomicOutput::create(const std::string& target, std::string& error)
{
    installHandlers();
    std::error_code ignored;
    std::filesystem::path path(target);
    if (std::filesystem::is_symlink(path, ignored)) {
        const std::filesystem::path resolved = std::filesystem::canonical(path, ignored);
        // canonical() returns an empty path on failure, in which case the path as given is kept.
        if (!resolved.empty()) path = resolved;
    }
    const std::filesystem::file_status status = std::filesystem::status(path, ignored);
    if (std::filesystem::is_directory(status)) {
        error = "it is a folder";
        return nullptr;
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        std::unique_ptr<AtomicOutput> device(new AtomicOutput(path.string()));
        if (!device->stream_) {
            error = std::string("cannot open it (") + std::strerror(errno) + ")";
            return nullptr;
        }
        return device;
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    // For out/a.csv this is out/.a.csv.XXXXXX.part. Staying in the same folder keeps the later
    // rename within one file system. mkstemps fills in the X's in place, and its 5 is the length
    // of ".part".
    std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX.part")).string();
    const int fd = mkstemps(pattern.data(), 5);
    if (fd < 0) {
        error = std::string("cannot write in its folder (") + std::strerror(errno) + ")";
        return nullptr;
    }
    close(fd);
    const int slot = claimSlot(pattern);
    std::unique_ptr<AtomicOutput> output(new AtomicOutput(path.string(), pattern, slot));
    if (!output->stream_) {
        error = "cannot open a temporary file in its folder";
        return nullptr;  // the destructor removes it
    }
    return output;
}

AtomicOutput::AtomicOutput(std::string target, std::string temporary, int slot)
    : target_(std::move(target)),
      temporary_(std::move(temporary)),
      slot_(slot),
      stream_(temporary_, std::ios::out | std::ios::trunc | std::ios::binary)
{
}

AtomicOutput::AtomicOutput(const std::string& device)
    : target_(device), slot_(-1), stream_(device, std::ios::out | std::ios::binary)
{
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
    stream_.flush();
    stream_.close();
    // Checked after close(), because buffered data may fail to be written only then.
    if (!stream_) {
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
    // mkstemps creates the file as 0600, so the mode is set before the new name appears. A failed
    // step stops the ones after it, which keeps the rename last.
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

}  // namespace varnoskel::cli
