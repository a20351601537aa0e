// libFuzzer harness of the session library's C face, driven as the wrappers
// drive it: one stream per input of 1 to 64 channels, for a built-in method,
// the unruly test plug-in (0x4E0, whose misbehaviour, latency and score come
// from the input, as do its flags: each sample's value as an integer) or an
// id no method has, fed in pieces of every length (interleaved or by rows,
// empty pieces too) with waits and collects between them, and ended in one
// of the ways a caller ends a stream: finished, finished and fed again, or
// closed mid-stream. The same stream runs through a second session cut
// another way. Besides the sanitizers' own checks it aborts when any of
// these fails:
//   - a session of a built-in method that opens finishes without failure;
//   - every event lies inside the audio fed (start >= startPosition,
//     start < end <= startPosition + frames), length = min(end - start,
//     INT32_MAX), at least one channel, channels rising from 1 to the
//     channel count, and a score that is a finite number of 0 or more;
//   - the events do not depend on how the stream is cut, nor whether they
//     are read as they come or at the end;
//   - no feed is taken after the end, and a failure stays a failure.
// Inputs are capped at 2^15 samples so that each runs in milliseconds.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <varnoskel/session.h>

#include "invariant.h"

namespace {

constexpr std::int64_t kSampleBudget = std::int64_t{1} << 15;
constexpr std::int32_t kMostChannels = 64;
constexpr std::int32_t kUnruly = 0x4E0;
// The unruly plug-in's behaviour bits the input may choose: not "never
// returns" (4) nor "aborts" (256), which end the input rather than test it.
constexpr std::uint32_t kSafeBehaviour = 1 | 2 | 8 | 16 | 32 | 64 | 128 | 512;

struct Event {
    std::int64_t start, end;
    std::int32_t length;
    float score;
    std::vector<std::int32_t> channels;
    bool operator==(const Event& o) const
    {
        return start == o.start && end == o.end && length == o.length && channels == o.channels &&
               (score == o.score || (std::isnan(score) && std::isnan(o.score)));
    }
};

struct Stream {
    std::int32_t method = 0x101;
    std::int32_t sampleRate = 44100;
    std::int32_t channels = 1;
    std::int32_t block = 64;
    std::int64_t start = 0;
    std::vector<float> values;  // six, or empty: the defaults
    std::vector<float> samples;  // interleaved
    std::int64_t frames() const { return static_cast<std::int64_t>(samples.size()) / channels; }
};

enum class Ending { Finish, FinishThenFeed, CloseMidStream };

struct Outcome {
    bool opened = false;
    bool finished = false;
    std::string error;
    std::vector<Event> events;
};

void take(VrnSession* session, const Stream& stream, std::int64_t fed, std::vector<Event>& events)
{
    const std::int32_t count = vrnSessionEventCount(session);
    for (std::int32_t k = 0; k < count; ++k) {
        VrnSessionEvent raw;
        EXPECT_INVARIANT(vrnSessionEvent(session, k, &raw) == 1);
        std::vector<std::int32_t> channels(static_cast<std::size_t>(std::max(raw.channelCount, 0)));
        EXPECT_INVARIANT(vrnSessionEventChannels(session, k, channels.data(), raw.channelCount) == raw.channelCount);
        const DetectionEvent& e = raw.event;
        EXPECT_INVARIANT(e.start >= stream.start);
        EXPECT_INVARIANT(e.start < e.end);
        EXPECT_INVARIANT(e.end <= stream.start + fed);
        EXPECT_INVARIANT(e.length == static_cast<std::int32_t>(std::min<std::int64_t>(e.end - e.start, INT32_MAX)));
        EXPECT_INVARIANT(raw.channelCount >= 1);
        for (std::size_t c = 0; c < channels.size(); ++c) {
            EXPECT_INVARIANT(channels[c] >= 1 && channels[c] <= stream.channels);
            EXPECT_INVARIANT(c == 0 || channels[c] > channels[c - 1]);
        }
        EXPECT_INVARIANT(std::isfinite(e.score) && e.score >= 0.0f);
        events.push_back({e.start, e.end, e.length, e.score, channels});
    }
    EXPECT_INVARIANT(vrnSessionEvent(session, count, nullptr) == 0);
    vrnSessionDropEvents(session);
}

// Runs the stream in pieces of the given lengths (cycled), fed as rows when
// `rows` says so, collecting every `collectEvery` pieces.
Outcome run(const Stream& stream, const std::vector<std::int32_t>& pieces, bool rows, std::int32_t collectEvery,
            Ending ending, std::int64_t closeAt)
{
    Outcome outcome;
    char error[256] = "";
    VrnSession* session = vrnSessionOpen(stream.method, stream.sampleRate, stream.channels, stream.block,
                                         stream.start, stream.values.empty() ? nullptr : stream.values.data(),
                                         error, sizeof error);
    if (session == nullptr) {
        EXPECT_INVARIANT(std::strlen(error) > 0);
        outcome.error = error;
        return outcome;
    }
    outcome.opened = true;
    EXPECT_INVARIANT(vrnSessionLatency(session) >= 0);
    const std::int64_t frames = stream.frames();
    std::vector<std::vector<float>> planar;
    std::int64_t fed = 0;
    bool failed = false;
    for (std::size_t k = 0; fed < frames && !failed; ++k) {
        if (ending == Ending::CloseMidStream && fed >= closeAt) {
            vrnSessionClose(session);  // a wrapper dropping its detector
            outcome.error = "closed";
            return outcome;
        }
        const std::int64_t n = std::min<std::int64_t>(pieces[k % pieces.size()], frames - fed);
        const float* at = stream.samples.data() + fed * stream.channels;
        std::int32_t accepted;
        if (rows) {
            planar.assign(static_cast<std::size_t>(stream.channels), std::vector<float>(static_cast<std::size_t>(n)));
            std::vector<const float*> pointers;
            for (std::int32_t c = 0; c < stream.channels; ++c) {
                for (std::int64_t i = 0; i < n; ++i) planar[c][i] = at[i * stream.channels + c];
                pointers.push_back(planar[c].data());
            }
            accepted = vrnSessionFeedRows(session, pointers.data(), static_cast<std::int32_t>(n));
        } else {
            accepted = vrnSessionFeedInterleaved(session, at, n);
        }
        fed += n;
        if (accepted == 0) {
            failed = true;
            break;
        }
        if (collectEvery > 0 && k % static_cast<std::size_t>(collectEvery) == 0) {
            if (k % 2 == 0) {
                vrnSessionCollect(session);
            } else if (vrnSessionWait(session) == 0) {
                failed = true;
            }
            take(session, stream, fed, outcome.events);
        }
    }
    if (failed) {
        EXPECT_INVARIANT(std::strlen(vrnSessionError(session)) > 0);
        EXPECT_INVARIANT(vrnSessionFinish(session) == 0);  // a failure stays one
    } else {
        outcome.finished = vrnSessionFinish(session) == 1;
        if (!outcome.finished) EXPECT_INVARIANT(std::strlen(vrnSessionError(session)) > 0);
    }
    take(session, stream, fed, outcome.events);
    outcome.error = vrnSessionError(session);
    for (std::int32_t k = 0; vrnSessionWarning(session, k) != nullptr; ++k) EXPECT_INVARIANT(k < 16);
    if (ending == Ending::FinishThenFeed) {
        const float one[kMostChannels] = {};
        EXPECT_INVARIANT(vrnSessionFeedInterleaved(session, one, 1) == 0);
        EXPECT_INVARIANT(vrnSessionRoom(session) == 0);
    }
    vrnSessionClose(session);
    return outcome;
}

std::int32_t chooseMethod(FuzzedDataProvider& data)
{
    switch (data.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return 0x101;
    case 1: return 0x102;
    case 2: return 0x103;
    case 3:
    case 4: return kUnruly;
    default: return data.ConsumeIntegral<std::int32_t>();
    }
}

float chooseSample(FuzzedDataProvider& data, std::int32_t method)
{
    if (method == kUnruly) {
        // Flags from samples: mostly 0 and 1, with other flag values, the
        // edge of 1 and what is no number.
        static const float kFlags[] = {0.0f, 1.0f, 1.0f, 0.75f, 1.5f, 2.0f, -1.0f, NAN, INFINITY, 1e30f};
        return data.PickValueInArray(kFlags);
    }
    switch (data.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: return 0.0f;
    case 1: return data.ConsumeBool() ? 0.5f : -0.5f;
    case 2: return data.ConsumeFloatingPointInRange<float>(-1.0f, 1.0f);
    case 3: return data.ConsumeBool() ? 1.0f : -1.0f;
    default: return static_cast<float>(data.ConsumeIntegral<std::int16_t>()) / 32768.0f;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("VARNOSKEL_PLUGIN_PATH", VARNOSKEL_FUZZ_PLUGIN_PATH, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    FuzzedDataProvider data(bytes, size);
    Stream stream;
    stream.method = chooseMethod(data);
    stream.channels = data.ConsumeIntegralInRange<std::int32_t>(1, kMostChannels);
    const std::int32_t rates[] = {1, 8, 100, 8000, 44100, 96000};
    stream.sampleRate = data.PickValueInArray(rates);
    stream.block = data.ConsumeIntegralInRange<std::int32_t>(1, 2048);
    stream.start = data.ConsumeBool() ? 0 : data.ConsumeIntegralInRange<std::int64_t>(-(1 << 20), INT64_MAX / 2);
    if (stream.method == kUnruly) {
        const auto behaviour = static_cast<float>(data.ConsumeIntegral<std::uint32_t>() & kSafeBehaviour);
        // Latencies the mirrored end serves quickly, the edges of the
        // allowed range at low rates, and what must be refused.
        float latency;
        switch (data.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: latency = static_cast<float>(data.ConsumeIntegralInRange<std::int32_t>(0, 300)); break;
        case 1: latency = static_cast<float>(10 * std::min(stream.sampleRate, 100) + data.ConsumeIntegralInRange<int>(-1, 1)); break;
        case 2: latency = data.PickValueInArray({-1.0f, -1e9f, 3e9f, NAN, 2147483647.0f}); break;
        default: latency = 0.0f;
        }
        if (stream.sampleRate > 100 && latency > 300.0f && latency < 1e9f) latency = 300.0f;
        const float score = data.PickValueInArray({1.0f, 2.5f, 0.0f, -3.0f, NAN, INFINITY, -INFINITY, 1e38f});
        stream.values = {behaviour, latency, score, 0.0f, 0.0f, 0.0f};
    } else if (data.ConsumeBool()) {
        for (int k = 0; k < 6; ++k) stream.values.push_back(data.ConsumeFloatingPointInRange<float>(0.0f, 1.0f));
    }
    const std::int64_t frames = data.ConsumeIntegralInRange<std::int64_t>(0, kSampleBudget / stream.channels);
    // A pattern of samples, repeated: enough variety from a short input.
    std::vector<float> pattern(static_cast<std::size_t>(data.ConsumeIntegralInRange<int>(1, 256)));
    for (float& value : pattern) value = chooseSample(data, stream.method);
    const std::size_t total = static_cast<std::size_t>(frames * stream.channels);
    stream.samples.resize(total);
    for (std::size_t i = 0; i < total; ++i) stream.samples[i] = pattern[(i * 7 + i / pattern.size()) % pattern.size()];

    std::vector<std::int32_t> pieces;
    for (int k = data.ConsumeIntegralInRange<int>(1, 6); k > 0; --k)
        pieces.push_back(data.ConsumeIntegralInRange<std::int32_t>(0, 3 * stream.block));
    if (std::all_of(pieces.begin(), pieces.end(), [](std::int32_t n) { return n == 0; })) pieces.push_back(1);
    const bool rows = data.ConsumeBool();
    const auto collectEvery = data.ConsumeIntegralInRange<std::int32_t>(0, 4);
    const auto ending = static_cast<Ending>(data.ConsumeIntegralInRange<int>(0, 2));
    const std::int64_t closeAt = data.ConsumeIntegralInRange<std::int64_t>(0, std::max<std::int64_t>(frames, 0));

    const Outcome first = run(stream, pieces, rows, collectEvery, ending, closeAt);
    if (!first.opened || ending == Ending::CloseMidStream) return 0;
    const bool builtIn = stream.method >= 0x101 && stream.method <= 0x103;
    if (builtIn) EXPECT_INVARIANT(first.finished);

    // The same stream whole, read at the end: the same events, or the same failure.
    const Outcome second = run(stream, {static_cast<std::int32_t>(std::max<std::int64_t>(frames, 1))}, !rows, 0,
                               Ending::Finish, 0);
    EXPECT_INVARIANT(second.opened);
    EXPECT_INVARIANT(second.finished == first.finished);
    if (first.finished) EXPECT_INVARIANT(second.events == first.events);
    return 0;
}
