// The runs of a detection still under way, handed to the repair pass as the
// detection reports them, so that `varnoskel repair` detects and repairs a
// file at the same time (each pass reading the file on threads of its own)
// instead of one after the other.
//
// The repair must see exactly the runs it would see after the whole
// detection: the same runs, ordered and joined as orderRuns does. The
// detection side says, with each batch of clicks, up to which position on
// the timeline every click is now reported (`certain`); the repair takes
// the runs that start before a position only once that position is certain
// (or the detection has ended), orders and joins them, and hands them over.
// Should a click come later than promised, starting before runs already
// handed over or overlapping one (a click the library reports long after it
// began), the list handed over is not the whole detection's: broken() says
// so, and the caller repairs the file again from the finished detection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "repair_pass.h"

namespace varnoskel::cli {

class LiveRuns {
public:
    /// Detection side: the runs of newly reported clicks, and the timeline
    /// position before which every click is now reported.
    void add(const std::vector<RepairRun>& fresh, std::int64_t certain);
    /// Detection side: no more runs come; `succeeded` is the detection's verdict.
    void finish(bool succeeded);

    /// Repair side: waits until the runs that start before `position` are
    /// all known, and appends those not handed over yet, ordered and joined,
    /// to `runs`. False when the detection failed (nothing more is handed).
    bool takeUpTo(std::int64_t position, std::vector<RepairRun>& runs);

    /// A click came later than promised: the runs handed over are not the
    /// finished detection's.
    bool broken() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RepairRun> pending_;    // reported, not handed over
    std::vector<std::int64_t> lastEnd_;  // per channel: the end of the last run handed over
    std::int64_t certain_ = INT64_MIN;
    std::int64_t handed_ = INT64_MIN;   // runs starting before this have been handed over
    bool finished_ = false;
    bool succeeded_ = false;
    bool broken_ = false;
};

}  // namespace varnoskel::cli
