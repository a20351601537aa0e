/*
 * Connects file analysis to the ordered runner.
 */
#include "batch.h"

namespace varnoskel::cli {

void analyseFiles(const std::vector<std::string>& paths, const DetectionSettings& settings,
                  unsigned jobs, ProgressDisplay& progress,
                  const std::function<void(const FileResult&)>& deliver)
{
    // The first lambda runs on worker threads, several at once, so progress.file() is called
    // concurrently; deliver stays on the calling thread.
    runInOrder<FileResult>(
        paths.size(), jobs,
        [&](std::size_t index) { return analyseFile(paths[index], settings, progress.file(index)); },
        [&](std::size_t, FileResult& result) { deliver(result); });
}

}  // namespace varnoskel::cli
