// The outputs a run will write, checked against its inputs and against one
// another before any work starts: an output that names an input (by another
// spelling, a symbolic link or a hard link) would destroy it, and two outputs
// of one name would leave only the last.
#pragma once

#include <string>
#include <vector>

namespace varnoskel::cli {

/// One file a run will write.
struct PlannedOutput {
    std::string option;  ///< how the user asked for it, for the message ("--report")
    std::string path;
    /// The input this output may replace (repair --in-place), else empty.
    std::string replaces;
};

/// Every output path a run collects, checked all at once.
class OutputPlan {
public:
    void add(std::string option, std::string path, std::string replaces = {});
    /// Empty when every output is safe to write, else the usage error: an
    /// output is an input of the run (other than the one it replaces) or the
    /// same file as another output. Standard input ("-") is no file; a
    /// character device (/dev/null) may take any number of outputs.
    std::string check(const std::vector<std::string>& inputs) const;

private:
    std::vector<PlannedOutput> outputs_;
};

}  // namespace varnoskel::cli
