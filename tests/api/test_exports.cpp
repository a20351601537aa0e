// The six exports as a host sees them: the method table byte for byte, the
// start checks, and event hand-out through VRN_Process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <varnoskel/varnoskel.h>

namespace {

// The first three slots hold the same numbers that the method table declares as defaults for
// parameters 0x201, 0x202 and 0x203, in that order; the table check below compares against its own
// copies, not against this array.
const float kDefaults[VRN_PARAMETER_SLOTS] = {0.2f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f};

struct ExpectedParameter {
    std::int32_t id;
    const char* name;
    const char* description;
    float defaultValue;
};

const ExpectedParameter kThreshold = {0x201, "Threshold", "Sets the detection threshold", 0.2f};
const ExpectedParameter kDetection = {0x202, "Detection", "Defines the Detection Level", 0.5f};
const ExpectedParameter kWidth = {0x203, "Detection Width", "Defines the Detection Width", 0.5f};

// The size of parameters serves twice: as the expected parameterCount and as the slot where the
// zero bytes must begin.
struct ExpectedMethod {
    std::int32_t id;
    const char* name;
    const char* description;
    std::vector<ExpectedParameter> parameters;
};

// Order matters: a method's position is the index passed to VRN_GetMethod, and a parameter's
// position is its slot. The loop below counts to 3 by hand, so a new row needs that bound raised,
// along with the tests that expect index 3 to be refused.
const ExpectedMethod kMethods[] = {
    {0x101, "Click Detection 1", "Detects clicks", {kThreshold, kDetection}},
    {0x102, "Click Detection 2", "Detects clicks", {kThreshold, kDetection, kWidth}},
    {0x103, "Digital click Detection", "Detects single-sample clicks", {kThreshold}},
};

// A failing ASSERT here only leaves this helper, so the calling test carries on after it.
void expectBuiltInTable()
{
    for (std::int32_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const ExpectedMethod& expected = kMethods[index];
        MethodDescriptor method;
        // The non-zero fill exposes any byte the library leaves unwritten; without it, the check
        // for zeroed unused slots could pass on memory that happened to be zero.
        std::memset(&method, 0xAB, sizeof method);
        ASSERT_EQ(VRN_GetMethod(index, &method), 1);
        EXPECT_EQ(method.methodId, expected.id);
        EXPECT_EQ(method.reserved, 0);
        EXPECT_STREQ(method.name, expected.name);
        EXPECT_STREQ(method.description, expected.description);
        EXPECT_STREQ(method.category, "click");
        ASSERT_EQ(method.parameterCount, static_cast<std::int32_t>(expected.parameters.size()));
        for (std::size_t slot = 0; slot < expected.parameters.size(); ++slot) {
            const ParameterDescriptor& p = method.parameters[slot];
            EXPECT_EQ(p.id, expected.parameters[slot].id);
            EXPECT_EQ(p.type, 2);
            EXPECT_STREQ(p.name, expected.parameters[slot].name);
            EXPECT_STREQ(p.description, expected.parameters[slot].description);
            EXPECT_EQ(p.defaultValue, expected.parameters[slot].defaultValue);
        }
        // The unused slots are zero bytes through the end of the record.
        const auto* bytes = reinterpret_cast<const unsigned char*>(&method);
        // With the 32-bit layout, parameters start at byte 24 and take 20 bytes each, so a method
        // with one parameter must be zero from byte 44 to 143, and one with three from byte 84.
        const std::size_t unusedFrom =
            offsetof(MethodDescriptor, parameters) + expected.parameters.size() * sizeof(ParameterDescriptor);
        for (std::size_t b = unusedFrom; b < sizeof method; ++b) EXPECT_EQ(bytes[b], 0) << "byte " << b;
    }
}

TEST(Exports, RecordLayout)
{
    EXPECT_EQ(sizeof(DetectionEvent), 32u);
    EXPECT_EQ(offsetof(DetectionEvent, channelMask), 8u);
    EXPECT_EQ(offsetof(DetectionEvent, length), 12u);
    // The descriptors hold pointers, so their sizes are fixed numbers only for a given pointer
    // width.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(sizeof(MethodDescriptor), 144u);
        EXPECT_EQ(sizeof(ParameterDescriptor), 20u);
        // Slot 3 starts at byte 84 and slot 1 at byte 44: the zero ranges a
        // host of the 32-bit DLL relies on.
        EXPECT_EQ(offsetof(MethodDescriptor, parameters) + 3 * sizeof(ParameterDescriptor), 84u);
        EXPECT_EQ(offsetof(MethodDescriptor, parameters) + 1 * sizeof(ParameterDescriptor), 44u);
    }
}

// Runs before and after VRN_Init in one test, since discovery happens once
// per load of the library.
TEST(Exports, MethodTableBeforeAndAfterInit)
{
    expectBuiltInTable();
    MethodDescriptor method;
    EXPECT_EQ(VRN_GetMethod(3, &method), 0);

    // A repeated call must also return 0, and the table must read the same afterwards.
    EXPECT_EQ(VRN_Init(), 0);
    EXPECT_EQ(VRN_Init(), 0);
    expectBuiltInTable();
    // A refused index must leave the caller's record untouched; one fill covers both refused
    // calls, since the bytes are compared after the second.
    std::memset(&method, 0x5A, sizeof method);
    EXPECT_EQ(VRN_GetMethod(3, &method), 0);
    EXPECT_EQ(VRN_GetMethod(-1, &method), 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&method);
    for (std::size_t b = 0; b < sizeof method; ++b) ASSERT_EQ(bytes[b], 0x5A);
}

TEST(Exports, StartRefusesWhatCannotRun)
{
    // Each row differs in a single argument from a block of 1024, two channels, method 0x103 and
    // kDefaults, so a failure points at one check.
    struct Case {
        const char* name;
        std::int32_t block, channels, method;
        const float* values;
    };
    const Case cases[] = {
        {"unknown method", 1024, 2, 0x104, kDefaults},
        {"no channels", 1024, 0, 0x103, kDefaults},
        {"negative channels", 1024, -3, 0x103, kDefaults},
        {"negative block length", -1, 2, 0x103, kDefaults},
        {"no parameter array", 1024, 2, 0x103, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VRN_StartProcess(c.block, c.channels, 44100, 0, 0, c.method, c.values), nullptr)
            << c.name;
    }
    // Ending a null detector must simply return; there is no result to compare.
    VRN_EndProcess(nullptr);
}

// Three single-sample spikes in one block through "Digital click Detection".
TEST(Exports, EventsAreHandedOutByIndex)
{
    VrnDetector* detector = VRN_StartProcess(64, 1, 44100, 0, 5000, 0x103, kDefaults);
    ASSERT_NE(detector, nullptr);
    std::vector<float> samples(64, 0.0f);
    samples[10] = samples[20] = samples[30] = 0.5f;
    float* channels[] = {samples.data()};

    DetectionEvent event{};
    // Index 0 analyses the block and higher indexes read out the events it found. Positions count
    // from the start position: sample 10 gives 5000 + 10 = 5010.
    ASSERT_EQ(VRN_Process(detector, 0, channels, 64, &event), 1);
    EXPECT_EQ(event.start, 5010);
    std::vector<std::int64_t> starts = {event.start};
    for (std::int32_t k = 1; VRN_Process(detector, k, channels, 64, &event) == 1; ++k)
        starts.push_back(event.start);
    EXPECT_EQ(starts, (std::vector<std::int64_t>{5010, 5020, 5030}));
    // The call that ended the loop returned 0 without writing, so event still holds the third
    // spike. Its end is exclusive: 5030 + 1 = 5031.
    EXPECT_EQ(event.methodId, 0x103);
    EXPECT_EQ(event.length, 1);
    EXPECT_EQ(event.end, 5031);
    EXPECT_EQ(event.channelMask, 1u);
    // The marker value shows that calls returning 0 leave the event alone, here and after the
    // silent block.
    event.length = -9;
    EXPECT_EQ(VRN_Process(detector, -1, channels, 64, &event), 0);
    EXPECT_EQ(event.length, -9);

    // The next processing call forgets those events.
    std::fill(samples.begin(), samples.end(), 0.0f);
    EXPECT_EQ(VRN_Process(detector, 0, channels, 64, &event), 0);
    // Index 1 was valid for the previous block, so a 0 here shows that the old events are gone.
    EXPECT_EQ(VRN_Process(detector, 1, channels, 64, &event), 0);
    EXPECT_EQ(event.length, -9);
    VRN_EndProcess(detector);
}

// Blocks longer than the block length given at start are analysed in
// pieces; a negative frame count is an empty block.
TEST(Exports, OversizedAndNegativeBlocks)
{
    // The block length is 16 but 100 frames are passed, so sample 40 lies beyond the first piece
    // and must still be reported as 40, not as an offset within its piece.
    VrnDetector* detector = VRN_StartProcess(16, 2, 44100, 0, 0, 0x103, kDefaults);
    ASSERT_NE(detector, nullptr);
    std::vector<float> left(100, 0.0f), right(100, 0.0f);
    left[40] = 0.5f;
    right[77] = -0.5f;
    float* channels[] = {left.data(), right.data()};
    DetectionEvent event{};
    std::vector<DetectionEvent> events;
    for (std::int32_t k = 0; VRN_Process(detector, k, channels, 100, &event) == 1; ++k) events.push_back(event);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].start, 40);
    // Only the left channel has this spike, yet the mask names both channels.
    EXPECT_EQ(events[0].channelMask, 3u);
    EXPECT_EQ(events[1].start, 77);
    // This call must not move the timeline. Only index 0 calls advance it, by their frame count:
    // 100, then nothing here, so sample 3 of the next block is 100 + 0 + 3 = 103.
    EXPECT_EQ(VRN_Process(detector, 0, channels, -5, &event), 0);
    // The timeline kept counting: a spike at sample 3 of the next block is at 103.
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.end(), 0.0f);
    left[3] = 0.5f;
    ASSERT_EQ(VRN_Process(detector, 0, channels, 16, &event), 1);
    EXPECT_EQ(event.start, 103);
    VRN_EndProcess(detector);
}

}  // namespace
