// Tables of per-channel rows: an owned array of row pointers, one per row,
// each row its own allocation of the same number of elements. The running
// mean and the click analysis engine keep their working storage in them.
#pragma once

#include <cstdint>

#include "platform/channel_rows.h"

namespace varnoskel {

/// Allocates a table of `rows` rows of `columns` elements and returns it; it
/// neither reads nor releases any earlier table. All or nothing: null when
/// any allocation fails (whatever was obtained is released). The elements
/// come back zero, but callers that need zeros say so with zeroTable.
template <class T>
T** allocateTable(std::int32_t rows, std::int32_t columns) noexcept
{
    return platform::allocateRows<T>(rows, columns);
}

/// Sets every element of every row to zero (all bits clear); nothing for a
/// null table.
template <class T>
void zeroTable(T** table, std::int32_t rows, std::int32_t columns) noexcept
{
    if (table == nullptr) return;
    for (std::int32_t r = 0; r < rows; ++r) platform::zeroElements(table[r], columns);
}

/// Releases every row (setting its pointer to null), then the array of row
/// pointers; nothing for a null table. The caller's pointer dangles after.
template <class T>
void releaseTable(T** table, std::int32_t rows) noexcept
{
    platform::releaseRows(table, rows);
}

}  // namespace varnoskel
