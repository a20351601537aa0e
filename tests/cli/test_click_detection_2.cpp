// Method 0x102 "Click Detection 2", end to end.
#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

class ClickDetection2 : public CommandTest {
protected:
    /// Two seconds of a quiet stereo tone with large spikes at known frames.
    std::string clicks()
    {
        Rows rows = smoothSignal(2, 88200);
        for (auto& row : rows)
            for (float& sample : row) sample *= 0.3f;
        for (const Click& click : kClicks) rows[click.channel][click.frame] += click.height;
        return audio("clicks.wav", rows);
    }

    static constexpr Click kClicks[] = {{20000, 0, 0.8f}, {50000, 1, -0.8f}, {70000, 0, 0.8f}};
};

TEST_F(ClickDetection2, FindsEachClickNearItsPosition)
{
    const std::string path = clicks();
    const CommandResult result = run({"detect", "-m", "0x102", "-f", "csv", path});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::int64_t> starts;
    std::istringstream rows(result.out);
    std::string line;
    std::getline(rows, line);
    while (std::getline(rows, line)) {
        ASSERT_EQ(line.rfind(path + ",0x102,", 0), 0u) << line;
        starts.push_back(std::stoll(line.substr(path.size() + 7)));
    }
    for (const Click& click : kClicks) {
        bool found = false;
        for (std::int64_t start : starts) found = found || std::llabs(start - click.frame) <= 32;
        EXPECT_TRUE(found) << "no event near frame " << click.frame << "\n" << result.out;
    }
}

TEST_F(ClickDetection2, EveryBlockLengthFindsEveryClick)
{
    // Runs and their leads stay within the block they are found in, so the
    // exact spans may change with the cutting; every click is found anyway.
    // The method overwrites the samples it is handed, so each block must be
    // a fresh copy of the file.
    const std::string path = clicks();
    for (const char* block : {"20000", "8192", "4096", "1000", "333", "1"}) {
        const CommandResult result = run({"detect", "-m", "0x102", "-f", "csv", "--block", block, path});
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<std::int64_t> starts;
        std::istringstream rows(result.out);
        std::string line;
        std::getline(rows, line);
        while (std::getline(rows, line)) starts.push_back(std::stoll(line.substr(path.size() + 7)));
        for (const Click& click : kClicks) {
            bool found = false;
            for (std::int64_t start : starts) found = found || std::llabs(start - click.frame) <= 32;
            EXPECT_TRUE(found) << "--block " << block << ": no event near frame " << click.frame << "\n" << result.out;
        }
    }
}

TEST_F(ClickDetection2, ParametersReachTheMethod)
{
    const std::string path = clicks();
    const CommandResult defaults = run({"detect", "-m", "0x102", "-f", "json", path});
    const CommandResult strict = run({"detect", "-m", "0x102", "-f", "json", "--threshold", "0.9", "--detection",
                                      "0.3", "--width", "0.8", path});
    ASSERT_EQ(strict.status, 0) << strict.err;
    EXPECT_NE(defaults.out.find("\"name\": \"Detection Width\", \"value\": 0.5}"), std::string::npos);
    EXPECT_NE(strict.out.find("{\"id\": \"0x201\", \"name\": \"Threshold\", \"value\": 0.9}, "
                              "{\"id\": \"0x202\", \"name\": \"Detection\", \"value\": 0.3}, "
                              "{\"id\": \"0x203\", \"name\": \"Detection Width\", \"value\": 0.8}"),
              std::string::npos)
        << strict.out;
}

TEST_F(ClickDetection2, TheBundledDemoHasClicks)
{
    const CommandResult result = run({"detect", "-m", "0x102", "-f", "csv", VARNOSKEL_DEMO_FILE});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_GT(linesStartingWith(result.out, std::string(VARNOSKEL_DEMO_FILE) + ",0x102,"), 0);
}

}  // namespace
}  // namespace varnoskel::cli::test
