// An output file that appears complete or not at all: written to a temporary
// file in the target's folder and renamed over the target only when the
// writer commits. A failed, interrupted or abandoned run leaves an existing
// target exactly as it was.
#pragma once

#include <fstream>
#include <memory>
#include <string>

namespace varnoskel::cli {

class AtomicOutput {
public:
    /// Creates the temporary file beside `target` (".NAME.XXXXXX.part"); a
    /// symbolic link is followed to the file it names. A target that exists
    /// and is no regular file (/dev/null, a pipe, a terminal) is written
    /// directly, as nothing there can be kept.
    /// Returns null and sets `error` to one line (without the target's name)
    /// when the folder cannot take it. The first call installs handlers for
    /// SIGINT, SIGTERM and SIGHUP that remove every temporary still open and
    /// end the process with status 128 + the signal's number (130, 143, 129).
    static std::unique_ptr<AtomicOutput> create(const std::string& target, std::string& error);

    /// Removes the temporary file unless commit() succeeded.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    /// The temporary file's stream.
    std::ostream& stream() { return stream_; }

    /// Flushes the stream to disk, gives the file the target's permissions
    /// (or the usual ones for a new file) and renames it over the target.
    /// False with `error` set when any step fails; the target is then untouched.
    bool commit(std::string& error);

    /// Removes the temporary file now; the target stays as it was.
    void discard();

private:
    AtomicOutput(std::string target, std::string temporary, int slot);
    explicit AtomicOutput(const std::string& device);

    std::string target_;
    std::string temporary_;  ///< empty when writing straight to a device
    int slot_;  ///< index in the signal handler's list of temporaries, or -1
    std::ofstream stream_;
    bool done_ = false;
};

}  // namespace varnoskel::cli
