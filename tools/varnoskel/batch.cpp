#include "batch.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace varnoskel::cli {

void analyseFiles(const std::vector<std::string>& paths, const DetectionSettings& settings,
                  unsigned jobs, ProgressDisplay& progress,
                  const std::function<void(const FileResult&)>& deliver)
{
    const std::size_t count = paths.size();
    std::vector<std::optional<FileResult>> results(count);
    std::mutex lock;
    std::condition_variable changed;
    std::size_t launched = 0;
    std::size_t running = 0;
    // Declared after what the workers use, so that it is destroyed (and its
    // threads joined) first should anything below throw.
    std::vector<std::jthread> workers(count);

    std::unique_lock<std::mutex> guard(lock);
    for (std::size_t next = 0; next < count; ++next) {
        for (;;) {
            while (launched < count && running < jobs) {
                const std::size_t index = launched++;
                ++running;
                workers[index] = std::jthread([&, index] {
                    FileResult result = analyseFile(paths[index], settings, progress.file(index));
                    std::lock_guard<std::mutex> done(lock);
                    results[index] = std::move(result);
                    --running;
                    changed.notify_all();
                });
            }
            if (results[next].has_value()) break;
            changed.wait(guard);
        }
        FileResult result = std::move(*results[next]);
        results[next].reset();
        guard.unlock();
        workers[next].join();
        deliver(result);
        guard.lock();
    }
}

}  // namespace varnoskel::cli
