// A long span given as damage holds damage, but not necessarily more of it
// than its interpolation errs by. Over a long gap in loud music the
// interpolation's error is about as large as a low-level burst or the end
// of a decaying ring, and replacing the samples whole swaps one error for
// another. Where the two are alike, the samples as they came and their
// interpolation are two estimates of the music with errors of their own,
// and a weighted mean of the two errs less than either: the weight of the
// samples as they came is the interpolation's expected error over the
// change the repair makes (that error plus the damage's), taken locally
// (over 0.5 ms either side of each sample) so that a loud pulse is
// replaced whole while the quiet tail after it keeps most of its music.
// Only spans given as damage are weighed so: the runs the decision keeps
// are replaced whole (weighed too, the tuning seeds' isolated clicks lost
// 0.04 dB near them and the crackle gained as much).
#pragma once

#include <cstdint>
#include <vector>

namespace varnoskel::repair {

class ChangeShrinkage {
public:
    /// maxWindow: the longest window shrunk. Throws std::bad_alloc.
    ChangeShrinkage(std::int32_t sampleRate, int maxWindow);

    /// Where the caller writes, for each missing sample of the window
    /// (window positions), the error its interpolation is expected to leave
    /// (squared, in the samples' units); maxWindow of them.
    double* expected() { return expected_.data(); }
    int capacity() const { return static_cast<int>(expected_.size()); }

    /// original[0..length): the samples as they came; repaired[i] their
    /// repair where missing[i] != 0, expected()[i] its expected error. Each
    /// missing sample's change is scaled by min(1, g), g the expected error
    /// of the missing samples within the half-width over their squared
    /// change; the others are untouched.
    void shrink(const float* original, const unsigned char* missing, int length, double* repaired);

private:
    int halfWidth_;               // samples
    std::vector<double> expected_;
    std::vector<double> change_;  // squared change of each missing sample, 0 elsewhere
};

}  // namespace varnoskel::repair
