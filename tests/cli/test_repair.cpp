// `varnoskel repair`: the copy keeps the input's format and metadata, changes
// only the repaired runs, and never replaces the input unless asked.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

// One file decoded twice over the same frames, so that a test can compare samples exactly as
// integers and measure distances in floats. Sample t of channel ch, both counted from 0, sits at t
// * channels + ch in both vectors, and info holds what libsndfile found in the header.
struct AudioFile {
    SF_INFO info{};
    std::vector<int> integers;  // interleaved, as libsndfile's 32-bit integers
    std::vector<float> floats;  // interleaved
};

// Reads the whole file in two passes through one handle. A file that does not open fails the test
// through EXPECT_NE, since an ASSERT cannot be used in a function that returns a value, and the
// caller then gets empty vectors. Callers therefore check sizes or frame counts before indexing
// where a mismatch is possible.
AudioFile readAudio(const std::string& path)
{
    AudioFile file;
    SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &file.info);
    EXPECT_NE(handle, nullptr) << path;
    if (handle == nullptr) return file;
    // Samples, not frames: 12000 frames of 2 channels need room for 24000 values, while the
    // sf_readf calls below take their count in frames.
    const std::size_t count = static_cast<std::size_t>(file.info.frames * file.info.channels);
    file.integers.resize(count);
    sf_readf_int(handle, file.integers.data(), file.info.frames);
    // The integer pass leaves the position at the end of the file; without going back, the float
    // pass would read nothing and floats would stay all zero.
    sf_seek(handle, 0, SEEK_SET);
    file.floats.resize(count);
    sf_readf_float(handle, file.floats.data(), file.info.frames);
    sf_close(handle);
    return file;
}

// Shared input for the repair tests. clicked() has to run before a test reads clean or passes
// runs.csv to the command; tests that build their own signal use neither.
class Repair : public CommandTest {
protected:
    // Two channels of the smooth tone, clicks at 3000 (channel 1, 6 samples)
    // and 6000 (channel 2, 1 sample), and the runs that mark them.
    std::string clicked(const std::string& name, int format)
    {
        Rows rows = smoothSignal(2, 12000);
        // Copied before the clicks go in, so it stays the reference that a repaired sample is
        // measured against.
        clean = rows;
        // Adds to samples 3000 to 3005. The run in the CSV reads 3000,3006 because its end is
        // exclusive, and its channel is 1 because the file counts channels from 1 where rows
        // counts from 0.
        for (int k = 0; k < 6; ++k) rows[0][3000 + k] += 0.4f;
        rows[1][6000] -= 0.5f;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any command opens the file.
        std::ofstream(file("runs.csv")) << "start,end,channel,level_db,shape\n3000,3006,1,0,step\n6000,6001,2,0,impulse\n";
        return audio(name, rows, 44100, format);
    }
    // The tone without clicks, indexed [channel][sample] and replaced by each call of clicked().
    Rows clean;
};

// Repairs the same two clicks in each container and sample format, then splits the samples in two:
// those in or next to a run are compared with the clean tone, the others with the input.
TEST_F(Repair, KeepsEachFormatAndChangesOnlyTheRuns)
{
    const struct {
        const char* name;
        int format;
    } cases[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = clicked(c.name, c.format);
        const std::string output = file(std::string("repaired-") + c.name);
        const CommandResult result = run({"repair", input, "--runs", file("runs.csv"), "--output", output});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("2 clicks repaired"), std::string::npos) << result.err;
        const AudioFile before = readAudio(input);
        const AudioFile after = readAudio(output);
        EXPECT_EQ(after.info.format, before.info.format);
        EXPECT_EQ(after.info.samplerate, before.info.samplerate);
        // These two stop the test rather than let it go on, because the loop below steps by 2 and
        // runs to the input's frame count, and would read past the end of a shorter output.
        ASSERT_EQ(after.info.channels, 2);
        ASSERT_EQ(after.info.frames, before.info.frames);
        // The repaired spans (runs and a margin of one sample) come back near
        // the tone; everything else to the bit.
        double worst = 0.0;
        for (std::size_t t = 0; t < static_cast<std::size_t>(before.info.frames); ++t)
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const std::size_t at = t * 2 + ch;
                // The run 3000 to 3005 widened by one on each side gives 2999 to 3006, and the
                // single sample 6000 gives 5999 to 6001. Each range applies to its own channel
                // only, so a change to the other channel at the same time still fails.
                const bool repaired = ch == 0 ? (t >= 2999 && t <= 3006) : (t >= 5999 && t <= 6001);
                if (repaired) {
                    worst = std::fmax(worst, std::fabs(after.floats[at] - clean[ch][t]));
                    continue;
                }
                ASSERT_EQ(after.integers[at], before.integers[at]) << "frame " << t << " channel " << ch;
                // Reading a float file as integers converts its samples and can lose detail, so
                // this comparison is the one that holds float.wav to its exact values. memcmp also
                // tells 0.0 from -0.0, which == would not.
                ASSERT_EQ(std::memcmp(&after.floats[at], &before.floats[at], sizeof(float)), 0);
            }
        // 8-bit steps are 1/128; the others come within a small fraction of the 0.3 tone.
        EXPECT_LE(worst, (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8 ? 0.02 : 0.005);
    }
}

// Builds a tagged WAV from the plain one's samples, repairs it, and reads the strings and the
// broadcast fields back through libsndfile.
TEST_F(Repair, KeepsMetadataStringsAndTheBroadcastExtension)
{
    // Written anew: libsndfile takes a broadcast extension only before the audio.
    clicked("plain.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const AudioFile plain = readAudio(file("plain.wav"));
    const std::string input = file("tagged.wav");
    {
        // Taking over the plain file's info gives the tagged file the same rate, channels and
        // format, so the runs in runs.csv still point at the clicks.
        SF_INFO info = plain.info;
        SNDFILE* handle = sf_open(input.c_str(), SFM_WRITE, &info);
        ASSERT_NE(handle, nullptr);
        sf_set_string(handle, SF_STR_TITLE, "Side A");
        sf_set_string(handle, SF_STR_ARTIST, "The Band");
        // Zeroed first, so the fields not set here are empty and the copied texts are followed by
        // zeros.
        SF_BROADCAST_INFO broadcast{};
        std::strcpy(broadcast.description, "transfer from shellac");
        std::strcpy(broadcast.originator, "archive");
        broadcast.time_reference_low = 123456;
        ASSERT_EQ(sf_command(handle, SFC_SET_BROADCAST_INFO, &broadcast, sizeof broadcast), SF_TRUE);
        sf_writef_int(handle, plain.integers.data(), plain.info.frames);
        // Closing completes the file on disk; the repair below opens it by name.
        sf_close(handle);
    }
    const std::string output = file("tagged-repaired.wav");
    ASSERT_EQ(run({"repair", input, "--runs", file("runs.csv"), "--output", output}).status, 0);
    SF_INFO info{};
    SNDFILE* handle = sf_open(output.c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    EXPECT_STREQ(sf_get_string(handle, SF_STR_TITLE), "Side A");
    EXPECT_STREQ(sf_get_string(handle, SF_STR_ARTIST), "The Band");
    SF_BROADCAST_INFO broadcast{};
    ASSERT_EQ(sf_command(handle, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast), SF_TRUE);
    EXPECT_STREQ(broadcast.description, "transfer from shellac");
    EXPECT_STREQ(broadcast.originator, "archive");
    EXPECT_EQ(broadcast.time_reference_low, 123456u);
    // Closed only after the checks, because the strings from sf_get_string belong to the open
    // handle.
    sf_close(handle);
}

// Runs every refused command first and the permitted replacement last, since the check that the
// input still has its original bytes only makes sense before --in-place.
TEST_F(Repair, NeverReplacesTheInputUnlessInPlace)
{
    const std::string input = clicked("side.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string original = readText(input);
    struct Refused {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The second case names the folder that holds side.wav: a copy placed there under the input's
    // own name would land on the input, so it gets the same message as naming the file itself.
    for (const Refused& refused : {
             Refused{{"repair", input, "--output", input}, "give --in-place"},
             Refused{{"repair", input, "--output", folder.string()}, "give --in-place"},
             Refused{{"repair", input}, "give --output OUT"},
             Refused{{"repair", input, "--in-place", "--output", file("x.wav")}, "leave out --output"},
             Refused{{"repair", input, "--format", "csv", "--output", file("x.wav")}, "--format does not apply"},
             Refused{{"repair", input, "--output-format", "mp9", "--output", file("x.wav")}, "--output-format \"mp9\""},
         }) {
        const CommandResult result = run(refused.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(refused.message), std::string::npos) << result.err;
    }
    // A format libsndfile cannot write: a clear error, nothing written.
    const CommandResult unwritable =
        run({"repair", input, "--runs", file("runs.csv"), "--output-format", "flac:float", "--output", file("x.flac")});
    // Status 1, not 2: the 2 above answers a command line that is refused as such, while here the
    // format's parts are known names and the combination is what cannot be written.
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("--output-format"), std::string::npos) << unwritable.err;
    EXPECT_FALSE(std::filesystem::exists(file("x.flac")));
    // Covers all seven failed commands at once, by comparing the file's bytes.
    EXPECT_EQ(readText(input), original);

    const CommandResult inPlace = run({"repair", input, "--runs", file("runs.csv"), "--in-place", "--report", file("report.csv")});
    ASSERT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_NE(readText(input), original);
    // Nothing but the input, the runs and the report (and the captured output) in the folder.
    int entries = 0;
    // Each comparison adds 0 or 1, so entries ends as the number of names that begin with a dot.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        entries += entry.path().filename().string()[0] == '.';
    EXPECT_EQ(entries, 0) << "a temporary file was left behind";
    const std::string report = readText(file("report.csv"));
    // Only the text up to the first newline is compared. The row checks below match by position,
    // so they depend on this column order.
    EXPECT_EQ(report.substr(0, report.find('\n')),
              "file,method,start,end,length,channel_mask,start_seconds,end_seconds,repaired,reason,repaired_start,"
              "repaired_end,channels,score,error_ratio,error_excess,change_ratio,continuity,level_step,sides_ratio,"
              "error_step,repaired_from,found_by");
    // Length is end minus start, 3006 - 3000 = 6. The mask has one bit per channel: 1 for channel
    // 1 here, 2 for channel 2 in the other row.
    EXPECT_EQ(linesStartingWith(report, input + ",runs,3000,3006,6,1,"), 1) << report;
    // Given runs are replaced as given.
    EXPECT_NE(report.find(",yes,,3000,3006,1,"), std::string::npos) << report;
    EXPECT_EQ(linesStartingWith(report, input + ",runs,6000,6001,1,2,"), 1) << report;
}

// Repairs the same three inputs with one job and with three, and expects identical files from
// both.
TEST_F(Repair, SeveralFilesGoIntoAFolderWhateverTheJobs)
{
    std::vector<std::string> inputs;
    for (int k = 0; k < 3; ++k) {
        Rows rows = smoothSignal(2, 20000);
        // The click moves with k: channel 1 at 4000, channel 2 at 5000, channel 1 at 6000. The
        // inputs thus differ, and outputs swapped between files would show.
        rows[k % 2][4000 + 1000 * k] += 0.8f;
        inputs.push_back(audio("in" + std::to_string(k) + ".wav", rows, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    }
    // With several inputs --output names a folder, made here beforehand, and each copy appears in
    // it under its input's file name.
    std::filesystem::create_directory(folder / "one");
    std::filesystem::create_directory(folder / "three");
    std::vector<std::string> arguments = {"repair", "-m", "0x103", "--output"};
    std::vector<std::string> one = arguments, three = arguments;
    one.insert(one.end(), {file("one"), "--jobs", "1"});
    three.insert(three.end(), {file("three"), "--jobs", "3"});
    one.insert(one.end(), inputs.begin(), inputs.end());
    three.insert(three.end(), inputs.begin(), inputs.end());
    const CommandResult first = run(one);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(run(three).status, 0);
    // One summary per file, in command-line order.
    EXPECT_LT(first.err.find("in0.wav: 1 click repaired"), first.err.find("in1.wav: 1 click repaired"));
    EXPECT_LT(first.err.find("in1.wav: 1 click repaired"), first.err.find("in2.wav: 1 click repaired"));
    for (int k = 0; k < 3; ++k) {
        const std::string name = "in" + std::to_string(k) + ".wav";
        EXPECT_EQ(readText(folder / "one" / name), readText(folder / "three" / name)) << name;
        // Equal outputs alone would also pass if both runs had merely copied the input, so each
        // must differ from it too.
        EXPECT_NE(readText(folder / "one" / name), readText(folder / name)) << name;
    }
}

TEST_F(Repair, TheReportSaysWhichWayEachRunWasRepaired)
{
    // Channel 1: noise through a resonant filter (hard to interpolate from
    // itself). Channel 2: the same samples (a mono source), or channel 1
    // two samples later at 0.8 plus other noise 26 dB down (a stereo mix).
    // A click on channel 1 is copied from channel 2, or interpolated with
    // it as evidence; with --channels-apart, from channel 1 alone.
    const auto source = [](bool related) {
        Rows rows(2, std::vector<float>(20000, 0.0f));
        // A fixed seed, set anew in each call, makes the signal the same on every run.
        std::uint32_t seed = 12345;
        const auto noise = [&] {
            // Unsigned arithmetic wraps at 32 bits, which the generator relies on. Dropping the
            // low 8 bits leaves 24, and dividing by 2^24 = 16777216 and taking off 0.5 gives
            // values from -0.5 up to but not including 0.5.
            seed = seed * 1664525u + 1013904223u;
            return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        };
        double y1 = 0.0;
        double y2 = 0.0;
        for (std::size_t t = 0; t < rows[0].size(); ++t) {
            // A two-pole recursion: the poles have magnitude sqrt(0.9), about 0.95, so it rings
            // for a while after each input yet stays bounded.
            const double y = 1.6 * y1 - 0.9 * y2 + 0.1 * noise();
            // y2 has to take the old y1 before y1 is overwritten.
            y2 = y1;
            y1 = y;
            rows[0][t] = static_cast<float>(y);
            // The sample two back in channel 1 is already written when it is read. The guard
            // matters for t = 0 and 1, where the unsigned t - 2 would wrap round.
            rows[1][t] = related ? static_cast<float>((t >= 2 ? 0.8 * rows[0][t - 2] : 0.0) + 0.002 * noise())
                                 : rows[0][t];
        }
        // Added after both channels are complete, so channel 2 carries no trace of the click and
        // can serve as its source.
        rows[0][10000] += 0.8f;
        rows[0][10001] -= 0.5f;
        return rows;
    };
    std::ofstream(file("one.csv")) << "start,end,channel\n10000,10002,1\n";
    // A header without rows: a valid list with no runs in it.
    std::ofstream(file("none.csv")) << "start,end,channel\n";
    struct Case {
        bool related;
        bool apart;
        const char* runs;
        const char* way;  // the report's last two columns
        const char* summary;
    };
    // Without a run, the mono source's click is found from the channels'
    // difference.
    for (const Case& c : {Case{false, false, "one.csv", ",copied from channel 2,run", "1 click repaired (1 from another channel)"},
                          Case{false, false, "none.csv", ",copied from channel 2,difference with channel 2",
                               "1 click repaired (1 from another channel)"},
                          Case{true, false, "one.csv", ",interpolated with channel 2 as evidence,run", "(1 from another channel)"},
                          Case{true, true, "one.csv", ",interpolated from its own channel,run", "1 click repaired, 0 left alone"}}) {
        const std::string input = audio(c.related ? "mix.wav" : "mono.wav", source(c.related));
        std::vector<std::string> arguments = {"repair", input, "--runs", file(c.runs), "--dry-run",
                                              "--report", file("way.csv")};
        if (c.apart) arguments.push_back("--channels-apart");
        const CommandResult result = run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find(c.summary), std::string::npos) << result.err;
        const std::string report = readText(file("way.csv"));
        // The added newline ties the match to the end of a row, so the text must be the last two
        // columns and not something in the middle.
        EXPECT_NE(report.find(std::string(c.way) + "\n"), std::string::npos) << report;
    }
}

TEST_F(Repair, DetectsByDefaultAndReportsWhatItLeftAlone)
{
    // Full-scale spikes in a quiet tone: found by the default method.
    Rows rows = smoothSignal(1, 20000);
    // Brings the 0.3 tone down to about 0.03, so that a spike of 0.8 stands more than 25 times
    // above it.
    for (float& sample : rows[0]) sample *= 0.1f;
    // Taken after the scaling and before the spike. This local hides the fixture's clean, which
    // stays empty here because clicked() is not called.
    const float clean = rows[0][5000];
    rows[0][5000] += 0.8f;
    rows[0][12000] -= 0.8f;
    const std::string input = audio("spikes.wav", rows);
    const std::string output = file("spikes-repaired.wav");
    const CommandResult result = run({"repair", input, "--output", output, "--report", file("report.csv")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("spikes.wav: 2 clicks repaired"), std::string::npos) << result.err;
    const AudioFile after = readAudio(output);
    // With one channel the frame number is also the index into floats.
    EXPECT_LT(std::fabs(after.floats[5000] - clean), 0.01f);
    // The header starts with "file,", so only rows for this input count, and exactly 2 means that
    // nothing besides the two spikes was listed.
    EXPECT_EQ(linesStartingWith(readText(file("report.csv")), input + ","), 2);
}

TEST_F(Repair, DryRunWritesNothingAndTheDifferenceIsWhatTheRepairTookAway)
{
    const std::string input = clicked("in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const CommandResult dry = run({"repair", input, "--runs", file("runs.csv"), "--dry-run", "--report", file("dry.csv")});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.err.find("2 clicks repaired"), std::string::npos) << dry.err;
    EXPECT_NE(dry.err.find("nothing written"), std::string::npos) << dry.err;
    // The clicked input is itself a .wav, so the count without any written audio is 1, not 0.
    int audioFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        audioFiles += entry.path().extension() == ".wav";
    EXPECT_EQ(audioFiles, 1) << "a dry run wrote audio";

    const CommandResult real = run({"repair", input, "--runs", file("runs.csv"), "--output", file("out.wav"),
                                    "--difference", file("diff.wav"), "--report", file("real.csv")});
    ASSERT_EQ(real.status, 0) << real.err;
    // The same decisions with and without audio.
    EXPECT_EQ(readText(file("dry.csv")), readText(file("real.csv")));
    const AudioFile before = readAudio(input);
    const AudioFile after = readAudio(file("out.wav"));
    const AudioFile difference = readAudio(file("diff.wav"));
    // Checked before the loop, which uses one index for all three vectors.
    ASSERT_EQ(difference.floats.size(), before.floats.size());
    // The difference is a float WAV although the input has 16-bit samples.
    EXPECT_EQ(difference.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    int nonzero = 0;
    for (std::size_t k = 0; k < before.floats.size(); ++k) {
        // 16-bit samples and their difference are exact in floats.
        ASSERT_EQ(difference.floats[k], before.floats[k] - after.floats[k]) << k;
        nonzero += difference.floats[k] != 0.0f;
    }
    // Six samples from the first run and one from the second: every sample inside the runs changes
    // and none outside them, their neighbours included.
    EXPECT_EQ(nonzero, 7);
}

// Gives one bad option at a time and expects status 2 with a message that names it, then tries
// forms that must be accepted.
TEST_F(Repair, RefusesBadStrengthsAndLengths)
{
    const std::string input = clicked("in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{{{"--strength", "fierce"}, "--strength"},
                                           {{"--strength", "0"}, "--strength"},
                                           {{"--strength=101"}, "--strength"},
                                           {{"--max-length", "0"}, "--max-length"},
                                           {{"--max-length", "20s"}, "--max-length"},
                                           {{"--dry-run", "--output", "x.wav"}, "--dry-run"},
                                           {{"--difference", input, "--output", "x.wav"}, "--difference"}}) {
        std::vector<std::string> arguments = {"repair", input};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // Adds an output unless the case brings its own or is a dry run, so that a missing
        // --output is never the reason for the refusal. For example, --strength 0 gets one, while
        // --dry-run --output x.wav goes through as it stands.
        if (std::find(c.options.begin(), c.options.end(), "--output") == c.options.end() &&
            std::find(c.options.begin(), c.options.end(), "--dry-run") == c.options.end())
            arguments.insert(arguments.end(), {"--output", file("x.wav")});
        const CommandResult result = run(arguments);
        EXPECT_EQ(result.status, 2) << c.options[0];
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    EXPECT_FALSE(std::filesystem::exists(file("x.wav")));
    // Accepted forms.
    for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
             {"--strength", "gentle"}, {"--strength=strong"}, {"--strength", "1.5"}, {"--max-length", "12.5ms"}}) {
        // A dry run with given runs, so accepting the option is tested without writing audio.
        std::vector<std::string> arguments = {"repair", input, "--runs", file("runs.csv"), "--dry-run"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        EXPECT_EQ(run(arguments).status, 0) << options[0];
    }
}

}  // namespace
}  // namespace varnoskel::cli::test
