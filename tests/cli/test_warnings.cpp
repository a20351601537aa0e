// Warnings for material a method cannot serve: once per file, on stderr and
// in json, each with what to do instead; never for material it can serve.
#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

using Warnings = CommandTest;

Rows scaled(Rows rows, float gain)
{
    for (auto& row : rows)
        for (float& sample : row) sample *= gain;
    return rows;
}

TEST_F(Warnings, QuietFilesAndNarrowBandsAreNamedOncePerFile)
{
    const std::string quiet = "too quiet for ";
    const std::string narrow = "of band (";
    const struct {
        const char* name;
        int rate;
        float gain;
        const char* method;
        std::string warning;  ///< empty: no warning
    } cases[] = {
        // A sine of amplitude 0.3 at -40 dB: its every sample is below 0.005.
        {"quiet.wav", 44100, 0.01f, "0x102", quiet + "0x102 \"Click Detection 2\": only 0% of the samples"},
        {"quiet.wav", 44100, 0.01f, "0x101", quiet + "0x101"},
        {"quiet.wav", 44100, 0.01f, "0x103", ""},
        {"loud.wav", 44100, 1.0f, "0x102", ""},
        {"r22050.wav", 22050, 1.0f, "0x101",
         "0x101 \"Click Detection 1\" at 22050 Hz analyses only 1025 Hz of band (10000 Hz to 11025 Hz)"},
        {"r16000.wav", 16000, 1.0f, "0x101", "at 16000 Hz analyses only 800 Hz " + narrow + "7200 Hz to 8000 Hz)"},
        {"r8000.wav", 8000, 1.0f, "0x101", ""},
        {"r26000.wav", 26000, 1.0f, "0x101", ""},
        {"r22050.wav", 22050, 1.0f, "0x102", ""},
    };
    for (const auto& material : cases) {
        const std::string path =
            audio(material.name, scaled(clickSignal(2, 20000, {}, material.rate), material.gain), material.rate);
        const CommandResult result = run({"detect", "-f", "json", "-m", material.method, path, path});
        EXPECT_EQ(result.status, 0) << result.err;
        const std::string context = std::string(material.name) + " " + material.method + "\n" + result.err;
        if (material.warning.empty()) {
            EXPECT_EQ(result.err.find("warning"), std::string::npos) << context;
            EXPECT_EQ(linesStartingWith(result.out, "      \"warnings\": [],"), 2) << context;
            continue;
        }
        EXPECT_EQ(linesStartingWith(result.err, "varnoskel: " + path + ": warning: "), 2) << context;
        EXPECT_EQ(linesStartingWith(result.err, "varnoskel: "), 2) << context;
        EXPECT_NE(result.err.find(material.warning), std::string::npos) << context;
        // Each one says what to do instead.
        EXPECT_NE(result.err.find("Predictive Click Detection"), std::string::npos) << context;
        EXPECT_EQ(linesStartingWith(result.out, "      \"warnings\": [\""), 2) << context;
    }
}

}  // namespace
}  // namespace varnoskel::cli::test
