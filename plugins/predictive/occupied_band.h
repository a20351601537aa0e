// The band a frame's material occupies. A lossy coder (an MP3 at 128
// kbit/s cuts at about 16-17 kHz), a brick-wall low-pass or an upsampled
// transfer (nothing above the source's 22.05 kHz in a 48 kHz view) leaves
// the top of the band empty, clicks and all. The model's ridge (ar_model.h)
// holds such a band at white noise 60 dB under the window's mean power, so
// the model of order kModelOrder spends poles on the cliff down to that
// floor and whitens the music it has the worse, while the click, cut at the
// same edge, has nothing there to stand out with.
//
// Where the model's own spectrum falls steeply to that floor and stays
// there to the top of the band, the band is filled, for the fit alone,
// with white noise at the level of the music just under the cliff: the
// model fits the occupied band as if the spectrum went on, and the empty
// band counts for nothing. The top of a full-band recording (hiss, the
// gentle roll-off of music: at most 13 dB over the four bins under the
// floor in the demo's vinyl, 2-3 dB a bin) is left as it is, and so is a
// band-limited source with broadband clicks (see occupiedBandModel): the
// model and every result there stay the same to the bit. Only + - * / are
// used, so both builds give the same bits.
#pragma once

#include <cstdint>

#include "ar_model.h"

namespace predictive {

/// Frequencies at which the model's spectrum is read: the centres of
/// kBandBins equal bins from 0 to the analysis view's Nyquist frequency.
constexpr std::int32_t kBandBins = 32;
/// A bin is empty where the model's spectrum lies within this factor of the
/// ridge's floor (10 dB over it, 50 dB under the window's mean power).
constexpr double kEmptyBandMargin = 10.0;
/// ... and the empty band starts with a cliff: its first bin lies this far
/// under the bin four below it (15 dB: the model's spectrum, smooth at its
/// order, takes a few bins to fall even where the coder cut sharply).
/// Chosen on the tuning seeds: without the cliff (any band at the floor
/// filled) the MP3 copies gained a little more, but the top of bass-heavy
/// frames of full-band music and vinyl was filled too and faint clicks
/// there were lost; a margin of 30 gave the MP3 and low-pass copies no
/// more and the 48 kHz copies less.
constexpr double kCliff = 0.0316;
constexpr std::int32_t kCliffBins = 4;
/// Only an empty band above half the Nyquist frequency is filled: a dull
/// recording's lower band is music, however quiet.
constexpr std::int32_t kLowestEdgeBin = kBandBins / 2;

/// cos(pi m / (2 kBandBins)) for m = 0 .. 4 kBandBins - 1: every angle the
/// spectrum and the fill read is such a multiple.
class BandCosines {
public:
    static const BandCosines& table()
    {
        static const BandCosines cosines;
        return cosines;
    }
    double cos(std::int64_t m) const { return values_[static_cast<std::int32_t>(m % kCount)]; }
    double sin(std::int64_t m) const { return cos(m + 3 * kCount / 4); }

private:
    static constexpr std::int32_t kCount = 4 * kBandBins;
    BandCosines()
    {
        // Angle pi m / (2 Q), Q = kBandBins: quadrant m / Q, and within it
        // y in [0, pi / 2), whose cos and sin come from their series (far
        // past a double's precision at 30 terms).
        constexpr double pi = 3.14159265358979323846;
        constexpr std::int32_t quarter = kBandBins;
        for (std::int32_t m = 0; m < kCount; ++m) {
            const double y = pi * static_cast<double>(m % quarter) / static_cast<double>(2 * quarter);
            double cosine = 1.0, sine = y, cTerm = 1.0, sTerm = y;
            for (std::int32_t n = 1; n < 30; ++n) {
                cTerm = -cTerm * y * y / (static_cast<double>(2 * n - 1) * static_cast<double>(2 * n));
                sTerm = -sTerm * y * y / (static_cast<double>(2 * n) * static_cast<double>(2 * n + 1));
                cosine += cTerm;
                sine += sTerm;
            }
            const std::int32_t q = m / quarter;
            values_[m] = q == 0 ? cosine : q == 1 ? -sine : q == 2 ? -cosine : sine;
        }
    }
    double values_[kCount];
};

/// The model a (prediction-error power `residual`) of the autocorrelation r
/// (of the weighted window, whose mean power spectrum over 0 .. pi is r[0]):
/// where its spectrum lies at the ridge's floor from a bin over half the
/// Nyquist frequency up, reached by a cliff, leaves in `filled` r with that
/// band filled at the level under the cliff and returns true; false where
/// the band is occupied.
inline bool fillEmptyBand(const double* r, const double* a, double residual, double* filled)
{
    const BandCosines& c = BandCosines::table();
    // The model's power at bin j's centre pi (2j + 1) / (2 kBandBins)
    // (angle index (2j + 1) i for tap i), read from the top down and only
    // as far as needed: most frames stop at the top bin.
    const auto power = [&](std::int32_t j) {
        double re = 0.0, im = 0.0;
        for (std::int32_t i = 0; i <= kModelOrder; ++i) {
            const std::int64_t m = static_cast<std::int64_t>(2 * j + 1) * i;
            re += a[i] * c.cos(m);
            im += a[i] * c.sin(m);
        }
        const double response = re * re + im * im;
        return response > 0.0 ? residual / response : 0.0;
    };
    const double least = r[0] * (kModelRidge * kEmptyBandMargin);
    std::int32_t edge = kBandBins;  // bins at and above the edge are empty
    double edgePower = 0.0;         // the power at the edge bin
    for (double p = 0.0; edge > kLowestEdgeBin && (p = power(edge - 1)) < least;) {
        --edge;
        edgePower = p;
    }
    if (edge == kBandBins || edge <= kLowestEdgeBin) return false;
    const double level = power(edge - kCliffBins);
    if (!(edgePower < level * kCliff)) return false;
    // White noise of spectral level L over [w, pi), w = pi edge / kBandBins:
    // r[0] gains L (pi - w) / pi, r[k] gains -L sin(w k) / (pi k).
    constexpr double pi = 3.14159265358979323846;
    filled[0] = r[0] + level * static_cast<double>(kBandBins - edge) / static_cast<double>(kBandBins);
    for (std::int32_t k = 1; k <= kModelOrder; ++k) {
        const double s = c.sin(static_cast<std::int64_t>(2 * edge) * k);
        filled[k] = r[k] - level * s / (pi * static_cast<double>(k));
    }
    return true;
}

/// Whether a frame's window, as read, had an empty top band (occupiedBandModel).
enum class BandJudgement : std::int8_t { kUnjudged, kOccupied, kEmpty };

/// The model of the band the window's material occupies: levinsonDurbin of
/// r, fitted again with an empty top band filled (fillEmptyBand) where there
/// is one. The band is judged on the window as read (`judgement`
/// kUnjudged, which this sets): a click that stands out of the frame fills
/// the band with its own energy, so material cut at an edge with clicks that
/// were not (a band-limited source, a broadband click) keeps its deep
/// whitening, where the clicks stand out the most. The bridged window of
/// the same frame (its clicks taken out) is filled only where the window as
/// read was empty too: the clicks were cut at the same edge, as a lossy
/// coder cuts them. False when r[0] is not positive.
inline bool occupiedBandModel(const double* r, double* a, BandJudgement& judgement)
{
    double residual = 0.0;
    if (!varnoskel::ar::levinsonDurbin(r, kModelOrder, kModelRidge, a, &residual)) return false;
    if (judgement == BandJudgement::kOccupied) return true;
    double filled[kModelOrder + 1];
    const bool empty = fillEmptyBand(r, a, residual, filled);
    if (judgement == BandJudgement::kUnjudged)
        judgement = empty ? BandJudgement::kEmpty : BandJudgement::kOccupied;
    return !empty || levinsonDurbin(filled, a);
}

}  // namespace predictive
