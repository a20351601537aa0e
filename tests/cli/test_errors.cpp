// Bad input: one line on stderr naming the file or option, the other files
// still analysed, exit status 1 for a failed file and 2 for a usage error.
#include <unistd.h>

#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

// Runs the command on bad files and bad command lines, then checks its exit status, stderr and
// stdout. SetUp makes the inputs afresh for each test: a good file with one click, a text file and
// a directory, the last two named like audio. The file tests count matching stderr lines, and two
// of them list further files to show that the run goes on. The usage tests take a command line
// that would otherwise work, spoil one option and expect empty stdout. Many expected messages are
// only prefixes, so text after the checked part may change freely.
class Errors : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        // One channel, 4000 samples and a single click at sample 1000. A run with 0x103 must
        // report it as 1000,1001,1,1: the end is exclusive, so the length is 1, and channel mask 1
        // is the first channel.
        good = audio("good.wav", clickSignal(1, 4000, {{1000, 0, 0.5f}}));
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // any command runs.
        std::ofstream(file("text.wav")) << "this is not audio\n";
        // A directory can carry an audio extension, so the name alone must not decide how the
        // failure is reported.
        std::filesystem::create_directory(folder / "folder.wav");
    }

    std::string good;
};

TEST_F(Errors, AFileThatCannotBeReadFailsAloneWithStatus1)
{
    // Each message is matched as a prefix. The one for text.wav stops at the opening bracket, so
    // the reason given inside the brackets is not checked.
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"missing.wav", ": cannot open: No such file or directory"},
        {"text.wav", ": not an audio format libsndfile reads ("},
        {"folder.wav", ": cannot read: it is a directory"},
    };
    for (const auto& bad : cases) {
        const std::string path = file(bad.name);
        // The bad file comes first on purpose: a row for the good one then proves that the run
        // went on after the failure.
        const CommandResult result = run({"detect", "-m", "0x103", "-f", "csv", path, good});
        EXPECT_EQ(result.status, 1) << bad.name;
        EXPECT_EQ(linesStartingWith(result.err, "varnoskel: " + path + bad.message), 1)
            << result.err;
        // The check above finds the expected message; this one counts every line the program signs
        // with its name, so a second complaint about the same file fails the test.
        EXPECT_EQ(linesStartingWith(result.err, "varnoskel: "), 1) << result.err;
        // The good file after it is still analysed.
        EXPECT_NE(result.out.find(good + ",0x103,1000,1001,1,1,"), std::string::npos) << bad.name;
    }
}

TEST_F(Errors, AnUnreadableFileNamesTheSystemsReason)
{
    // Permission bits do not stop root from opening the file, so the expected failure could not
    // occur.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string locked = audio("locked.wav", clickSignal(1, 100, {}));
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    const CommandResult result = run({"detect", "-m", "0x103", locked});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(linesStartingWith(result.err, "varnoskel: " + locked + ": cannot open: Permission denied"), 1)
        << result.err;
}

TEST_F(Errors, UsageErrorsGiveOneLineNamingTheOptionAndStatus2)
{
    // Several values sit just past a limit: 1048577 is one above the largest block, and
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. "0.5x" and "4k"
    // start with a valid number, so a parser that ignores what follows it would wrongly accept
    // them. "nan" needs its own refusal because NaN compares false with both ends of a range.
    // Where two rows share a message, the later one may give only its start.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--method", "0x1FF"}, "--method \"0x1FF\": no such method"},
        {{"--method", "Click Detection 9"}, "--method \"Click Detection 9\": no such method"},
        {{"-m", "0x103", "--param", "Gain=1"},
         "--param \"Gain=1\": method 0x103 \"Digital click Detection\" has no parameter \"Gain\""},
        {{"-m", "0x103", "--width", "0.5"},
         "--width \"0.5\": method 0x103 \"Digital click Detection\" has no parameter \"Detection Width\""},
        {{"--param", "Threshold"}, "--param \"Threshold\": expected NAME=VALUE"},
        {{"--threshold", "abc"}, "--threshold \"abc\": not a number"},
        {{"--param", "Threshold=high"}, "--param \"Threshold=high\": \"high\" is not a number"},
        {{"--detection", "nan"}, "--detection \"nan\": not a number"},
        {{"--width", "0.5x"}, "--width \"0.5x\": not a number"},
        {{"--block", "0"}, "--block \"0\": the block length must be a whole number of samples from 1 to 1048576"},
        {{"--block", "1048577"}, "--block \"1048577\": the block length must be"},
        {{"--block", "4k"}, "--block \"4k\": the block length must be"},
        {{"--start", "1.5"}, "--start \"1.5\": the start position must be a whole number"},
        {{"--start", "9223372036854775808"}, "--start \"9223372036854775808\": the start position must be"},
        {{"--format", "xml"}, "--format \"xml\": the format must be table, csv, json or labels"},
        {{"--jobs", "0"}, "--jobs \"0\": the number of jobs must be a whole number from 1 to 256"},
        {{"--loud"}, "unknown option \"--loud\""},
        {{"-m", "0x103", "--output", file("no/such/folder/out.csv")}, "--output \""},
    };
    for (const auto& usage : cases) {
        std::vector<std::string> arguments = {"detect"};
        arguments.insert(arguments.end(), usage.arguments.begin(), usage.arguments.end());
        // The good file completes the command line, leaving the tested option as the only reason
        // for status 2.
        arguments.push_back(good);
        const CommandResult result = run(arguments);
        EXPECT_EQ(result.status, 2) << usage.message;
        // rfind with position 0 can match only at the start of the text, so this is a prefix test;
        // a message further along gives npos and fails.
        EXPECT_EQ(result.err.rfind("varnoskel: " + usage.message, 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "") << usage.message;
    }
}

TEST_F(Errors, EachParameterTakesValuesInItsRangeOnly)
{
    // Every parameter of the built-in methods serves 0 to 1; outside that the
    // run stops before any output (no csv header) with the parameter named.
    const struct {
        // The option is what the user types and the name is what the message must quote: --width
        // is reported as "Detection Width".
        const char* method;
        const char* option;
        const char* name;
    } parameters[] = {
        {"0x101", "--threshold", "Threshold"}, {"0x101", "--detection", "Detection"},
        {"0x102", "--threshold", "Threshold"}, {"0x102", "--detection", "Detection"},
        {"0x102", "--width", "Detection Width"}, {"0x103", "--threshold", "Threshold"},
    };
    for (const auto& parameter : parameters) {
        // Both ends of the range are themselves allowed, so 0 and 1 must pass as well as a value
        // between them.
        for (const char* value : {"0", "1", "0.25"}) {
            const CommandResult accepted = run({"detect", "-f", "csv", "-m", parameter.method, parameter.option, value, good});
            EXPECT_EQ(accepted.status, 0) << parameter.method << " " << parameter.option << " " << value << accepted.err;
        }
        // -0.001 and 1.001 lie just outside the ends. -5 must be read as the option's value
        // although it starts with a dash, and 1e30 is a valid number, so it must get the range
        // message and not "not a number".
        for (const char* value : {"-5", "-0.001", "1.001", "1e30"}) {
            const CommandResult refused = run({"detect", "-f", "csv", "-m", parameter.method, parameter.option, value, good});
            EXPECT_EQ(refused.status, 2) << parameter.option << " " << value;
            EXPECT_EQ(refused.out, "");
            // For 0x102, --width and -5 this builds: varnoskel: --width "-5": "Detection Width" of
            // method 0x102 takes values from 0 to 1, not. It stops before the repeated number, so
            // the way 1e30 is printed is left open.
            EXPECT_EQ(refused.err.rfind("varnoskel: " + std::string(parameter.option) + " \"" + value + "\": \"" +
                                            parameter.name + "\" of method " + parameter.method +
                                            " takes values from 0 to 1, not ",
                                        0),
                      0u)
                << refused.err;
        }
    }
    // A plug-in states its own ranges.
    const CommandResult inside = run({"detect", "-f", "csv", "-m", "0x401", "--param", "Minimum Run=1000", good});
    // 1000 would fail a 0 to 1 range, so status 0 shows that the limits come from the method and
    // are not one fixed rule.
    EXPECT_EQ(inside.status, 0) << inside.err;
    const CommandResult outside = run({"detect", "-f", "csv", "-m", "0x401", "--param", "Clip Level=5", good});
    EXPECT_EQ(outside.status, 2);
    EXPECT_EQ(outside.err, "varnoskel: --param \"Clip Level=5\": \"Clip Level\" of method 0x401 takes values from 0 "
                           "to 1, not 5\n");
}

TEST_F(Errors, CommandLinesWithoutWorkAreUsageErrors)
{
    // In order: no arguments at all, a command without files, an option without its value, an
    // unknown command, and an operand that "methods" does not take.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"detect"}, {"detect", "--block"}, {"analyse", good}, {"methods", "extra"}}) {
        const CommandResult result = run(arguments);
        // The empty case has no arguments[0] to print, so it needs a label of its own.
        EXPECT_EQ(result.status, 2) << (arguments.empty() ? "(none)" : arguments[0]);
        EXPECT_NE(result.err, "");
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(Errors, AMethodThatCannotServeTheFileFailsThatFile)
{
    // At 2 samples a second the band held below half the rate is narrower
    // than 1 Hz: "Click Detection 2" refuses the stream, file by file, and
    // the run goes on.
    const std::string refused = audio("refused.wav", clickSignal(1, 2000, {}, 2), 2);
    // The same file is given twice, so the count of 2 below shows that the first refusal did not
    // end the run.
    const CommandResult result = run({"detect", "-m", "0x102", "-f", "csv", refused, refused});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(linesStartingWith(result.err, "varnoskel: " + refused +
                                                ": method 0x102 \"Click Detection 2\" cannot serve this file "
                                                "(2 Hz, 1 channel, blocks of 4096) with these parameter values"),
              2)
        << result.err;
    // The header is written even though both files failed, unlike a usage error, which leaves
    // stdout empty.
    EXPECT_EQ(result.out, "file,method,start,end,length,channel_mask,start_seconds,end_seconds,score,channels\n");
}

}  // namespace
}  // namespace varnoskel::cli::test
