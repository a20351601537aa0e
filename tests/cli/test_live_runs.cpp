// The runs a detection under way hands to the repair pass: the same list,
// in the same order, as the finished detection's, or broken() when a click
// came later than promised.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "live_runs.h"

namespace varnoskel::cli {
namespace {

// Plays a detection and a repair against LiveRuns in one thread: batches of clicks go in with add,
// and runs come out with takeUpTo. Each take waits until a batch has made its position certain;
// the remaining batches, finish and a take to the end follow. The runs handed over must equal the
// whole click list after orderRuns, unless the case expects broken().
struct Batch {
    std::vector<RepairRun> runs;
    std::int64_t certain;
};

struct LiveCase {
    const char* name;
    std::vector<Batch> batches;  // reported in this order
    std::vector<std::int64_t> takes;  // the repair's positions, in order, before the last take (to the end)
    // True when a late click contradicts what was handed over: one starting at 150 after a take to
    // 200, or 250 to 260 falling inside the run 100 to 300 on the same channel.
    bool broken;
};

bool sameRuns(const std::vector<RepairRun>& a, const std::vector<RepairRun>& b)
{
    // Comparing sizes first keeps b[k] in range below. Order counts, so equal runs in another
    // order are not the same.
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].start != b[k].start || a[k].end != b[k].end || a[k].channel != b[k].channel) return false;
    return true;
}

TEST(LiveRuns, HandsOverTheFinishedListOrSaysItIsBroken)
{
    const LiveCase cases[] = {
        {"clicks in the order they end, some out of start order, joined within a take",
         {{{{100, 110, 0}, {90, 95, 1}, {105, 120, 0}}, 200}, {{{300, 310, 1}}, 400}, {{{500, 510, 0}}, 600}},
         {150, 450},
         false},
        {"a stereo click reported once per channel, and channels above the first",
         {{{{50, 60, 1}, {50, 60, 0}, {70, 80, 2}}, 100}},
         {100},
         false},
        {"a click that starts before what was handed over",
         {{{{100, 110, 0}}, 200}, {{{150, 160, 1}}, 400}},
         {200, 400},
         true},
        {"a click that joins a run handed over",
         {{{{100, 300, 0}}, 200}, {{{250, 260, 0}}, 400}},
         {200},
         true},
        {"a click past the certain position waits for it",
         {{{{100, 110, 0}}, 200}, {{{210, 220, 0}}, 400}},
         {200, 400},
         false},
    };
    for (const LiveCase& c : cases) {
        LiveRuns live;
        std::vector<RepairRun> all;
        // Never cleared between takes, so takeUpTo has to append to it.
        std::vector<RepairRun> handed;
        // Index of the next batch to report. In the first case the take at 150 needs one batch
        // (certain to 200), and the take at 450 needs two more (400, then 600).
        std::size_t next = 0;
        for (const std::int64_t position : c.takes) {
            // Report until the position is certain, then take.
            while (next < c.batches.size() && (next == 0 || c.batches[next - 1].certain < position)) {
                live.add(c.batches[next].runs, c.batches[next].certain);
                all.insert(all.end(), c.batches[next].runs.begin(), c.batches[next].runs.end());
                ++next;
            }
            ASSERT_TRUE(live.takeUpTo(position, handed)) << c.name;
        }
        // Batches that no take needed are still reported; this is how the click at 250 arrives
        // after its run has gone.
        for (; next < c.batches.size(); ++next) {
            live.add(c.batches[next].runs, c.batches[next].certain);
            all.insert(all.end(), c.batches[next].runs.begin(), c.batches[next].runs.end());
        }
        live.finish(true);
        // The take succeeds even in the broken cases; only broken() tells them apart.
        ASSERT_TRUE(live.takeUpTo(INT64_MAX, handed)) << c.name;
        EXPECT_EQ(live.broken(), c.broken) << c.name;
        orderRuns(all);
        if (!c.broken) {
            EXPECT_TRUE(sameRuns(handed, all)) << c.name;
        }
    }
}

TEST(LiveRuns, AFailedDetectionHandsNothingMore)
{
    LiveRuns live;
    std::vector<RepairRun> handed;
    // The click at 10 lies past the certain position 5, so it is still held back when the
    // detection fails, and the take to 100 must not release it.
    live.add({{10, 20, 0}}, 5);
    live.finish(false);
    EXPECT_FALSE(live.takeUpTo(100, handed));
    EXPECT_TRUE(handed.empty());
}

}  // namespace
}  // namespace varnoskel::cli
