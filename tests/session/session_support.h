// Helpers of the session tests: the excerpt of data/demo.flac, sessions run
// over whole arrays, and their events with channel lists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <varnoskel/session.h>

namespace sessiontest {

// Owns its channel list, so it stays usable after the session has dropped the event or been
// closed. Equality compares every field, the score exactly.
struct Event {
    std::int64_t start;
    std::int64_t end;
    std::int32_t length;
    std::uint32_t mask;
    std::vector<std::int32_t> channels;
    float score = 1.0f;
    bool operator==(const Event& o) const
    {
        return start == o.start && end == o.end && length == o.length && mask == o.mask && channels == o.channels &&
               score == o.score;
    }
};

// Gives test failures a readable form: start 100, length 5 on channels 0 and 1 becomes "100+5[0 1
// ] ", with "=0.500000" after the bracket for a score of 0.5. The end and the mask are not
// printed, so events that differ only there look alike.
inline std::string describe(const std::vector<Event>& events)
{
    std::string text;
    for (const Event& e : events) {
        text += std::to_string(e.start) + "+" + std::to_string(e.length) + "[";
        for (std::int32_t c : e.channels) text += std::to_string(c) + " ";
        text += "]";
        if (e.score != 1.0f) text += "=" + std::to_string(e.score);
        text += " ";
    }
    return text;
}

/// Interleaved frames: frames x channels.
struct Audio {
    std::int32_t channels = 0;
    std::vector<float> samples;
    // Zero channels count as zero frames, which also avoids dividing by zero.
    std::int64_t frames() const { return channels > 0 ? static_cast<std::int64_t>(samples.size()) / channels : 0; }
    // No bounds check; in stereo, frame 10 of channel 1 is sample 21.
    float& at(std::int64_t frame, std::int32_t channel) { return samples[static_cast<std::size_t>(frame * channels + channel)]; }
    // `frames` must not exceed frames(), since the range is copied unchecked.
    Audio first(std::int64_t frames) const
    {
        Audio cut{channels, std::vector<float>(samples.begin(), samples.begin() + frames * channels)};
        return cut;
    }
};

/// The first three seconds of data/demo.flac, stereo 44.1 kHz, scaled as
/// libsndfile reads 16-bit samples.
inline Audio excerpt()
{
    // If the file can't be opened, the result still has two channels but no samples, so frames()
    // is 0.
    Audio audio{2, {}};
    std::FILE* file = std::fopen(VARNOSKEL_TEST_DATA "/demo_excerpt.s16", "rb");
    if (file == nullptr) return audio;
    unsigned char bytes[2];
    while (std::fread(bytes, 1, 2, file) == 2)
        audio.samples.push_back(static_cast<float>(static_cast<std::int16_t>(bytes[0] | bytes[1] << 8)) / 32768.0f);
    std::fclose(file);
    return audio;
}

inline Audio silence(std::int32_t channels, std::int64_t frames)
{
    return Audio{channels, std::vector<float>(static_cast<std::size_t>(channels * frames), 0.0f)};
}

/// The ready events of a session, dropped afterwards.
inline std::vector<Event> take(VrnSession* session)
{
    // Events are read by index and dropped together after the loop, so the indices stay valid
    // while reading.
    std::vector<Event> events;
    for (std::int32_t k = 0; k < vrnSessionEventCount(session); ++k) {
        VrnSessionEvent raw;
        vrnSessionEvent(session, k, &raw);
        std::vector<std::int32_t> channels(static_cast<std::size_t>(raw.channelCount));
        const std::int32_t count = vrnSessionEventChannels(session, k, channels.data(), raw.channelCount);
        // Keeps only as many channels as the call reports.
        channels.resize(static_cast<std::size_t>(count));
        events.push_back({raw.event.start, raw.event.end, raw.event.length, raw.event.channelMask, channels, raw.event.score});
    }
    vrnSessionDropEvents(session);
    return events;
}

struct Settings {
    std::int32_t methodId = 0x102;
    std::vector<float> values;  // empty: the defaults
    std::int32_t block = 4096;
    std::int64_t start = 0;
    std::int32_t sampleRate = 44100;
};

/// Every event of `audio` through one session fed in pieces of the given
/// lengths (cycled; empty: all at once), ended with vrnSessionFinish.
inline std::vector<Event> detect(const Audio& audio, const Settings& run, const std::vector<std::int64_t>& pieces = {},
                                 std::string* error = nullptr)
{
    std::vector<Event> events;
    // A failed open leaves no session to ask for its error, so the text comes back through this
    // buffer.
    char message[256] = "";
    VrnSession* session = vrnSessionOpen(run.methodId, run.sampleRate, audio.channels, run.block, run.start,
                                         run.values.empty() ? nullptr : run.values.data(), message, sizeof message);
    if (session == nullptr) {
        if (error != nullptr) *error = message;
        return events;
    }
    std::int64_t done = 0;
    for (std::size_t k = 0; done < audio.frames(); ++k) {
        // The last piece is cut to what remains: pieces of 300 and 4999 over 1000 frames feed 300,
        // then 700. A non-empty list needs a positive length, or `done` would never advance.
        const std::int64_t piece = pieces.empty() ? audio.frames() : std::min(pieces[k % pieces.size()], audio.frames() - done);
        vrnSessionFeedInterleaved(session, audio.samples.data() + done * audio.channels, piece);
        done += piece;
        // Collects after the first piece and then after every 64th, so events are also taken while
        // feeding goes on; the rest come after the finish.
        if (k % 64 == 0) {
            vrnSessionCollect(session);
            for (Event& e : take(session)) events.push_back(std::move(e));
        }
    }
    vrnSessionFinish(session);
    for (Event& e : take(session)) events.push_back(std::move(e));
    // Must come before the close, which ends the session being asked. It also overwrites the
    // caller's string when the run succeeded.
    if (error != nullptr) *error = vrnSessionError(session);
    vrnSessionClose(session);
    return events;
}

}  // namespace sessiontest
