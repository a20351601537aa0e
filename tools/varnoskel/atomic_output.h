// The one way every command writes a file. A regular file (or a name not yet
// taken) is written to a temporary file in the target's folder and renamed
// over the target only when the writer commits, so a failed, interrupted or
// abandoned run leaves an existing target exactly as it was. Anything else
// (/dev/null, a pipe, a terminal) is written directly: renaming over a
// device would replace the device itself with a regular file.
#pragma once

#include <fstream>
#include <memory>
#include <string>

namespace varnoskel::cli {

class AtomicOutput {
public:
    /// How the output's data is written: through stream(), or by a library
    /// that opens a path of its own (libsndfile) through writePath().
    enum class Writer { stream, path };

    /// Prepares the output of `target`. A symbolic link (or a chain of them,
    /// dangling or not) is followed to the file it names, which is written
    /// in its folder and keeps its permissions. A target that exists and is
    /// no regular file is written directly. Returns null and sets `error` to
    /// one line (without the target's name) when the folder cannot take it.
    /// The first call installs handlers for SIGINT, SIGTERM, SIGHUP and
    /// SIGPIPE that remove every temporary file still open and end the
    /// process with status 128 + the signal's number (130, 143, 129, 141).
    static std::unique_ptr<AtomicOutput> create(const std::string& target, std::string& error,
                                                Writer writer = Writer::stream);

    /// Removes the temporary file unless commit() succeeded.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    /// The output's stream (Writer::stream only).
    std::ostream& stream() { return stream_; }

    /// Where a Writer::path writer writes: the temporary file, or the target
    /// itself when it is no regular file.
    const std::string& writePath() const { return temporary_.empty() ? target_ : temporary_; }

    /// True when the data goes straight to a device or a pipe.
    bool direct() const { return temporary_.empty(); }

    /// The temporary file opened for writing, never created anew: a signal
    /// whose handler removed it while another thread came to open it must
    /// not see it made again (it would outlive the process). -1 with errno
    /// set when it cannot be opened, or for a direct output (open that by
    /// writePath()).
    int openTemporary() const;

    /// Flushes the data to disk, gives the file the target's permissions (or
    /// the usual ones for a new file) and renames it over the target. False
    /// with `error` set when any step fails; the target is then untouched.
    bool commit(std::string& error);

    /// Removes the temporary file now; the target stays as it was.
    void discard();

private:
    AtomicOutput(std::string target, std::string temporary, Writer writer, int slot);

    std::string target_;     ///< the file written, symbolic links followed
    std::string temporary_;  ///< empty when writing straight to a device
    int slot_ = -1;          ///< index in the signal handler's list of temporaries, or -1
    Writer writer_;
    std::ofstream stream_;
    bool done_ = false;
};

/// A temporary file of the command's own (standard input kept for a second
/// reading), removed when the object ends and by the same signal handlers.
class ScratchFile {
public:
    /// Creates an empty file in the system's temporary folder; null and
    /// `error` set when it cannot.
    static std::unique_ptr<ScratchFile> create(const std::string& stem, std::string& error);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }

private:
    ScratchFile(std::string path, int slot) : path_(std::move(path)), slot_(slot) {}
    std::string path_;
    int slot_;
};

}  // namespace varnoskel::cli
