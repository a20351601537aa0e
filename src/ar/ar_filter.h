// A prediction-error filter run over a stretch of samples, and the
// correlation of one stretch with the same stretch at many lags: the two
// loops the detector spends most of its arithmetic in. Each output is summed
// in the order of its terms from 0.0, so the vector path (several outputs in
// the lanes of a vector, each lane adding its own terms in that order) gives
// the bits of the scalar twin.
#pragma once

#include <cstdint>

namespace varnoskel::ar {

/// out[m] = sum over i = 0 .. order of a[i] x in[m + step x i], for m below
/// `count`, summed in order of i from 0.0 (step -1: the forward prediction
/// error of in[m]; step 1: the filter reversed in time). `in` must hold every
/// sample those terms read.
void applyFilter(const double* a, int order, const double* in, std::int32_t step, std::int32_t count,
                 double* out);

/// The scalar twin of applyFilter (the same bits).
void applyFilterScalar(const double* a, int order, const double* in, std::int32_t step, std::int32_t count,
                       double* out);

/// out[j] = sum over k = 0 .. length - 1 of u[k] x u[k - (firstLag + j)],
/// for j below `lags`, summed in order of k from 0.0. u[-firstLag - lags + 1
/// .. length) must be readable.
void laggedProducts(const double* u, std::int32_t length, std::int32_t firstLag, std::int32_t lags, double* out);

/// The scalar twin of laggedProducts (the same bits).
void laggedProductsScalar(const double* u, std::int32_t length, std::int32_t firstLag, std::int32_t lags,
                          double* out);

/// Running energies of two signals over `width` + 1 samples: uOut[k] = the
/// sum of u[m]^2 over m = k .. k + width, for k below `count`, as a running
/// sum (the first `width` squares, then for each k one square added, the
/// sum stored, held at 0 where it is not positive, and one square taken
/// away); vOut likewise of v. The vector path runs the two sums in the lanes
/// of one vector.
void runningEnergies(const double* u, const double* v, std::int32_t width, std::int32_t count, double* uOut,
                     double* vOut);

/// The scalar twin of runningEnergies (the same bits).
void runningEnergiesScalar(const double* u, const double* v, std::int32_t width, std::int32_t count,
                           double* uOut, double* vOut);

}  // namespace varnoskel::ar
