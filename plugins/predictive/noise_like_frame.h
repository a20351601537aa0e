// Where a frame is noise to its own model (breath, steam, a hissing pad,
// the noisy stretch of a drum loop), its prediction error is nearly the
// signal itself and close to Gaussian: the error of such a frame stands
// past 5 robust scales about once in two million samples, and a click
// 10-20 dB over the local level, which stands out of predictable music by
// far more than the 10 robust scales that candidates need, reaches only
// 5-9 of them there. In such frames the candidate level is lowered; the
// decision then judges those runs as any other (their peak is measured
// against the frame's own level). Frames the model predicts well keep the
// level as it is, to the bit.
#pragma once

namespace predictive {

// The prediction gain (the window's mean power over the model's robust
// error power) under which a frame counts as noise, and over which it
// counts as predictable music; in between, the level moves linearly with
// the gain. Chosen on the tuning seeds (docs/predictive-detection.md).
constexpr double kNoiseGain = 2.0;
constexpr double kPredictableGain = 16.0;
// The candidate level of a frame of noise, as a share of the usual one (in
// amplitude): 5 robust scales at the default Sensitivity.
constexpr double kNoiseLevelShare = 0.5;

/// The share of the candidate level's square that a frame of prediction
/// gain `gain` asks for: kNoiseLevelShare^2 at kNoiseGain and below, exactly
/// 1 at kPredictableGain and above (and where the gain is not a number).
inline double noiseLevelShare(double gain)
{
    if (!(gain < kPredictableGain)) return 1.0;
    const double t = gain > kNoiseGain ? (gain - kNoiseGain) / (kPredictableGain - kNoiseGain) : 0.0;
    const double share = kNoiseLevelShare + (1.0 - kNoiseLevelShare) * t;
    return share * share;
}

}  // namespace predictive
