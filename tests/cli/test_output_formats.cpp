// Each output format of `varnoskel detect` on files with clicks at known
// positions, through method 0x103 (single-sample spikes, latency 1): a
// spike at frame p is reported as the event [p, p + 1).
#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

// GoogleTest builds a new fixture object for each test, so both recordings are written afresh and
// no test sees another's output. The expected texts are worked out by hand from the spike frames
// given in SetUp; moving a spike means recomputing them.
class OutputFormats : public CommandTest {
protected:
    void SetUp() override
    {
        // This override hides the base SetUp, and GoogleTest calls just the most derived one, so
        // the call has to be made here.
        CommandTest::SetUp();
        // One second of mono audio, spikes at 0.25 s, 0.5 s (downwards) and 0.75 s.
        mono = audio("mono.wav", clickSignal(1, 44100, {{11025, 0, 0.5f}, {22050, 0, -0.5f},
                                                        {33075, 0, 0.5f}}));
        // Three channels, one spike in each: each event names the channel of its spike.
        three = audio("three.wav", clickSignal(3, 8000, {{1000, 0, 0.5f}, {2000, 2, 0.5f},
                                                         {3000, 1, -0.5f}}));
    }

    // The tests pass these paths as arguments and also expect them verbatim in the rows and
    // messages.
    std::string mono;
    std::string three;
};

// Compares the complete output, so an extra column, a missing row or another order of events fails
// as well.
TEST_F(OutputFormats, CsvHasTheHeaderAndOneRowPerEventInLibraryOrder)
{
    const CommandResult result = run({"detect", "--method", "0x103", "--format", "csv", mono});
    ASSERT_EQ(result.status, 0) << result.err;
    // The spike at 11025 ends at 11026, and 11026 / 44100 gives 0.250023. The downward spike at
    // 22050 yields the same kind of row as the upward ones: the score stays 1.
    EXPECT_EQ(result.out,
              "file,method,start,end,length,channel_mask,start_seconds,end_seconds,score,channels\n" +
                  mono + ",0x103,11025,11026,1,1,0.250000,0.250023,1,1\n" +
                  mono + ",0x103,22050,22051,1,1,0.500000,0.500023,1,1\n" +
                  mono + ",0x103,33075,33076,1,1,0.750000,0.750023,1,1\n");
}

// Label channels count from 1 while clickSignal counts from 0: the spike on channel 2 at frame
// 2000 becomes "ch 3" at 2000 / 44100 = 0.045351 s.
TEST_F(OutputFormats, LabelsAreSecondsFromTheFilesStartWithTheChannels)
{
    // --start moves the timeline, not the labels: they lie over the file's own audio.
    for (const char* start : {"0", "44100"}) {
        // With --start 44100 the events move by one second, so a label built from the shifted
        // position would read 1.022676 rather than 0.022676.
        const CommandResult result = run({"detect", "--method", "0x103", "--format", "labels", "--start", start, three});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out,
                  "0.022676\t0.022698\tclick ch 1\n"
                  "0.045351\t0.045374\tclick ch 3\n"
                  "0.068027\t0.068050\tclick ch 2\n")
            << "--start " << start;
    }
}

TEST_F(OutputFormats, LabelsOfSeveralFilesGoToOneFilePerInput)
{
    // Labels carry no file name, so two inputs in one stream could not be told apart; the command
    // answers with the usage status 2.
    const CommandResult together = run({"detect", "-m", "0x103", "-f", "labels", mono, three});
    EXPECT_EQ(together.status, 2);
    // rfind with position 0 can match just at the very start, so comparing it with 0 means "begins
    // with". The rest of the message stays free to change.
    EXPECT_EQ(together.err.rfind("varnoskel: --format labels: the labels of 2 files would run together", 0), 0u)
        << together.err;

    // The folder must exist before the run: a missing one is itself a usage error, as the first
    // case below shows.
    std::filesystem::create_directory(folder / "labels");
    const CommandResult apart =
        run({"detect", "-m", "0x103", "-f", "labels", "--output-dir", file("labels"), mono, three});
    ASSERT_EQ(apart.status, 0) << apart.err;
    EXPECT_EQ(apart.out, "");
    // The label file takes the input's name with .txt in place of .wav.
    EXPECT_EQ(readText(folder / "labels" / "mono.txt"),
              "0.250000\t0.250023\tclick ch 1\n0.500000\t0.500023\tclick ch 1\n0.750000\t0.750023\tclick ch 1\n");
    // The three starts are 0.022676, 0.045351 and 0.068027, so each line of this file begins with
    // "0.0".
    EXPECT_EQ(linesStartingWith(readText(folder / "labels" / "three.txt"), "0.0"), 3);

    // Each pair holds the extra arguments and the start of the message they must cause. The
    // "labels" folder exists by now, so the second case fails because mono.txt would be written
    // twice, and the third because both output options are given.
    for (const auto& usage : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--output-dir", file("none"), mono}, "--output-dir \"" + file("none") + "\": no such folder"},
             {{"--output-dir", file("labels"), mono, mono}, "--output-dir: two inputs would both write"},
             {{"--output-dir", file("labels"), "-o", file("x.txt"), mono}, "--output and --output-dir: give one"},
         }) {
        std::vector<std::string> arguments = {"detect", "-m", "0x103", "-f", "labels"};
        arguments.insert(arguments.end(), usage.first.begin(), usage.first.end());
        const CommandResult result = run(arguments);
        EXPECT_EQ(result.status, 2) << usage.second;
        EXPECT_EQ(result.err.rfind("varnoskel: " + usage.second, 0), 0u) << result.err;
    }
}

TEST_F(OutputFormats, JsonDescribesEachFileAndItsEvents)
{
    // The quotes and the backslash in this name have to come out escaped, or the JSON would be
    // broken; the last fragment below looks for the escaped form.
    const std::string odd = audio("odd \"name\"\\.wav", clickSignal(1, 500, {{100, 0, 0.5f}}));
    const CommandResult result =
        run({"detect", "--method", "0x103", "--format", "json", mono, three, odd});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string& json = result.out;
    ASSERT_EQ(json.rfind("{\n  \"files\": [", 0), 0u) << json;
    // The closing text is 7 characters long. The assertion before it has already matched 14
    // characters, so the subtraction cannot wrap below zero.
    ASSERT_EQ(json.substr(json.size() - 7), "\n  ]\n}\n");
    // The elements of the braced list must share one type for the loop to deduce it. The first is
    // a std::string, so the plain literals are wrapped too.
    for (const std::string& fragment : {
             "\"file\": \"" + mono + "\"",
             std::string("\"sample_rate\": 44100"),
             std::string("\"channels\": 1,"),
             std::string("\"frames\": 44100,"),
             std::string("\"method\": {\"id\": \"0x103\", \"name\": \"Digital click Detection\"}"),
             std::string("\"parameters\": [{\"id\": \"0x201\", \"name\": \"Threshold\", \"value\": 0.2}]"),
             std::string("{\"start\": 11025, \"end\": 11026, \"length\": 1, \"channel_mask\": 1, "
                         "\"channels\": [1], \"start_seconds\": 0.250000, \"end_seconds\": 0.250023, "
                         "\"score\": 1}"),
             std::string("\"channels\": 3,"),
             std::string("\"frames\": 8000,"),
             std::string("{\"start\": 3000, \"end\": 3001, \"length\": 1, \"channel_mask\": 7, "
                         "\"channels\": [2], \"start_seconds\": 0.068027, "
                         "\"end_seconds\": 0.068050, \"score\": 1}"),
             std::string("odd \\\"name\\\"\\\\.wav\""),
         })
        EXPECT_NE(json.find(fragment), std::string::npos) << fragment << "\nin\n" << json;
    // Three events in mono, three in three and one in odd make 7 lines.
    EXPECT_EQ(linesStartingWith(json, "        {\"start\": "), 7);
}

// Row 2 of mono shows frame 22050 as 0:00:00.500, and row 3 of the other file names channel 2 for
// the spike at 3000. Its 8000 frames last 8000 / 44100 s, shown as 0:00:00.181.
TEST_F(OutputFormats, TableShowsClockTimesChannelNumbersAndASummary)
{
    const CommandResult result = run({"detect", "--method", "0x103", mono, three});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string& table = result.out;
    // Looks for fragments rather than the whole table, so headings and spacing outside them may
    // change.
    for (const char* fragment : {
             "(44100 Hz, 1 channel, 0:00:01.000)",
             "method 0x103 \"Digital click Detection\": Threshold=0.2",
             "     2  0:00:00.500    0:00:00.500             22050         1  1\n",
             "3 clicks in 0:00:01.000 of audio\n",
             "(44100 Hz, 3 channels, 0:00:00.181)",
             "     3  0:00:00.068    0:00:00.068              3000         1  2\n",
         })
        EXPECT_NE(table.find(fragment), std::string::npos) << fragment << "\nin\n" << table;
}

TEST_F(OutputFormats, StderrGetsOneSummaryLinePerFileAndNoProgressBarWhenNotATerminal)
{
    const CommandResult result = run({"detect", "--method", "0x103", "--format", "csv", mono, three});
    ASSERT_EQ(result.status, 0) << result.err;
    // The prefix stops after the comma because the speed that follows differs from run to run; its
    // unit is looked for separately.
    EXPECT_EQ(linesStartingWith(result.err, mono + ": 3 clicks in 0:00:01.000 of audio, "), 1)
        << result.err;
    EXPECT_EQ(linesStartingWith(result.err, three + ": 3 clicks in 0:00:00.181 of audio, "), 1)
        << result.err;
    EXPECT_NE(result.err.find("x real time\n"), std::string::npos);
    // A bar redrawn in place would need a carriage return, so finding none stands for no bar.
    EXPECT_EQ(result.err.find('\r'), std::string::npos);
}

// 5000000000 is above 2^32 = 4294967296. A position squeezed into 32 bits would come out as
// 705032704 plus the frame instead.
TEST_F(OutputFormats, StartPositionShiftsEveryEventBeyond32Bits)
{
    const CommandResult result = run({"detect", "--method", "0x103", "--format", "csv",
                                      "--start", "5000000000", mono});
    ASSERT_EQ(result.status, 0) << result.err;
    // The seconds follow the shifted timeline too: 5000011025 / 44100 = 113378.934807. Six
    // decimals at this size also show that the time is not held in single precision.
    EXPECT_NE(result.out.find(",0x103,5000011025,5000011026,1,1,113378.934807,113378.934830,1,1\n"),
              std::string::npos)
        << result.out;
}

TEST_F(OutputFormats, OutputOptionWritesTheResultsToAFile)
{
    const std::string target = file("clicks.csv");
    const CommandResult toFile =
        run({"detect", "--method", "0x103", "--format", "csv", "--output", target, mono});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    // Results go to the file or to standard output, not to both.
    EXPECT_EQ(toFile.out, "");
    const CommandResult toStdout = run({"detect", "--method", "0x103", "--format", "csv", mono});
    // The same input path is used in both runs, so the two texts can be compared byte for byte.
    EXPECT_EQ(readText(target), toStdout.out);
}

// One run by hexadecimal id serves as the reference, and each other spelling must give the same
// labels. 259 is 0x103 in decimal: 256 + 3.
TEST_F(OutputFormats, MethodByIdDecimalIdOrNameInAnyCase)
{
    const CommandResult reference = run({"detect", "--method", "0x103", "--format", "labels", mono});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::vector<std::vector<std::string>> spellings = {
        {"--method", "259"},
        {"--method=0x103"},
        {"--method", "Digital click Detection"},
        {"-m", "DIGITAL CLICK DETECTION"},
    };
    for (const std::vector<std::string>& spelling : spellings) {
        std::vector<std::string> arguments = {"detect", "--format", "labels"};
        arguments.insert(arguments.end(), spelling.begin(), spelling.end());
        arguments.push_back(mono);
        const CommandResult result = run(arguments);
        EXPECT_EQ(result.status, 0) << spelling[0] << "\n" << result.err;
        EXPECT_EQ(result.out, reference.out) << spelling[0];
    }
}

TEST_F(OutputFormats, ParametersByNameOrShortFormLaterOnesWin)
{
    // Spikes of 0.5 and 0.1: the default Threshold 0.2 (a quarter: 0.05)
    // finds both, Threshold 0.8 (a quarter: 0.2) only the larger one.
    const std::string spikes =
        audio("spikes.wav", clickSignal(1, 30000, {{10000, 0, 0.5f}, {20000, 0, 0.1f}}));
    const CommandResult defaults = run({"detect", "-m", "0x103", "-f", "labels", spikes});
    // 10000 / 44100 = 0.226757 and 20000 / 44100 = 0.453515: both spikes are found at the default.
    EXPECT_EQ(defaults.out, "0.226757\t0.226780\tclick ch 1\n0.453515\t0.453537\tclick ch 1\n");

    // Each setting has to end up at 0.8, which drops the second spike. In the last one 0.1 comes
    // first: if it won, its quarter, 0.025, would let the 0.1 spike through and a second label
    // would appear.
    const std::vector<std::vector<std::string>> settings = {
        {"--threshold", "0.8"},
        {"--param", "Threshold=0.8"},
        {"--param", " threshold = 0.8 "},
        {"-p", "Threshold=+0.8"},
        {"--param=Threshold=0.8"},
        {"--threshold", "0.1", "--param", "Threshold=0.8"},
    };
    for (const std::vector<std::string>& setting : settings) {
        std::vector<std::string> arguments = {"detect", "-m", "0x103", "-f", "labels"};
        arguments.insert(arguments.end(), setting.begin(), setting.end());
        arguments.push_back(spikes);
        const CommandResult result = run(arguments);
        EXPECT_EQ(result.status, 0) << setting.back() << "\n" << result.err;
        EXPECT_EQ(result.out, "0.226757\t0.226780\tclick ch 1\n") << setting.back();
    }
}

TEST_F(OutputFormats, MethodsListsEveryMethodWithItsParameters)
{
    const CommandResult result = run({"methods"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The number in front of a method is its place in the list, from 0. The text fixes ids, names,
    // defaults and ranges, so a change to any of those quoted here has to be repeated in this
    // test.
    for (const char* fragment : {
             "0  0x101  \"Click Detection 1\"  category: click\n      Detects clicks\n",
             "1  0x102  \"Click Detection 2\"",
             "2  0x103  \"Digital click Detection\"  category: click\n"
             "      Detects single-sample clicks\n"
             "      parameter 0: 0x201 \"Threshold\": Sets the detection threshold; default 0.2; range 0 to 1\n",
             "parameter 2: 0x203 \"Detection Width\": Defines the Detection Width; default 0.5; range 0 to 1\n",
         })
        EXPECT_NE(result.out.find(fragment), std::string::npos) << fragment << "\nin\n" << result.out;
}

TEST_F(OutputFormats, HelpGivesAnExampleForEveryOption)
{
    const CommandResult result = run({"detect", "--help"});
    ASSERT_EQ(result.status, 0);
    // Looks for the example text alone, not where it stands. An option added to detect needs its
    // own entry here to be covered.
    for (const char* example :
         {"--method 0x103", "--param \"Detection Width=0.7\"", "--threshold 0.3", "--detection 0.4",
          "--width 0.7", "--block 8192", "--start 44100", "--format csv", "--output side-a.csv",
          "--jobs 1", "--output-dir labels"})
        EXPECT_NE(result.out.find(example), std::string::npos) << example;
}

}  // namespace
}  // namespace varnoskel::cli::test
