// Samples on their way into an integer output coding: rounded to the
// coding's precision, with TPDF dither when the output holds fewer bits than
// the input, clipped at full scale instead of wrapping, and NaN written as
// silence; each of these counted for the summary.
#pragma once

#include <cstdint>

namespace varnoskel::cli {

class OutputQuantiser {
public:
    /// `bits`: the output coding's bits per sample (8 to 32). `dither`: add
    /// triangular dither of +-1 step before rounding. The dither comes from a
    /// generator with a fixed seed, drawn once per sample in file order, so a
    /// run gives the same bits every time and for every block length.
    OutputQuantiser(int bits, bool dither);

    /// `value` (full scale 1.0) as libsndfile's full-scale 32-bit integer at
    /// the coding's precision.
    std::int32_t quantise(double value);

    /// The step of the coding in libsndfile's 32-bit integers.
    std::int64_t step() const { return step_; }

    std::int64_t clipped() const { return clipped_; }      ///< beyond full scale, held at it
    std::int64_t notANumber() const { return notANumber_; }  ///< NaN, written as 0

private:
    double uniform();

    double top_;  ///< 2^(bits - 1): full scale in steps
    std::int64_t step_;
    bool dither_;
    std::uint64_t state_;
    std::int64_t clipped_ = 0;
    std::int64_t notANumber_ = 0;
};

}  // namespace varnoskel::cli
