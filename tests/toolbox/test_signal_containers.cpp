// Owned containers: zeroed storage, all-or-nothing allocation, and the
// state without storage after a failed allocation.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/allocation_failure.h"
#include "toolbox/signal_containers.h"

namespace varnoskel {
namespace {

// Looks at bytes rather than comparing values, so it also works for HalfPair and for types without
// a suitable ==. It is stricter than == for floating types: a negative zero does not pass.
template <class T>
bool isZero(const T& value)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (std::size_t b = 0; b < sizeof(T); ++b)
        if (bytes[b] != 0) return false;
    return true;
}

template <class T>
class Containers : public ::testing::Test {};

using ElementTypes = ::testing::Types<double, float, std::int32_t, std::int16_t, std::int8_t, HalfPair>;
TYPED_TEST_SUITE(Containers, ElementTypes);

TYPED_TEST(Containers, VectorZeroedAndResizedAfresh)
{
    SignalVector<TypeParam> vector(5);
    ASSERT_TRUE(vector.hasStorage());
    EXPECT_EQ(vector.length(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(isZero(vector[i]));
    // Dirties the storage first, so that resizing to the same length must clear it again and
    // cannot pass by leaving the block as it was.
    std::memset(vector.elementArray(), 0x11, 5 * sizeof(TypeParam));
    vector.resize(5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(isZero(vector[i])) << "resize keeps no contents";

    SignalVector<TypeParam> empty(0);
    EXPECT_EQ(empty.length(), 0);
    // Filling a vector of length 0 must do nothing and not fail.
    empty.fill(TypeParam{});
}

TYPED_TEST(Containers, MatrixRowsAreSeparateAndZeroed)
{
    SignalMatrix<TypeParam> matrix(3, 4);
    ASSERT_TRUE(matrix.hasStorage());
    EXPECT_EQ(matrix.rows(), 3);
    EXPECT_EQ(matrix.columns(), 4);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_TRUE(isZero(matrix.row(r)[c]));
    EXPECT_NE(matrix.row(0), matrix.row(1));

    SignalMatrix<TypeParam> noRows(0, 4);
    noRows.fill(TypeParam{});
    EXPECT_EQ(noRows.rows(), 0);
}

TYPED_TEST(Containers, FailedAllocationLeavesNoStorage)
{
    // Every allocation a 3 x 2 x 4 cube or a 3 x 4 matrix asks for, failed
    // in turn, leaves the container without storage and the dimensions as
    // requested; the other allocations are released (LeakSanitizer and
    // valgrind see to that).
    int needed;
    {
        // The argument is the zero-based index of the allocation to fail, so -1 matches none and
        // the object just counts. The inner scope ends it before the loop sets up its own.
        testing::FailingAllocation counting(-1);
        SignalCube<TypeParam> cube(3, 2, 4);
        needed = counting.attempts();
    }
    // One array of planes, then for each of the 3 planes one row array and 2 rows, which makes 10.
    EXPECT_EQ(needed, 1 + 3 * (1 + 2));
    for (int failAt = 1; failAt <= needed; ++failAt) {
        testing::FailingAllocation failing(failAt - 1);
        SignalCube<TypeParam> cube(3, 2, 4);
        EXPECT_FALSE(cube.hasStorage()) << "allocation " << failAt;
        EXPECT_EQ(cube.planes(), 3);
        EXPECT_EQ(cube.rows(), 2);
        EXPECT_EQ(cube.columns(), 4);
        // Destroying a cube that has no storage must be harmless, as must the destructor that runs
        // after it.
        cube.destroy();
    }
    // A 3 x 4 matrix needs 4 allocations: the row array and 3 rows.
    for (int failAt = 1; failAt <= 4; ++failAt) {
        testing::FailingAllocation failing(failAt - 1);
        SignalMatrix<TypeParam> matrix(3, 4);
        EXPECT_FALSE(matrix.hasStorage()) << "allocation " << failAt;
        // A missing row array stops at once; a missing row does not stop the others.
        EXPECT_EQ(failing.attempts(), failAt == 1 ? 1 : 4);
        EXPECT_EQ(matrix.rows(), 3);
        // The matrix still reports 3 rows here, so fill has to check for storage and cannot rely
        // on the dimensions alone.
        matrix.fill(TypeParam{});
    }
    {
        testing::FailingAllocation failing(0);
        SignalVector<TypeParam> vector(7);
        EXPECT_FALSE(vector.hasStorage());
        EXPECT_EQ(vector.length(), 7);
        vector.fill(TypeParam{});
    }
}

TEST(Containers, FillClearsEveryFlag)
{
    SignalMatrix<std::int32_t> flags(2, 3);
    flags.fill(1);
    // The last element of the last row shows that fill covers the full extent.
    EXPECT_EQ(flags.row(1)[2], 1);
    flags.fill(0);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(flags.row(r)[c], 0);
}

TEST(Containers, PointerVectors)
{
    // Zeroed storage of a pointer type has to read as null pointers.
    SignalVector<float*> pointers(4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pointers[i], nullptr);
}

TEST(Containers, FreeRowTables)
{
    float** table = nullptr;
    allocateRowTable(&table, 2, 3);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[1][2], 0.0f);
    releaseRowTable(table, 2);
    // Releasing a null table does nothing. The element type is spelled out because nullptr gives
    // nothing to deduce it from.
    releaseRowTable<float>(nullptr, 2);
    {
        // Index 1 fails the second allocation, when the first has already succeeded, so the
        // function has something to give back before it reports failure.
        testing::FailingAllocation failing(1);
        // Starts planes at a non-null value that is never followed, so the null seen afterwards
        // must have been written by allocatePlaneTable.
        double*** planes = reinterpret_cast<double***>(&table);
        allocatePlaneTable(&planes, 2, 2, 2);
        EXPECT_EQ(planes, nullptr);
    }
}

}  // namespace
}  // namespace varnoskel
