#include "detectors/click_detector.h"

namespace varnoskel {

// The adaptive-threshold detectors are not built yet.
VrnDetector* createClickDetector(std::int32_t, std::int32_t, std::int32_t, const float*,
                                 std::int32_t, std::int64_t)
{
    return nullptr;
}

}  // namespace varnoskel
