// The catalog: the library's methods, then the shipped plug-ins of the
// wrappers' folder beside the session library, then VARNOSKEL_PLUGIN_PATH;
// broken libraries skipped with a warning; parameter ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "session/session_support.h"

using namespace sessiontest;

namespace {

std::vector<std::pair<std::int32_t, std::string>> listed()
{
    std::vector<std::pair<std::int32_t, std::string>> methods;
    MethodDescriptor descriptor;
    for (std::int32_t k = 0; k < vrnCatalogCount(); ++k) {
        EXPECT_EQ(vrnCatalogMethod(k, &descriptor), 1);
        methods.emplace_back(descriptor.methodId, descriptor.name);
    }
    EXPECT_EQ(vrnCatalogMethod(vrnCatalogCount(), &descriptor), 0);
    EXPECT_EQ(vrnCatalogMethod(-1, &descriptor), 0);
    return methods;
}

std::vector<std::string> warnings()
{
    std::vector<std::string> found;
    for (std::int32_t k = 0; const char* warning = vrnCatalogWarning(k); ++k) found.push_back(warning);
    return found;
}

}  // namespace

TEST(Catalog, ListsBuiltInsThenShippedPluginsThenThePluginPath)
{
    const std::vector<std::pair<std::int32_t, std::string>> expected = {
        {0x101, "Click Detection 1"}, {0x102, "Click Detection 2"}, {0x103, "Digital click Detection"},
        {0x401, "Clipping Detection"}, {0x402, "Dropout Detection"},  // varnoskel/plugins/, name order
        {0x501, "Predictive Click Detection"},
        {0x4F0, "flags #0"},                                          // VARNOSKEL_PLUGIN_PATH
        {0x4E0, "unruly"},
    };
    EXPECT_EQ(listed(), expected);
}

TEST(Catalog, SkipsWhatIsNoPluginWithAWarningNamingIt)
{
#if defined(_WIN32)
    const std::string folder = VARNOSKEL_TEST_PLUGIN_PATH "\\";
#else
    const std::string folder = VARNOSKEL_TEST_PLUGIN_PATH "/";
#endif
    const std::string suffix = VARNOSKEL_TEST_PLUGIN_SUFFIX;
    std::vector<std::string> found = warnings();
    // A host with the clipping plug-in in its own folder: the wrappers'
    // copy of it is shadowed, and said so.
    const auto shadowedClipping = std::remove_if(found.begin(), found.end(), [](const std::string& line) {
        return line.find("clipping_detection") != std::string::npos &&
               line.find(": method 0x401 is ignored: 0x401 is already a method of ") != std::string::npos;
    });
    found.erase(shadowedClipping, found.end());
    const std::vector<std::string> expected = {
        folder + "broken" + suffix + ": cannot be loaded (",
        folder + "session_no_start_plugin" + suffix +
            ": not a plug-in library (it lacks VRN_GetMethod or VRN_StartProcess)",
        folder + "session_shadow_builtin" + suffix + ": method 0x101 is ignored: 0x101 is already a method of ",
        folder + "session_shadow_flags" + suffix + ": method 0x4F0 is ignored: 0x4F0 is already a method of " +
            folder + "session_flag_plugin" + suffix,
#if !defined(_WIN32)
        folder + "x.so: not a regular file; skipped",  // a FIFO: loading it would wait for ever
#endif
    };
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(found[k].rfind(expected[k], 0), 0u) << found[k];
    EXPECT_NE(found[2].find(" (built in)"), std::string::npos) << found[2];
    EXPECT_NE(found[2].find("varnoskel"), std::string::npos) << found[2];
}

TEST(Catalog, StatesParameterRanges)
{
    struct Case {
        std::int32_t method, parameter;
        bool stated;
        float low, high;
    };
    for (const Case& c : {Case{0x101, 0x201, true, 0, 1}, Case{0x101, 0x202, true, 0, 1},
                          Case{0x102, 0x203, true, 0, 1}, Case{0x103, 0x201, true, 0, 1},
                          Case{0x103, 0x202, false, 0, 0},  // 0x103 has no such parameter
                          Case{0x401, 0x204, true, 0, 1}, Case{0x401, 0x205, true, 1, 131072},
                          Case{0x402, 0x204, true, 1, 131072},
                          Case{0x4F0, 0x2F1, false, 0, 0},  // the library states none
                          Case{0x999, 0x201, false, 0, 0}}) {
        float low = -7, high = -7;
        EXPECT_EQ(vrnCatalogParameterRange(c.method, c.parameter, &low, &high), c.stated ? 1 : 0)
            << std::hex << c.method << " " << c.parameter;
        if (c.stated) {
            EXPECT_EQ(low, c.low);
            EXPECT_EQ(high, c.high);
        } else {
            EXPECT_EQ(low, -7);
        }
    }
}

// A shipped plug-in runs through a session like a built-in: its detector
// comes from its own library and reports per channel, each event naming its
// channel, also past 32.
TEST(Catalog, PluginMethodsRunInSessions)
{
    Audio audio = silence(40, 3000);
    for (std::int64_t i = 1000; i < 1010; ++i) audio.at(i, 2) = 1.0f;
    for (std::int64_t i = 2000; i < 2004; ++i) audio.at(i, 35) = -1.0f;
    for (std::int64_t i = 2996; i < 3000; ++i) audio.at(i, 0) = 1.0f;  // clipped to the end
    Settings run;
    run.methodId = 0x401;
    const std::vector<Event> events = detect(audio, run, {500});
    // The run clipped to the end stays clipped in the mirror, which carries
    // its level on: it is still open at the end of the flush and comes last,
    // ended with the audio.
    const std::vector<Event> expected = {
        {1000, 1010, 10, 1u << 2, {3}},
        {2000, 2004, 4, 0, {36}},
        {2996, 3000, 4, 1u << 0, {1}},
    };
    EXPECT_EQ(events, expected) << describe(events);

    // Clipped for the last 2000 frames: the mirror stays clipped past the
    // end of the flush, and the run still open there ends with the audio.
    Audio tail = silence(1, 3000);
    for (std::int64_t i = 1000; i < 3000; ++i) tail.at(i, 0) = 1.0f;
    const std::vector<Event> open = detect(tail, run);
    EXPECT_EQ(open, (std::vector<Event>{{1000, 3000, 2000, 1u, {1}}})) << describe(open);
}

// A release while a plug-in's session runs waits for it to close; the next
// count loads the catalog again.
TEST(Catalog, ReleaseWaitsForTheOpenSessions)
{
    VrnSession* session = vrnSessionOpen(0x401, 44100, 1, 64, 0, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    vrnCatalogRelease();
    Audio audio = silence(1, 1000);
    for (std::int64_t i = 500; i < 510; ++i) audio.at(i, 0) = 1.0f;
    ASSERT_EQ(vrnSessionFeedInterleaved(session, audio.samples.data(), audio.frames()), 1);
    ASSERT_EQ(vrnSessionFinish(session), 1);
    EXPECT_EQ(take(session), (std::vector<Event>{{500, 510, 10, 1u, {1}}}));
    vrnSessionClose(session);
    EXPECT_EQ(listed().size(), 8u);
}
