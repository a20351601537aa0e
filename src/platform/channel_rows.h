// Channel rows: an array of row pointers, one per channel, each row its own
// allocation of the same number of elements, all taken from the library's
// allocator (platform/memory.h). ChannelRows owns such a table; the three
// functions below are the same operations on a bare table, for containers
// that keep their own.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/memory.h"

namespace varnoskel::platform {

/// Sets `count` elements to zero (all bits clear); nothing for a count of 0 or less.
template <class T>
void zeroElements(T* elements, std::int64_t count) noexcept
{
    if (count > 0) std::memset(static_cast<void*>(elements), 0, sizeof(T) * static_cast<std::size_t>(count));
}

/// All or nothing: `rows` rows of `columns` zeroed elements, or null when any
/// allocation fails (every row is attempted; whatever was obtained is
/// released).
template <class T>
T** allocateRows(std::int32_t rows, std::int64_t columns) noexcept
{
    T** rowArray = allocateArray<T*>(rows);
    if (rowArray == nullptr) return nullptr;
    for (std::int32_t r = 0; r < rows; ++r) rowArray[r] = nullptr;
    bool failed = false;
    for (std::int32_t r = 0; r < rows; ++r) {
        rowArray[r] = allocateArray<T>(columns);
        if (rowArray[r] == nullptr) failed = true;
    }
    if (failed) {
        for (std::int32_t r = 0; r < rows; ++r) release(rowArray[r]);
        release(rowArray);
        return nullptr;
    }
    for (std::int32_t r = 0; r < rows; ++r) zeroElements(rowArray[r], columns);
    return rowArray;
}

/// Releases every row (setting its pointer to null), then the row array;
/// nothing for a null table.
template <class T>
void releaseRows(T** rowArray, std::int32_t rows) noexcept
{
    if (rowArray == nullptr) return;
    for (std::int32_t r = 0; r < rows; ++r) {
        release(rowArray[r]);
        rowArray[r] = nullptr;
    }
    release(rowArray);
}

/// An owned table of `rows` rows of `columns` elements, allocated all or
/// nothing and zeroed at construction, released at destruction. Without
/// storage (a failed allocation, or default-constructed) valid() is false
/// and the table pointer is null. Movable, not copyable.
template <class T>
class ChannelRows {
public:
    ChannelRows() noexcept = default;
    ChannelRows(std::int32_t rows, std::int64_t columns) noexcept
        : table_(allocateRows<T>(rows, columns)), rows_(rows), columns_(columns)
    {
    }
    ~ChannelRows() { releaseRows(table_, rows_); }
    ChannelRows(const ChannelRows&) = delete;
    ChannelRows& operator=(const ChannelRows&) = delete;
    ChannelRows(ChannelRows&& other) noexcept
        : table_(std::exchange(other.table_, nullptr)), rows_(other.rows_), columns_(other.columns_)
    {
    }
    ChannelRows& operator=(ChannelRows&& other) noexcept
    {
        if (this != &other) {
            releaseRows(table_, rows_);
            table_ = std::exchange(other.table_, nullptr);
            rows_ = other.rows_;
            columns_ = other.columns_;
        }
        return *this;
    }

    bool valid() const noexcept { return table_ != nullptr; }
    /// The row pointers, one per row; null without storage.
    T** rows() const noexcept { return table_; }
    T* operator[](std::int32_t row) const noexcept { return table_[row]; }
    std::int32_t rowCount() const noexcept { return rows_; }
    std::int64_t columnCount() const noexcept { return columns_; }

    /// Sets every element to zero; nothing without storage.
    void zero() noexcept
    {
        if (table_ == nullptr) return;
        for (std::int32_t r = 0; r < rows_; ++r) zeroElements(table_[r], columns_);
    }

private:
    T** table_ = nullptr;
    std::int32_t rows_ = 0;
    std::int64_t columns_ = 0;
};

}  // namespace varnoskel::platform
