// Sessions: blocks of exactly the block length whatever the caller feeds,
// the library's events on a thread of the session's own, true channel
// lists, and the mirrored end of a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <varnoskel/varnoskel.h>

#include "session/session_support.h"

using namespace sessiontest;

namespace {

// The library's own events for `audio` in blocks of run.block, on a fresh
// thread as every wrapper runs a detector; no mirrored end.
std::vector<Event> libraryEvents(const Audio& audio, const Settings& run)
{
    std::vector<Event> events;
    std::thread([&] {
        MethodDescriptor method;
        float values[VRN_PARAMETER_SLOTS] = {};
        for (std::int32_t i = 0; VRN_GetMethod(i, &method); ++i)
            if (method.methodId == run.methodId)
                for (std::int32_t k = 0; k < method.parameterCount; ++k) values[k] = method.parameters[k].defaultValue;
        VrnDetector* detector =
            VRN_StartProcess(run.block, audio.channels, run.sampleRate, 0, run.start, run.methodId, values);
        ASSERT_NE(detector, nullptr);
        std::vector<std::vector<float>> rows(static_cast<std::size_t>(audio.channels), std::vector<float>(run.block));
        std::vector<float*> pointers;
        for (auto& row : rows) pointers.push_back(row.data());
        for (std::int64_t at = 0; at < audio.frames(); at += run.block) {
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(run.block, audio.frames() - at));
            for (std::int32_t c = 0; c < audio.channels; ++c)
                for (std::int32_t i = 0; i < n; ++i) rows[c][i] = audio.samples[(at + i) * audio.channels + c];
            DetectionEvent e;
            for (std::int32_t k = 0; VRN_Process(detector, k, pointers.data(), n, &e); ++k)
                events.push_back({e.start, e.end, e.length, e.channelMask, {}});
        }
        VRN_EndProcess(detector);
    }).join();
    return events;
}

std::vector<std::pair<std::int64_t, std::int64_t>> spans(const std::vector<Event>& events)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const Event& e : events) out.emplace_back(e.start, e.end);
    return out;
}

}  // namespace

// The library's events come out unchanged, on a thread of their own; the
// mirrored end only adds events near the end of the stream.
TEST(Sessions, GiveTheLibrarysEventsAndOnlyAddAtTheEnd)
{
    const Audio audio = excerpt();
    ASSERT_EQ(audio.frames(), 132300);
    for (std::int32_t method : {0x101, 0x102, 0x103}) {
        Settings run;
        run.methodId = method;
        run.start = 1000;
        const std::vector<Event> library = libraryEvents(audio, run);
        const std::vector<Event> session = detect(audio, run);
        ASSERT_FALSE(library.empty());
        ASSERT_GE(session.size(), library.size()) << method;
        for (std::size_t k = 0; k < library.size(); ++k) {
            EXPECT_EQ(session[k].start, library[k].start) << method;
            EXPECT_EQ(session[k].length, library[k].length) << method;
            EXPECT_EQ(session[k].mask, library[k].mask) << method;
        }
        for (const Event& e : session) EXPECT_EQ(e.score, 1.0f) << "a built-in method scores nothing";
        for (std::size_t k = library.size(); k < session.size(); ++k) {
            EXPECT_GT(session[k].start, run.start + audio.frames() - 4096 - 2000) << method;
            EXPECT_LE(session[k].end, run.start + audio.frames()) << method;
        }
    }
}

TEST(Sessions, ResultsDoNotDependOnHowTheStreamIsCut)
{
    const Audio audio = excerpt();
    for (std::int32_t method : {0x101, 0x102, 0x103}) {
        Settings run;
        run.methodId = method;
        run.block = 1000;
        const std::vector<Event> whole = detect(audio, run);
        ASSERT_FALSE(whole.empty());
        for (const std::vector<std::int64_t>& pieces :
             std::vector<std::vector<std::int64_t>>{{1}, {7}, {4096}, {10000}, {1, 7, 4096, 10000}})
            EXPECT_EQ(detect(audio, run, pieces), whole) << method << " pieces of " << pieces[0];
    }
}

// The test plug-in scores a run with its largest sample: events carry those
// scores, per channel and merged, however the stream is cut, also for runs
// across blocks and the run that ends with the audio.
TEST(Sessions, CarryThePluginsScoresWhateverTheCut)
{
    struct Run {
        std::int32_t channel;
        std::int64_t start;
        std::int64_t length;
        float peak;
    };
    const Run runs[] = {{0, 100, 3, 1.25f}, {1, 250, 12, 1.5f}, {2, 500, 1, 1.75f},
                        {0, 900, 40, 1.125f}, {1, 2990, 10, 1.875f}};
    Audio audio = silence(3, 3000);
    for (const Run& run : runs)
        for (std::int64_t i = 0; i < run.length; ++i)
            audio.at(run.start + i, run.channel) = i == run.length / 2 ? run.peak : 1.0f;
    for (const float perChannel : {1.0f, 0.0f}) {
        Settings settings;
        settings.methodId = 0x4F0;
        settings.block = 256;
        settings.values = {perChannel, 0, 0, 0, 0, 0};
        const std::vector<Event> whole = detect(audio, settings);
        ASSERT_EQ(whole.size(), std::size(runs)) << describe(whole);
        for (const Event& e : whole) {
            const Run* run = std::find_if(std::begin(runs), std::end(runs), [&](const Run& r) { return r.start == e.start; });
            ASSERT_NE(run, std::end(runs)) << describe(whole);
            EXPECT_EQ(e.score, run->peak) << e.start;
        }
        for (const std::vector<std::int64_t>& pieces : std::vector<std::vector<std::int64_t>>{{1}, {7}, {255, 1000}})
            EXPECT_EQ(detect(audio, settings, pieces), whole) << "pieces of " << pieces[0];
    }
}

// data/demo.flac cut to 9251 frames ends 300 samples after a click at
// 8941-8951, inside the latency of Click Detection 2: the library alone
// never reports it, the mirrored end does.
TEST(Sessions, TheMirroredEndBringsOutTheLastClicks)
{
    const Audio cut = excerpt().first(9251);
    Settings run;
    const auto library = spans(libraryEvents(cut, run));
    const auto session = spans(detect(cut, run));
    EXPECT_EQ(std::count(library.begin(), library.end(), std::make_pair<std::int64_t, std::int64_t>(8941, 8951)), 0);
    EXPECT_EQ(std::count(session.begin(), session.end(), std::make_pair<std::int64_t, std::int64_t>(8941, 8951)), 1);
}

// A click in the last two samples, for blocks that end with the stream or
// after it and for a stream shorter than the latency: it is reported where
// it is, cut to the end. 0x103 judges a sample against both its neighbours,
// so it cannot judge the last one and reports nothing there.
TEST(Sessions, AClickInTheLastSamplesIsReportedAndCutToTheEnd)
{
    struct Case {
        std::int32_t method;
        std::int64_t frames;
        std::int32_t block;
        std::int64_t click;  // frames before the end
        std::int64_t start, end;  // the event expected; start == end: none
    };
    for (const Case& c : {Case{0x101, 20000, 4096, 1, 19999, 20000}, Case{0x101, 8192, 4096, 1, 8191, 8192},
                          Case{0x102, 20000, 4096, 1, 19999, 20000}, Case{0x102, 3000, 64, 1, 2999, 3000},
                          Case{0x101, 20000, 4096, 2, 19998, 20000}, Case{0x102, 3000, 64, 2, 2998, 3000},
                          Case{0x103, 20000, 4096, 2, 19998, 19999}, Case{0x103, 8192, 4096, 2, 8190, 8191},
                          Case{0x103, 5, 4096, 2, 3, 4}, Case{0x103, 20000, 4096, 1, 0, 0}}) {
        Audio audio = silence(2, c.frames);
        for (std::int64_t i = 0; i < c.frames; ++i) audio.at(i, 0) = 0.01f * std::sin(0.05f * static_cast<float>(i));
        audio.at(c.frames - c.click, 1) = 0.9f;
        Settings run;
        run.methodId = c.method;
        run.block = c.block;
        const std::vector<Event> events = detect(audio, run);
        const std::string where = std::to_string(c.method) + " " + std::to_string(c.frames) + " " +
                                  std::to_string(c.click) + ": " + describe(events);
        if (c.start == c.end) {
            EXPECT_TRUE(events.empty()) << where;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << where;
        EXPECT_EQ(events[0].start, c.start) << where;
        EXPECT_EQ(events[0].end, c.end) << where;
        EXPECT_EQ(events[0].length, c.end - c.start) << where;
        EXPECT_EQ(events[0].channels, std::vector<std::int32_t>{2}) << where;
    }
}

// A smooth signal cut mid-slope continues smoothly past its end: the end
// makes no step and no corner, so no method reports a click in its last
// 50 ms. Sines of a few frequencies and amplitudes, at their steepest in
// the last sample, rising and falling, mono and stereo.
TEST(Sessions, ASmoothSignalCutMidSlopeGetsNoClickAtItsEnd)
{
    struct Case {
        double frequency, amplitude;
        std::int32_t channels;
    };
    const std::int64_t frames = 20000;
    for (const Case& c : {Case{100, 0.9, 1}, Case{440, 0.3, 1}, Case{440, 0.9, 2}, Case{1000, 0.1, 1},
                          Case{1000, 0.9, 2}, Case{2000, 0.3, 1}, Case{2000, 0.9, 2}}) {
        Audio audio = silence(c.channels, frames);
        for (std::int64_t i = 0; i < frames; ++i)
            for (std::int32_t channel = 0; channel < c.channels; ++channel) {
                // A zero crossing in the last sample, falling in channel 2.
                const double phase = 2.0 * 3.141592653589793 * c.frequency * static_cast<double>(i - frames + 1) / 44100;
                audio.at(i, channel) = static_cast<float>((channel == 0 ? 1.0 : -0.8) * c.amplitude * std::sin(phase));
            }
        for (std::int32_t method : {0x101, 0x102, 0x103}) {
            Settings run;
            run.methodId = method;
            for (const Event& e : detect(audio, run))
                EXPECT_LE(e.end, frames - 2205) << method << " " << c.frequency << " Hz " << c.amplitude << " x "
                                                << c.channels << ": " << e.start << "-" << e.end;
        }
    }
}

// Channel lists from the built-in merged detectors: each click once with
// the channels that marked it, also past 32 channels; the mask stays the
// library's.
TEST(Sessions, NameTheChannelsThatMarkedEachClick)
{
    struct Click {
        std::int64_t frame;
        std::vector<std::int32_t> channels;  // numbered from 1
    };
    struct Case {
        std::int32_t channelCount;
        std::vector<Click> clicks;
    };
    const std::vector<Case> cases = {
        {1, {{3000, {1}}}},
        {2, {{3000, {1}}, {6000, {2}}, {9000, {1, 2}}}},
        {3, {{3000, {3}}, {6000, {1, 3}}}},  // channel 2 stays silent
        {40, {{3000, {40}}, {6000, {1, 40}}, {9000, {33}}, {12000, {5, 6, 7}}}},
    };
    for (const Case& c : cases) {
        Audio audio = silence(c.channelCount, 16000);
        for (const Click& click : c.clicks)
            for (std::int32_t channel : click.channels) audio.at(click.frame, channel - 1) = 0.8f;
        Settings run;
        run.methodId = 0x103;
        const std::vector<Event> events = detect(audio, run, {333});
        ASSERT_EQ(events.size(), c.clicks.size()) << c.channelCount << ": " << describe(events);
        const std::uint32_t all = c.channelCount >= 32 ? 0xFFFFFFFFu : (1u << c.channelCount) - 1u;
        for (std::size_t k = 0; k < events.size(); ++k) {
            EXPECT_EQ(events[k].start, c.clicks[k].frame);
            EXPECT_EQ(events[k].channels, c.clicks[k].channels) << c.channelCount;
            EXPECT_EQ(events[k].mask, all);
        }
    }
}

TEST(Sessions, RefuseWhatTheyCannotServeWithOneLine)
{
    const float outOfRange[VRN_PARAMETER_SLOTS] = {5.0f, 0.5f, 0.5f};
    const float notANumber[VRN_PARAMETER_SLOTS] = {NAN, 0.5f, 0.5f};
    struct Case {
        std::int32_t method, rate, channels, block;
        const float* values;
        const char* message;
    };
    for (const Case& c : {
             Case{0x999, 44100, 2, 4096, nullptr, "no such method 0x999"},
             Case{0x102, 44100, 0, 4096, nullptr, "channel count 0: must be 1 or more"},
             Case{0x102, 44100, 2, 0, nullptr, "block length 0: must be from 1 to 1048576"},
             Case{0x102, 44100, 2, 1048577, nullptr, "block length 1048577: must be from 1 to 1048576"},
             Case{0x102, 0, 2, 4096, nullptr, "sample rate 0: must be 1 or more"},
             Case{0x102, 44100, 2, 4096, outOfRange,
                  "parameter \"Threshold\" of method 0x102 \"Click Detection 2\": 5 is outside its range 0 to 1"},
             Case{0x101, 44100, 2, 4096, notANumber, "parameter \"Threshold\" of method 0x101 \"Click Detection 1\": nan"},
         }) {
        char message[256] = "unchanged";
        EXPECT_EQ(vrnSessionOpen(c.method, c.rate, c.channels, c.block, 0, c.values, message, sizeof message), nullptr);
        EXPECT_EQ(std::string(message).rfind(c.message, 0), 0u) << message;
    }
    // A short room gets a terminated prefix.
    char room[8];
    EXPECT_EQ(vrnSessionOpen(0x999, 44100, 2, 4096, 0, nullptr, room, sizeof room), nullptr);
    EXPECT_STREQ(room, "no such");

    VrnSession* session = vrnSessionOpen(0x103, 44100, 1, 16, 0, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(vrnSessionLatency(session), 1);
    const float samples[4] = {};
    EXPECT_EQ(vrnSessionFeedInterleaved(session, samples, 4), 1);
    EXPECT_EQ(vrnSessionFinish(session), 1);
    EXPECT_EQ(vrnSessionFeedInterleaved(session, samples, 4), 0);
    EXPECT_STREQ(vrnSessionError(session), "the stream has ended: no more frames after the end");
    vrnSessionClose(session);
    vrnSessionClose(nullptr);
}

// Feeding in rows gives what feeding interleaved frames gives; Wait makes
// the events of every whole block fed so far readable.
TEST(Sessions, RowsAndWait)
{
    Audio audio = silence(2, 10000);
    audio.at(1000, 0) = 0.9f;
    audio.at(5000, 1) = 0.9f;
    std::vector<float> left(10000), right(10000);
    for (int i = 0; i < 10000; ++i) {
        left[i] = audio.at(i, 0);
        right[i] = audio.at(i, 1);
    }
    VrnSession* session = vrnSessionOpen(0x103, 44100, 2, 2048, 0, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    const float* rows[2] = {left.data(), right.data()};
    ASSERT_EQ(vrnSessionFeedRows(session, rows, 6000), 1);
    ASSERT_EQ(vrnSessionWait(session), 1);
    std::vector<Event> events = take(session);
    ASSERT_EQ(events.size(), 1u);  // the second click is in the block not yet whole
    EXPECT_EQ(events[0].channels, std::vector<std::int32_t>{1});
    const float* rest[2] = {left.data() + 6000, right.data() + 6000};
    ASSERT_EQ(vrnSessionFeedRows(session, rest, 4000), 1);
    ASSERT_EQ(vrnSessionFinish(session), 1);
    for (Event& e : take(session)) events.push_back(e);
    vrnSessionClose(session);
    Settings run;
    run.methodId = 0x103;
    run.block = 2048;
    EXPECT_EQ(events, detect(audio, run));
}

// Many sessions at once give what each gives alone: the dither state of
// the click engines is per thread.
TEST(Sessions, RunSideBySide)
{
    const Audio audio = excerpt().first(44100);
    Settings run;
    run.methodId = 0x101;
    const std::vector<Event> alone = detect(audio, run);
    std::vector<std::vector<Event>> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = detect(audio, run, {777}); });
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) EXPECT_EQ(result, alone);
}

// Streams shorter than the latency, blocks of a few frames, a start far
// from 0: the mirror runs past the frames kept and holds its last value,
// and every event still lies
// inside the audio, names channels of the stream and does not depend on
// how the stream is cut.
TEST(Sessions, ShortStreamsAndTinyBlocksKeepTheRules)
{
    struct Case {
        std::int32_t method, channels, block;
        std::int64_t frames, start;
    };
    for (const Case& c : {Case{0x102, 2, 7, 100, 0}, Case{0x102, 3, 1, 700, -5000}, Case{0x101, 1, 64, 1, 0},
                          Case{0x103, 5, 3, 40, 1ll << 40}, Case{0x103, 1, 1, 2, 0}, Case{0x101, 2, 4096, 5000, 77}}) {
        Audio audio = silence(c.channels, c.frames);
        std::uint32_t state = 12345u;
        for (float& x : audio.samples) {
            state = state * 1664525u + 1013904223u;
            x = static_cast<float>(static_cast<std::int32_t>(state >> 8) % 2000 - 1000) * 1e-5f;
        }
        for (std::int64_t i = 5; i < c.frames; i += 37) audio.at(i, static_cast<std::int32_t>(i % c.channels)) = 0.9f;
        Settings run;
        run.methodId = c.method;
        run.block = c.block;
        run.start = c.start;
        const std::vector<Event> whole = detect(audio, run);
        EXPECT_EQ(detect(audio, run, {1, 2, 5}), whole) << c.method << " " << c.frames;
        for (const Event& e : whole) {
            EXPECT_GE(e.length, 1);
            EXPECT_EQ(e.end, e.start + e.length);
            EXPECT_GT(e.start, c.start);
            EXPECT_LE(e.end, c.start + c.frames);
            ASSERT_FALSE(e.channels.empty());
            EXPECT_TRUE(std::is_sorted(e.channels.begin(), e.channels.end()));
            EXPECT_GE(e.channels.front(), 1);
            EXPECT_LE(e.channels.back(), c.channels);
        }
    }
}

// Streams that end in samples that are not finite numbers: the mirror
// carries them on (2 inf - x is inf, inf - inf is NaN), the session still
// finishes, and its events stay inside the audio.
TEST(Sessions, AStreamEndingInNonFiniteSamplesFinishes)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<float>> ends = {{nan}, {inf}, {-inf}, {inf, 0.5f}, {inf, inf}, {0.2f, nan, -inf}};
    for (const std::vector<float>& end : ends)
        for (std::int32_t method : {0x101, 0x102, 0x103})
            for (const std::int64_t frames : {std::int64_t{3}, std::int64_t{6000}}) {
                Audio audio = silence(1, frames);
                const auto first = frames - static_cast<std::int64_t>(end.size());
                for (std::size_t k = 0; k < end.size(); ++k) audio.at(first + static_cast<std::int64_t>(k), 0) = end[k];
                Settings run;
                run.methodId = method;
                run.block = 256;
                std::string error;
                for (const Event& e : detect(audio, run, {}, &error)) {
                    EXPECT_GE(e.start, 0) << method;
                    EXPECT_LE(e.end, frames) << method;
                }
                EXPECT_EQ(error, "") << method;
            }
}
