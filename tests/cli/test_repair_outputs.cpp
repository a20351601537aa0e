// What `varnoskel repair` writes: the format the output's name asks for,
// samples clipped (not wrapped) and dithered when the bit depth falls, a
// summary that counts what differs in the written file and names what it
// re-encoded; the same result for every --block; standard input; and runs
// read from detect's csv, the report and label files.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

// Runs `repair` on small generated signals and compares what it writes with what went in, by
// sample, by byte or by the summary on stderr. On the usual path clicked() makes the signal,
// audio() stores it in the coding under test, plainRuns() writes the two runs that match its
// clicks, run() executes the command and readAudio() decodes the result. plainRuns() has to come
// before a command that names runs.csv. Within a test, later commands overwrite out.wav, so what a
// check needs from one output is read before the next command starts.
struct Audio {
    SF_INFO info{};
    std::vector<int> integers;  // interleaved, libsndfile's full-scale 32-bit integers
    std::vector<double> doubles;  // interleaved, exact for every coding the tests write
};

// Decodes the whole file twice, once as integers and once as doubles, so a test can compare in
// whichever form is exact for its coding. If the file cannot be opened the test is marked failed
// and both vectors come back empty, so callers go on without samples.
Audio readAudio(const std::string& path)
{
    Audio audio;
    SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &audio.info);
    EXPECT_NE(handle, nullptr) << path << ": " << sf_strerror(nullptr);
    if (handle == nullptr) return audio;
    audio.integers.resize(static_cast<std::size_t>(audio.info.frames * audio.info.channels));
    sf_readf_int(handle, audio.integers.data(), audio.info.frames);
    // The integer pass leaves the read position at the end of the file; without the seek the
    // second pass would read no frames and `doubles` would stay all zero.
    sf_seek(handle, 0, SEEK_SET);
    audio.doubles.resize(audio.integers.size());
    sf_readf_double(handle, audio.doubles.data(), audio.info.frames);
    sf_close(handle);
    return audio;
}

/// The number N of "N samples changed in the written file" in the summary, or -1.
std::int64_t changedInSummary(const std::string& err)
{
    const std::size_t at = err.find(" changed in the written file");
    if (at == std::string::npos) return -1;
    // Searches backwards from the phrase to the "; " that opens its clause, then parses the digits
    // behind it. In "...; 7 samples changed in the written file" atoll starts at the 7 and stops
    // at the space, so singular and plural wording both work.
    const std::size_t start = err.rfind("; ", at);
    return std::atoll(err.c_str() + start + 2);
}

/// Deterministic white noise, two channels at half scale.
Rows whiteNoise(std::int64_t frames)
{
    Rows rows(2, std::vector<float>(static_cast<std::size_t>(frames)));
    std::uint32_t state = 12345;
    for (auto& row : rows)
        for (float& sample : row) {
            // A linear congruential step modulo 2^32, where unsigned overflow is the wanted wrap.
            // The state runs on from the first row into the second, so the two channels get
            // different noise.
            state = state * 1664525u + 1013904223u;
            // Keeps the upper 24 bits, which a float holds exactly: 0 to 16777215 divided by
            // 8388608 gives 0 to just under 2, and the shift and halving bring that to -0.5 up to
            // just under 0.5.
            sample = 0.5f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
        }
    return rows;
}

class RepairOutputs : public CommandTest {
protected:
    /// Two channels of the tone with a 6-sample click at 3000 on channel 1
    /// and a 1-sample one at 6000 on channel 2.
    Rows clicked()
    {
        Rows rows = smoothSignal(2, 12000);
        for (int k = 0; k < 6; ++k) rows[0][3000 + k] += 0.4f;
        rows[1][6000] -= 0.5f;
        return rows;
    }
    // End is exclusive and channels count from 1: 3000,3006,1 covers the six samples that
    // clicked() raises in rows[0], and 6000,6001,2 the single one in rows[1]. The temporary stream
    // closes at the end of the statement, so the file is complete before a command reads it.
    void plainRuns() { std::ofstream(file("runs.csv")) << "start,end,channel\n3000,3006,1\n6000,6001,2\n"; }
};

TEST_F(RepairOutputs, TheFormatFollowsTheOutputsName)
{
    plainRuns();
    // Each case pairs an input coding with an output name. The bit depth carries over where the
    // new container can hold it. FLAC stores integers only, so float input becomes 24 bits there,
    // while decoded Vorbis goes to float in a WAV. "out.AIFF" shows that the case of the extension
    // does not matter.
    const struct {
        int input;
        const char* output;
        std::vector<std::string> extra;
        int expected;
    } cases[] = {
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "out.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.AIFF", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {SF_FORMAT_OGG | SF_FORMAT_VORBIS, "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, "out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        // No extension it knows: the input's format.
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.take2", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        // --output-format wins over the name.
        {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "out.flac", {"--output-format", "wav:pcm24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    };
    for (const auto& c : cases) {
        const std::string input = audio("in", clicked(), 44100, c.input);
        std::vector<std::string> arguments = {"repair", input, "--runs", file("runs.csv"), "-o", file(c.output)};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const CommandResult result = run(arguments);
        ASSERT_EQ(result.status, 0) << c.output << ": " << result.err;
        EXPECT_EQ(readAudio(file(c.output)).info.format, c.expected) << c.output;
        // Several cases write the same name, out.wav or out.flac among them. Removing the file
        // keeps a result left by an earlier case from passing for that of a later one.
        std::filesystem::remove(file(c.output));
    }
}

TEST_F(RepairOutputs, FloatIntoIntegersClipsAndCountsInsteadOfWrapping)
{
    Rows rows = clicked();
    // These two samples lie outside -1 to 1, one on each side, so both clipping limits are
    // exercised. Together with the ten samples at exactly 1.0 set below they make the 12 that the
    // summary must report.
    rows[0][100] = 1.5f;
    rows[1][200] = -1.25f;
    // Not a number has no place on either side of full scale, so it is expected as 0 and counted
    // apart from the clipped samples.
    rows[0][300] = std::numeric_limits<float>::quiet_NaN();
    // A full-scale stretch that the 16-bit coding cannot hold on the positive side.
    for (int t = 8000; t < 8010; ++t) rows[1][t] = 1.0f;
    const std::string input = audio("float.wav", rows);
    plainRuns();
    const CommandResult result =
        run({"repair", input, "--runs", file("runs.csv"), "-o", file("out.wav"), "--output-format", "wav:pcm16"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Audio out = readAudio(file("out.wav"));
    // Samples are interleaved, so channel 1 of frame 200 sits at index 401. libsndfile puts a
    // 16-bit sample in the upper half of the int, and the shift by 16 brings back the stored
    // value, for example 0x7FFF0000 to 32767.
    auto at = [&](int frame, int channel) { return out.integers[static_cast<std::size_t>(frame * 2 + channel)] >> 16; };
    EXPECT_EQ(at(100, 0), 32767);
    EXPECT_EQ(at(200, 1), -32768);
    EXPECT_EQ(at(300, 0), 0);
    // At 16 bits 1.0 would be 32768, one more than the coding can hold. Wrapping would turn it
    // into -32768, a full-scale jump.
    EXPECT_EQ(at(8005, 1), 32767);
    EXPECT_NE(result.err.find("12 samples beyond full scale clipped"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1 sample not a number written as 0"), std::string::npos) << result.err;
    // No untouched sample changes sign (no new full-scale clicks from wrapping).
    int flipped = 0;
    for (int t = 0; t < 12000; ++t)
        if (t < 2990 || t >= 3020)
        for (int c = 0; c < 2; ++c) {
            const float x = rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(t)];
            // Samples within 0.01 of zero are left out, since rounding or dither may move them
            // across it. At 16 bits 0.01 is about 328 steps, far more than either can shift a
            // value, so a changed sign above that limit means a wrapped sample.
            if (std::isfinite(x) && std::fabs(x) > 0.01f && (x > 0) != (at(t, c) > 0)) ++flipped;
        }
    EXPECT_EQ(flipped, 0);
}

TEST_F(RepairOutputs, FewerBitsAreDitheredOrRoundedAndSaidSo)
{
    const std::string input = audio("deep.wav", clicked(), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    plainRuns();
    const Audio before = readAudio(input);
    const struct {
        std::vector<std::string> extra;
        const char* said;
        // Rounding alone is off by at most half a step. Triangular dither adds up to one step in
        // either direction before the rounding, which makes 1.5.
        double largestError;  // steps of 16 bits
    } cases[] = {
        {{}, "reduced from 24 to 16 bits with TPDF dither", 1.5},
        {{"--no-dither"}, "reduced from 24 to 16 bits by rounding (--no-dither)", 0.5},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"repair", input, "--runs", file("runs.csv"), "-o", file("out.wav"),
                                              "--output-format", "wav:pcm16"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const CommandResult result = run(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        const Audio out = readAudio(file("out.wav"));
        // Taken before the second run, which writes to the same name. Equal bytes then show that
        // the dither repeats from run to run and does not depend on where blocks begin.
        const std::string bytes = readText(file("out.wav"));
        // The same bits again, and for another block length.
        arguments.insert(arguments.end(), {"--block", "999"});
        ASSERT_EQ(run(arguments).status, 0);
        EXPECT_EQ(readText(file("out.wav")), bytes) << c.said;

        double sum = 0.0, largest = 0.0;
        std::int64_t differ = 0;
        for (std::size_t k = 0; k < out.integers.size(); ++k) {
            // Counted ahead of the `continue` below, so the repaired stretches are included: the
            // summary's number covers repairs and samples altered by the lower bit depth alike.
            differ += out.integers[k] != before.integers[k];
            const std::size_t frame = k / 2;
            if ((frame >= 2990 && frame < 3020) || (frame >= 5990 && frame < 6010)) continue;  // the repairs
            // Both files are read at 32-bit full scale, where one 16-bit step is 65536 units. A
            // 24-bit sample that lies 128 of its own steps away from the result differs by 32768
            // units, which is 0.5.
            const double error = (static_cast<double>(out.integers[k]) - before.integers[k]) / 65536.0;
            sum += error;
            largest = std::max(largest, std::fabs(error));
        }
        EXPECT_LE(largest, c.largestError) << c.said;
        // Not truncated: the error is centred on 0, not on -0.5 steps.
        EXPECT_LT(std::fabs(sum / static_cast<double>(out.integers.size())), 0.05) << c.said;
        EXPECT_EQ(changedInSummary(result.err), differ) << result.err;
    }
}

TEST_F(RepairOutputs, SamplesChangedCountsWhatDiffersInTheWrittenFile)
{
    plainRuns();
    // Neither "in" nor "out" has an extension, so the output keeps the input's format and only
    // repaired samples should differ. The comparison uses the doubles because one of the formats
    // is float.
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_FLAC | SF_FORMAT_PCM_24}) {
        const std::string input = audio("in", clicked(), 44100, format);
        const CommandResult result = run({"repair", input, "--runs", file("runs.csv"), "-o", file("out")});
        ASSERT_EQ(result.status, 0) << result.err;
        const Audio before = readAudio(input);
        const Audio after = readAudio(file("out"));
        std::int64_t differ = 0;
        for (std::size_t k = 0; k < before.doubles.size(); ++k) differ += before.doubles[k] != after.doubles[k];
        // Guards against an empty comparison: a repair that did nothing would report 0 and still
        // agree with the count.
        EXPECT_GT(differ, 0);
        EXPECT_EQ(changedInSummary(result.err), differ) << result.err;
    }
    // A lossy output is named as re-encoded.
    const std::string wav = audio("in.wav", clicked(), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const CommandResult lossy = run({"repair", wav, "--runs", file("runs.csv"), "-o", file("out.ogg")});
    ASSERT_EQ(lossy.status, 0) << lossy.err;
    EXPECT_NE(lossy.err.find("re-encoded as lossy Ogg Vorbis"), std::string::npos) << lossy.err;
    const std::string ogg = audio("in.ogg", clicked(), 44100, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    const CommandResult decoded = run({"repair", ogg, "--runs", file("runs.csv"), "-o", file("out.wav")});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_NE(decoded.err.find("decoded from lossy Ogg Vorbis"), std::string::npos) << decoded.err;
}

TEST_F(RepairOutputs, TheBlockLengthChangesNothingOnDenseRuns)
{
    // White noise marked nearly everywhere by 0x103: far more runs in a
    // block of 65536 than the repair holds waiting at once.
    const std::string input = audio("noise.wav", whiteNoise(3 * 44100), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::string first;
    // The noise has 132300 frames, so 65536 gives two full blocks and a rest of 1228, 4096 gives
    // 32 and the same rest, and 77 gives 1718 and a rest of 14. The first output is the reference,
    // compared byte for byte with the other two.
    for (const char* block : {"65536", "4096", "77"}) {
        const CommandResult result = run({"repair", "-m", "0x103", "--block", block, input, "-o", file("out.wav")});
        ASSERT_EQ(result.status, 0) << "--block " << block << ": " << result.err;
        if (first.empty()) first = readText(file("out.wav"));
        else EXPECT_EQ(readText(file("out.wav")), first) << "--block " << block;
    }
}

TEST_F(RepairOutputs, StandardInputIsReadOnceAndItsCopyRemoved)
{
    const std::string input = audio("in.wav", clicked(), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::filesystem::path scratch = folder / "tmp";
    std::filesystem::create_directory(scratch);
    // Points temporary files at an empty folder of the test's own, so that a copy left behind can
    // be seen at the end.
    setenv("TMPDIR", scratch.c_str(), 1);
    const CommandResult piped = run({"repair", "-m", "0x103", "-", "-o", file("piped.wav")}, input);
    const CommandResult named = run({"repair", "-m", "0x103", input, "-o", file("named.wav")});
    // Standard input has no file to replace, so this request must be refused with status 2. It
    // runs while TMPDIR is still set, which puts its leftovers under the same check.
    const CommandResult inPlace = run({"repair", "-", "--in-place"}, input);
    // Has to come before the assertions: a failing ASSERT leaves the function at once and would
    // keep TMPDIR set for later tests in the process.
    unsetenv("TMPDIR");
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_NE(piped.err.find("-: "), std::string::npos) << piped.err;
    EXPECT_EQ(readText(file("piped.wav")), readText(file("named.wav")));
    EXPECT_EQ(inPlace.status, 2);
    EXPECT_TRUE(std::filesystem::is_empty(scratch)) << "the copy of standard input stayed";
}

TEST_F(RepairOutputs, RunsComeFromDetectsCsvTheReportAndLabelFiles)
{
    const std::string input = audio("in.wav", clicked(), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    plainRuns();
    ASSERT_EQ(run({"repair", input, "--runs", file("runs.csv"), "-o", file("plain.wav"), "--report", file("report.csv")}).status, 0);
    // The samples must agree; the coding history names the runs' file, so the bytes differ.
    const std::vector<int> expected = readAudio(file("plain.wav")).integers;
    // The row for other.wav must be passed over. If it were used, sample 9000 of channel 1 would
    // be repaired as well and the samples would no longer agree with `expected`.
    std::ofstream(file("detect.csv")) << "file,method,start,end,length,channel_mask,start_seconds,end_seconds,score,channels\n"
                                      << input << ",0x103,3000,3006,6,1,0.068027,0.068163,,1\n"
                                      << input << ",0x103,6000,6001,1,2,0.136054,0.136077,,2\n"
                                      << "other.wav,0x103,9000,9001,1,1,0.2,0.2,,1\n";
    // Seconds must be rounded to the nearest sample: 0.068027 * 44100 is 2999.99 and has to become
    // 3000, where truncation would give 2999. The line that begins with a backslash holds no run,
    // and the channel appears only in the label's text.
    std::ofstream(file("labels.txt")) << "0.068027\t0.068163\tclick ch 1\n\\\t100.0\t5000.0\n0.136054\t0.136077\tclick ch 2\n";
    // detect's csv of a run with --start: positions on the timeline.
    std::ofstream(file("offset.csv")) << "file,method,start,end,length,channel_mask,start_seconds,end_seconds,score,channels\n"
                                      << input << ",0x103,103000,103006,6,1,2.3,2.3,,1\n"
                                      << input << ",0x103,106000,106001,1,2,2.4,2.4,,2\n";
    const struct {
        const char* runs;
        std::vector<std::string> extra;
    } cases[] = {
        {"report.csv", {}},
        {"detect.csv", {}},
        {"labels.txt", {}},
        {"offset.csv", {"--start", "100000"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"repair", input, "--runs", file(c.runs), "-o", file("out.wav")};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const CommandResult result = run(arguments);
        ASSERT_EQ(result.status, 0) << c.runs << ": " << result.err;
        EXPECT_EQ(readAudio(file("out.wav")).integers, expected) << c.runs << "\n" << result.err;
    }
    // Files that give no runs it can trust: refused with the line at fault, nothing written.
    const struct {
        // Each text breaks one rule: a missing column name, a channel the file lacks, a reversed
        // run, a bad entry in a channel list, a label time that is not a number, and rows that all
        // belong to other files.
        const char* text;
        const char* message;
    } refused[] = {
        {"begin,finish,channel\n3000,3006,1\n", "must name the columns start, end and channel"},
        {"start,end,channel\n3000,3006,3\n", "line 2: channel 3, but the file has 2"},
        {"start,end,channel\n3006,3000,1\n", "line 2: needs start < end"},
        {"start,end,channels\n3000,3006,1;x\n", "line 2: needs start < end"},
        {"0.1\tlater\tclick\n", "line 1: a label line is START<TAB>END<TAB>TEXT, in seconds"},
        {"file,start,end,channel\na.wav,1,2,1\nb.wav,1,2,1\n", "no row names"},
    };
    for (const auto& r : refused) {
        std::ofstream(file("bad.csv"), std::ios::binary) << r.text;
        const CommandResult result = run({"repair", input, "--runs", file("bad.csv"), "-o", file("bad.wav")});
        EXPECT_EQ(result.status, 1) << r.text;
        EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(file("bad.wav")));
    }

    // The report numbers each run's channel from 1, past the 32 of a mask.
    Rows wide = smoothSignal(40, 4000);
    // Row index 39 is channel 40, the number used in the runs file and expected back in the
    // report.
    wide[39][2000] += 0.5f;
    const std::string many = audio("wide.wav", wide);
    std::ofstream(file("wide.csv")) << "start,end,channel\n2000,2001,40\n";
    ASSERT_EQ(run({"repair", many, "--runs", file("wide.csv"), "-o", file("wide-out.wav"), "--report", file("wide-report.csv")}).status, 0);
    const std::string report = readText(file("wide-report.csv"));
    EXPECT_NE(report.find(",yes,,2000,2001,40,"), std::string::npos) << report;
}

}  // namespace
}  // namespace varnoskel::cli::test
