/*
 * Fills the missing samples of one channel with the help of a second, related one. A short filter
 * fitted on the known samples predicts the first channel from the second; an autoregressive model
 * then interpolates only what the filter leaves over, and the two are summed. fitRelation() must
 * run first, with the same missing flags and length, because it leaves the prediction and the
 * residual in buffers that repair() uses through interpolate(). repair() first checks that the
 * second channel is ordinary across the gap, then keeps the result only if its expected error
 * beats the caller's figure by the factor kRelatedGain.
 */
#include "stereo_interpolation.h"

#include <cmath>

namespace varnoskel::repair {

// The buffers are sized once here, so a window given to fitRelation() or repair() may hold at most
// maxLength samples.
StereoInterpolation::StereoInterpolation(int maxLength)
    : filter_(kTaps, 0.0),
      normal_(static_cast<std::size_t>(kTaps) * kTaps, 0.0),
      residual_(static_cast<std::size_t>(maxLength), 0.0),
      predicted_(static_cast<std::size_t>(maxLength), 0.0),
      original_(static_cast<std::size_t>(maxLength), 0.0)
{
}

// Returns the share of y's power that the filter leaves unexplained over the known samples: power
// 4 with residual power 0.04 gives 0.01. The early returns of 1.0 mean no filter was found; they
// leave residual_ and predicted_ as they were before the call.
double StereoInterpolation::fitRelation(const double* y, const double* x, const unsigned char* missing, int length)
{
    for (double& v : normal_) v = 0.0;
    for (double& v : filter_) v = 0.0;
    double rhs[kTaps] = {};
    double power = 0.0;
    // Normal equations of the filter over the known samples, the upper
    // triangle: normal[j][k] = sum_t x[t - j + R] x[t - k + R].
    for (int t = kReach; t < length - kReach; ++t) {
        // Samples marked missing must not steer the fit, though x is still read at their positions
        // as a neighbour's taps.
        if (missing[t]) continue;
        const double* tap = x + t + kReach;  // tap[-j] = x[t - (j - kReach)]
        for (int j = 0; j < kTaps; ++j) {
            const double xj = tap[-j];
            rhs[j] += y[t] * xj;
            double* row = normal_.data() + static_cast<std::size_t>(j) * kTaps;
            for (int k = j; k < kTaps; ++k) row[k] += xj * tap[-k];
        }
        power += y[t] * y[t];
    }
    // Written as a negation so that a NaN ends here as well as silence, which would otherwise
    // divide by zero at the end.
    if (!(power > 0.0)) return 1.0;
    // A ridge of 1e-9 of the mean diagonal keeps a band-limited evidence
    // channel (a singular matrix) solvable; scale-free.
    double trace = 0.0;
    for (int j = 0; j < kTaps; ++j) trace += normal_[static_cast<std::size_t>(j) * kTaps + j];
    if (!(trace > 0.0)) return 1.0;
    const double ridge = 1e-9 * trace / kTaps;
    for (int j = 0; j < kTaps; ++j) normal_[static_cast<std::size_t>(j) * kTaps + j] += ridge;
    // Cholesky, the factor's rows in the upper triangle: normal = U^T U.
    for (int j = 0; j < kTaps; ++j) {
        double* rowJ = normal_.data() + static_cast<std::size_t>(j) * kTaps;
        // The rows above are final by now; their share comes off row j before its pivot is read.
        // The lower triangle is not used.
        for (int i = 0; i < j; ++i) {
            const double* rowI = normal_.data() + static_cast<std::size_t>(i) * kTaps;
            const double u = rowI[j];
            for (int k = j; k < kTaps; ++k) rowJ[k] -= u * rowI[k];
        }
        // A pivot that is not positive has no usable root: the matrix is numerically singular
        // despite the ridge.
        if (!(rowJ[j] > 0.0)) return 1.0;
        const double pivot = std::sqrt(rowJ[j]);
        for (int k = j; k < kTaps; ++k) rowJ[k] /= pivot;
    }
    // U^T z = rhs, then U h = z.
    for (int j = 0; j < kTaps; ++j) {
        double sum = rhs[j];
        // U^T is read as the columns of the upper triangle, and filter_ holds z for the moment.
        for (int i = 0; i < j; ++i) sum -= normal_[static_cast<std::size_t>(i) * kTaps + j] * filter_[static_cast<std::size_t>(i)];
        filter_[static_cast<std::size_t>(j)] = sum / normal_[static_cast<std::size_t>(j) * kTaps + j];
    }
    // Solving from the last tap back lets h overwrite z in place, since row j needs only the taps
    // after it.
    for (int j = kTaps - 1; j >= 0; --j) {
        double sum = filter_[static_cast<std::size_t>(j)];
        const double* rowJ = normal_.data() + static_cast<std::size_t>(j) * kTaps;
        for (int k = j + 1; k < kTaps; ++k) sum -= rowJ[k] * filter_[static_cast<std::size_t>(k)];
        filter_[static_cast<std::size_t>(j)] = sum / rowJ[j];
    }
    double residualPower = 0.0;
    for (int t = 0; t < length; ++t) {
        // Zero remains at the edges, where the taps would run outside x, and at missing samples,
        // whose residual the interpolation fills in.
        residual_[static_cast<std::size_t>(t)] = 0.0;
        predicted_[static_cast<std::size_t>(t)] = 0.0;
        if (t < kReach || t >= length - kReach) continue;
        const double* tap = x + t + kReach;
        double guess = 0.0;
        for (int j = 0; j < kTaps; ++j) guess += filter_[static_cast<std::size_t>(j)] * tap[-j];
        predicted_[static_cast<std::size_t>(t)] = guess;
        if (missing[t]) continue;
        const double r = y[t] - guess;
        residual_[static_cast<std::size_t>(t)] = r;
        residualPower += r * r;
    }
    // Both sums run over the same known samples, so this is a ratio of like to like.
    return residualPower / power;
}

// Finds the hull [first, end) of the missing samples and the window [from, to) around it. With
// first 1000, end 1040 and side 500 the window is at most [500, 1540), and order 32 needs 64
// samples on either side. Returns false when nothing is missing.
bool StereoInterpolation::span(const unsigned char* missing, int length, int preStart, int postEnd, int side,
                               int order, int& first, int& end, int& from, int& to)
{
    first = -1;
    end = -1;
    for (int t = 0; t < length; ++t) {
        if (!missing[t]) continue;
        if (first < 0) first = t;
        end = t + 1;
    }
    // The outer kReach samples have no prediction, so their zero residuals must stay out of the
    // context.
    from = preStart > kReach ? preStart : kReach;
    if (from < first - side) from = first - side;
    to = postEnd < length - kReach ? postEnd : length - kReach;
    if (to > end + side) to = end + side;
    // The interpolator needs `order` known samples at either end of its
    // window, and a model fitted on each side twice that many.
    return first >= 0 && first - from >= 2 * order && to - end >= 2 * order;
}

// True when x, under a model fitted on either side of the gap, errs by no more than limit times
// its RMS context error at each sample of the hull, known ones included.
bool StereoInterpolation::ordinary(ar::ArInterpolator& model, const double* x, const unsigned char* missing,
                                   int length, int preStart, int postEnd, int side, double limit)
{
    const int p = model.order();
    int first, end, from, to;
    if (!span(missing, length, preStart, postEnd, side, p, first, end, from, to)) return false;
    model.fit(x + from, first - from, x + end, to - end);
    const double contextError = model.segmentError(x + from, first - from) + model.segmentError(x + end, to - end);
    // The first p samples of each segment have no full history and yield no error; span()
    // guarantees at least p that do on each side.
    const double variance = contextError / static_cast<double>((first - from - p) + (to - end - p));
    const double bound = limit * limit * variance;
    for (int t = first; t < end; ++t) {
        const double forward = model.forwardError(x, t);
        const double backward = model.backwardError(x, t);
        // Both directions must pass, and the negated comparisons make a NaN count as a failure.
        if (!(forward * forward <= bound) || !(backward * backward <= bound)) return false;
    }
    return true;
}

bool StereoInterpolation::interpolate(ar::ArInterpolator& model, const unsigned char* missing, int length,
                                      int preStart, int postEnd, int side, double* out, double& expected)
{
    const int p = model.order();
    int first, end, from, to;
    if (!span(missing, length, preStart, postEnd, side, p, first, end, from, to)) return false;
    // The model is fitted on the residual, not on the channel, and its interpolation is written
    // into residual_ itself.
    double* r = residual_.data();
    model.fit(r + from, first - from, r + end, to - end);
    const double contextError = model.segmentError(r + from, first - from) + model.segmentError(r + end, to - end);
    const double variance = contextError / static_cast<double>((first - from - p) + (to - end - p));
    double errorBefore = 0.0;
    double errorAfter = 0.0;
    int terms = 0;
    if (!model.interpolate(r + from, missing + from, to - from, errorBefore, errorAfter, terms)) return false;
    // Spread times the model's error variance gives the squared error expected over the filled
    // samples together, not per sample.
    expected = model.solutionSpread() * variance;
    for (int t = first; t < end; ++t)
        if (missing[t]) out[t] = predicted_[static_cast<std::size_t>(t)] + r[t];
    return true;
}

// On entry `out` holds the channel's own values at the missing samples; after a false return it
// holds them again if the related solution was turned down. `model` is refitted along the way, so
// its earlier coefficients are lost.
bool StereoInterpolation::repair(ar::ArInterpolator& model, const double* x, const unsigned char* missing, int length,
                                 int preStart, int postEnd, int side, double ownExpected, double* out, double& change,
                                 double& expected)
{
    // Never where the evidence carries the click too (or anything else its
    // own context does not predict).
    if (!ordinary(model, x, missing, length, preStart, postEnd, side, kEvidenceLimit)) return false;
    // The channel's own samples, before `out` takes the solution.
    change = 0.0;
    // This copy serves both to undo a rejected solution and to measure the change of an accepted
    // one.
    for (int t = 0; t < length; ++t)
        if (missing[t]) original_[static_cast<std::size_t>(t)] = out[t];
    double relatedExpected = 0.0;
    if (!interpolate(model, missing, length, preStart, postEnd, side, out, relatedExpected)) return false;
    // With a gain of 2, for example, an own error of 10 would accept a related error of 4 but not
    // 5; a NaN is rejected too.
    if (!(kRelatedGain * relatedExpected < ownExpected)) {
        for (int t = 0; t < length; ++t)
            if (missing[t]) out[t] = original_[static_cast<std::size_t>(t)];
        return false;
    }
    // The change is the summed squared difference over the missing samples, on the same footing as
    // `expected`, so the caller can compare them.
    for (int t = 0; t < length; ++t) {
        if (!missing[t]) continue;
        const double d = original_[static_cast<std::size_t>(t)] - out[t];
        change += d * d;
    }
    expected = relatedExpected;
    return true;
}

}  // namespace varnoskel::repair
