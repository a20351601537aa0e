// How the command cuts and schedules the work must not show in the results:
// block lengths, several blocks per file, several files at once, and samples
// that are not finite numbers.
#include <cmath>
#include <limits>

#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

using Streaming = CommandTest;

TEST_F(Streaming, AFileOfManyBlocksGivesTheSameEventsForEveryBlockLength)
{
    // Spikes on the last sample of a block of 1000, on the first sample of
    // another, and near the end of the file.
    const std::string long_file = audio(
        "long.wav", clickSignal(2, 5300, {{999, 0, 0.5f}, {2000, 1, 0.5f}, {2998, 0, -0.5f},
                                          {4999, 1, 0.5f}, {5200, 0, 0.5f}}));
    // Start and end in seconds at 44100 Hz, with the end one sample after the click: frame 999
    // gives 999 / 44100 = 0.022653 and 1000 / 44100 = 0.022676. Channel 0 of the signal is printed
    // as ch 1.
    const std::string expected =
        "0.022653\t0.022676\tclick ch 1\n"
        "0.045351\t0.045374\tclick ch 2\n"
        "0.067982\t0.068005\tclick ch 1\n"
        "0.113356\t0.113379\tclick ch 2\n"
        "0.117914\t0.117937\tclick ch 1\n";
    // With 1000 the spikes at 999 and 4999 end a block and the one at 2000 starts one. 4096 cuts
    // the file into 4096 and 1204 frames, 7 puts the borders elsewhere, and 1 makes each click end
    // in a later block than it began.
    for (const char* block : {"4096", "1000", "7", "1"}) {
        const CommandResult result =
            run({"detect", "-m", "0x103", "-f", "labels", "--block", block, long_file});
        EXPECT_EQ(result.status, 0) << block << "\n" << result.err;
        EXPECT_EQ(result.out, expected) << "--block " << block;
    }
}

TEST_F(Streaming, SeveralFilesGiveTheSameOutputInCommandLineOrderWhateverTheJobs)
{
    std::vector<std::string> arguments = {"detect", "-m", "0x103", "-f", "csv"};
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
        // Longer files first, so that with several jobs the later ones finish first.
        const std::int64_t frames = 200000 - 30000 * i;
        // The channel counts run 1, 2, 3, 1, 2, 3, and the second click is on the last channel.
        // File 4, for example, has 2 channels and 80000 frames, with clicks at 1400 on channel 0
        // and 40000 on channel 1.
        const std::string name = audio("f" + std::to_string(i) + ".wav",
                                       clickSignal(1 + i % 3, frames, {{1000 + 100 * i, 0, 0.5f},
                                                                       {frames / 2, i % 3, 0.5f}}));
        files.push_back(name);
        arguments.push_back(name);
        // The missing file stands in the middle of the list, so files both before and after it
        // must still be analysed. It is left out of files because it gives no rows.
        if (i == 2) arguments.push_back(file("missing.wav"));
    }
    std::vector<std::string> one = arguments;
    // Inserted after the subcommand, which has to stay the first argument.
    one.insert(one.begin() + 1, {"--jobs", "1"});
    std::vector<std::string> four = arguments;
    four.insert(four.begin() + 1, {"--jobs", "4"});
    const CommandResult serial = run(one);
    const CommandResult parallel = run(four);
    // The missing file alone makes the status 1; the other files still give their rows.
    EXPECT_EQ(serial.status, 1);
    EXPECT_EQ(parallel.status, 1);
    EXPECT_EQ(parallel.out, serial.out);

    // Rows (and stderr lines) come file by file in command-line order.
    std::size_t position = 0;
    std::size_t messages = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The leading line break ties the match to the start of a row. Searching on from the
        // previous match makes the order of the files part of the test.
        const std::size_t row = parallel.out.find("\n" + files[i] + ",0x103,", position);
        ASSERT_NE(row, std::string::npos) << files[i];
        position = row + 1;
        const std::size_t message = parallel.err.find(files[i] + ": 2 clicks", messages);
        ASSERT_NE(message, std::string::npos) << parallel.err;
        messages = message;
        EXPECT_EQ(linesStartingWith(parallel.out, files[i] + ","), 2) << files[i];
    }
    EXPECT_NE(parallel.err.find("missing.wav: cannot open"), std::string::npos);
}

TEST_F(Streaming, NonFiniteSamplesAreCountedReportedAndAnalysedAsZero)
{
    Rows rows = clickSignal(2, 3000, {{2000, 0, 0.5f}});
    Rows zeroed = rows;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // The frames are deliberately not in order: the earliest, 150, is on the second channel. The
    // message must name it, not the 300 found first when going channel by channel.
    const struct {
        std::int64_t frame;
        int channel;
        float value;
    } damage[] = {{300, 0, nan}, {150, 1, infinity}, {700, 1, -infinity}};
    for (const auto& sample : damage) {
        rows[sample.channel][sample.frame] = sample.value;
        zeroed[sample.channel][sample.frame] = 0.0f;
    }
    const std::string damaged = audio("damaged.wav", rows);
    const std::string repaired = audio("repaired.wav", zeroed);

    const CommandResult result = run({"detect", "-m", "0x103", "-f", "labels", damaged});
    const CommandResult reference = run({"detect", "-m", "0x103", "-f", "labels", repaired});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, reference.out);
    // Shows that the click at 2000 was found, so the equality above does not rest on two empty
    // outputs.
    EXPECT_NE(result.out.find("0.045351\t0.045374\tclick ch 1\n"), std::string::npos) << result.out;
    // Three bad samples in two channels give a single line. Frame 150 is 150 / 44100 = 0.0034 s,
    // printed as 0.003.
    EXPECT_EQ(linesStartingWith(result.err,
                                damaged + ": 3 samples are not a finite number (first at frame 150, "
                                          "0:00:00.003, channel 2); analysed as 0.0"),
              1)
        << result.err;
    EXPECT_EQ(reference.err.find("not a finite number"), std::string::npos);
}

TEST_F(Streaming, IntegerFormatsAreReadNormalisedToFullScale)
{
    // A 16-bit FLAC of the same signal gives the same clicks as the float WAV.
    const Rows rows = clickSignal(2, 6000, {{1500, 0, 0.5f}, {4500, 1, -0.5f}});
    const std::string flac = audio("clicks.flac", rows, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::string wav = audio("clicks.wav", rows);
    const CommandResult fromFlac = run({"detect", "-m", "0x103", "-f", "labels", flac});
    const CommandResult fromWav = run({"detect", "-m", "0x103", "-f", "labels", wav});
    EXPECT_EQ(fromFlac.status, 0) << fromFlac.err;
    EXPECT_EQ(fromFlac.out, fromWav.out);
    // The literal times keep both formats from being wrong in the same way: 1500 / 44100 =
    // 0.034014 and 4500 / 44100 = 0.102041.
    EXPECT_EQ(fromFlac.out, "0.034014\t0.034036\tclick ch 1\n0.102041\t0.102063\tclick ch 2\n");
}

}  // namespace
}  // namespace varnoskel::cli::test
