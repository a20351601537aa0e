// Support for the end-to-end tests of the varnoskel command: a scratch
// folder, audio files written with libsndfile, and a way to run the built
// command and collect its exit status, stdout and stderr.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <varnoskel/varnoskel.h>

namespace varnoskel::cli::test {

/// What one run of the command produced.
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

/// One sample per channel per frame: rows[channel][frame].
using Rows = std::vector<std::vector<float>>;

/// An isolated spike added to one sample of one channel.
struct Click {
    std::int64_t frame;
    int channel;
    float height;
};

/// A smooth signal: 0.3 * sin(2 pi 440 t / rate), phase-shifted per channel.
/// Its steepest step between samples (about 0.019 at 44.1 kHz) stays far
/// below the digital detector's default quarter threshold of 0.05. Its last
/// 10 ms fade out: the end of a stream is analysed mirrored, and a steep
/// sine turned back on itself is a kink that the filtered methods may mark.
inline Rows smoothSignal(int channels, std::int64_t frames, int sampleRate = 44100)
{
    const double pi = 3.14159265358979323846;
    const std::int64_t fade = std::min<std::int64_t>(frames, sampleRate / 100);
    Rows rows(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (std::int64_t t = 0; t < frames; ++t) {
            const std::int64_t left = frames - 1 - t;
            const double gain = left >= fade ? 1.0 : 0.5 - 0.5 * std::cos(pi * static_cast<double>(left) / fade);
            rows[c][t] = static_cast<float>(
                gain * 0.3 * std::sin(2.0 * pi * 440.0 * static_cast<double>(t) / sampleRate + 0.7 * c));
        }
    return rows;
}

/// The smooth signal with spikes added.
inline Rows clickSignal(int channels, std::int64_t frames, std::initializer_list<Click> clicks,
                        int sampleRate = 44100)
{
    Rows rows = smoothSignal(channels, frames, sampleRate);
    for (const Click& click : clicks) rows[click.channel][click.frame] += click.height;
    return rows;
}

/// Writes rows as a 32-bit float WAV (or `format`) file; fails the test if it cannot.
inline void writeAudio(const std::filesystem::path& path, const Rows& rows, int sampleRate = 44100,
                       int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
{
    SF_INFO info{};
    info.channels = static_cast<int>(rows.size());
    info.samplerate = sampleRate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    const std::size_t frames = rows.empty() ? 0 : rows[0].size();
    std::vector<float> interleaved(frames * rows.size());
    for (std::size_t t = 0; t < frames; ++t)
        for (std::size_t c = 0; c < rows.size(); ++c) interleaved[t * rows.size() + c] = rows[c][t];
    EXPECT_EQ(sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames)),
              static_cast<sf_count_t>(frames));
    sf_close(file);
}

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

/// Counts the lines of `text` that start with `prefix`.
inline int linesStartingWith(const std::string& text, const std::string& prefix)
{
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) ++count;
    return count;
}

/// A fixture with a scratch folder of its own and a runner for the command.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "varnoskel-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    /// Path of `name` inside the scratch folder, as a string for the command line.
    std::string file(const std::string& name) const { return (folder / name).string(); }

    /// Writes `rows` to `name` in the scratch folder and returns its path.
    std::string audio(const std::string& name, const Rows& rows, int sampleRate = 44100,
                      int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT)
    {
        writeAudio(folder / name, rows, sampleRate, format);
        return file(name);
    }

    /// Runs the built command with `arguments`, standard input from `input`
    /// when it is not empty.
    CommandResult run(const std::vector<std::string>& arguments, const std::string& input = {})
    {
        std::string command = shellQuoted(VARNOSKEL_COMMAND);
        if (!input.empty()) command += " <" + shellQuoted(input);
        for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
        const std::filesystem::path out = folder / "stdout.txt";
        const std::filesystem::path err = folder / "stderr.txt";
        command += " >" + shellQuoted(out.string()) + " 2>" + shellQuoted(err.string());
        CommandResult result;
        const int status = std::system(command.c_str());
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = readText(out);
        result.err = readText(err);
        return result;
    }

    std::filesystem::path folder;
};

}  // namespace varnoskel::cli::test
