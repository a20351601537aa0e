// detect, plot and repair run the same method when --method is not given:
// the best the catalog offers, "Predictive Click Detection" where its
// plug-in is installed (it is in the build), else 0x102.
#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

class DefaultMethod : public CommandTest {};

/// The method column of every row of a detect csv or a repair report.
std::vector<std::string> methods(const std::string& csv)
{
    std::vector<std::string> found;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        const std::size_t first = line.rfind(".flac,");
        if (first == std::string::npos) continue;
        const std::size_t start = first + 6;
        const std::string method = line.substr(start, line.find(',', start) - start);
        if (std::find(found.begin(), found.end(), method) == found.end()) found.push_back(method);
    }
    return found;
}

TEST_F(DefaultMethod, DetectPlotAndRepairAgree)
{
    const CommandResult listed = run({"methods"});
    const bool predictive = listed.out.find("\"Predictive Click Detection\"") != std::string::npos;
    const std::string expected = predictive ? "0x501" : "0x102";

    const CommandResult detected = run({"detect", "-f", "csv", VARNOSKEL_DEMO_FILE});
    ASSERT_EQ(detected.status, 0) << detected.err;
    EXPECT_EQ(methods(detected.out), std::vector<std::string>{expected});
    const int clicks = linesStartingWith(detected.out, VARNOSKEL_DEMO_FILE);

    const CommandResult repaired =
        run({"repair", VARNOSKEL_DEMO_FILE, "-o", file("out.flac"), "--report", file("report.csv")});
    ASSERT_EQ(repaired.status, 0) << repaired.err;
    EXPECT_EQ(methods(readText(file("report.csv"))), std::vector<std::string>{expected});

    const CommandResult plotted = run({"plot", VARNOSKEL_DEMO_FILE, "-o", file("demo.png")});
    ASSERT_EQ(plotted.status, 0) << plotted.err;
    EXPECT_NE(plotted.err.find(": " + std::to_string(clicks) + " clicks in "), std::string::npos) << plotted.err;
}

}  // namespace
}  // namespace varnoskel::cli::test
