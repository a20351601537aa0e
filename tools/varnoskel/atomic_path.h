// A path to write a file through: a temporary file in the target's folder,
// renamed over the target only when complete, so that a failed run never
// leaves a half-written target (or a damaged original). For writers that
// need a path of their own (libsndfile) rather than a stream.
#pragma once

#include <memory>
#include <string>

namespace varnoskel::cli {

class AtomicPath {
public:
    /// Creates the temporary file beside `target`; null and `error` set
    /// (one line) when it cannot.
    static std::unique_ptr<AtomicPath> create(const std::string& target, std::string& error);
    /// Removes the temporary file unless commit() succeeded.
    ~AtomicPath();
    AtomicPath(const AtomicPath&) = delete;
    AtomicPath& operator=(const AtomicPath&) = delete;

    const std::string& temporaryPath() const { return temporary_; }
    /// Renames the temporary file over the target (keeping the target's
    /// permissions when it exists). False and `error` set when it cannot.
    bool commit(std::string& error);

private:
    AtomicPath(std::string target, std::string temporary);
    std::string target_;
    std::string temporary_;
    bool committed_ = false;
};

}  // namespace varnoskel::cli
