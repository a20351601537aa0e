// The detector base's block operation: runs a detector's analyse over a
// block, turns runs of marked samples into DetectionEvents on the stream's
// timeline and hands them out one by one. This is the library's own code
// for every detector, built-in or plug-in.
#pragma once

#include <cstdint>

#include <varnoskel/detector.h>

#include "platform/simd.h"

namespace varnoskel {

/// Samples whose marks groupMarks tests at once.
inline constexpr std::int32_t kMarkGroup = 4;

/// Bit k set when sample first + k is marked: when the flag of any of the
/// `channelCount` rows at that sample equals 1 (other values do not mark).
template <simd::Path path = simd::kPath>
inline unsigned groupMarks(std::int32_t* const* flags, std::int32_t channelCount, std::int32_t first) noexcept
{
    const std::int32_t i = first;
#if VARNOSKEL_VECTOR_PATHS
    if constexpr (simd::kVector<path>) {
        const __m128i one = _mm_set1_epi32(1);
        __m128i marked = _mm_setzero_si128();
        for (std::int32_t c = 0; c < channelCount; ++c) {
            const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags[c] + i));
            marked = _mm_or_si128(marked, _mm_cmpeq_epi32(row, one));
        }
        return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(marked)));
    }
#endif
    unsigned marks = 0;
    for (std::int32_t c = 0; c < channelCount; ++c)
        for (std::int32_t k = 0; k < kMarkGroup; ++k) marks |= static_cast<unsigned>(flags[c][i + k] == 1) << k;
    return marks;
}

/// Analyses a block of `frameCount` samples per channel and collects the
/// events it completes; returns 1 when there is at least one, else 0.
/// A block longer than the detector's block length is analysed in pieces of
/// at most that length; a negative count is an empty block. A detector
/// without storage analyses nothing and reports nothing.
std::int32_t processBlock(Detector& detector, float* const* channels, std::int32_t frameCount);

/// The number of events of the most recent block.
std::int32_t eventCount(const Detector& detector);

/// Copies event `index` of the most recent block to `out` when it exists.
void copyEvent(const Detector& detector, std::int32_t index, DetectionEvent* out);

}  // namespace varnoskel
