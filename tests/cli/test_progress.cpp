// The progress bar's line: how much is done, the time so far and an
// estimate of the time left.
#include <gtest/gtest.h>

#include "progress.h"

namespace varnoskel::cli::test {
namespace {

TEST(Progress, TheLineGivesTheElapsedAndTheTimeLeft)
{
    const struct {
        double fraction;
        std::size_t finished;
        double elapsed;
        const char* expected;
    } cases[] = {
        {0.25, 1, 12.0, "[########........................]  25%  1/4 files  0:12 elapsed, 0:36 left"},
        {0.5, 0, 3725.0, "[################................]  50%  0/4 files  1:02:05 elapsed, 1:02:05 left"},
        // Too little done to extrapolate from; nothing left at the end.
        {0.001, 0, 2.0, "[................................]   0%  0/4 files  0:02 elapsed"},
        {1.0, 4, 61.4, "[################################] 100%  4/4 files  1:01 elapsed"},
    };
    for (const auto& c : cases) EXPECT_EQ(progressLine(c.fraction, c.finished, 4, c.elapsed), c.expected);
}

}  // namespace
}  // namespace varnoskel::cli::test
