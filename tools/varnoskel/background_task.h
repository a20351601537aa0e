// One task at a time on a thread of its own, so that a pass over a file can
// read the next block, or write the last one, while it works on this one.
// The task takes a slot number (which of two buffers to read into or write
// from); start() hands it one as soon as the task before has finished, and
// returns at once; finish() waits for the task under way. Tasks run in the
// order they were started, one after the other, so what they do to a file
// is what the same calls in that order would do on the caller's thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace varnoskel::cli {

template <class Task>
class BackgroundTask {
public:
    explicit BackgroundTask(Task task) : task_(std::move(task)), thread_([this] { loop(); }) {}

    ~BackgroundTask()
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !busy_; });
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    /// Runs the task on `slot` once the one before has finished.
    void start(int slot)
    {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !busy_; });
            slot_ = slot;
            busy_ = true;
        }
        changed_.notify_all();
    }

    /// Waits until no task is under way.
    void finish()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || stop_; });
            if (!busy_) return;
            const int slot = slot_;
            lock.unlock();
            task_(slot);
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    Task task_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int slot_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once everything above is ready
};

}  // namespace varnoskel::cli
