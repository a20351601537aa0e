// Runs the analysis of several files at once and hands the results back in
// command-line order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "detection_run.h"
#include "method_catalog.h"
#include "progress.h"

namespace varnoskel::cli {

/// Runs work(index) for every index below `count`, at most `jobs` at the same
/// time, each on a fresh thread of its own (the library's dither state is
/// per thread, so a file's result never depends on what ran before it).
/// `deliver(index, result)` runs on the calling thread once per index, in
/// order, as soon as that index and all before it are done.
template <typename Result>
void runInOrder(std::size_t count, unsigned jobs, const std::function<Result(std::size_t)>& work,
                const std::function<void(std::size_t, Result&)>& deliver)
{
    std::vector<std::optional<Result>> results(count);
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
                    Result result = work(index);
                    std::lock_guard<std::mutex> done(lock);
                    results[index] = std::move(result);
                    --running;
                    changed.notify_all();
                });
            }
            if (results[next].has_value()) break;
            changed.wait(guard);
        }
        Result result = std::move(*results[next]);
        results[next].reset();
        guard.unlock();
        workers[next].join();
        deliver(next, result);
        guard.lock();
    }
}

/// Analyses every file of `paths` through runInOrder; `deliver` sees each
/// file's result in the order of `paths`.
void analyseFiles(const std::vector<std::string>& paths, const DetectionSettings& settings,
                  unsigned jobs, ProgressDisplay& progress,
                  const std::function<void(const FileResult&)>& deliver);

}  // namespace varnoskel::cli
