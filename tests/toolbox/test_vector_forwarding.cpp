// The forwarding routines: which vector library function each calls, with
// which arguments, and that the guarded ones never call with a count of 0.
// A recording library stands in for the real one.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "toolbox/multichannel_routines.h"
#include "toolbox/vector_library.h"
#include "toolbox/vector_routines.h"

namespace varnoskel {
namespace {

using std::int16_t;
using std::int32_t;

// Arguments are kept as text, which lets calls with quite different parameter lists share one type
// and be compared with ==.
struct Call {
    std::string function;
    std::vector<std::string> arguments;
    bool operator==(const Call&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the calls when
// a comparison fails.
void PrintTo(const Call& call, std::ostream* out)
{
    *out << call.function << "(";
    for (const std::string& argument : call.arguments) *out << argument << " ";
    *out << ")";
}

// Shared by all recorders. The library table holds plain function pointers, which cannot carry
// state of their own, so the log has to be global and the test clears it before each invocation.
std::vector<Call> recordedCalls;

// Takes object pointers of any type through the conversion to const void*. The element type is
// lost, but the address still tells which array and offset was passed.
std::string describe(const void* pointer)
{
    std::ostringstream text;
    text << "ptr " << pointer;
    return text.str();
}
// The type name is part of the text, so an int 0 and a float 0 do not compare equal.
std::string describe(int32_t count) { return "int " + std::to_string(count); }
// std::to_string prints six decimals, so values that differ by less would look the same. The
// constants in the table below are all exact within six decimals.
std::string describe(float value) { return "float " + std::to_string(value); }
std::string describe(double value) { return "double " + std::to_string(value); }
std::string describe(ComplexFloat z) { return "cfloat " + std::to_string(z.re) + "," + std::to_string(z.im); }
std::string describe(ComplexDouble z) { return "cdouble " + std::to_string(z.re) + "," + std::to_string(z.im); }

// Takes its arguments by value so that arrays decay to pointers: call("nspsbCopy", s1, s2, 3)
// gives two ptr entries and "int 3".
template <class... A>
Call call(const char* function, A... arguments)
{
    return Call{function, {describe(arguments)...}};
}

// Expands the library's function list into one index per name, such as nspsbCopyId. The name table
// below expands the same list, so index and name agree without being kept in step by hand.
enum LibraryFunction : int {
#define VARNOSKEL_ID(name) name##Id,
    VARNOSKEL_VECTOR_LIBRARY_FUNCTIONS(VARNOSKEL_ID)
#undef VARNOSKEL_ID
};
const char* const kFunctionNames[] = {
#define VARNOSKEL_NAME(name) #name,
    VARNOSKEL_VECTOR_LIBRARY_FUNCTIONS(VARNOSKEL_NAME)
#undef VARNOSKEL_NAME
};

// A stand-in for library function `id` with that function's parameters.
template <int id, class Function>
struct Recorder;
// Matches a pointer to a function returning void and takes its parameter list apart. The id makes
// a separate record function for each library function, even where two share a signature;
// otherwise their calls could not be told apart.
template <int id, class... Parameters>
struct Recorder<id, void (*)(Parameters...)> {
    // The arguments arrive already converted to the library's parameter types, so the log shows
    // what the function would have received and not what the routine was given.
    static void record(Parameters... arguments) { recordedCalls.push_back(call(kFunctionNames[id], arguments...)); }
};

// Builds a library in which each listed function logs its call and computes nothing.
VectorLibrary recordingLibrary()
{
    VectorLibrary library{};
// decltype reads the signature from the member itself, so a changed parameter list in the library
// needs no change here. A listed function that did not return void would find no Recorder
// definition and fail to compile.
#define VARNOSKEL_RECORDER(name) library.name = &Recorder<name##Id, decltype(library.name)>::record;
    VARNOSKEL_VECTOR_LIBRARY_FUNCTIONS(VARNOSKEL_RECORDER)
#undef VARNOSKEL_RECORDER
    return library;
}

// Arrays whose addresses identify the arguments; the recorder never touches them.
float s1[4], s2[4], s3[4], s4[4];
// The element type picks the overload: arrays named s are float, d double, w int16_t, c complex
// float and z complex double.
double d1[4], d2[4], d3[4];
int16_t w1[4], w2[4];
ComplexFloat c1[4], c2[4], c3[4];
ComplexDouble z1[4], z2[4], z3[4];
float* sIn[2] = {s1, s2};
float* sOut[2] = {s3, s4};
int16_t* wIn[2] = {w1, w2};
// The same two arrays as wIn in reverse order, so each channel has different source and
// destination pointers. The overlap does not matter because no sample is moved.
int16_t* wOut[2] = {w2, w1};
// The real and imaginary parts differ, so swapping them would change the recorded text.
constexpr ComplexFloat kCf = {1.5f, -2.0f};
constexpr ComplexDouble kCd = {0.25, 3.0};

// Both members are plain function pointers, so the lambdas cannot capture. They reach the arrays
// and constants as namespace-scope names and get just the count as a parameter.
struct ForwardingCase {
    const char* routine;
    bool guarded;  // no call at all when the count is 0
    void (*invoke)(int32_t n);
    std::vector<Call> (*expected)(int32_t n);
};

// A forwarding routine passes its arguments on unchanged to `function`.
#define FORWARDS(routine, function, guarded, ...)                                   \
    ForwardingCase{#function, guarded, [](int32_t n) { toolbox::routine(__VA_ARGS__); }, \
                   [](int32_t n) { return std::vector<Call>{call(#function, __VA_ARGS__)}; }}

// Routine names repeat because the argument types select the overload: copy on s1, s2 must reach
// nspsbCopy and on w1, w2 nspwbCopy. Real arithmetic and copying, setting and splitting or joining
// complex arrays are guarded; complex arithmetic, polar conversion, spectra and thresholds hand a
// count of 0 on to the library.
const ForwardingCase kForwardingCases[] = {
    FORWARDS(copy, nspsbCopy, true, s1, s2, n),
    FORWARDS(copy, nspdbCopy, true, d1, d2, n),
    FORWARDS(copy, nspwbCopy, true, w1, w2, n),
    FORWARDS(copy, nspcbCopy, true, c1, c2, n),
    FORWARDS(copy, nspzbCopy, true, z1, z2, n),
    FORWARDS(set, nspsbSet, true, 2.5f, s1, n),
    FORWARDS(set, nspdbSet, true, -4.0, d1, n),
    FORWARDS(zero, nspsbZero, true, s1, n),
    FORWARDS(zero, nspdbZero, true, d1, n),
    FORWARDS(add2, nspsbAdd2, true, s1, s2, n),
    FORWARDS(add2, nspdbAdd2, true, d1, d2, n),
    FORWARDS(add3, nspsbAdd3, true, s1, s2, s3, n),
    FORWARDS(add3, nspdbAdd3, true, d1, d2, d3, n),
    FORWARDS(sub2, nspsbSub2, true, s1, s2, n),
    FORWARDS(sub2, nspdbSub2, true, d1, d2, n),
    FORWARDS(sub3, nspsbSub3, true, s1, s2, s3, n),
    FORWARDS(sub3, nspdbSub3, true, d1, d2, d3, n),
    FORWARDS(mpy2, nspsbMpy2, true, s1, s2, n),
    FORWARDS(mpy2, nspdbMpy2, true, d1, d2, n),
    FORWARDS(mpy3, nspsbMpy3, true, s1, s2, s3, n),
    FORWARDS(mpy3, nspdbMpy3, true, d1, d2, d3, n),
    FORWARDS(real, nspcbReal, true, c1, s1, n),
    FORWARDS(real, nspzbReal, true, z1, d1, n),
    FORWARDS(imag, nspcbImag, true, c1, s1, n),
    FORWARDS(imag, nspzbImag, true, z1, d1, n),
    FORWARDS(complexToTwoReal, nspcbCplxTo2Real, true, c1, s1, s2, n),
    FORWARDS(complexToTwoReal, nspzbCplxTo2Real, true, z1, d1, d2, n),
    FORWARDS(twoRealToComplex, nspcb2RealToCplx, true, s1, s2, c1, n),
    FORWARDS(twoRealToComplex, nspzb2RealToCplx, true, d1, d2, z1, n),
    FORWARDS(add1, nspcbAdd1, false, kCf, c1, n),
    FORWARDS(add1, nspzbAdd1, false, kCd, z1, n),
    FORWARDS(add2, nspcbAdd2, false, c1, c2, n),
    FORWARDS(add2, nspzbAdd2, false, z1, z2, n),
    FORWARDS(add3, nspcbAdd3, false, c1, c2, c3, n),
    FORWARDS(add3, nspzbAdd3, false, z1, z2, z3, n),
    FORWARDS(mpy1, nspcbMpy1, false, kCf, c1, n),
    FORWARDS(mpy1, nspzbMpy1, false, kCd, z1, n),
    FORWARDS(mpy2, nspcbMpy2, false, c1, c2, n),
    FORWARDS(mpy2, nspzbMpy2, false, z1, z2, n),
    FORWARDS(mpy3, nspcbMpy3, false, c1, c2, c3, n),
    FORWARDS(mpy3, nspzbMpy3, false, z1, z2, z3, n),
    FORWARDS(cartToPolar, nspcbCartToPolar, false, c1, s1, s2, n),
    FORWARDS(cartToPolar, nspzbCartToPolar, false, z1, d1, d2, n),
    FORWARDS(polarToCart, nspcbPolarToCart, false, s1, s2, c1, n),
    FORWARDS(polarToCart, nspzbPolarToCart, false, d1, d2, z1, n),
    FORWARDS(magnitude, nspcbMag, false, c1, s1, n),
    FORWARDS(magnitude, nspzbMag, false, z1, d1, n),
    FORWARDS(phase, nspcbPhase, false, c1, s1, n),
    FORWARDS(phase, nspzbPhase, false, z1, d1, n),
    FORWARDS(phase, nspsbrPhase, false, s1, s2, s3, n),
    FORWARDS(phase, nspdbrPhase, false, d1, d2, d3, n),
    FORWARDS(powerSpectrum, nspcbPowerSpectr, false, c1, s1, n),
    FORWARDS(powerSpectrum, nspzbPowerSpectr, false, z1, d1, n),
    FORWARDS(powerSpectrum, nspsbrPowerSpectr, false, s1, s2, s3, n),
    FORWARDS(powerSpectrum, nspdbrPowerSpectr, false, d1, d2, d3, n),
    FORWARDS(threshold1, nspsbThresh1, false, s1, n, 0.5f, kThresholdLess),
    FORWARDS(threshold1, nspdbThresh1, false, d1, n, 0.5, kThresholdGreater),
    FORWARDS(threshold1, nspcbThresh1, false, c1, n, 2.0f, kThresholdLess),
    FORWARDS(threshold1, nspzbThresh1, false, z1, n, 2.0, kThresholdGreater),
    FORWARDS(threshold2, nspsbThresh2, false, s1, s2, n, 0.5f, kThresholdGreater),
    FORWARDS(threshold2, nspdbThresh2, false, d1, d2, n, 0.5, kThresholdLess),
    FORWARDS(threshold2, nspcbThresh2, false, c1, c2, n, 2.0f, kThresholdGreater),
    FORWARDS(threshold2, nspzbThresh2, false, z1, z2, n, 2.0, kThresholdLess),
    FORWARDS(inverseThreshold1, nspsbInvThresh1, false, s1, n, 0.125f),
    FORWARDS(inverseThreshold1, nspdbInvThresh1, false, d1, n, 0.125),
    FORWARDS(inverseThreshold1, nspcbInvThresh1, false, c1, n, 0.25f),
    FORWARDS(inverseThreshold1, nspzbInvThresh1, false, z1, n, 0.25),
    FORWARDS(inverseThreshold2, nspsbInvThresh2, false, s1, s2, n, 0.125f),
    FORWARDS(inverseThreshold2, nspdbInvThresh2, false, d1, d2, n, 0.125),
    FORWARDS(inverseThreshold2, nspcbInvThresh2, false, c1, c2, n, 0.25f),
    FORWARDS(inverseThreshold2, nspzbInvThresh2, false, z1, z2, n, 0.25),
    // Own routines that reach the library: scaling in place goes to Mpy1, also
    // from a linear combination whose first coefficient is zero.
    {"scale in place", true, [](int32_t n) { toolbox::scale(3.0f, s1, s1, n); },
     [](int32_t n) { return std::vector<Call>{call("nspsbMpy1", 3.0f, s1, n)}; }},
    {"scale in place (double)", true, [](int32_t n) { toolbox::scale(-2.0, d1, d1, n); },
     [](int32_t n) { return std::vector<Call>{call("nspdbMpy1", -2.0, d1, n)}; }},
    {"scale to another array", true, [](int32_t n) { toolbox::scale(3.0f, s1, s2, n); },
     [](int32_t) { return std::vector<Call>{}; }},
    {"linear combination in place, a zero", true,
     [](int32_t n) { toolbox::linearCombinationInPlace(0.0f, s1, 5.0f, s2, n); },
     [](int32_t n) { return std::vector<Call>{call("nspsbMpy1", 5.0f, s2, n)}; }},
    // The multichannel layer calls once per channel with that channel's pointers.
    {"multichannel add2", true, [](int32_t n) { toolbox::multichannel::add2(2, sIn, sOut, n); },
     [](int32_t n) { return std::vector<Call>{call("nspsbAdd2", s1, s3, n), call("nspsbAdd2", s2, s4, n)}; }},
    {"multichannel copy with offsets", true,
     [](int32_t n) { toolbox::multichannel::copyWithOffsets(2, wIn, 1, wOut, 2, n); },
     [](int32_t n) {
         // The source offset 1 and destination offset 2 apply to each channel. Channel 0 goes from
         // w1 to w2 and channel 1 from w2 to w1, so the recorded addresses show both the channel
         // and the offset.
         return std::vector<Call>{call("nspwbCopy", w1 + 1, w2 + 2, n), call("nspwbCopy", w2 + 1, w1 + 2, n)};
     }},
    {"multichannel set", true, [](int32_t n) { toolbox::multichannel::set(2, 1.5f, sOut, n); },
     [](int32_t n) { return std::vector<Call>{call("nspsbSet", 1.5f, s3, n), call("nspsbSet", 1.5f, s4, n)}; }},
};

class ForwardingTest : public ::testing::Test {
protected:
    // The active library is global, and the previous one is kept so that it can be put back.
    void SetUp() override { previous_ = setActiveVectorLibrary(&recorder_); }
    // Runs before the fixture is destroyed. Without it the active library would point at the dead
    // recorder_ and later tests would call through it.
    void TearDown() override { setActiveVectorLibrary(previous_); }

private:
    VectorLibrary recorder_ = recordingLibrary();
    const VectorLibrary* previous_ = nullptr;
};

TEST_F(ForwardingTest, EachRoutineCallsItsLibraryFunctionWithItsArguments)
{
    for (const ForwardingCase& c : kForwardingCases) {
        SCOPED_TRACE(c.routine);
        // The log carries over from one case to the next, so it has to be emptied before each
        // invocation.
        recordedCalls.clear();
        // A nonzero count first, to see the call itself; the count of 0 below then separates
        // guarded from unguarded routines.
        c.invoke(3);
        EXPECT_EQ(recordedCalls, c.expected(3));

        recordedCalls.clear();
        c.invoke(0);
        // An unguarded routine must still make its call, recorded with "int 0". A guarded one must
        // leave the log empty.
        EXPECT_EQ(recordedCalls, c.guarded ? std::vector<Call>{} : c.expected(0));
    }
}

TEST(VectorLibrarySeam, NullRestoresOurEquivalents)
{
    // The active library refers to this local table, so it has to be replaced before the test
    // returns; the call with nullptr below does that.
    const VectorLibrary recorder = recordingLibrary();
    const VectorLibrary* original = setActiveVectorLibrary(&recorder);
    // Setting a library returns the one it replaces. This holds at the start of the test because
    // ForwardingTest puts back what it found.
    EXPECT_EQ(original, &builtinVectorLibrary());
    // EXPECT rather than ASSERT above matters: this call must run even after a failed check, since
    // it also detaches the local recorder.
    EXPECT_EQ(setActiveVectorLibrary(nullptr), &recorder);
    EXPECT_EQ(&activeVectorLibrary(), &builtinVectorLibrary());
    EXPECT_EQ(builtinVectorLibrary().nspsbAdd3, &vector_library::nspsbAdd3);
}

}  // namespace
}  // namespace varnoskel
