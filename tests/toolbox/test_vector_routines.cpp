// The toolbox's own single-vector routines, over their element types.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "toolbox/vector_routines.h"

namespace varnoskel {
namespace {

using std::int16_t;
using std::int32_t;
namespace tb = toolbox;

// T has to be named by the caller, since the list of doubles does not determine it. Tests can then
// write one set of literals for each element type.
template <class T>
std::vector<T> make(std::initializer_list<double> values)
{
    std::vector<T> out;
    for (double v : values) out.push_back(static_cast<T>(v));
    return out;
}

template <class T>
class ArrayRoutines : public ::testing::Test {};  // float, double, int32, int16
using ArrayTypes = ::testing::Types<float, double, int32_t, int16_t>;
// All four element types take part here; the ordered and floating suites below narrow the list.
TYPED_TEST_SUITE(ArrayRoutines, ArrayTypes);

TYPED_TEST(ArrayRoutines, ReverseSwapsAroundTheMiddle)
{
    using T = TypeParam;
    struct Case {
        std::vector<T> input;
        bool inPlace;
        std::vector<T> expected;
    };
    const Case cases[] = {
        {make<T>({1, 2, 3, 4, 5}), true, make<T>({5, 4, 3, 2, 1})},  // element 2 stays
        {make<T>({1, 2, 3, 4}), true, make<T>({4, 3, 2, 1})},
        {make<T>({1, 2, 3}), false, make<T>({3, 2, 1})},
        {make<T>({7}), true, make<T>({7})},
    };
    for (const Case& c : cases) {
        // A copy, because the cases are const and the in-place form overwrites its input.
        std::vector<T> src = c.input;
        std::vector<T> separate(src.size(), T(0));
        // For an in-place case source and destination are the same vector, so a plain forward copy
        // would overwrite elements it still has to read.
        std::vector<T>& dst = c.inPlace ? src : separate;
        tb::reverse(src.data(), dst.data(), static_cast<int32_t>(src.size()));
        EXPECT_EQ(dst, c.expected);
    }
}

TYPED_TEST(ArrayRoutines, AddValueAndPlainCopy)
{
    using T = TypeParam;
    const std::vector<T> src = make<T>({1, -2, 30});
    // One element longer than the count used below. The trailing 9 must survive, which shows that
    // nothing is written past the end.
    std::vector<T> dst(4, T(9));
    tb::addValue(T(5), src.data(), dst.data(), 3);
    EXPECT_EQ(dst, make<T>({6, 3, 35, 9}));
    tb::plainCopy(src.data(), dst.data(), 2);
    // A negative count counts as empty. The destination still holds 35 and 9 from before.
    tb::plainCopy(src.data(), dst.data() + 2, -1);  // nothing
    EXPECT_EQ(dst, make<T>({1, -2, 35, 9}));
}

template <class T>
class OrderedRoutines : public ::testing::Test {};
using OrderedTypes = ::testing::Types<float, double, int32_t>;
TYPED_TEST_SUITE(OrderedRoutines, OrderedTypes);

TYPED_TEST(OrderedRoutines, MaximumAndMinimumReportTheFirstOfEqualValues)
{
    using T = TypeParam;
    struct Case {
        std::vector<T> src;
        // Kept apart from the vector's size so that the last case can pass 0 while element 0
        // exists to be read.
        int32_t n;
        T maximum;
        int32_t maximumAt;
        T minimum;
        int32_t minimumAt;
    };
    // Ties go to the lowest index: in {5, 2, 9, 2, 9} the maximum 9 is reported at 2, not 4, and
    // the minimum 2 at 1, not 3.
    const Case cases[] = {
        {make<T>({3, 7, 7}), 3, T(7), 1, T(3), 0},
        {make<T>({5, 2, 9, 2, 9}), 5, T(9), 2, T(2), 1},
        {make<T>({-4, -4}), 2, T(-4), 0, T(-4), 0},
        {make<T>({6, 8}), 0, T(6), 0, T(6), 0},  // n = 0 reads element 0
    };
    for (const Case& c : cases) {
        // Starts at -1, which is no valid index, so a result of 0 must have been written by the
        // routine.
        int32_t at = -1;
        EXPECT_EQ(tb::maximum(c.src.data(), c.n, &at), c.maximum);
        EXPECT_EQ(at, c.maximumAt);
        EXPECT_EQ(tb::minimum(c.src.data(), c.n, &at), c.minimum);
        EXPECT_EQ(at, c.minimumAt);
        // The index pointer is optional; the value is returned without it.
        EXPECT_EQ(tb::maximum(c.src.data(), c.n, nullptr), c.maximum);
        // 99 is larger than any value in the cases, so a result left unwritten is noticed.
        T low = T(99), high = T(99);
        tb::minimumAndMaximum(c.src.data(), c.n, &low, &high);
        EXPECT_EQ(low, c.minimum);
        EXPECT_EQ(high, c.maximum);
    }
}

TYPED_TEST(OrderedRoutines, AbsoluteValue)
{
    using T = TypeParam;
    // Covers both signs and 0, which has to stay 0.
    const std::vector<T> src = make<T>({-3, 0, 4, -1});
    std::vector<T> dst(4);
    tb::absoluteValue(src.data(), dst.data(), 4);
    EXPECT_EQ(dst, make<T>({3, 0, 4, 1}));
}

// Largest difference over the pairs of element types it exists for.
template <class Pair>
class LargestDifference : public ::testing::Test {};
// A typed test takes a single type parameter, so the two element types are packed into one.
template <class A, class B>
struct Types2 {
    using First = A;
    using Second = B;
};
using DifferencePairs = ::testing::Types<Types2<float, float>, Types2<double, float>, Types2<double, double>,
                                         Types2<int32_t, int32_t>, Types2<double, int32_t>,
                                         Types2<int16_t, int16_t>>;
TYPED_TEST_SUITE(LargestDifference, DifferencePairs);

TYPED_TEST(LargestDifference, IsTheLargerOfThePositiveAndNegativeExtremes)
{
    using T = typename TypeParam::First;
    using U = typename TypeParam::Second;
    // The second array has its own element type, while the difference is returned in the first
    // one. The equal field is the return value: 1 if no pair differs, 0 otherwise.
    struct Case {
        std::vector<T> src1;
        std::vector<U> src2;
        int32_t n;
        T difference;
        int32_t equal;
    };
    // The result is a magnitude. {1, 0, 6} against {5, 0, 4} has differences -4, 0 and 2, so the
    // answer is 4. With n = 0 the 4 and 1 are not compared, and the arrays count as equal with
    // difference 0.
    const Case cases[] = {
        {make<T>({1, 5, 2}), make<U>({2, 2, 2}), 3, T(3), 0},
        {make<T>({1, 0, 6}), make<U>({5, 0, 4}), 3, T(4), 0},  // the negative side is larger
        {make<T>({4, -2, 8}), make<U>({4, -2, 8}), 3, T(0), 1},
        {make<T>({4}), make<U>({1}), 0, T(0), 1},
    };
    for (const Case& c : cases) {
        T difference = T(99);
        EXPECT_EQ(tb::largestDifference(c.src1.data(), c.src2.data(), c.n, &difference), c.equal);
        EXPECT_EQ(difference, c.difference);
        // Without a place for the difference the routine still has to return the right flag. The
        // cast gives the null pointer the type T*.
        EXPECT_EQ(tb::largestDifference(c.src1.data(), c.src2.data(), c.n, static_cast<T*>(nullptr)), c.equal);
    }
}

TEST(LargestDifferenceTypes, DifferenceIsFormedInTheFirstType)
{
    // 0.1 rounds differently in the two types. Converting the double to float would give 0.1f and
    // make the arrays equal; converting the float to double keeps a gap of about 1.5e-9.
    const double d[] = {0.1};
    const float f[] = {0.1f};
    double difference = 0;
    EXPECT_EQ(tb::largestDifference(d, f, 1, &difference), 0);  // 0.1 differs from 0.1f as a double
    EXPECT_EQ(difference, double(0.1f) - 0.1);  // 0.1f is the larger
}

template <class T>
class FloatingRoutines : public ::testing::Test {};
using FloatingTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FloatingRoutines, FloatingTypes);

TYPED_TEST(FloatingRoutines, LinearCombinationTreatsZeroAndNanCoefficientsAsZero)
{
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const std::vector<T> src1 = make<T>({1, 2, 3});
    const std::vector<T> src2 = make<T>({10, 20, 30});
    struct Case {
        // The coefficients may be NaN. Multiplied in the ordinary way, a NaN would turn each
        // output into NaN; the expected values show its term dropped instead.
        T a, b;
        std::vector<T> expected;
    };
    const Case cases[] = {
        {T(0), T(2), make<T>({20, 40, 60})},
        {T(0), T(0), make<T>({0, 0, 0})},
        {nan, T(2), make<T>({20, 40, 60})},
        {T(3), nan, make<T>({3, 6, 9})},
        {T(3), T(0), make<T>({3, 6, 9})},
        {nan, nan, make<T>({0, 0, 0})},
        {T(3), T(2), make<T>({23, 46, 69})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "a " << c.a << ", b " << c.b);
        // Starting from -1 shows that the {0, 0} and {NaN, NaN} cases really write zeros and do
        // not just leave the destination alone.
        std::vector<T> dst(3, T(-1));
        tb::linearCombination(c.a, src1.data(), c.b, src2.data(), dst.data(), 3);
        EXPECT_EQ(dst, c.expected);
        // In place, the second source is also the destination. For a = 3, b = 2 the first element
        // goes from 10 to 3·1 + 2·10 = 23.
        std::vector<T> inPlace = src2;
        tb::linearCombinationInPlace(c.a, src1.data(), c.b, inPlace.data(), 3);
        EXPECT_EQ(inPlace, c.expected);
    }
}

TYPED_TEST(FloatingRoutines, DivideByValueUsesTheRoundedReciprocalAndIgnoresZero)
{
    using T = TypeParam;
    const std::vector<T> src = make<T>({5, -8});
    // Dividing by 0 or NaN leaves the destination as it was, so the 42s remain; no infinity or NaN
    // is written.
    for (T value : {T(0), std::numeric_limits<T>::quiet_NaN()}) {
        std::vector<T> dst(2, T(42));
        tb::divideByValue(value, src.data(), dst.data(), 2);
        EXPECT_EQ(dst, make<T>({42, 42}));
    }
    std::vector<T> dst(2);
    tb::divideByValue(T(3), src.data(), dst.data(), 2);
    // (1/3)·5, not 5/3 (1.6666666 as a float, 1.6666666666666667 as a double).
    const T expected = std::is_same_v<T, float> ? T(1.6666667461395264f) : T(1.6666666666666665);
    // Compared exactly, so a change from multiplying by the reciprocal to a direct division would
    // fail here by a rounding step.
    EXPECT_EQ(dst[0], expected);
    // 1/4 is exact in binary, so here the reciprocal gives the same as a true division: 1.25 and
    // -2.
    tb::divideByValue(T(4), src.data(), dst.data(), 2);
    EXPECT_EQ(dst, make<T>({1.25, -2}));
}

TYPED_TEST(FloatingRoutines, SignScaleAndDivide)
{
    using T = TypeParam;
    EXPECT_EQ(tb::sign(T(2.5)), T(1));
    EXPECT_EQ(tb::sign(T(0)), T(0));
    // EXPECT_EQ treats -0 and 0 as equal, so this pins the value of the result but not the sign of
    // the zero.
    EXPECT_EQ(tb::sign(-T(0)), T(0));
    EXPECT_EQ(tb::sign(T(-0.1)), T(-1));
    // NaN is neither positive nor equal to 0 and ends up with the negative numbers.
    EXPECT_EQ(tb::sign(std::numeric_limits<T>::quiet_NaN()), T(-1));

    const std::vector<T> a = make<T>({1, 9, -6});
    std::vector<T> b = make<T>({4, 3, 2});
    std::vector<T> out(3);
    tb::scale(T(2), a.data(), out.data(), 3);
    EXPECT_EQ(out, make<T>({2, 18, -12}));
    // Halving what was just doubled restores a exactly, since both factors are powers of two.
    tb::scale(T(0.5), out.data(), out.data(), 3);  // in place, through the library
    EXPECT_EQ(out, a);
    tb::divide(a.data(), b.data(), out.data(), 3);
    EXPECT_EQ(out, make<T>({0.25, 3, -3}));
    // The quotient of first by second replaces the divisor b: 1/4, 9/3 and -6/2 are stored where
    // 4, 3 and 2 were.
    tb::divideInPlace(a.data(), b.data(), 3);
    EXPECT_EQ(b, out);
}

template <class C>
class ComplexDivision : public ::testing::Test {};
using ComplexTypes = ::testing::Types<ComplexFloat, ComplexDouble>;
TYPED_TEST_SUITE(ComplexDivision, ComplexTypes);

TYPED_TEST(ComplexDivision, ByZeroGivesZero)
{
    using C = TypeParam;
    using Part = decltype(C::re);
    // (1 + 2i)/(3 + 4i) = (11 + 2i)/25, each part (1/25) times its sum.
    const C numerators[] = {{1, 2}, {5, -6}, {7, 8}};
    // The second divisor is 0 and the third has a negative zero as real part; both must count as
    // zero.
    const C divisors[] = {{3, 4}, {0, 0}, {-0.0, 0}};
    // Formed in double and rounded to the element type last, in the order the exact comparison
    // below relies on. 11.0/25.0 could differ in the last bit.
    const Part re = static_cast<Part>(1.0 / 25.0 * 11.0);
    const Part im = static_cast<Part>(1.0 / 25.0 * 2.0);
    C quotients[3];
    tb::complexDivide(numerators, divisors, quotients, 3);
    // The in-place form overwrites the divisors with the quotients, so it works on a copy of the
    // const array.
    C inPlace[3] = {divisors[0], divisors[1], divisors[2]};
    tb::complexDivideInPlace(numerators, inPlace, 3);
    for (const C* q : {quotients, inPlace}) {
        EXPECT_EQ(q[0].re, re);
        EXPECT_EQ(q[0].im, im);
        for (int i : {1, 2}) {
            // A zero divisor gives 0 in both parts and not an infinity or NaN, whatever the
            // numerator.
            EXPECT_EQ(q[i].re, Part(0));
            EXPECT_EQ(q[i].im, Part(0));
        }
    }
}

TEST(IntegerRoutines, CopySetZeroAndFixedPair)
{
    const int32_t src[] = {4, -5, 6};
    // The fourth element lies beyond the count of 3, and its 1 must still be there after the copy.
    int32_t dst[] = {0, 0, 0, 1};
    tb::copy(src, dst, 3);
    tb::copy(src, dst, -2);  // nothing
    EXPECT_EQ(std::vector<int32_t>(dst, dst + 4), (std::vector<int32_t>{4, -5, 6, 1}));
    int16_t words[] = {1, 1, 1};
    // The typed literal makes the value int16_t like the array; a bare -3 would be an int.
    tb::set(int16_t{-3}, words, 2);
    tb::zero(words + 2, 0);
    EXPECT_EQ(std::vector<int16_t>(words, words + 3), (std::vector<int16_t>{-3, -3, 1}));
    // Clears the first two elements, so the 6 at index 2 must remain.
    tb::zero(dst, 2);
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(dst[2], 6);

    // Both start at -1, so the 0 and the 7 below must have been written by the call.
    int32_t first = -1, second = -1;
    tb::fixedPair(&first, &second);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 7);
    // Either output may be absent; with both null the call just returns.
    tb::fixedPair(nullptr, nullptr);
}

}  // namespace
}  // namespace varnoskel
