/*
 * Passes repair runs between two threads through a list guarded by one mutex. add() and finish()
 * change the state and wake takeUpTo(), which moves runs out of the list. Both add() and
 * takeUpTo() check runs against what was already handed over; a conflict sets broken_, which is
 * never cleared.
 */
#include "live_runs.h"

#include <algorithm>

namespace varnoskel::cli {

void LiveRuns::add(const std::vector<RepairRun>& fresh, std::int64_t certain)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const RepairRun& run : fresh) {
            const std::size_t c = static_cast<std::size_t>(run.channel < 0 ? 0 : run.channel);
            const bool late = run.start < handed_ || (run.channel >= 0 && c < lastEnd_.size() && run.start < lastEnd_[c]);
            if (late && run.channel >= 0) broken_ = true;
            pending_.push_back(run);
        }
        // The promise only moves forward: a smaller `certain` is ignored.
        if (certain > certain_) certain_ = certain;
    }
    changed_.notify_all();
}

void LiveRuns::finish(bool succeeded)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        succeeded_ = succeeded;
    }
    changed_.notify_all();
}

bool LiveRuns::takeUpTo(std::int64_t position, std::vector<RepairRun>& runs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // finish() must also end this wait, since certain_ may never reach the last position.
    changed_.wait(lock, [&] { return finished_ || certain_ >= position; });
    if (finished_ && !succeeded_) return false;
    if (position <= handed_) return true;
    // The runs that start before `position`, out of the pending ones.
    std::vector<RepairRun> batch;
    std::vector<RepairRun> later;
    // The bound is exclusive: with position 1000, a run starting at 999 goes now, one at 1000
    // stays pending.
    for (const RepairRun& run : pending_) (run.start < position ? batch : later).push_back(run);
    pending_ = std::move(later);
    orderRuns(batch);
    for (const RepairRun& run : batch) {
        const std::size_t c = static_cast<std::size_t>(run.channel);
        if (lastEnd_.size() <= c) lastEnd_.resize(c + 1, INT64_MIN);
        // Joined to a run handed over already, in the finished list.
        if (run.start < lastEnd_[c]) broken_ = true;
        lastEnd_[c] = std::max(lastEnd_[c], run.end);
        runs.push_back(run);
    }
    // Advances even when the batch was empty, so that add() still recognises a run starting before
    // it as late.
    handed_ = position;
    return true;
}

bool LiveRuns::broken() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
}

}  // namespace varnoskel::cli
