// Owned sample containers: SignalVector (one dimension), SignalMatrix (rows
// of columns, each row its own allocation) and SignalCube (planes of rows).
// Every container allocates when constructed with dimensions or resized, sets
// every element to zero (all bits clear), releases its storage when
// destroyed, and is never copied. An allocation that fails leaves the
// container without storage (a null array) and its dimensions as requested;
// nothing is thrown. None checks indices.
#pragma once

#include <cstdint>

#include "platform/channel_rows.h"
#include "platform/memory.h"

namespace varnoskel {

/// An 8-byte value of two 32-bit halves, stored, copied and zeroed as one.
struct HalfPair {
    std::uint32_t first;
    std::uint32_t second;
};

namespace detail {

using platform::allocateRows;
using platform::releaseRows;
using platform::zeroElements;

template <class T>
T*** allocatePlanes(std::int32_t planes, std::int32_t rows, std::int32_t columns) noexcept
{
    T*** planeArray = platform::allocateArray<T**>(planes);
    if (planeArray == nullptr) return nullptr;
    for (std::int32_t p = 0; p < planes; ++p) planeArray[p] = nullptr;
    bool failed = false;
    for (std::int32_t p = 0; p < planes; ++p) {
        planeArray[p] = allocateRows<T>(rows, columns);
        if (planeArray[p] == nullptr) failed = true;
    }
    if (failed) {
        for (std::int32_t p = 0; p < planes; ++p) releaseRows(planeArray[p], rows);
        platform::release(planeArray);
        return nullptr;
    }
    return planeArray;
}

template <class T>
void releasePlanes(T*** planeArray, std::int32_t planes, std::int32_t rows) noexcept
{
    if (planeArray == nullptr) return;
    for (std::int32_t p = 0; p < planes; ++p) {
        releaseRows(planeArray[p], rows);
        planeArray[p] = nullptr;
    }
    platform::release(planeArray);
}

}  // namespace detail

template <class T>
class SignalVector {
public:
    SignalVector() noexcept = default;
    explicit SignalVector(std::int32_t length) noexcept { resize(length); }
    ~SignalVector() { destroy(); }
    SignalVector(const SignalVector&) = delete;
    SignalVector& operator=(const SignalVector&) = delete;

    /// Releases the storage.
    void destroy() noexcept
    {
        platform::release(elements_);
        elements_ = nullptr;
    }
    /// Drops the contents and allocates `length` zeroed elements.
    void resize(std::int32_t length) noexcept
    {
        destroy();
        length_ = length;
        elements_ = platform::allocateArray<T>(length);
        if (elements_ != nullptr) detail::zeroElements(elements_, length);
    }
    T* elementArray() const noexcept { return elements_; }
    T& element(std::int32_t index) const noexcept { return elements_[index]; }
    T& operator[](std::int32_t index) const noexcept { return elements_[index]; }
    std::int32_t length() const noexcept { return length_; }
    bool hasStorage() const noexcept { return elements_ != nullptr; }
    /// Sets every element to `value`; does nothing without storage.
    void fill(const T& value) noexcept
    {
        if (elements_ == nullptr) return;
        for (std::int32_t i = 0; i < length_; ++i) elements_[i] = value;
    }

private:
    T* elements_ = nullptr;
    std::int32_t length_ = 0;
};

template <class T>
class SignalMatrix {
public:
    SignalMatrix() noexcept = default;
    SignalMatrix(std::int32_t rows, std::int32_t columns) noexcept { allocate(rows, columns); }
    SignalMatrix(const SignalMatrix&) = delete;
    SignalMatrix& operator=(const SignalMatrix&) = delete;

    /// Releases each row, then the row array.
    void destroy() noexcept { table_ = platform::ChannelRows<T>(); }
    /// Drops the contents and allocates afresh, all zero.
    void resize(std::int32_t rows, std::int32_t columns) noexcept
    {
        destroy();
        allocate(rows, columns);
    }
    std::int32_t rows() const noexcept { return rows_; }
    std::int32_t columns() const noexcept { return columns_; }
    T** rowArray() const noexcept { return table_.rows(); }
    T*& row(std::int32_t index) const noexcept { return table_.rows()[index]; }
    bool hasStorage() const noexcept { return table_.valid(); }
    /// Sets every element of every row to `value`; nothing without storage.
    void fill(const T& value) noexcept
    {
        if (!table_.valid()) return;
        for (std::int32_t r = 0; r < rows_; ++r)
            for (std::int32_t c = 0; c < columns_; ++c) table_[r][c] = value;
    }

private:
    void allocate(std::int32_t rows, std::int32_t columns) noexcept
    {
        rows_ = rows;
        columns_ = columns;
        table_ = platform::ChannelRows<T>(rows, columns);
    }

    platform::ChannelRows<T> table_;
    std::int32_t rows_ = 0;
    std::int32_t columns_ = 0;
};

template <class T>
class SignalCube {
public:
    SignalCube() noexcept = default;
    SignalCube(std::int32_t planes, std::int32_t rows, std::int32_t columns) noexcept
    {
        allocate(planes, rows, columns);
    }
    ~SignalCube() { destroy(); }
    SignalCube(const SignalCube&) = delete;
    SignalCube& operator=(const SignalCube&) = delete;

    /// Releases every row of every plane, each plane's row array, then the
    /// plane array.
    void destroy() noexcept
    {
        detail::releasePlanes(planeArray_, planes_, rows_);
        planeArray_ = nullptr;
    }
    void resize(std::int32_t planes, std::int32_t rows, std::int32_t columns) noexcept
    {
        destroy();
        allocate(planes, rows, columns);
    }
    std::int32_t planes() const noexcept { return planes_; }
    std::int32_t rows() const noexcept { return rows_; }
    std::int32_t columns() const noexcept { return columns_; }
    T*** planeArray() const noexcept { return planeArray_; }
    bool hasStorage() const noexcept { return planeArray_ != nullptr; }

private:
    void allocate(std::int32_t planes, std::int32_t rows, std::int32_t columns) noexcept
    {
        planes_ = planes;
        rows_ = rows;
        columns_ = columns;
        planeArray_ = detail::allocatePlanes<T>(planes, rows, columns);
    }

    T*** planeArray_ = nullptr;
    std::int32_t planes_ = 0;
    std::int32_t rows_ = 0;
    std::int32_t columns_ = 0;
};

// The same row structures without a container object. allocate leaves the
// caller's pointer null on failure; release frees rows, then the row arrays,
// then the top array, and ignores a null top array.
template <class T>
void allocateRowTable(T*** table, std::int32_t rows, std::int32_t columns) noexcept
{
    *table = detail::allocateRows<T>(rows, columns);
}
template <class T>
void releaseRowTable(T** table, std::int32_t rows) noexcept
{
    detail::releaseRows(table, rows);
}
template <class T>
void allocatePlaneTable(T**** table, std::int32_t planes, std::int32_t rows,
                        std::int32_t columns) noexcept
{
    *table = detail::allocatePlanes<T>(planes, rows, columns);
}
template <class T>
void releasePlaneTable(T*** table, std::int32_t planes, std::int32_t rows) noexcept
{
    detail::releasePlanes(table, planes, rows);
}

}  // namespace varnoskel
