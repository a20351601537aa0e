// Digital Butterworth filters as cascades of sections: low-pass and high-pass
// from one cutoff (one second-order section per pole pair), band-pass and
// band-stop from two edges (one fourth-order section per pole pair). Each
// section is the analogue prototype pole pair, mapped to the wanted kind at
// pre-warped frequencies and turned digital by the bilinear transform.
//
// Section coefficient records are five 64-bit floats owned by the caller:
//   second-order section: numerator b0 b1 b2 . .   denominator a1 a2 . . .
//   fourth-order section: numerator b0 b1 b2 b3 b4 denominator a1 a2 a3 a4 .
// H(z) = (b0 + b1 z^-1 + ... + bN z^-N) / (1 + a1 z^-1 + ... + aN z^-N); the
// a-coefficients carry their sign in the denominator, so a recurrence
// subtracts them. Elements marked "." are never written.
#pragma once

#include <cstdint>

namespace varnoskel {

/// The filter kinds, stored as 32-bit signed integers. The design routines
/// take any value of the type and say what they do with the others.
enum class FilterKind : std::int32_t {
    LowPass = 0,
    HighPass = 1,
    BandPass = 2,
    BandStop = 3,
};

/// Results of the design routines. Every error is returned before any record
/// is written, so the records keep their previous contents.
inline constexpr std::int32_t ResultOk = 0;           ///< designed, or order/2 < 1 and nothing to design
inline constexpr std::int32_t WrongKind = -1;         ///< band kind given to the edge routine or vice versa
inline constexpr std::int32_t CutoffTooHigh = -2;     ///< low-pass cutoff above 0.495 x sample rate
inline constexpr std::int32_t KindOutOfRange = -4;    ///< band routine: kind below 0 or above 3
inline constexpr std::int32_t EdgeTooHigh = -5;       ///< band routine: highEdge above half the sample rate
inline constexpr std::int32_t NegativeFrequency = -6; ///< high-pass cutoff or lowEdge below 0
inline constexpr std::int32_t OddOrder = -7;          ///< order positive and odd

/// Number of 64-bit floats in one section coefficient record.
inline constexpr std::int32_t SectionRecordLength = 5;

/// Designs a low-pass or high-pass of `order` (digital order = order, order/2
/// second-order sections) at `cutoff` Hz for `sampleRate` Hz. `numerators` and
/// `denominators` each hold order/2 pointers to caller-owned records, written
/// in section order. Kinds other than the four are designed as low-pass without the
/// cutoff check. Returns ResultOk or a negative result code.
std::int32_t designEdgeFilter(double* const* numerators, double* const* denominators,
                              std::int32_t order, float cutoff, float sampleRate,
                              FilterKind kind) noexcept;

/// Designs a band-pass or band-stop of `order` (digital order 2 x order, order/2
/// fourth-order sections) between `lowEdge` and `highEdge` Hz; edges given in
/// reverse order are swapped after the edge checks, which test the arguments as
/// passed. Records as for designEdgeFilter. Returns ResultOk or a result code.
std::int32_t designBandFilter(double* const* numerators, double* const* denominators,
                              std::int32_t order, float lowEdge, float highEdge,
                              float sampleRate, FilterKind kind) noexcept;

/// Maps one analogue section (coefficients of s^0, s^1, s^2; five elements for
/// the band kinds, the last two zero) to `kind` at the edges `edge1`, `edge2`
/// (fractions of the sample rate; edge2 read by the band kinds only) and
/// transforms it to a digital section: b0..bN into digitalNumerator[0..N],
/// a1..aN into digitalDenominator[1..N] (element 0 not written). Both analogue
/// arrays are overwritten. Returns 0, or -1 when the analogue section has
/// degree 0 (nothing written).
std::int32_t transformAnalogSection(double* analogNumerator, double* analogDenominator,
                                    FilterKind kind, double edge1, double edge2,
                                    double* digitalNumerator, double* digitalDenominator) noexcept;

}  // namespace varnoskel
