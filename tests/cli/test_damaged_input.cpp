// Damaged and unusual input: a file cut short keeps the clicks found before
// the damage, a header that promises more than the file holds is warned
// about, and standard input is read like a file.
#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

class DamagedInput : public CommandTest {
protected:
    /// The first `bytes` bytes of `source`, written to `name`.
    std::string cut(const std::string& source, const std::string& name, std::size_t bytes)
    {
        const std::string whole = readText(source);
        std::ofstream(file(name), std::ios::binary) << whole.substr(0, std::min(bytes, whole.size()));
        return file(name);
    }

    /// The csv rows of `out` without the file name: "0x102,8941,8951,...".
    static std::vector<std::string> rows(const std::string& out)
    {
        std::vector<std::string> found;
        std::istringstream lines(out);
        std::string line;
        std::getline(lines, line);  // header
        while (std::getline(lines, line)) found.push_back(line.substr(line.find(",0x")));
        return found;
    }
};

TEST_F(DamagedInput, ATruncatedFlacGivesTheClicksBeforeTheDamageThenTheError)
{
    const std::string whole = VARNOSKEL_DEMO_FILE;
    const std::string damaged = cut(whole, "cut.flac", 300000);
    const CommandResult full = run({"detect", "-f", "csv", whole});
    const CommandResult result = run({"detect", "-f", "csv", damaged});
    EXPECT_EQ(result.status, 1);
    // demo.flac cut at 300000 bytes decodes to 139264 frames, then loses sync.
    EXPECT_EQ(linesStartingWith(result.err, "varnoskel: " + damaged + ": read error after 139264 frames: "), 1)
        << result.err;
    EXPECT_EQ(linesStartingWith(result.err, damaged + ": "), 1);
    EXPECT_NE(result.err.find("; incomplete, the file could not be read to its end\n"), std::string::npos) << result.err;
    // Every click found is one of the whole file's, and all of those that end
    // well before the damage are found.
    const std::vector<std::string> before = rows(result.out);
    const std::vector<std::string> all = rows(full.out);
    ASSERT_FALSE(before.empty());
    for (const std::string& row : before) EXPECT_NE(std::find(all.begin(), all.end(), row), all.end()) << row;
    std::size_t expected = 0;
    for (const std::string& row : all) expected += std::stoll(row.substr(row.find(',', 6) + 1)) < 139264 - 4096;
    EXPECT_GE(before.size(), expected);

    const CommandResult json = run({"detect", "-f", "json", damaged});
    EXPECT_NE(json.out.find("\"incomplete\": true"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"frames\": 139264,"), std::string::npos);
}

TEST_F(DamagedInput, AWavShorterThanItsHeaderIsAnalysedWithAWarning)
{
    const std::string wav = audio("whole.wav", clickSignal(2, 20000, {{1000, 0, 0.5f}, {9000, 1, 0.5f}}), 44100,
                                  SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // 44 bytes of header, then 4 bytes a frame: 12000 frames are left.
    const std::string shorter = cut(wav, "short.wav", 44 + 4 * 12000);
    const CommandResult result = run({"detect", "-m", "0x103", "-f", "json", shorter});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string warning = "the header announces 20000 frames, the file holds 12000; analysed as far as it goes";
    EXPECT_EQ(linesStartingWith(result.err, "varnoskel: " + shorter + ": warning: " + warning), 1) << result.err;
    EXPECT_NE(result.out.find("\"warnings\": [\"" + warning + "\"]"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"start\": 9000,"), std::string::npos) << result.out;
}

TEST_F(DamagedInput, StandardInputIsReadInEveryPipeableFormat)
{
    const Rows signal = clickSignal(2, 30000, {{1000, 0, 0.5f}, {20000, 1, -0.5f}});
    const std::string reference = audio("reference.wav", signal);
    const CommandResult fromFile = run({"detect", "-m", "0x103", "-f", "labels", reference});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
                             SF_FORMAT_AU | SF_FORMAT_FLOAT}) {
        const std::string piped = audio("piped" + std::to_string(format), signal, 44100, format);
        const CommandResult result = run({"detect", "-m", "0x103", "-f", "labels", "-"}, piped);
        EXPECT_EQ(result.status, 0) << std::hex << format << "\n" << result.err;
        EXPECT_EQ(result.out, fromFile.out) << std::hex << format;
        EXPECT_NE(result.err.find("-: 2 clicks in 0:00:00.680 of audio"), std::string::npos) << result.err;
    }
    const CommandResult twice = run({"detect", "-", "-"}, reference);
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.err, "varnoskel: standard input (\"-\") can be read only once\n");
    const CommandResult plot = run({"plot", "-o", file("x.png"), "-"}, reference);
    EXPECT_EQ(plot.status, 2);
    EXPECT_EQ(plot.err.rfind("varnoskel: plot: reads its file twice", 0), 0u) << plot.err;
}

}  // namespace
}  // namespace varnoskel::cli::test
