/* The public headers, compiled as C99: the C view of a detector is usable
 * from C. */
#include <varnoskel/detector.h>
#include <varnoskel/repair.h>
#include <varnoskel/session.h>
#include <varnoskel/varnoskel.h>

/* A C plug-in's own thiscall functions draw the same pedantic remark. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wattributes"
#endif

static int32_t VRN_THISCALL checkAnalyse(VrnDetector* self VRN_THISCALL_PAD, float** channels,
                                         int32_t** flagRows, int32_t frameCount)
{
    (void)self;
    (void)channels;
    (void)flagRows;
    return frameCount;
}

int32_t headerCheckC(void);
int32_t headerCheckC(void)
{
    VrnDetectorTable table;
    table.destroy = 0;
    table.analyse = checkAnalyse;
    return table.analyse(0 VRN_THISCALL_PAD_VALUE, 0, 0, 3);
}
