// The public headers, compiled as C++11: the C++ view of a detector and its
// helper base are usable from older compilers.
#include <varnoskel/detector.h>
#include <varnoskel/repair.h>
#include <varnoskel/session.h>
#include <varnoskel/varnoskel.h>

namespace {

class CheckDetector final : public varnoskel::DetectorImplementation<CheckDetector> {
public:
    CheckDetector(int32_t channels, int32_t block, int32_t rate, const float* values, int32_t id,
                  int64_t start)
        : DetectorImplementation<CheckDetector>(channels, block, rate, values, id, start)
    {
    }
    int32_t VRN_THISCALL analyse(float**, int32_t**, int32_t frameCount) { return frameCount; }
};

}  // namespace

VrnDetector* headerCheckCxx(const float* values);
VrnDetector* headerCheckCxx(const float* values)
{
    return varnoskel::DetectorImplementation<CheckDetector>::create(1, 16, 44100, values, 0x401,
                                                                    static_cast<int64_t>(0));
}
