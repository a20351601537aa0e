#include "detectors/running_median.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

#include "platform/memory.h"

namespace varnoskel {
namespace {

// Slots held in storage: 16 for every window that the vector update serves,
// the padding slots being inert in the rank update (see processStretch).
std::int32_t paddedSlots(std::int32_t length) noexcept
{
    return VARNOSKEL_VECTOR_PATHS && length <= RunningMedian::kVectorSlots ? RunningMedian::kVectorSlots : length;
}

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
    filled_ = 0;
    unclean_ = 0;
    ordered_ = true;
    ranksCurrent_ = true;
}

template <simd::Path path>
std::int32_t RunningMedian::process(float* output, const float* input, std::int32_t count) noexcept
{
    if (!valid()) return count;
#if VARNOSKEL_VECTOR_PATHS
    if (simd::kVector<path> && length_ == kNetworkWindow && slotCount_ == kVectorSlots) {
        processNetwork(output, input, count);
        return count;
    }
    if (simd::kVector<path> && slotCount_ == kVectorSlots) {
        processVectors(output, input, count);
        return count;
    }
#endif
    processSlots(output, input, count);
    return count;
}

template std::int32_t RunningMedian::process<simd::Path::scalar>(float*, const float*, std::int32_t) noexcept;
template std::int32_t RunningMedian::process<simd::Path::vector>(float*, const float*, std::int32_t) noexcept;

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

#if VARNOSKEL_VECTOR_PATHS
namespace {

// Masks that pick slot p: kFloatSlotMasks[p] over the four groups of four
// 32-bit lanes, kRankSlotMasks[p] over the two groups of eight 16-bit lanes.
struct SlotMasks {
    alignas(16) std::int32_t floatLanes[16][16];
    alignas(16) std::int16_t rankLanes[16][16];
};
constexpr SlotMasks makeSlotMasks()
{
    SlotMasks m{};
    for (int p = 0; p < 16; ++p)
        for (int lane = 0; lane < 16; ++lane) {
            m.floatLanes[p][lane] = lane == p ? -1 : 0;
            m.rankLanes[p][lane] = lane == p ? -1 : 0;
        }
    return m;
}
constexpr SlotMasks kSlotMasks = makeSlotMasks();

// Samples per stretch between two checks of the rank range (see below).
constexpr std::int32_t kStretch = 1024;
// Ranks within +-kRankBound at the start of a stretch stay within the 16-bit
// range over it: a slot other than the newcomer's moves only towards r0, so
// it stays within the window's lowest and highest rank, and the newcomer's
// rank is r0 plus at most 15 moves; so the extremes widen by at most 15 per
// sample, 15360 per stretch, and 16384 + 15360 < 32767. (They widen at all
// only after not-a-number samples, which can break the permutation.)
constexpr std::int32_t kRankBound = 16384;

inline __m128 floatMask(std::int32_t slot, int group)
{
    return _mm_load_ps(reinterpret_cast<const float*>(kSlotMasks.floatLanes[slot] + 4 * group));
}
inline __m128i rankMask(std::int32_t slot, int group)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kSlotMasks.rankLanes[slot] + 8 * group));
}
inline __m128i select(__m128i mask, __m128i ifSet, __m128i otherwise)
{
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, otherwise));
}

}  // namespace

void RunningMedian::processVectors(float* output, const float* input, std::int32_t count) noexcept
{
    for (std::int32_t done = 0; done < count;) {
        for (std::int32_t j = 0; j < length_; ++j)
            if (ranks_[j] < -kRankBound || ranks_[j] > kRankBound) {
                processSlots(output + done, input + done, count - done);
                return;
            }
        const std::int32_t stretch = count - done < kStretch ? count - done : kStretch;
        processStretch(output + done, input + done, stretch);
        done += stretch;
    }
}

// The rank update of processSlots over all 16 slots at once: the values in
// four groups of four 32-bit floats, the ranks in two groups of eight 16-bit
// integers. The padding slots beyond N hold +infinity with rank INT32_MAX
// (32767 in 16 bits): x > +infinity is false for every x (also for
// not-a-number and +infinity itself), and the padding rank is never below
// r0, so their step is always 0, and it is never the median rank, so the
// search never finds them. The float comparisons are SSE2's ordered ones,
// false when either side is not a number, exactly as the 32-bit comparison
// of processSlots; the ranks fit 16 bits (see kRankBound). So the ranks, and
// every output, are those of processSlots.
//
// The window lives in registers over the stretch; the value array in memory
// is kept in step by one 32-bit store per sample, and the median is read
// from there with a 32-bit load (same width and address as the store, so
// the store forwards; the registers are loaded from the array only at the
// start of a stretch).
namespace {

struct Window {
    __m128 value[4];  // slots 4g to 4g + 3
    __m128i rank[2];  // slots 8g to 8g + 7, 16-bit
};

// The compare-and-move part of one sample: every slot's rank steps towards
// r0 = `incoming` as processSlots describes; returns the newcomer's rank,
// r0 plus its moves. The replaced slot still holds its old value here, which
// does not matter: its rank is r0, neither below nor above r0, so it never
// steps, whatever the comparison says.
inline std::int32_t moveRanks(Window& w, __m128 newcomer, std::int32_t incoming) noexcept
{
    const __m128i r0 = _mm_set1_epi16(static_cast<std::int16_t>(incoming));
    // x > value, per slot, narrowed to 16-bit lanes (-1 or 0 survive).
    __m128i above[2];
    #pragma GCC unroll 4
    for (int g = 0; g < 2; ++g)
        above[g] = _mm_packs_epi32(_mm_castps_si128(_mm_cmpgt_ps(newcomer, w.value[2 * g])),
                                   _mm_castps_si128(_mm_cmpgt_ps(newcomer, w.value[2 * g + 1])));
    __m128i moves = _mm_setzero_si128();
    #pragma GCC unroll 4
    for (int g = 0; g < 2; ++g) {
        const __m128i up = _mm_andnot_si128(above[g], _mm_cmplt_epi16(w.rank[g], r0));  // -1: rank + 1
        const __m128i down = _mm_and_si128(above[g], _mm_cmpgt_epi16(w.rank[g], r0));   // -1: rank - 1
        w.rank[g] = _mm_add_epi16(_mm_sub_epi16(w.rank[g], up), down);
        moves = _mm_sub_epi16(_mm_add_epi16(moves, up), down);  // the newcomer's rank change
    }
    __m128i sum = _mm_madd_epi16(moves, _mm_set1_epi16(1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return incoming + _mm_cvtsi128_si32(sum);
}

// The median of the updated window: the value of the lowest slot carrying
// rank `half` (16-bit lanes), or x when none does (see processSlots).
inline float medianOf(const Window& w, __m128i half, const float* values, float x) noexcept
{
    const int medianSlots = _mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(w.rank[0], half), _mm_cmpeq_epi16(w.rank[1], half)));
    return medianSlots != 0 ? values[__builtin_ctz(static_cast<unsigned>(medianSlots))] : x;
}

// One sample with the newcomer's slot known only at run time: the slot is
// picked by masks in every group. Returns the median; advances `position`
// and `incoming` to the next slot.
inline float stepAnySlot(Window& w, float* values, float x, std::int32_t n, std::int32_t& position,
                         std::int32_t& incoming, __m128i half) noexcept
{
    const __m128 newcomer = _mm_set1_ps(x);
    const std::int32_t newRank = moveRanks(w, newcomer, incoming);
    // The newcomer takes its slot and its rank.
    const __m128i newRanks = _mm_set1_epi16(static_cast<std::int16_t>(newRank));
    #pragma GCC unroll 4
    for (int g = 0; g < 2; ++g) w.rank[g] = select(rankMask(position, g), newRanks, w.rank[g]);
    #pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        const __m128 here = floatMask(position, g);
        w.value[g] = _mm_or_ps(_mm_and_ps(here, newcomer), _mm_andnot_ps(here, w.value[g]));
    }
    values[position] = x;
    const float median = medianOf(w, half, values, x);
    if (++position == n) position = 0;
    alignas(16) std::int16_t rankCopy[RunningMedian::kVectorSlots];
    _mm_store_si128(reinterpret_cast<__m128i*>(rankCopy), w.rank[0]);
    _mm_store_si128(reinterpret_cast<__m128i*>(rankCopy + 8), w.rank[1]);
    incoming = rankCopy[position];
    return median;
}

// The same sample with the newcomer's slot P fixed at compile time, for
// windows of N slots: only the group holding P changes, the rank goes in
// with one 16-bit insert, and the next slot's rank comes out with one
// 16-bit extract, sign-extended as the 16-bit copy of stepAnySlot is.
// The arithmetic on every lane is that of stepAnySlot.
template <std::int32_t N, std::int32_t P>
inline float stepSlot(Window& w, float* values, float x, std::int32_t& incoming, __m128i half) noexcept
{
    constexpr std::int32_t next = P + 1 == N ? 0 : P + 1;
    const __m128 newcomer = _mm_set1_ps(x);
    const std::int32_t newRank = moveRanks(w, newcomer, incoming);
    w.rank[P / 8] = _mm_insert_epi16(w.rank[P / 8], static_cast<std::int16_t>(newRank), P % 8);
    const __m128 here = floatMask(P, P / 4);
    w.value[P / 4] = _mm_or_ps(_mm_and_ps(here, newcomer), _mm_andnot_ps(here, w.value[P / 4]));
    values[P] = x;
    const float median = medianOf(w, half, values, x);
    incoming = static_cast<std::int16_t>(_mm_extract_epi16(w.rank[next / 8], next % 8));
    return median;
}

// N samples, the newcomer's slot going from 0 to N - 1 in order.
template <std::int32_t N, std::int32_t... P>
inline void stepRound(Window& w, float* values, float* output, const float* input, std::int32_t& incoming,
                      __m128i half, std::integer_sequence<std::int32_t, P...>) noexcept
{
    // The comma operator runs the steps left to right, in sample order.
    ((output[P] = stepSlot<N, P>(w, values, input[P], incoming, half)), ...);
}

// The window of the click analyzer; its rounds are unrolled (see processStretch).
constexpr std::int32_t kUnrolledWindow = 13;

}  // namespace

void RunningMedian::processStretch(float* output, const float* input, std::int32_t count) noexcept
{
    const std::int32_t n = length_;
    const __m128i half = _mm_set1_epi16(static_cast<std::int16_t>(half_));
    float* const values = values_;
    std::int32_t position = position_;
    std::int32_t incoming = incomingRank_;

    Window w;
    for (int g = 0; g < 4; ++g) w.value[g] = _mm_loadu_ps(values + 4 * g);
    for (int g = 0; g < 2; ++g)
        w.rank[g] = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ranks_ + 8 * g)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(ranks_ + 8 * g + 4)));

    std::int32_t i = 0;
    if (n == kUnrolledWindow) {
        // Up to slot 0 sample by sample, then whole rounds of N samples with
        // every slot a constant, then the rest sample by sample below.
        for (; i < count && position != 0; ++i)
            output[i] = stepAnySlot(w, values, input[i], n, position, incoming, half);
        for (; count - i >= kUnrolledWindow; i += kUnrolledWindow)
            stepRound<kUnrolledWindow>(w, values, output + i, input + i, incoming, half,
                                       std::make_integer_sequence<std::int32_t, kUnrolledWindow>{});
    }
    for (; i < count; ++i) output[i] = stepAnySlot(w, values, input[i], n, position, incoming, half);

    // Back to 32-bit ranks, sign-extended.
    for (int g = 0; g < 2; ++g) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ranks_ + 8 * g),
                         _mm_srai_epi32(_mm_unpacklo_epi16(w.rank[g], w.rank[g]), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ranks_ + 8 * g + 4),
                         _mm_srai_epi32(_mm_unpackhi_epi16(w.rank[g], w.rank[g]), 16));
    }
    position_ = position;
    incomingRank_ = incoming;
}

// The 13-sample window by a min/max network. Where the window holds neither
// a not-a-number nor a -0.0, its values are totally ordered and equal values
// have equal bits, so its median has one bit pattern, and both the rank
// update (whose ranks sort the values as long as no not-a-number has ever
// entered) and any min/max network that selects the median give it. SSE2's
// min and max return one of their operands, so the network's result is one
// of the window's samples.
//
// Eight medians at a time, of the windows ending at samples t to t + 7:
// with u[k] the four samples from t - 12 + k, lane l of u[0..12] is the
// window of sample t + l and lane l of u[4..16] that of sample t + 4 + l.
// The nine vectors they share are partly sorted once (ranks 2 to 6 of 9),
// the four of each end are sorted, and each median, the 7th of 13, is the
// least of core rank 6 and of max(core rank 6 - j, end rank j - 1) for j = 1
// to 4 (the 7th smallest has j end values among the 7 smallest). The test
// program checks the network on every window of zeros and ones, which by
// the zero-one principle covers every ordered input.
namespace {

struct Exchange {
    int low, high;         // wires that receive the minimum and the maximum
    bool keepLow, keepHigh;  // whether later steps need them
};

// Batcher's odd-even merge sort of 16 wires with 9 real inputs, pruned to
// what ranks 2 to 6 need; those end on wires 8, 0, 7, 4 and 1.
constexpr Exchange kCoreNetwork[] = {
    {3, 4, true, true},  {7, 5, true, true},  {6, 2, true, true},  {8, 0, true, true},  {3, 1, true, true},
    {4, 1, true, true},  {6, 8, true, true},  {2, 0, true, true},  {3, 7, true, true},  {4, 5, true, true},
    {1, 7, true, true},  {2, 8, true, true},  {4, 1, true, true},  {5, 7, true, true},  {6, 3, false, true},
    {2, 4, true, true},  {8, 1, true, true},  {0, 5, true, false}, {7, 3, true, true},  {8, 7, true, true},
    {0, 4, true, true},  {1, 3, true, false}, {2, 8, false, true}, {0, 7, true, true},  {4, 1, true, true},
};

template <std::size_t... I>
inline void runCoreNetwork(__m128* wires, std::index_sequence<I...>) noexcept
{
    const auto exchange = [wires](const Exchange& e) {
        const __m128 a = wires[e.low];
        const __m128 b = wires[e.high];
        if (e.keepLow) wires[e.low] = _mm_min_ps(a, b);
        if (e.keepHigh) wires[e.high] = _mm_max_ps(a, b);
    };
    (exchange(kCoreNetwork[I]), ...);
}

inline void sortFour(__m128& a, __m128& b, __m128& c, __m128& d) noexcept
{
    const auto exchange = [](__m128& low, __m128& high) {
        const __m128 l = low;
        low = _mm_min_ps(l, high);
        high = _mm_max_ps(l, high);
    };
    exchange(a, b);
    exchange(c, d);
    exchange(a, c);
    exchange(b, d);
    exchange(b, c);
}

// The 7th of 13: core ranks 2 to 6 and the four end values, sorted.
inline __m128 seventhOfThirteen(const __m128* core, __m128 e0, __m128 e1, __m128 e2, __m128 e3) noexcept
{
    const __m128 c2 = core[8], c3 = core[0], c4 = core[7], c5 = core[4], c6 = core[1];
    return _mm_min_ps(_mm_min_ps(_mm_min_ps(c6, _mm_max_ps(c5, e0)), _mm_min_ps(_mm_max_ps(c4, e1), _mm_max_ps(c3, e2))),
                      _mm_max_ps(c2, e3));
}

// Medians of the windows ending at window[12] to window[19], into out[0..7].
inline void eightMedians(const float* window, float* out) noexcept
{
    __m128 u[17];
    #pragma GCC unroll 17
    for (int k = 0; k < 17; ++k) u[k] = _mm_loadu_ps(window + k);
    __m128 core[9];
    #pragma GCC unroll 9
    for (int k = 0; k < 9; ++k) core[k] = u[4 + k];
    runCoreNetwork(core, std::make_index_sequence<std::size(kCoreNetwork)>{});
    sortFour(u[0], u[1], u[2], u[3]);
    sortFour(u[13], u[14], u[15], u[16]);
    _mm_storeu_ps(out, seventhOfThirteen(core, u[0], u[1], u[2], u[3]));
    _mm_storeu_ps(out + 4, seventhOfThirteen(core, u[13], u[14], u[15], u[16]));
}

// A -0.0 or a not-a-number: a sample the network must not see.
inline bool unclean(float x) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits == 0x80000000u || x != x;
}

// The clean samples at the start of input[0..count).
std::int32_t cleanPrefix(const float* input, std::int32_t count) noexcept
{
    std::int32_t j = 0;
    const __m128i negativeZero = _mm_set1_epi32(static_cast<std::int32_t>(0x80000000u));
    for (; j + 4 <= count; j += 4) {
        const __m128 x = _mm_loadu_ps(input + j);
        const __m128 bad = _mm_or_ps(_mm_cmpunord_ps(x, x), _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(x), negativeZero)));
        if (_mm_movemask_ps(bad) != 0) break;
    }
    while (j < count && !unclean(input[j])) ++j;
    return j;
}

// Samples per pass through the network's staging row.
constexpr std::int32_t kNetworkChunk = 512;

}  // namespace

void RunningMedian::networkRun(float* output, const float* input, std::int32_t count) noexcept
{
    if (count <= 0) return;
    constexpr std::int32_t n = kNetworkWindow;
    constexpr std::int32_t history = n - 1;
    // The last 12 samples, then a chunk of input (copied first, since output
    // may be input), then 8 samples that the lanes past the chunk read.
    alignas(16) float window[history + kNetworkChunk + 8];
    for (std::int32_t k = 0; k < history; ++k) {
        const std::int32_t slot = position_ + 1 + k;
        window[k] = values_[slot >= n ? slot - n : slot];
    }
    float thirteenthNewest = 0.0f;
    for (std::int32_t done = 0; done < count;) {
        const std::int32_t m = count - done < kNetworkChunk ? count - done : kNetworkChunk;
        std::memcpy(window + history, input + done, sizeof(float) * static_cast<std::size_t>(m));
        std::fill(window + history + m, window + history + m + 8, 0.0f);
        thirteenthNewest = window[m - 1];
        std::int32_t t = 0;
        for (; t + 8 <= m; t += 8) eightMedians(window + t, output + done + t);
        if (t < m) {
            alignas(16) float tail[8];
            eightMedians(window + t, tail);
            std::copy(tail, tail + (m - t), output + done + t);
        }
        std::memmove(window, window + m, sizeof(float) * history);
        done += m;
    }
    // The ring takes the last 13 samples, the oldest at the new position.
    std::int32_t slot = static_cast<std::int32_t>((static_cast<std::int64_t>(position_) + count) % n);
    position_ = slot;
    values_[slot] = thirteenthNewest;
    for (std::int32_t k = 0; k < history; ++k) {
        if (++slot == n) slot = 0;
        values_[slot] = window[k];
    }
    filled_ = count >= n - filled_ ? n : filled_ + count;
    ranksCurrent_ = false;
}

// With the ranks sorting the values (no not-a-number since reset), the rank
// update gives a newcomer the rank below every value equal to it, and keeps
// the order of the others. So among equal values the newer ranks lower,
// except the starting zeros that are still in the window: they keep the
// order of reset (rank = slot, the older lower) behind every newer equal
// value. Each slot's rank counts the values below it and the equal values
// ahead of it in that order.
void RunningMedian::rebuildRanks() noexcept
{
    constexpr std::int32_t n = kNetworkWindow;
    std::int32_t order[n];  // place among equal values, 0 first
    for (std::int32_t s = 0; s < n; ++s) {
        const std::int32_t age = (s - position_ + n) % n;  // 0: the oldest sample
        order[s] = age >= n - filled_ ? n - 1 - age : filled_ + age;
    }
    for (std::int32_t s = 0; s < n; ++s) {
        std::int32_t rank = 0;
        for (std::int32_t t = 0; t < n; ++t)
            rank += values_[t] < values_[s] || (values_[t] == values_[s] && order[t] < order[s]);
        ranks_[s] = rank;
    }
    incomingRank_ = ranks_[position_];
    ranksCurrent_ = true;
}

void RunningMedian::processNetwork(float* output, const float* input, std::int32_t count) noexcept
{
    constexpr std::int32_t n = kNetworkWindow;
    for (std::int32_t i = 0; i < count;) {
        if (unclean_ == 0 && ordered_) {
            const std::int32_t clean = cleanPrefix(input + i, count - i);
            networkRun(output + i, input + i, clean);
            i += clean;
            if (i == count) return;
        }
        // From here the rank update: while an unclean sample is in the
        // window, and for good once a not-a-number has entered.
        if (!ranksCurrent_) rebuildRanks();
        std::int32_t j = i;
        if (!ordered_) {
            j = count;
        } else {
            for (; j < count && (unclean_ > 0 || unclean(input[j])); ++j) {
                if (unclean(input[j])) {
                    unclean_ = n;
                    if (input[j] != input[j]) ordered_ = false;
                }
                --unclean_;
            }
        }
        processVectors(output + i, input + i, j - i);
        filled_ = j - i >= n - filled_ ? n : filled_ + (j - i);
        i = j;
    }
}
#endif

void RunningMedian::processInPlace(float* samples, std::int32_t count) noexcept
{
    process(samples, samples, count);
}

}  // namespace varnoskel
