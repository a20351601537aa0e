// The multichannel filter base: every calling form reaches process with the
// right channel pointers and count.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "toolbox/multichannel_filter.h"

namespace varnoskel {
namespace {

// Inputs outnumber outputs, so the in-place forms have an input channel for each output: outputs 0
// and 1 reuse channels 0 and 1, and channel 2 is read only.
constexpr std::int32_t kInputs = 3;
constexpr std::int32_t kOutputs = 2;
// The block forms take no count, so this constructor argument is what their recorded calls must
// carry. The counts passed explicitly below (7, 5 and 4) differ from it, which shows up a form
// that falls back on the wrong length.
constexpr std::int32_t kDefaultBlock = 16;

// Holds the pointers themselves, copied out of the arrays handed to process, so a record stays
// usable even if such an array lives just for the call.
template <class T>
struct ProcessCall {
    std::vector<T*> input;
    std::vector<T*> output;
    std::int32_t count;
    // Compares addresses and the count, not sample values, so a pointer into the wrong channel or
    // at the wrong offset is a mismatch even though the storage is zero throughout.
    bool operator==(const ProcessCall&) const = default;
};

// Records what reaches process instead of filtering.
template <class T>
class RecordingFilter final : public MultichannelFilter<T> {
public:
    RecordingFilter() : MultichannelFilter<T>(kInputs, kOutputs, 48000.0f, kDefaultBlock) {}
    void process(T* const* input, T* const* output, std::int32_t count) override
    {
        // Reads exactly kInputs and kOutputs pointers, the counts given to the base constructor,
        // and never follows them.
        calls.push_back({{input, input + kInputs}, {output, output + kOutputs}, count});
    }
    std::vector<ProcessCall<T>> calls;
};

// Sample storage the calling forms point into.
template <class T>
struct Channels {
    // One sample per channel. A frame call has to turn this array into one pointer per element
    // with a count of 1.
    T inputFrame[kInputs] = {};
    T outputFrame[kOutputs] = {};
    // Eight samples per channel are fewer than kDefaultBlock, which works because the recording
    // filter leaves samples alone. A filter that touched them would need longer arrays.
    T inputSamples[kInputs][8] = {};
    T outputSamples[kOutputs][8] = {};
    // These point into this same object, so a copied Channels would still refer to the original's
    // arrays. The tests pass it by reference.
    T* input[kInputs] = {inputSamples[0], inputSamples[1], inputSamples[2]};
    T* output[kOutputs] = {outputSamples[0], outputSamples[1]};

    std::vector<T*> inputs(std::int32_t offset = 0) const
    {
        return {input[0] + offset, input[1] + offset, input[2] + offset};
    }
    std::vector<T*> outputs(std::int32_t offset = 0) const { return {output[0] + offset, output[1] + offset}; }
};

template <class T>
class MultichannelFilterTest : public ::testing::Test {};
using SampleTypes = ::testing::Types<double, float, std::int32_t>;
TYPED_TEST_SUITE(MultichannelFilterTest, SampleTypes);

TYPED_TEST(MultichannelFilterTest, EveryCallingFormReachesProcess)
{
    using T = TypeParam;
    using Form = std::function<void(MultichannelFilter<T>&, Channels<T>&)>;
    using Expected = std::function<ProcessCall<T>(Channels<T>&)>;
    // The expected call is a function of the storage rather than a value, because the addresses
    // are known once a case has its own Channels.
    struct Case {
        const char* form;
        Form call;
        Expected expected;
    };
    const Case cases[] = {
        {"process frame", [](auto& f, auto& s) { f.processFrame(s.inputFrame, s.outputFrame); },
         [](auto& s) {
             return ProcessCall<T>{{&s.inputFrame[0], &s.inputFrame[1], &s.inputFrame[2]},
                                   {&s.outputFrame[0], &s.outputFrame[1]}, 1};
         }},
        {"process frame in place", [](auto& f, auto& s) { f.processFrameInPlace(s.inputFrame); },
         [](auto& s) {
             // In place, the outputs are the leading kOutputs input channels, here elements 0 and
             // 1 of the input frame.
             return ProcessCall<T>{{&s.inputFrame[0], &s.inputFrame[1], &s.inputFrame[2]},
                                   {&s.inputFrame[0], &s.inputFrame[1]}, 1};
         }},
        {"process block", [](auto& f, auto& s) { f.processBlock(s.input, s.output); },
         [](auto& s) { return ProcessCall<T>{s.inputs(), s.outputs(), kDefaultBlock}; }},
        {"process block in place", [](auto& f, auto& s) { f.processBlockInPlace(s.input); },
         [](auto& s) { return ProcessCall<T>{s.inputs(), {s.input[0], s.input[1]}, kDefaultBlock}; }},
        {"process", [](auto& f, auto& s) { f.process(s.input, s.output, 7); },
         [](auto& s) { return ProcessCall<T>{s.inputs(), s.outputs(), 7}; }},
        {"process in place", [](auto& f, auto& s) { f.processInPlace(s.input, 5); },
         [](auto& s) { return ProcessCall<T>{s.inputs(), {s.input[0], s.input[1]}, 5}; }},
        {"process with offsets", [](auto& f, auto& s) { f.processWithOffsets(s.input, 2, s.output, 3, 4); },
         [](auto& s) { return ProcessCall<T>{s.inputs(2), s.outputs(3), 4}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        RecordingFilter<T> filter;
        Channels<T> samples;
        c.call(filter, samples);
        // Stops the test before calls[0] is read from an empty list, and also catches a form that
        // splits its work into several process calls.
        ASSERT_EQ(filter.calls.size(), 1u);
        EXPECT_EQ(filter.calls[0], c.expected(samples));
    }
}

TYPED_TEST(MultichannelFilterTest, ConstructorsRecordRateAndBlockLength)
{
    using T = TypeParam;
    // The base class is created directly here, so its process cannot be pure virtual. The two
    // constructors are told apart by the types of the third and fourth arguments, which makes the
    // f suffix on the rate significant.
    const MultichannelFilter<T> rateFirst(2, 3, 44100.0f, 256);
    const MultichannelFilter<T> lengthFirst(2, 3, 256, 44100.0f);
    const MultichannelFilter<T> neither(2, 3);
    for (const MultichannelFilter<T>* filter : {&rateFirst, &lengthFirst}) {
        EXPECT_EQ(filter->inputChannelCount(), 2);
        EXPECT_EQ(filter->outputChannelCount(), 3);
        EXPECT_EQ(filter->sampleRate(), 44100.0f);
        EXPECT_EQ(filter->defaultBlockLength(), 256);
        EXPECT_TRUE(filter->valid());
    }
    EXPECT_EQ(neither.sampleRate(), -1.0f);
    // Without a rate and a length both read as -1, yet the status is still 0.
    EXPECT_EQ(neither.defaultBlockLength(), -1);
    EXPECT_EQ(neither.status(), 0);
}

}  // namespace
}  // namespace varnoskel
