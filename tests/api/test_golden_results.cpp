// Every built-in method on three seconds of real audio (the start of
// data/demo.flac: music with vinyl surface noise, stereo, 44.1 kHz) gives
// exactly the events and returned samples recorded in
// tests/data/demo_excerpt.golden, in the native and in the win32 build.
// To record them anew (only after a deliberate change of results), run the
// test with VARNOSKEL_UPDATE_GOLDEN set to the path of the golden file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <varnoskel/varnoskel.h>

namespace {

const char* const kExcerpt = VARNOSKEL_TEST_DATA "/demo_excerpt.s16";
const char* const kGolden = VARNOSKEL_TEST_DATA "/demo_excerpt.golden";
constexpr int kChannels = 2;
constexpr int kSampleRate = 44100;
constexpr int kBlock = 4096;

// Interleaved 16-bit little-endian PCM, as libsndfile normalises it (/32768).
std::vector<std::vector<float>> readExcerpt()
{
    std::ifstream file(kExcerpt, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::vector<float>> rows(kChannels);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto value = static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8));
        rows[(i / 2) % kChannels].push_back(static_cast<float>(value) / 32768.0f);
    }
    return rows;
}

// FNV-1a over the bits of every returned sample.
void hashSamples(std::uint64_t& hash, const float* samples, std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &samples[i], sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash ^= (bits >> (8 * b)) & 0xFFu;
            hash *= 0x100000001B3ull;
        }
    }
}

struct MethodRun {
    std::int32_t method;
    float values[VRN_PARAMETER_SLOTS];
};

// The results of one run as text: one line per event, then the hash.
std::string results(const MethodRun& run, const std::vector<std::vector<float>>& excerpt)
{
    std::ostringstream text;
    VrnDetector* detector = VRN_StartProcess(kBlock, kChannels, kSampleRate, 0, 0, run.method, run.values);
    if (detector == nullptr) return "no detector\n";
    std::vector<std::vector<float>> work = excerpt;
    std::uint64_t hash = 0xCBF29CE484222325ull;
    const std::size_t frames = excerpt[0].size();
    for (std::size_t at = 0; at < frames; at += kBlock) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(kBlock, frames - at));
        float* rows[kChannels] = {work[0].data() + at, work[1].data() + at};
        DetectionEvent event;
        for (std::int32_t k = 0; VRN_Process(detector, k, rows, n, &event) == 1; ++k)
            text << "event " << event.start << ' ' << event.length << ' ' << event.end << ' ' << event.channelMask
                 << '\n';
        for (float* row : rows) hashSamples(hash, row, n);
    }
    VRN_EndProcess(detector);
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    text << "samples " << hex << '\n';
    return text.str();
}

TEST(GoldenResults, RealAudioGivesTheRecordedResults)
{
    const auto excerpt = readExcerpt();
    ASSERT_EQ(excerpt[0].size(), 3u * kSampleRate) << kExcerpt;
    const MethodRun runs[] = {
        {0x101, {0.2f, 0.5f, 0, 0, 0, 0}},
        {0x102, {0.2f, 0.5f, 0.5f, 0, 0, 0}},
        {0x102, {0.1f, 0.0f, 1.0f, 0, 0, 0}},
        {0x103, {0.2f, 0, 0, 0, 0, 0}},
    };
    std::string actual;
    for (const MethodRun& run : runs) {
        char header[96];
        std::snprintf(header, sizeof header, "method 0x%X values %g %g %g\n", static_cast<unsigned>(run.method),
                      run.values[0], run.values[1], run.values[2]);
        // A fresh thread for every run: the dither sequence starts anew.
        std::string text;
        std::thread([&] { text = results(run, excerpt); }).join();
        actual += header + text;
    }

    if (const char* update = std::getenv("VARNOSKEL_UPDATE_GOLDEN")) {
        std::ofstream(update, std::ios::binary) << actual;
        GTEST_SKIP() << "recorded " << update;
    }
    std::ifstream golden(kGolden, std::ios::binary);
    ASSERT_TRUE(golden.good()) << kGolden;
    const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    EXPECT_EQ(actual, expected);
}

}  // namespace
