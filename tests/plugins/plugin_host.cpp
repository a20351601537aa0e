// A host program for the plug-in scenarios. Discovery runs once per load of
// the library and looks beside the executable, so every scenario has its own
// copy of this program in its own folder with its own "system/varnoskel/";
// CTest runs each copy with --gtest_filter=PluginScenario.<scenario>. The
// program goes through the library's exports only, and looks into plug-ins
// the library loaded to read what they recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <varnoskel/varnoskel.h>

#include "plugins/fixtures/fixture_state.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>

#include <fstream>
#endif

namespace {

#if defined(_WIN32)
const std::string kLibrarySuffix = ".dll";

// True when a module of this file name is loaded in the process.
bool isLoaded(const std::string& fileName)
{
    return GetModuleHandleA((fileName + kLibrarySuffix).c_str()) != nullptr;
}

// An export of a loaded plug-in, or null.
void* loadedFunction(const std::string& fileName, const char* name)
{
    HMODULE module = GetModuleHandleA((fileName + kLibrarySuffix).c_str());
    return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}
#else
const std::string kLibrarySuffix = ".so";

// The full path of a loaded plug-in as the process maps it, or "".
std::string loadedPath(const std::string& fileName)
{
    const std::string ending = "/system/varnoskel/" + fileName + kLibrarySuffix;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t path = line.find('/');
        if (path == std::string::npos || line.size() < ending.size()) continue;
        if (line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
            return line.substr(path);
    }
    return std::string();
}

bool isLoaded(const std::string& fileName) { return !loadedPath(fileName).empty(); }

void* loadedFunction(const std::string& fileName, const char* name)
{
    const std::string path = loadedPath(fileName);
    if (path.empty()) return nullptr;
    // RTLD_NOLOAD only finds the library already loaded; the reference it
    // takes is given back at once.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    void* function = dlsym(library, name);
    dlclose(library);
    return function;
}
#endif

// What a loaded test plug-in recorded; null when it is not loaded.
FixtureState* fixtureState(const std::string& fileName)
{
    auto get = reinterpret_cast<FixtureStateFunction>(loadedFunction(fileName, "fixtureState"));
    return get != nullptr ? get() : nullptr;
}

// Every method VRN_GetMethod lists, from index 0 until the first 0 result.
std::vector<MethodDescriptor> listedMethods()
{
    std::vector<MethodDescriptor> methods;
    MethodDescriptor method;
    for (std::int32_t index = 0; index < 10000 && VRN_GetMethod(index, &method) != 0; ++index)
        methods.push_back(method);
    return methods;
}

bool sameBytes(const MethodDescriptor& a, const MethodDescriptor& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

const float kValues[VRN_PARAMETER_SLOTS] = {0.2f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f};

// After VRN_Exit the built-in methods are still listed and started; no
// index from 3 on is listed and no plug-in id starts.
void expectOnlyBuiltInsAfterExit(std::int32_t pluginId)
{
    std::vector<MethodDescriptor> methods = listedMethods();
    ASSERT_EQ(methods.size(), 3u);
    EXPECT_EQ(methods[2].methodId, 0x103);
    MethodDescriptor untouched;
    std::memset(&untouched, 0x3C, sizeof untouched);
    const MethodDescriptor before = untouched;
    EXPECT_EQ(VRN_GetMethod(3, &untouched), 0);
    EXPECT_TRUE(sameBytes(untouched, before));
    EXPECT_EQ(VRN_StartProcess(256, 1, 44100, 0, 0, pluginId, kValues), nullptr);
    VrnDetector* builtIn = VRN_StartProcess(256, 1, 44100, 0, 0, 0x103, kValues);
    EXPECT_NE(builtIn, nullptr);
    VRN_EndProcess(builtIn);
}

TEST(PluginScenario, no_folder)
{
    EXPECT_EQ(VRN_Init(), 0);
    EXPECT_EQ(listedMethods().size(), 3u);
    EXPECT_EQ(VRN_StartProcess(256, 1, 44100, 0, 0, 0x401, kValues), nullptr);
    EXPECT_EQ(VRN_Init(), 0);
    VRN_Exit();
    expectOnlyBuiltInsAfterExit(0x401);
}

// Listing byte for byte, the seven arguments, a plug-in detector run by the
// library's base, no second discovery, and the state after VRN_Exit.
TEST(PluginScenario, two_methods)
{
    MethodDescriptor probe;
    EXPECT_EQ(VRN_GetMethod(3, &probe), 0) << "plug-in methods before VRN_Init";
    EXPECT_FALSE(isLoaded("two_methods"));

    EXPECT_EQ(VRN_Init(), 0);
    FixtureState* state = fixtureState("two_methods");
    ASSERT_NE(state, nullptr) << "the plug-in is not loaded";
    EXPECT_EQ(state->getMethodCalls, 3) << "indices 0, 1 and the terminating 2";
    EXPECT_EQ(state->sameBufferEachCall, 1);

    std::vector<MethodDescriptor> methods = listedMethods();
    ASSERT_EQ(methods.size(), 5u);
    auto pluginGetMethod = reinterpret_cast<VrnGetMethodFunction>(
        loadedFunction("two_methods", "VRN_GetMethod"));
    ASSERT_NE(pluginGetMethod, nullptr);
    for (std::int32_t k = 0; k < 2; ++k) {
        MethodDescriptor reported;
        ASSERT_NE(pluginGetMethod(k, &reported), 0);
        EXPECT_TRUE(sameBytes(methods[3 + k], reported)) << "plug-in method " << k;
    }
    EXPECT_EQ(methods[3].methodId, 0x401);
    EXPECT_EQ(methods[4].methodId, 0x402);
    EXPECT_STREQ(methods[4].name, "two_methods #1");
    const std::int32_t callsBefore = state->getMethodCalls;

    // Bit 31 of the low word set and a high word: the 64-bit start position
    // must reach the plug-in whole.
    const std::int64_t startPosition = (std::int64_t{0x1234} << 32) | 0x80000001u;
    float values[VRN_PARAMETER_SLOTS] = {1.5f, -2.0f, 0.0f, 0.0f, 0.0f, 7.0f};
    VrnDetector* detector = VRN_StartProcess(64, 3, 96000, 0x7E57, startPosition, 0x402, values);
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(state->startCalls, 1);
    EXPECT_EQ(detector, state->returnedHandle);
    EXPECT_EQ(state->blockLength, 64);
    EXPECT_EQ(state->channelCount, 3);
    EXPECT_EQ(state->sampleRate, 96000);
    EXPECT_EQ(state->reserved, 0x7E57);
    EXPECT_EQ(state->startPosition, startPosition);
    EXPECT_EQ(state->methodId, 0x402);
    EXPECT_EQ(state->parameterValues, values);

    std::vector<float> samples(64, 0.5f);
    float* channels[3] = {samples.data(), samples.data(), samples.data()};
    DetectionEvent event;
    EXPECT_EQ(VRN_Process(detector, 0, channels, 64, &event), 0);
    VRN_EndProcess(detector);
    EXPECT_EQ(state->destroyCalls, 1);

    EXPECT_EQ(VRN_Init(), 0);
    EXPECT_EQ(state->getMethodCalls, callsBefore) << "a second VRN_Init asked the plug-in again";

    VRN_Exit();
    EXPECT_FALSE(isLoaded("two_methods"));
    expectOnlyBuiltInsAfterExit(0x402);
    EXPECT_EQ(VRN_Init(), 0);
    EXPECT_FALSE(isLoaded("two_methods")) << "VRN_Init after VRN_Exit loaded again";
    EXPECT_EQ(listedMethods().size(), 3u);
}

// A plug-in reporting the built-in ids 0x101 to 0x103: they are listed, but
// starting them never reaches the plug-in.
TEST(PluginScenario, builtin_id)
{
    VRN_Init();
    std::vector<MethodDescriptor> methods = listedMethods();
    ASSERT_EQ(methods.size(), 6u);
    EXPECT_EQ(methods[3].methodId, 0x101);
    EXPECT_STREQ(methods[3].name, "builtin #0");
    FixtureState* state = fixtureState("builtin");
    ASSERT_NE(state, nullptr);
    for (std::int32_t methodId = 0x101; methodId <= 0x103; ++methodId) {
        VrnDetector* detector = VRN_StartProcess(256, 2, 44100, 0, 0, methodId, kValues);
        EXPECT_EQ(state->startCalls, 0) << "the plug-in replaced built-in method " << methodId;
        if (methodId == 0x103) {
            EXPECT_NE(detector, nullptr);
        }
        VRN_EndProcess(detector);
    }
    EXPECT_EQ(state->destroyCalls, 0);
    VRN_Exit();
}

TEST(PluginScenario, equal_ids)
{
    VRN_Init();
    std::vector<MethodDescriptor> methods = listedMethods();
    ASSERT_EQ(methods.size(), 5u);
    EXPECT_STREQ(methods[3].name, "a #0");
    EXPECT_STREQ(methods[4].name, "b #0");
    EXPECT_EQ(methods[3].methodId, 0x401);
    EXPECT_EQ(methods[4].methodId, 0x401);
    FixtureState* a = fixtureState("a");
    FixtureState* b = fixtureState("b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    VrnDetector* detector = VRN_StartProcess(256, 1, 44100, 0, 0, 0x401, kValues);
    EXPECT_EQ(a->startCalls, 1);
    EXPECT_EQ(b->startCalls, 0);
    EXPECT_EQ(detector, a->returnedHandle);
    VRN_EndProcess(detector);
    EXPECT_EQ(a->destroyCalls, 1);
    VRN_Exit();
    EXPECT_FALSE(isLoaded("a"));
    EXPECT_FALSE(isLoaded("b"));
}

// A file that is not a library and a library without VRN_GetMethod.
TEST(PluginScenario, not_plugins)
{
    VRN_Init();
    EXPECT_EQ(listedMethods().size(), 3u);
    EXPECT_FALSE(isLoaded("not_a_library"));
    EXPECT_FALSE(isLoaded("no_get_method"));
    VRN_Exit();
}

// Also: a VRN_Exit before the first VRN_Init releases nothing and does not
// keep the later discovery from listing plug-ins.
TEST(PluginScenario, no_methods)
{
    VRN_Exit();
    VRN_Init();
    EXPECT_EQ(listedMethods().size(), 3u);
    FixtureState* state = fixtureState("no_methods");
    ASSERT_NE(state, nullptr) << "a library with VRN_GetMethod must stay loaded";
    EXPECT_EQ(state->getMethodCalls, 1);
    VRN_Exit();
    EXPECT_FALSE(isLoaded("no_methods"));
}

TEST(PluginScenario, no_start_process)
{
    VRN_Init();
    std::vector<MethodDescriptor> methods = listedMethods();
    ASSERT_EQ(methods.size(), 4u);
    EXPECT_EQ(methods[3].methodId, 0x401);
    EXPECT_EQ(VRN_StartProcess(256, 1, 44100, 0, 0, 0x401, kValues), nullptr);
    VRN_Exit();
}

// A plug-in that never stops reporting methods gives 4096 of them; the next
// library is still asked.
TEST(PluginScenario, endless)
{
    VRN_Init();
    std::vector<MethodDescriptor> methods = listedMethods();
    ASSERT_EQ(methods.size(), 3u + 4096u + 2u);
    FixtureState* state = fixtureState("endless");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getMethodCalls, 4096);
    EXPECT_STREQ(methods[3 + 4095].name, "endless #3");
    EXPECT_STREQ(methods[3 + 4096].name, "two_methods #0");
    VRN_Exit();
}

// Runs a detector over whole signals in blocks of `block` samples and
// returns every event, in the order the library hands them out.
std::vector<DetectionEvent> detect(VrnDetector* detector, std::vector<std::vector<float>> signal,
                                   std::int32_t block)
{
    std::vector<DetectionEvent> events;
    const std::int32_t length = static_cast<std::int32_t>(signal[0].size());
    std::vector<float*> channels(signal.size());
    for (std::int32_t done = 0; done < length; done += block) {
        const std::int32_t n = std::min(block, length - done);
        for (std::size_t c = 0; c < signal.size(); ++c) channels[c] = signal[c].data() + done;
        DetectionEvent event;
        for (std::int32_t k = 0; VRN_Process(detector, k, channels.data(), n, &event) != 0; ++k)
            events.push_back(event);
    }
    return events;
}

// The listed method with this id and its default values.
bool findMethod(std::int32_t methodId, MethodDescriptor& method, float (&values)[VRN_PARAMETER_SLOTS])
{
    for (const MethodDescriptor& candidate : listedMethods()) {
        if (candidate.methodId != methodId) continue;
        method = candidate;
        for (float& value : values) value = 0.0f;
        for (std::int32_t k = 0; k < method.parameterCount; ++k)
            values[k] = method.parameters[k].defaultValue;
        return true;
    }
    return false;
}

struct Stretch {
    std::uint32_t channelMask;
    std::int64_t start;
    std::int32_t length;
    bool operator==(const Stretch& other) const
    {
        return channelMask == other.channelMask && start == other.start && length == other.length;
    }
};

// A plug-in whose VRN_StartProcess creates no detector: the host gets null,
// and a null handle is harmless to the other exports.
TEST(PluginScenario, null_start)
{
    VRN_Init();
    ASSERT_EQ(listedMethods().size(), 4u);
    FixtureState* state = fixtureState("null_start");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(VRN_StartProcess(256, 2, 44100, 0, 1000, 0x401, kValues), nullptr);
    EXPECT_EQ(state->startCalls, 1);
    EXPECT_EQ(state->methodId, 0x401);
    DetectionEvent event;
    EXPECT_EQ(VRN_Process(nullptr, 0, nullptr, 256, &event), 0);
    VRN_EndProcess(nullptr);
    EXPECT_EQ(state->destroyCalls, 0);
    VRN_Exit();
}

// A detector that writes flag values other than 0 and 1 (its flags are the
// host's samples as integers): only 1 marks a sample, over all channels
// together or, with parameter value 0 set, per channel.
TEST(PluginScenario, flag_values)
{
    VRN_Init();
    struct Case {
        float perChannel;
        std::vector<Stretch> firstBlock, secondBlock;
    };
    const Case cases[] = {
        {0.0f, {{3u, 101, 2}, {3u, 104, 1}}, {{3u, 107, 1}}},
        {1.0f, {{1u, 101, 2}, {1u, 104, 1}, {2u, 104, 1}}, {{1u, 107, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perChannel);
        float values[VRN_PARAMETER_SLOTS] = {c.perChannel, 0, 0, 0, 0, 0};
        VrnDetector* detector = VRN_StartProcess(8, 2, 44100, 0, 100, 0x401, values);
        ASSERT_NE(detector, nullptr);
        // Sample 7 of channel 0 opens a run that the next block closes.
        std::vector<std::vector<float>> flags = {{0, 1, 1, 2, 1, -1, 0, 1}, {2, 2, 0, 0, 1, 0, 3, 0}};
        auto events = [&](std::vector<std::vector<float>> block) {
            std::vector<Stretch> found;
            for (const DetectionEvent& event : detect(detector, std::move(block), 8)) {
                EXPECT_EQ(event.end, event.start + event.length);
                found.push_back({event.channelMask, event.start, event.length});
            }
            return found;
        };
        EXPECT_TRUE(events(flags) == c.firstBlock);
        EXPECT_TRUE(events({{2, 0, -1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}) == c.secondBlock);
        VRN_EndProcess(detector);
    }
    VRN_Exit();
}

// The clipping plug-in built out of tree from the installed SDK: a stereo
// music-like signal whose channel 0 is driven into hard clipping for 50 ms,
// with a lone full-scale peak in channel 1 that is too short to count.
TEST(PluginScenario, clipping)
{
    VRN_Init();
    MethodDescriptor method;
    float values[VRN_PARAMETER_SLOTS];
    ASSERT_TRUE(findMethod(0x401, method, values)) << "Clipping Detection is not listed";
    EXPECT_STREQ(method.name, "Clipping Detection");
    ASSERT_EQ(method.parameterCount, 2);
    EXPECT_STREQ(method.parameters[0].name, "Clip Level");
    EXPECT_EQ(method.parameters[0].defaultValue, 0.99f);
    EXPECT_EQ(method.parameters[1].defaultValue, 2.0f);

    const std::int32_t rate = 44100;
    const std::int32_t length = rate;
    std::vector<std::vector<float>> signal(2, std::vector<float>(length));
    const double pi = 3.14159265358979323846;
    for (std::int32_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double music = 0.45 * std::sin(2 * pi * 220.0 * t) + 0.2 * std::sin(2 * pi * 661.0 * t);
        const double gain = (i >= 17640 && i < 19845) ? 2.4 : 1.0;  // 0.40 s to 0.45 s
        signal[0][i] = static_cast<float>(std::max(-1.0, std::min(1.0, gain * music)));
        signal[1][i] = static_cast<float>(0.8 * music);
    }
    signal[1][30000] = 1.0f;

    // The stretches a plain scan finds: runs of at least 2 samples at or
    // beyond 0.99 in magnitude, per channel.
    const std::int64_t startPosition = std::int64_t{5} << 32;
    std::vector<Stretch> expected;
    for (std::uint32_t c = 0; c < 2; ++c) {
        std::int32_t run = 0;
        for (std::int32_t i = 0; i <= length; ++i) {
            if (i < length && std::fabs(signal[c][i]) >= 0.99f) {
                ++run;
                continue;
            }
            if (run >= 2) expected.push_back({1u << c, startPosition + i - run, run});
            run = 0;
        }
    }
    ASSERT_GE(expected.size(), 20u) << "the driven stretch clips on both half cycles of the 220 Hz part";

    VrnDetector* detector = VRN_StartProcess(1000, 2, rate, 0, startPosition, 0x401, values);
    ASSERT_NE(detector, nullptr);
    std::vector<Stretch> found;
    for (const DetectionEvent& event : detect(detector, signal, 1000)) {
        EXPECT_EQ(event.methodId, 0x401);
        EXPECT_EQ(event.score, 1.0f);
        EXPECT_EQ(event.end, event.start + event.length);
        found.push_back({event.channelMask, event.start, event.length});
    }
    VRN_EndProcess(detector);
    // Events come block by block, each block's by channel: compare as sets.
    auto order = [](const Stretch& a, const Stretch& b) {
        return a.channelMask != b.channelMask ? a.channelMask < b.channelMask : a.start < b.start;
    };
    std::sort(found.begin(), found.end(), order);
    EXPECT_TRUE(found == expected) << "found " << found.size() << " stretches, expected " << expected.size();
    for (const Stretch& stretch : found) EXPECT_EQ(stretch.channelMask, 1u) << "channel 1 never clips";
    VRN_Exit();
}

// The C plug-in: a 100-sample dropout in both channels and a 50-sample one in
// channel 1 are found; the silence before the signal, a 10-sample gap and
// the silence at the end are not.
TEST(PluginScenario, dropout)
{
    VRN_Init();
    MethodDescriptor method;
    float values[VRN_PARAMETER_SLOTS];
    ASSERT_TRUE(findMethod(0x402, method, values)) << "Dropout Detection is not listed";
    EXPECT_STREQ(method.name, "Dropout Detection");
    EXPECT_EQ(values[0], 32.0f);

    const std::int32_t length = 20000;
    std::vector<std::vector<float>> signal(2, std::vector<float>(length, 0.0f));
    for (std::int32_t i = 300; i < length - 500; ++i) {
        signal[0][i] = static_cast<float>(0.3 * std::sin(0.05 * i + 0.1));
        signal[1][i] = static_cast<float>(0.3 * std::cos(0.031 * i + 0.2));
    }
    for (std::int32_t i = 5000; i < 5100; ++i) signal[0][i] = signal[1][i] = 0.0f;
    for (std::int32_t i = 9000; i < 9050; ++i) signal[1][i] = 0.0f;
    for (std::int32_t i = 12000; i < 12010; ++i) signal[0][i] = signal[1][i] = 0.0f;

    const std::int64_t startPosition = 1000;
    VrnDetector* detector = VRN_StartProcess(512, 2, 44100, 0, startPosition, 0x402, values);
    ASSERT_NE(detector, nullptr);
    std::vector<Stretch> found;
    for (const DetectionEvent& event : detect(detector, signal, 512))
        found.push_back({event.channelMask, event.start, event.length});
    VRN_EndProcess(detector);
    const std::vector<Stretch> expected = {{3u, startPosition + 5000, 100},
                                           {3u, startPosition + 9000, 50}};
    EXPECT_TRUE(found == expected) << "found " << found.size() << " dropouts";
    VRN_Exit();
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A filter that names no scenario must not pass.
    if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::fprintf(stderr, "no scenario selected\n");
        return 2;
    }
    return result;
}
