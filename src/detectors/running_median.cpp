#include "detectors/running_median.h"

#include <limits>

#if VARNOSKEL_MEDIAN_VECTORS
#include <emmintrin.h>
#endif

#include "platform/memory.h"

namespace varnoskel {
namespace {

// Slots held in storage: N rounded up to whole groups of four, the padding
// slots being inert in the rank update (see processVectors).
std::int32_t paddedSlots(std::int32_t length) noexcept { return (length + 3) / 4 * 4; }

}  // namespace

RunningMedian::RunningMedian(std::int32_t length) noexcept : length_(length), half_(length / 2)
{
    if (length < 1 || length % 2 == 0) return;
    slotCount_ = paddedSlots(length);
    values_ = platform::allocateArray<float>(slotCount_);
    ranks_ = platform::allocateArray<std::int32_t>(slotCount_);
    reset();
}

RunningMedian::~RunningMedian()
{
    platform::release(values_);
    platform::release(ranks_);
}

bool RunningMedian::valid() const noexcept
{
    return values_ != nullptr && ranks_ != nullptr;
}

void RunningMedian::reset() noexcept
{
    if (!valid()) return;
    for (std::int32_t j = 0; j < length_; ++j) {
        values_[j] = 0.0f;
        ranks_[j] = j;
    }
    for (std::int32_t j = length_; j < slotCount_; ++j) {
        values_[j] = std::numeric_limits<float>::infinity();
        ranks_[j] = std::numeric_limits<std::int32_t>::max();
    }
    position_ = 0;
    incomingRank_ = 0;
}

std::int32_t RunningMedian::process(float* output, const float* input, std::int32_t count) noexcept
{
    if (!valid()) return count;
#if VARNOSKEL_MEDIAN_VECTORS
    switch (slotCount_ / 4) {
    case 1: processVectors<1>(output, input, count); return count;
    case 2: processVectors<2>(output, input, count); return count;
    case 3: processVectors<3>(output, input, count); return count;
    case 4: processVectors<4>(output, input, count); return count;
    default: break;
    }
#endif
    processSlots(output, input, count);
    return count;
}

void RunningMedian::processSlots(float* output, const float* input, std::int32_t count) noexcept
{
    const std::int32_t n = length_;
    const std::int32_t half = half_;
    float* const values = values_;
    std::int32_t* const ranks = ranks_;
    std::int32_t position = position_;
    std::int32_t incoming = incomingRank_;
    for (std::int32_t i = 0; i < count; ++i) {
        const float x = input[i];
        values[position] = x;
        // The sample being replaced had rank r0. In one pass, everything
        // ranked above r0 that x exceeds moves down one (the removal), and
        // everything ranked below r0 that x does not exceed moves up one
        // (the insertion): a newcomer equal to values already in the window
        // ranks below all of them. The comparison is false when either side
        // is not a number. The pass includes the replaced slot itself, which
        // never changes: it now holds x (x > x is false) and its rank is r0
        // (r0 < r0 is false). The newcomer's rank gains one per move down
        // and loses one per move up. Written without branches, since the
        // comparisons of a noisy signal are unpredictable.
        const std::int32_t r0 = incoming;
        std::int32_t moves = 0;
        for (std::int32_t j = 0; j < n; ++j) {
            const std::int32_t rank = ranks[j];
            const std::int32_t aboveMask = -static_cast<std::int32_t>(x > values[j]);
            const std::int32_t below = static_cast<std::int32_t>(rank < r0);
            const std::int32_t over = static_cast<std::int32_t>(rank > r0);
            const std::int32_t step = (below & ~aboveMask) - (over & aboveMask);  // +1 up, -1 down
            ranks[j] = rank + step;
            moves -= step;
        }
        incoming = r0 + moves;
        ranks[position] = incoming;
        if (++position == n) position = 0;
        incoming = ranks[position];
        // The ranks are a permutation while the window holds numbers, so
        // exactly one slot carries the median rank. Not-a-number samples
        // compare inconsistently and can break the permutation; when no slot
        // carries the rank, the newest sample is passed through. Scanning
        // down keeps the lowest matching slot without an early exit.
        std::int32_t slot = n;
        for (std::int32_t j = n - 1; j >= 0; --j) slot = ranks[j] == half ? j : slot;
        output[i] = slot < n ? values[slot] : x;
    }
    position_ = position;
    incomingRank_ = incoming;
}

#if VARNOSKEL_MEDIAN_VECTORS
// The same rank update four slots at a time. The padding slots beyond N hold
// +infinity with rank INT32_MAX: x > +infinity is false for every x (also for
// not-a-number and +infinity itself), and INT32_MAX is never below r0, so
// their step is always 0; INT32_MAX is never the median rank, so the search
// never finds them. The comparisons are SSE2's ordered ones, false when
// either side is not a number, exactly as the 32-bit float comparison above:
// the ranks, and therefore every output, are those of processSlots.
//
// The window lives in registers during the block. Each sample writes the
// whole window back to storage, from which single slots are read (a narrow
// read of a wide write is fast; the other way round would stall on every
// sample).
template <int Vectors>
void RunningMedian::processVectors(float* output, const float* input, std::int32_t count) noexcept
{
    const std::int32_t n = length_;
    const __m128i half = _mm_set1_epi32(half_);
    float* const values = values_;
    std::int32_t* const ranks = ranks_;
    std::int32_t position = position_;
    std::int32_t incoming = incomingRank_;
    __m128 value[Vectors];
    __m128i rank[Vectors];
    __m128i slotIndex[Vectors];
    for (int v = 0; v < Vectors; ++v) {
        value[v] = _mm_loadu_ps(values + 4 * v);
        rank[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ranks + 4 * v));
        slotIndex[v] = _mm_setr_epi32(4 * v, 4 * v + 1, 4 * v + 2, 4 * v + 3);
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const float x = input[i];
        const __m128 newcomer = _mm_set1_ps(x);
        const __m128i r0 = _mm_set1_epi32(incoming);
        const __m128i here = _mm_set1_epi32(position);
        __m128i moves = _mm_setzero_si128();
        __m128i isHere[Vectors];
#pragma GCC unroll 4
        for (int v = 0; v < Vectors; ++v) {
            isHere[v] = _mm_cmpeq_epi32(slotIndex[v], here);
            const __m128 hereMask = _mm_castsi128_ps(isHere[v]);
            value[v] = _mm_or_ps(_mm_andnot_ps(hereMask, value[v]), _mm_and_ps(hereMask, newcomer));
            const __m128i above = _mm_castps_si128(_mm_cmpgt_ps(newcomer, value[v]));
            const __m128i up = _mm_andnot_si128(above, _mm_cmplt_epi32(rank[v], r0));  // -1: rank + 1
            const __m128i down = _mm_and_si128(above, _mm_cmpgt_epi32(rank[v], r0));   // -1: rank - 1
            rank[v] = _mm_add_epi32(_mm_sub_epi32(rank[v], up), down);
            moves = _mm_sub_epi32(_mm_add_epi32(moves, up), down);  // the newcomer's rank change
        }
        moves = _mm_add_epi32(moves, _mm_shuffle_epi32(moves, _MM_SHUFFLE(1, 0, 3, 2)));
        moves = _mm_add_epi32(moves, _mm_shuffle_epi32(moves, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128i newRank = _mm_add_epi32(r0, moves);  // in every lane
        int medianSlots = 0;  // bit j: slot j carries the median rank
#pragma GCC unroll 4
        for (int v = 0; v < Vectors; ++v) {
            rank[v] = _mm_or_si128(_mm_andnot_si128(isHere[v], rank[v]), _mm_and_si128(isHere[v], newRank));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(ranks + 4 * v), rank[v]);
            _mm_storeu_ps(values + 4 * v, value[v]);
            medianSlots |= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(rank[v], half))) << (4 * v);
        }
        if (++position == n) position = 0;
        incoming = ranks[position];
        output[i] = medianSlots != 0 ? values[__builtin_ctz(static_cast<unsigned>(medianSlots))] : x;
    }
    position_ = position;
    incomingRank_ = incoming;
}
#endif

void RunningMedian::processInPlace(float* samples, std::int32_t count) noexcept
{
    process(samples, samples, count);
}

}  // namespace varnoskel
