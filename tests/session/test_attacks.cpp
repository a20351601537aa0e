// What no stream, caller or plug-in may do to a session: crash it at the end
// of a stream, lose a run longer than 32 bits count, or, through a plug-in
// that misbehaves (the unruly test plug-in, 0x4E0), crash or hang the caller,
// place events outside the audio, or hand on scores that are no number.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "session/session_support.h"

using namespace sessiontest;

namespace {

constexpr std::int32_t kUnruly = 0x4E0;

// On 32-bit Windows each module carries its own C++ runtime, and an
// exception cannot unwind from a plug-in's DLL into the session's: it ends
// the process as a crash does. Elsewhere it is the method's failure.
#if defined(_WIN32)
constexpr bool kExceptionsCrossModules = false;
#else
constexpr bool kExceptionsCrossModules = true;
#endif

// The unruly plug-in's values: behaviour bits, latency, score.
std::vector<float> unruly(float behaviour, float latency = 0.0f, float score = 1.0f)
{
    return {behaviour, latency, score, 0.0f, 0.0f, 0.0f};
}

std::vector<std::string> sessionWarnings(VrnSession* session)
{
    std::vector<std::string> found;
    for (std::int32_t k = 0; const char* warning = vrnSessionWarning(session, k); ++k) found.push_back(warning);
    return found;
}

}  // namespace

// Streams whose last run is still open after the mirrored end with every
// mark past the audio: no channel marked it inside the audio, so it is no
// click of the audio (this crashed the session). Every event reported lies
// inside the audio and names a channel.
TEST(Attacks, TheEndOfAStreamWhoseLastRunLiesPastTheAudio)
{
    struct Case {
        const char* name;
        std::int32_t method;
        std::vector<float> values;
        Audio audio;
    };
    Audio alternating = silence(1, 5000);
    for (std::int64_t i = 0; i < 5000; ++i) alternating.at(i, 0) = i % 2 == 0 ? 0.5f : -0.5f;
    // Flags from samples: 0.5 flags 0, and the mirror of a last sample of
    // 0.75 over 0.5 is 1.0 (a mark) from the first sample past the audio on.
    Audio rising = silence(3, 3000);
    for (std::int64_t i = 0; i < 3000; ++i)
        for (std::int32_t c = 0; c < 3; ++c) rising.at(i, c) = 0.5f;
    for (std::int32_t c = 0; c < 3; ++c) rising.at(2999, c) = 0.75f;
    Audio square = silence(2, 6000);
    for (std::int64_t i = 0; i < 6000; ++i)
        for (std::int32_t c = 0; c < 2; ++c)
            square.at(i, c) = i < 5000 ? ((i / 50) % 2 == 0 ? 0.8f : -0.8f) : (i % 2 == 0 ? 0.9f : -0.9f);
    const std::vector<Case> cases = {
        {"0x103 on 5000 samples alternating +-0.5", 0x103, {}, alternating},
        {"a merged plug-in whose mirror marks", kUnruly, unruly(0), rising},
        {"a per-channel plug-in whose mirror marks", kUnruly, unruly(2), rising},
        {"0x101 on a square wave with an alternating tail", 0x101, {}, square},
        {"0x102 on the same", 0x102, {}, square},
    };
    for (const Case& c : cases) {
        for (const std::int32_t block : {64, 4096}) {
            Settings run;
            run.methodId = c.method;
            run.values = c.values;
            run.block = block;
            std::string error;
            const std::vector<Event> events = detect(c.audio, run, {777}, &error);
            EXPECT_EQ(error, "") << c.name;
            for (const Event& e : events) {
                EXPECT_GE(e.start, 0) << c.name << ": " << describe(events);
                EXPECT_LE(e.end, c.audio.frames()) << c.name << ": " << describe(events);
                EXPECT_FALSE(e.channels.empty()) << c.name << ": " << describe(events);
            }
        }
    }
}

// A run of 2^31 samples and more (here flags of 1 from the samples: a
// dropout of 6.2 hours at 96 kHz) is reported with its true start and end,
// its length field capped at INT32_MAX; once it could not be counted and
// was lost. A short run after it is exact.
TEST(Attacks, ARunLongerThanThirtyTwoBitsCountIsReported)
{
#if defined(__SANITIZE_THREAD__)
    // 2^31 samples through a session take a minute under ThreadSanitizer;
    // the native and AddressSanitizer runs keep this test, the threads of
    // a session are exercised by every other.
    GTEST_SKIP() << "too long under ThreadSanitizer";
#endif
    constexpr std::int32_t kBlock = 1 << 20;
    constexpr std::int64_t kFrom = 1000;
    constexpr std::int64_t kLength = (std::int64_t{1} << 31) + 4321;
    for (const float behaviour : {0.0f, 2.0f}) {
        const std::vector<float> values = unruly(behaviour);
        VrnSession* session = vrnSessionOpen(kUnruly, 96000, 1, kBlock, 0, values.data(), nullptr, 0);
        ASSERT_NE(session, nullptr);
        std::vector<float> piece(kBlock, 1.0f);
        std::vector<float> quiet(kBlock, 0.0f);
        ASSERT_EQ(vrnSessionFeedInterleaved(session, quiet.data(), kFrom), 1);
        for (std::int64_t left = kLength; left > 0; left -= kBlock)
            ASSERT_EQ(vrnSessionFeedInterleaved(session, piece.data(), std::min<std::int64_t>(left, kBlock)), 1);
        ASSERT_EQ(vrnSessionFeedInterleaved(session, quiet.data(), 100), 1);
        ASSERT_EQ(vrnSessionFeedInterleaved(session, piece.data(), 5), 1);
        ASSERT_EQ(vrnSessionFeedInterleaved(session, quiet.data(), 100), 1);
        ASSERT_EQ(vrnSessionFinish(session), 1) << vrnSessionError(session);
        const std::vector<Event> events = take(session);
        const std::vector<Event> expected = {
            {kFrom, kFrom + kLength, INT32_MAX, 1u, {1}},
            {kFrom + kLength + 100, kFrom + kLength + 105, 5, 1u, {1}},
        };
        EXPECT_EQ(events, expected) << describe(events);
        vrnSessionClose(session);
    }
}

// What a plug-in does wrong at the start is that method's failure, told in
// one line; nothing reaches std::terminate, and latencies the mirrored end
// cannot serve (or that place events outside the audio) are refused.
TEST(Attacks, APluginsFaultsAtTheStartRefuseTheSession)
{
    struct Case {
        const char* name;
        std::vector<float> values;
        std::int32_t sampleRate;
        const char* message;  // empty: the session opens
    };
    const std::vector<Case> cases = {
        {"a start function that throws", unruly(1), 44100, "failed: its start function threw an exception"},
        {"a start function that gives nothing", unruly(64), 44100, "cannot serve this stream"},
        {"latency INT32_MAX", unruly(0, 3e9f), 44100, "declares a latency of 2147483647 samples"},
        {"a negative latency", unruly(0, -1), 44100, "declares a latency of -1 samples"},
        {"a latency of 10 s and a sample", unruly(0, 441001), 44100, "from 0 to 10 s (441000 samples at 44100 Hz)"},
        {"a latency of 10 s", unruly(0, 80000), 8000, ""},
    };
    for (const Case& c : cases) {
        if (!kExceptionsCrossModules && std::string(c.message).find("threw") != std::string::npos) continue;
        char message[512] = "";
        VrnSession* session = vrnSessionOpen(kUnruly, c.sampleRate, 2, 256, 0, c.values.data(), message, sizeof message);
        if (*c.message == '\0') {
            EXPECT_NE(session, nullptr) << c.name << ": " << message;
        } else {
            EXPECT_EQ(session, nullptr) << c.name;
            EXPECT_NE(std::string(message).find(c.message), std::string::npos) << c.name << ": " << message;
            EXPECT_EQ(std::string(message).rfind("method 0x4E0 \"unruly\" ", 0), 0u) << message;
        }
        vrnSessionClose(session);
    }
}

// During the stream: a latency that moves, or an analysis or score function
// that throws, ends the session with a failure; scores that are no finite number of 0 or
// more are mended and said once.
TEST(Attacks, APluginsFaultsDuringTheStream)
{
    Audio audio = silence(1, 50000);  // past a second at 44.1 kHz
    for (std::int64_t at = 1000; at < 19000; at += 1000)
        for (std::int64_t i = at; i < at + 3; ++i) audio.at(i, 0) = 1.0f;
    struct Case {
        const char* name;
        std::vector<float> values;
        const char* failure;  // empty: the session succeeds
        float score;          // of every event
        std::size_t warnings;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"a latency that grows", unruly(8, 5), "changed its latency from 5 to 6 samples during the stream", 1, 0},
        {"a score function that throws", unruly(32), "failed: its score function threw an exception", 1, 0},
        {"an analysis that throws", unruly(512), "failed: its analysis of the block at 44544 did not complete", 1, 0},
        {"scores that are not a number", unruly(16, 0, nan), "", 1.0f, 1},
        {"infinite scores", unruly(16, 0, infinity), "", FLT_MAX, 1},
        {"negative scores", unruly(16, 0, -3), "", 0.0f, 1},
        {"scores as they should be", unruly(16, 0, 2.5f), "", 2.5f, 0},
    };
    for (const Case& c : cases) {
        if (!kExceptionsCrossModules && std::string(c.failure).find("threw") != std::string::npos) continue;
        if (!kExceptionsCrossModules && std::string(c.failure).find("analysis of") != std::string::npos) continue;
        VrnSession* session = vrnSessionOpen(kUnruly, 44100, 1, 512, 0, c.values.data(), nullptr, 0);
        ASSERT_NE(session, nullptr) << c.name;
        vrnSessionFeedInterleaved(session, audio.samples.data(), audio.frames());
        const std::int32_t finished = vrnSessionFinish(session);
        const std::vector<Event> events = take(session);
        if (*c.failure != '\0') {
            EXPECT_EQ(finished, 0) << c.name;
            EXPECT_NE(std::string(vrnSessionError(session)).find(c.failure), std::string::npos)
                << c.name << ": " << vrnSessionError(session);
        } else {
            EXPECT_EQ(finished, 1) << c.name << ": " << vrnSessionError(session);
            EXPECT_EQ(events.size(), 18u) << c.name;
            for (const Event& e : events) EXPECT_EQ(e.score, c.score) << c.name;
            const std::vector<std::string> warnings = sessionWarnings(session);
            EXPECT_EQ(warnings.size(), c.warnings) << c.name;
            for (const std::string& warning : warnings)
                EXPECT_NE(warning.find("a score is a finite number of 0 or more"), std::string::npos) << warning;
        }
        for (const Event& e : events) {
            EXPECT_GE(e.start, 0) << c.name;
            EXPECT_LE(e.end, audio.frames()) << c.name;
        }
        vrnSessionClose(session);
    }
}

// A header can claim any shape: a stream whose channels and rate would have
// the method's state demand gigabytes before a sample is read (1024
// channels at 768 kHz: 2.4 GB for 0x501 on a file of 20 kB) is refused at
// once, before any detector starts; the largest shape served opens.
TEST(Attacks, AShapeThatDemandsMemoryBeforeAnySampleIsRefusedAtOnce)
{
    struct Case {
        std::int32_t channels, sampleRate;
        bool opens;
    };
    for (const Case& c : {Case{1024, 768000, false}, Case{1025, 48000, false}, Case{65, 768000, false},
                          Case{1024, 48000, true}, Case{64, 768000, true}, Case{2, 44100, true}}) {
        char message[512] = "";
        VrnSession* session = vrnSessionOpen(0x102, c.sampleRate, c.channels, 4096, 0, nullptr, message, sizeof message);
        EXPECT_EQ(session != nullptr, c.opens) << c.channels << " at " << c.sampleRate << ": " << message;
        if (!c.opens)
            EXPECT_NE(std::string(message).find("a session serves (1024 channels at 48 kHz"), std::string::npos)
                << message;
        vrnSessionClose(session);
    }
}
