// Writes a file through a temporary file in the same folder, renamed over
// the target only when complete, so that a failed or interrupted run never
// leaves a half-written target (or a damaged original).
#pragma once

#include <memory>
#include <string>

namespace varnoskel::cli {

class AtomicOutput {
public:
    /// Creates the temporary file beside `target`; null and `error` set
    /// (one line) when it cannot.
    static std::unique_ptr<AtomicOutput> create(const std::string& target, std::string& error);
    /// Removes the temporary file unless commit() succeeded.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    const std::string& temporaryPath() const { return temporary_; }
    /// Renames the temporary file over the target (keeping the target's
    /// permissions when it exists). False and `error` set when it cannot.
    bool commit(std::string& error);

private:
    AtomicOutput(std::string target, std::string temporary);
    std::string target_;
    std::string temporary_;
    bool committed_ = false;
};

}  // namespace varnoskel::cli
