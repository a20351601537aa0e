// Cutting a block into pieces, the one way the library does it: the detector
// base cuts a host's block to the detector's block length, and the click
// detectors cut again to what their engine takes at once. Each piece is seen
// through row pointers advanced past the samples already done.
#pragma once

#include <cstdint>

namespace varnoskel {

/// Calls analysePiece(done, n) for consecutive pieces of n <= pieceLength
/// samples (pieceLength at least 1) that cover frameCount samples, `done`
/// being the samples before the piece; nothing for frameCount 0 or less.
template <class AnalysePiece>
void forEachPiece(std::int32_t frameCount, std::int32_t pieceLength, AnalysePiece&& analysePiece)
{
    for (std::int32_t done = 0; done < frameCount; done += pieceLength)
        analysePiece(done, frameCount - done < pieceLength ? frameCount - done : pieceLength);
}

/// pieces[c] = rows[c] + done for each of the `count` rows.
template <class T>
void advanceRows(T* const* rows, std::int32_t count, std::int32_t done, T** pieces) noexcept
{
    for (std::int32_t c = 0; c < count; ++c) pieces[c] = rows[c] + done;
}

}  // namespace varnoskel
