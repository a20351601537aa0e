// The Vamp plug-in as hosts run it: loaded from its file through the Vamp
// host SDK, fed blocks of the host's size every step (the last ones padded
// with zeros), against the command and the session library on the same
// audio.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <vamp-hostsdk/PluginHostAdapter.h>
#include <varnoskel/session.h>

// Under ThreadSanitizer: the Vamp SDK's adapter takes its two mutexes in one
// order when it makes a descriptor and in the other when it releases a
// plug-in; this program never does both at once, and the SDK is not ours.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:PluginAdapterBase"; }

namespace {

using Vamp::Plugin;

struct Click {
    long start;
    long length;
    std::string channels;  ///< "1, 2"
    float score = 1.0f;
    bool operator==(const Click& o) const
    {
        return start == o.start && length == o.length && channels == o.channels && score == o.score;
    }
};

std::ostream& operator<<(std::ostream& out, const Click& c)
{
    return out << c.start << "+" << c.length << " ch" << c.channels << " score " << c.score;
}

/// Interleaved frames.
struct Audio {
    int channels = 0;
    int rate = 44100;
    std::vector<float> samples;
    long frames() const { return channels > 0 ? static_cast<long>(samples.size()) / channels : 0; }
};

Audio readAudio(const char* path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    Audio audio;
    if (file == nullptr) return audio;
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    audio.samples.resize(static_cast<std::size_t>(sf_readf_float(file, audio.samples.data(), info.frames) * info.channels));
    sf_close(file);
    return audio;
}

std::string channelText(const std::vector<std::int32_t>& channels)
{
    std::string text;
    for (std::int32_t c : channels) text += (text.empty() ? "" : ", ") + std::to_string(c);
    return text;
}

const VampPluginDescriptor* descriptorOf(const std::string& identifier)
{
    static void* library = dlopen(VARNOSKEL_VAMP_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto get = reinterpret_cast<VampGetPluginDescriptorFunction>(dlsym(library, "vampGetPluginDescriptor"));
    for (unsigned index = 0; get != nullptr; ++index) {
        const VampPluginDescriptor* descriptor = get(VAMP_API_VERSION, index);
        if (descriptor == nullptr) break;
        if (identifier == descriptor->identifier) return descriptor;
    }
    return nullptr;
}

std::unique_ptr<Plugin> load(const std::string& identifier, float rate)
{
    const VampPluginDescriptor* descriptor = descriptorOf(identifier);
    if (descriptor == nullptr) return nullptr;
    return std::make_unique<Vamp::PluginHostAdapter>(descriptor, rate);
}

/// Runs the plug-in over the audio as a host does: blocks of `block` frames
/// starting every `step` frames while they start inside the audio, the last
/// ones padded with zeros, each call on a new thread when `threadPerCall`.
/// Also checks each feature's label.
std::vector<Click> runHost(Plugin& plugin, const Audio& audio, std::size_t block, std::size_t step,
                           bool threadPerCall = false, long firstFrame = 0)
{
    std::vector<Click> clicks;
    const auto add = [&](const Plugin::FeatureSet& features) {
        const auto found = features.find(0);
        if (found == features.end()) return;
        for (const Plugin::Feature& f : found->second) {
            EXPECT_TRUE(f.hasTimestamp && f.hasDuration);
            const std::string label = f.label;
            EXPECT_EQ(label.rfind("click ch ", 0), 0u) << label;
            EXPECT_EQ(f.values.size(), 1u) << "the score";
            clicks.push_back({Vamp::RealTime::realTime2Frame(f.timestamp, static_cast<unsigned>(audio.rate)),
                              Vamp::RealTime::realTime2Frame(f.duration, static_cast<unsigned>(audio.rate)),
                              label.substr(9), f.values.empty() ? 0.0f : f.values[0]});
        }
    };
    std::vector<std::vector<float>> rows(static_cast<std::size_t>(audio.channels), std::vector<float>(block));
    std::vector<const float*> pointers;
    for (const auto& row : rows) pointers.push_back(row.data());
    for (long start = 0; start < audio.frames(); start += static_cast<long>(step)) {
        for (int c = 0; c < audio.channels; ++c)
            for (std::size_t i = 0; i < block; ++i) {
                const long frame = start + static_cast<long>(i);
                rows[static_cast<std::size_t>(c)][i] =
                    frame < audio.frames() ? audio.samples[static_cast<std::size_t>(frame * audio.channels + c)] : 0.0f;
            }
        const Vamp::RealTime time = Vamp::RealTime::frame2RealTime(firstFrame + start, static_cast<unsigned>(audio.rate));
        if (threadPerCall) {
            Plugin::FeatureSet features;
            std::thread([&] { features = plugin.process(pointers.data(), time); }).join();
            add(features);
        } else {
            add(plugin.process(pointers.data(), time));
        }
    }
    if (threadPerCall) {
        Plugin::FeatureSet features;
        std::thread([&] { features = plugin.getRemainingFeatures(); }).join();
        add(features);
    } else {
        add(plugin.getRemainingFeatures());
    }
    return clicks;
}

/// The clicks of a session fed the whole audio at once, then finished.
std::vector<Click> sessionClicks(const Audio& audio, std::int32_t method, const std::vector<float>& parameters)
{
    float values[VRN_PARAMETER_SLOTS] = {};
    std::copy(parameters.begin(), parameters.end(), values);
    VrnSession* session = vrnSessionOpen(method, audio.rate, audio.channels, 4096, 0, values, nullptr, 0);
    std::vector<Click> clicks;
    if (session == nullptr) return clicks;
    vrnSessionFeedInterleaved(session, audio.samples.data(), audio.frames());
    vrnSessionFinish(session);
    for (std::int32_t k = 0; k < vrnSessionEventCount(session); ++k) {
        VrnSessionEvent event;
        vrnSessionEvent(session, k, &event);
        std::vector<std::int32_t> channels(static_cast<std::size_t>(event.channelCount));
        vrnSessionEventChannels(session, k, channels.data(), event.channelCount);
        clicks.push_back({static_cast<long>(event.event.start), event.event.length, channelText(channels),
                          event.event.score});
    }
    vrnSessionClose(session);
    return clicks;
}

/// The events of `varnoskel detect --format csv` on one file, by the
/// columns its header names (the channel mask merges channels, so it is
/// not compared).
std::vector<Click> commandClicks(const std::string& options, const char* path)
{
    const std::string line = std::string("\"") + VARNOSKEL_COMMAND + "\" detect --format csv --jobs 1 " + options +
                             " \"" + path + "\" 2>/dev/null";
    std::vector<Click> clicks;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return clicks;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(text);
    std::map<std::string, std::size_t> column;
    for (std::string row; std::getline(lines, row);) {
        std::vector<std::string> fields;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        if (column.empty()) {
            for (std::size_t i = 0; i < fields.size(); ++i) column[fields[i]] = i;
            continue;
        }
        // The channels column lists them as "1;2"; a command without it
        // leaves them empty.
        std::string channels;
        if (column.count("channels") != 0) {
            for (char c : fields.at(column.at("channels"))) channels += c == ';' ? std::string(", ") : std::string(1, c);
        }
        // Scores where the csv has them.
        const float score = column.count("score") != 0 ? std::stof(fields.at(column.at("score"))) : 1.0f;
        clicks.push_back({std::stol(fields.at(column.at("start"))), std::stol(fields.at(column.at("length"))),
                          channels, score});
    }
    return clicks;
}

/// Positions and lengths alone.
std::vector<std::pair<long, long>> positions(const std::vector<Click>& clicks)
{
    std::vector<std::pair<long, long>> out;
    for (const Click& c : clicks) out.emplace_back(c.start, c.length);
    return out;
}

const Audio& demo()
{
    static const Audio audio = readAudio(VARNOSKEL_DEMO);
    return audio;
}

struct HostShape {
    std::size_t block;
    std::size_t step;
};

class HostShapes : public testing::TestWithParam<HostShape> {};

TEST_P(HostShapes, GiveTheCommandsClicksOnTheDemo)
{
    const HostShape shape = GetParam();
    ASSERT_EQ(demo().channels, 2);
    // (plug-in, its parameters, the same as command options)
    const struct {
        const char* identifier;
        std::map<std::string, float> parameters;
        const char* options;
    } runs[] = {
        {"method-0x102", {}, "-m 0x102"},
        {"method-0x101", {{"threshold", 0.3f}}, "-m 0x101 --threshold 0.3"},
        {"method-0x103", {{"threshold", 0.1f}}, "-m 0x103 --threshold 0.1"},
        {"method-0x501", {}, "-m 0x501"},  // per channel, with scores
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.identifier);
        const auto plugin = load(run.identifier, static_cast<float>(demo().rate));
        ASSERT_TRUE(plugin);
        for (const auto& [name, value] : run.parameters) plugin->setParameter(name, value);
        std::vector<float> values;
        for (const auto& parameter : plugin->getParameterDescriptors())
            values.push_back(plugin->getParameter(parameter.identifier));
        // The session fed the whole file at once, and the command: the same
        // positions and lengths, and the same channels where the command's
        // csv lists them.
        const std::vector<Click> expected = sessionClicks(demo(), std::stoi(run.identifier + 7, nullptr, 16), values);
        const std::vector<Click> command = commandClicks(run.options, VARNOSKEL_DEMO);
        ASSERT_EQ(positions(expected), positions(command));
        if (!command.empty() && !command.front().channels.empty()) {
            ASSERT_EQ(expected, command);
        }
        ASSERT_TRUE(plugin->initialise(2, shape.step, shape.block));
        EXPECT_EQ(runHost(*plugin, demo(), shape.block, shape.step), expected);
        // A second run after reset() starts a fresh stream.
        plugin->reset();
        EXPECT_EQ(runHost(*plugin, demo(), shape.block, shape.step), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Vamp, HostShapes,
                         testing::Values(HostShape{512, 512}, HostShape{1000, 1000}, HostShape{1024, 256},
                                         HostShape{2048, 1024}, HostShape{4096, 4096}, HostShape{16384, 16384}),
                         [](const testing::TestParamInfo<HostShape>& info) {
                             return std::to_string(info.param.block) + "_" + std::to_string(info.param.step);
                         });

/// The first three seconds of the demo as three channels: left, right, and
/// their difference with spikes of its own.
Audio threeChannels()
{
    Audio audio{3, 44100, {}};
    const Audio& source = demo();
    const long frames = 3 * 44100;
    for (long i = 0; i < frames; ++i) {
        const float left = source.samples[static_cast<std::size_t>(2 * i)];
        const float right = source.samples[static_cast<std::size_t>(2 * i + 1)];
        const float spike = i % 20011 == 5000 ? 0.6f : 0.0f;
        audio.samples.insert(audio.samples.end(), {left, right, 0.5f * (left - right) + spike});
    }
    return audio;
}

TEST(VampPlugin, AnyChannelCountWithTheChannelsThatMarkedEachClick)
{
    const Audio three = threeChannels();
    Audio mono{1, 44100, {}};
    for (long i = 0; i < three.frames(); ++i) mono.samples.push_back(three.samples[static_cast<std::size_t>(3 * i + 2)]);
    for (const Audio* audio : {&three, static_cast<const Audio*>(&mono)}) {
        const std::vector<Click> expected = sessionClicks(*audio, 0x102, {0.2f, 0.5f, 0.5f});
        ASSERT_FALSE(expected.empty());
        const auto plugin = load("method-0x102", 44100.0f);
        ASSERT_TRUE(plugin);
        EXPECT_EQ(plugin->getMinChannelCount(), 1u);
        EXPECT_GE(plugin->getMaxChannelCount(), 3u);
        ASSERT_TRUE(plugin->initialise(static_cast<std::size_t>(audio->channels), 256, 1024));
        EXPECT_EQ(runHost(*plugin, *audio, 1024, 256), expected);
    }
    const std::vector<Click> clicks = sessionClicks(three, 0x102, {0.2f, 0.5f, 0.5f});
    EXPECT_TRUE(std::any_of(clicks.begin(), clicks.end(), [](const Click& c) { return c.channels == "3"; }))
        << "the third channel's own spikes are its own";
}

TEST(VampPlugin, ReportsNothingThePaddingAloneBringsOut)
{
    // Audio that stops on a loud sample: fed zeros after it, the step into
    // silence is a click of its own.
    Audio audio{1, 44100, {}};
    for (long i = 0; i < 30000; ++i)
        audio.samples.push_back(0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * i / 44100.0)));
    while (std::fabs(audio.samples.back()) < 0.475f) audio.samples.pop_back();
    audio.samples[15000] += 0.4f;  // and a click of its own inside
    Audio padded = audio;
    padded.samples.resize(padded.samples.size() + 16384, 0.0f);
    const std::vector<float> defaults{0.2f, 0.5f, 0.5f};
    const std::vector<Click> unpadded = sessionClicks(audio, 0x102, defaults);
    ASSERT_EQ(unpadded.size(), 1u);
    ASSERT_NE(sessionClicks(padded, 0x102, defaults), unpadded) << "the fixture must show the padding's click";
    for (const std::size_t block : {512u, 4096u, 16384u}) {
        const auto plugin = load("method-0x102", 44100.0f);
        ASSERT_TRUE(plugin);
        ASSERT_TRUE(plugin->initialise(1, block, block));
        EXPECT_EQ(runHost(*plugin, audio, block, block), unpadded) << block;
    }
}

TEST(VampPlugin, OnePluginPerCatalogMethodWithItsParameters)
{
    std::vector<std::string> identifiers;
    for (std::int32_t index = 0; index < vrnCatalogCount(); ++index) {
        MethodDescriptor method;
        ASSERT_EQ(vrnCatalogMethod(index, &method), 1);
        char identifier[32];
        std::snprintf(identifier, sizeof identifier, "method-0x%x", static_cast<unsigned>(method.methodId));
        const auto plugin = load(identifier, 44100.0f);
        ASSERT_TRUE(plugin) << identifier;
        EXPECT_EQ(plugin->getName(), method.name);
        const Plugin::ParameterList parameters = plugin->getParameterDescriptors();
        ASSERT_EQ(parameters.size(), static_cast<std::size_t>(method.parameterCount));
        for (std::size_t k = 0; k < parameters.size(); ++k) {
            EXPECT_EQ(parameters[k].name, method.parameters[k].name);
            EXPECT_EQ(parameters[k].defaultValue, method.parameters[k].defaultValue);
            EXPECT_LE(parameters[k].minValue, parameters[k].defaultValue);
            EXPECT_GE(parameters[k].maxValue, parameters[k].defaultValue);
            float low = 0, high = 0;
            if (vrnCatalogParameterRange(method.methodId, method.parameters[k].id, &low, &high)) {
                EXPECT_EQ(parameters[k].minValue, low);
                EXPECT_EQ(parameters[k].maxValue, high);
            }
            // Values outside the range are held to it.
            plugin->setParameter(parameters[k].identifier, parameters[k].maxValue + 1000.0f);
            EXPECT_EQ(plugin->getParameter(parameters[k].identifier), parameters[k].maxValue);
        }
        identifiers.push_back(plugin->getName());
    }
    // The shipped example plug-ins' methods are among them.
    EXPECT_NE(std::find(identifiers.begin(), identifiers.end(), "Clipping Detection"), identifiers.end());
    EXPECT_NE(std::find(identifiers.begin(), identifiers.end(), "Dropout Detection"), identifiers.end());
    EXPECT_EQ(descriptorOf("method-0x0"), nullptr);
}

TEST(VampPlugin, ProcessOnAnyThreadOfTheHostGivesTheSameClicks)
{
    // The detector runs on the session's thread whichever thread the host
    // calls from, so its per-thread dither state stays its own.
    const Audio three = threeChannels();
    const std::vector<Click> expected = sessionClicks(three, 0x101, {0.2f, 0.5f});
    const auto plugin = load("method-0x101", 44100.0f);
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->initialise(3, 2048, 4096));
    EXPECT_EQ(runHost(*plugin, three, 4096, 2048, true), expected);
}

TEST(VampPlugin, ASelectionsClicksArePlacedWhereTheSelectionStarts)
{
    const Audio three = threeChannels();
    std::vector<Click> expected = sessionClicks(three, 0x102, {0.2f, 0.5f, 0.5f});
    ASSERT_FALSE(expected.empty());
    for (Click& click : expected) click.start += 123457;
    const auto plugin = load("method-0x102", 44100.0f);
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->initialise(3, 4096, 4096));
    EXPECT_EQ(runHost(*plugin, three, 4096, 4096, false, 123457), expected);
}

TEST(VampPlugin, RefusesAStepBeyondItsBlock)
{
    const auto plugin = load("method-0x102", 44100.0f);
    ASSERT_TRUE(plugin);
    EXPECT_FALSE(plugin->initialise(2, 2048, 1024));
    EXPECT_TRUE(plugin->initialise(2, 1024, 1024));
}

}  // namespace
