#include "output_quantiser.h"

#include <cmath>

namespace varnoskel::cli {

namespace {
constexpr std::uint64_t kDitherSeed = 0x5eed'0f'd1'7e'5a'11ULL;
}

OutputQuantiser::OutputQuantiser(int bits, bool dither)
    : top_(std::ldexp(1.0, bits - 1)), step_(std::int64_t{1} << (32 - bits)), dither_(dither), state_(kDitherSeed)
{
}

double OutputQuantiser::uniform()
{
    // splitmix64: a well-mixed 64-bit sequence from a plain counter; its top
    // 53 bits give a double in [0, 1).
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

std::int32_t OutputQuantiser::quantise(double value)
{
    if (std::isnan(value)) {
        ++notANumber_;
        return 0;
    }
    const double scaled = value * top_;
    // Clipping is counted on the signal, not on the dither: a sample within
    // full scale that the dither pushes past it is held at it silently.
    const double rounded = std::nearbyint(scaled);
    if (rounded > top_ - 1.0 || rounded < -top_) ++clipped_;
    double q = rounded;
    if (dither_) {
        const double triangular = uniform() - uniform();  // (-1, 1) steps, peak at 0
        q = std::floor(scaled + triangular + 0.5);
    }
    if (q > top_ - 1.0) q = top_ - 1.0;
    if (q < -top_) q = -top_;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(q) * step_);
}

}  // namespace varnoskel::cli
