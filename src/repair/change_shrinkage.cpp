#include "change_shrinkage.h"

#include <algorithm>
#include <cstddef>

namespace varnoskel::repair {

namespace {

/// Half the window each sample's weight is measured over, in tenths of a
/// millisecond (0.5 ms): on the tuning seeds' given long spans, half-widths
/// of 0.2 / 0.5 / 1 ms gave 13.1 / 13.4 / 13.0 dB at 1-3 ms and 16.4 / 16.5
/// / 16.6 dB at 3-8 ms, 7.8 dB at 8-20 ms each; one weight for the whole
/// span 12.2 / 16.1 / 7.8.
constexpr std::int64_t kHalfWidthTenthsMs = 5;

}  // namespace

ChangeShrinkage::ChangeShrinkage(std::int32_t sampleRate, int maxWindow)
    : halfWidth_(static_cast<int>(std::max<std::int64_t>(
          1, (static_cast<std::int64_t>(sampleRate) * kHalfWidthTenthsMs + 5000) / 10000))),
      expected_(static_cast<std::size_t>(maxWindow)),
      change_(static_cast<std::size_t>(maxWindow))
{
}

void ChangeShrinkage::shrink(const float* original, const unsigned char* missing, int length, double* repaired)
{
    if (length > static_cast<int>(change_.size())) return;
    const double* expected = expected_.data();
    double* squared = change_.data();
    for (int i = 0; i < length; ++i) {
        const double d = missing[i] ? static_cast<double>(original[i]) - repaired[i] : 0.0;
        squared[i] = d * d;
    }
    // Each weight from the changes as the repair left them (squared[]), not
    // as the weights before it have shrunk them: sum over the window anew.
    for (int i = 0; i < length; ++i) {
        if (!missing[i]) continue;
        const int from = std::max(0, i - halfWidth_);
        const int to = std::min(length - 1, i + halfWidth_);
        double change = 0.0;
        double error = 0.0;
        for (int j = from; j <= to; ++j) {
            if (!missing[j]) continue;
            change += squared[j];
            error += expected[j];
        }
        if (!(change > 0.0) || !(error > 0.0)) continue;
        const double weight = std::min(1.0, error / change);
        repaired[i] += weight * (static_cast<double>(original[i]) - repaired[i]);
    }
}

}  // namespace varnoskel::repair
