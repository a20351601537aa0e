// A prediction-error filter run over a stretch of samples, the correlation
// of one stretch with the same stretch at many lags, and running energies:
// the loops the detector spends most of its arithmetic in. Each output is
// formed in the scalar rule's order (a sum in the order of its terms from
// 0.0), so the vector paths (several outputs in the lanes of a vector, each
// lane adding its own terms in that order; ar_vector.h) give the bits of the
// scalar twin. Each loop runs the widest path the processor has; the *On
// forms run a given one (the tests hold each path to the scalar twin).
#pragma once

#include <cstdint>

#include "ar_vector.h"

namespace varnoskel::ar {

/// out[m] = sum over i = 0 .. order of a[i] x in[m + step x i], for m below
/// `count`, summed in order of i from 0.0 (step -1: the forward prediction
/// error of in[m]; step 1: the filter reversed in time). `in` must hold every
/// sample those terms read.
void applyFilter(const double* a, int order, const double* in, std::int32_t step, std::int32_t count,
                 double* out);
void applyFilterOn(VectorPath path, const double* a, int order, const double* in, std::int32_t step,
                   std::int32_t count, double* out);

/// out[j] = sum over k = 0 .. length - 1 of u[k] x u[k - (firstLag + j)],
/// for j below `lags`, summed in order of k from 0.0. u[-firstLag - lags + 1
/// .. length) must be readable.
void laggedProducts(const double* u, std::int32_t length, std::int32_t firstLag, std::int32_t lags, double* out);
void laggedProductsOn(VectorPath path, const double* u, std::int32_t length, std::int32_t firstLag,
                      std::int32_t lags, double* out);

/// out[j] = sum over k = 0 .. length - 1 of u[k - (firstLag + j)]^2, for j
/// below `lags`, summed in order of k from 0.0 (the energy of the stretch
/// each lag of laggedProducts compares with). Reads as laggedProducts does.
void laggedEnergies(const double* u, std::int32_t length, std::int32_t firstLag, std::int32_t lags, double* out);
void laggedEnergiesOn(VectorPath path, const double* u, std::int32_t length, std::int32_t firstLag,
                      std::int32_t lags, double* out);

/// Running energies of two signals over `width` + 1 samples: uOut[k] = the
/// sum of u[m]^2 over m = k .. k + width, for k below `count`, as a running
/// sum (the first `width` squares, then for each k one square added, the
/// sum stored, held at 0 where it is not positive, and one square taken
/// away); vOut likewise of v. The vector path runs the two sums in the lanes
/// of one vector.
void runningEnergies(const double* u, const double* v, std::int32_t width, std::int32_t count, double* uOut,
                     double* vOut);
void runningEnergiesOn(VectorPath path, const double* u, const double* v, std::int32_t width, std::int32_t count,
                       double* uOut, double* vOut);

}  // namespace varnoskel::ar
