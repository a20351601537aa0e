/*
 * Sorts repair runs by start, then channel, and merges those that overlap on the same channel.
 * Runs with a negative channel are dropped.
 */
#include <algorithm>
#include <cstdint>

#include "repair_pass.h"

namespace varnoskel::cli {

void orderRuns(std::vector<RepairRun>& runs)
{
    std::sort(runs.begin(), runs.end(), [](const RepairRun& a, const RepairRun& b) {
        return a.start != b.start ? a.start < b.start : a.channel < b.channel;
    });
    // Join runs that overlap on their channel, keeping the first's place.
    std::vector<std::size_t> lastOf;
    std::vector<RepairRun> joined;
    for (const RepairRun& run : runs) {
        if (run.channel < 0) continue;
        const std::size_t c = static_cast<std::size_t>(run.channel);
        if (lastOf.size() <= c) lastOf.resize(c + 1, SIZE_MAX);
        // Sorting by start makes the channel's latest joined run the only one to compare with.
        // Runs 10-20 and 15-30 become 10-30; one starting at 30 stays separate.
        if (lastOf[c] != SIZE_MAX && run.start < joined[lastOf[c]].end) {
            joined[lastOf[c]].end = std::max(joined[lastOf[c]].end, run.end);
            continue;
        }
        lastOf[c] = joined.size();
        joined.push_back(run);
    }
    runs = std::move(joined);
}

}  // namespace varnoskel::cli
