/* "Dropout Detection", a plug-in method for Varnoskel written in C99 on the
 * SDK's C view of a detector: finds stretches of exact digital silence
 * (samples equal to 0.0) inside the signal, as a lost packet or a dropped
 * buffer leaves them.
 *
 * Silence before a channel's first non-zero sample is the start of the
 * recording, not a dropout; silence still running at the end of the stream
 * is its end and yields no event. A dropout is a run of at least "Minimum
 * Length" zero samples; one in any channel marks the sample for all
 * (perChannel stays 0). Deciding on a run needs the next Minimum Length - 1
 * samples, so the detector runs that many samples behind (its latency). */
#include <string.h>

#include <varnoskel/detector.h>
#include <varnoskel/varnoskel.h>

/* thiscall on plain C functions draws a pedantic remark from GCC. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wattributes"
#endif

#define DROPOUT_DETECTION 0x402
#define MINIMUM_LENGTH_SLOT 0
/* Longest Minimum Length honoured, in samples; bounds the latency. */
#define LONGEST_MINIMUM_LENGTH (1 << 17)

/* Per-channel state, three 32-bit integers per channel. */
enum { SEEN_SIGNAL, ZERO_RUN, PENDING_FLAGS, STATE_PER_CHANNEL };

typedef struct DropoutDetector {
    VrnDetector base; /* first, so that the object's address is the detector's */
    int32_t minimumLength;
    int32_t* state;   /* STATE_PER_CHANNEL entries per channel, shared allocation */
} DropoutDetector;

static void* VRN_THISCALL dropoutDestroy(VrnDetector* self VRN_THISCALL_PAD, unsigned flags);
static int32_t VRN_THISCALL dropoutAnalyse(VrnDetector* self VRN_THISCALL_PAD, float** channels,
                                           int32_t** flagRows, int32_t frameCount);

static const VrnDetectorTable dropoutTable = {dropoutDestroy, dropoutAnalyse};

static void* VRN_THISCALL dropoutDestroy(VrnDetector* self VRN_THISCALL_PAD, unsigned flags)
{
    DropoutDetector* detector = (DropoutDetector*)self;
    vrnSharedRelease(detector->state);
    detector->state = NULL;
    vrnDetectorDestruct(self);
    if (flags & VRN_DESTROY_RELEASE_MEMORY) vrnSharedRelease(detector);
    return self;
}

/* Flag i refers to input sample i - latency. It is marked when that sample
 * opens a window of minimumLength zeros after signal, or is one of the last
 * minimumLength - 1 zeros of such a run. */
static int32_t VRN_THISCALL dropoutAnalyse(VrnDetector* self VRN_THISCALL_PAD, float** channels,
                                           int32_t** flagRows, int32_t frameCount)
{
    DropoutDetector* detector = (DropoutDetector*)self;
    const int32_t m = detector->minimumLength;
    int32_t c, i;
    for (c = 0; c < self->channelCount; ++c) {
        const float* samples = channels[c];
        int32_t* flags = flagRows[c];
        int32_t* state = detector->state + (size_t)c * STATE_PER_CHANNEL;
        for (i = 0; i < frameCount; ++i) {
            if (samples[i] != 0.0f) {
                state[SEEN_SIGNAL] = 1;
                state[ZERO_RUN] = 0;
            } else if (state[SEEN_SIGNAL] && state[ZERO_RUN] < m) {
                ++state[ZERO_RUN];
            }
            if (state[ZERO_RUN] >= m) {
                flags[i] = 1;
                state[PENDING_FLAGS] = m - 1;
            } else if (state[PENDING_FLAGS] > 0) {
                flags[i] = 1;
                --state[PENDING_FLAGS];
            } else {
                flags[i] = 0;
            }
        }
    }
    return self->channelCount;
}

/* "Minimum Length" as a sample count: truncated toward zero, at least 1. */
static int32_t minimumLengthFrom(float value)
{
    if (!(value >= 1.0f)) return 1;
    if (value >= (float)LONGEST_MINIMUM_LENGTH) return LONGEST_MINIMUM_LENGTH;
    return (int32_t)value;
}

/** Describes method `index` of this plug-in (only index 0) in `out`;
 *  returns 1, or 0 past the last method. */
VRN_PLUGIN_EXPORT int32_t VRN_CDECL VRN_GetMethod(int32_t index, MethodDescriptor* out)
{
    ParameterDescriptor* length;
    if (index != 0 || out == NULL) return 0;
    memset(out, 0, sizeof *out);
    out->methodId = DROPOUT_DETECTION;
    out->name = "Dropout Detection";
    out->description = "Detects runs of exact digital silence inside the signal";
    out->category = "dropout";
    out->parameterCount = 1;
    length = &out->parameters[MINIMUM_LENGTH_SLOT];
    length->id = 0x204;
    length->type = VRN_PARAMETER_FLOAT32;
    length->name = "Minimum Length";
    length->description = "Fewest consecutive zero samples that make a dropout";
    length->defaultValue = 32.0f;
    return 1;
}

/** The valid range of a parameter (optional export, asked by the wrappers'
 *  catalog): Minimum Length from 1 to the longest length honoured. Returns
 *  1 with low and high written, or 0. */
VRN_PLUGIN_EXPORT int32_t VRN_CDECL VRN_GetParameterRange(int32_t methodId, int32_t parameterId,
                                                   float* low, float* high)
{
    if (methodId != DROPOUT_DETECTION || parameterId != 0x204 || low == NULL || high == NULL)
        return 0;
    *low = 1.0f;
    *high = (float)LONGEST_MINIMUM_LENGTH;
    return 1;
}

/** Starts a dropout detector; null for another method id, an invalid shape
 *  or when memory is short. Varnoskel ends it through its destroy entry. */
VRN_PLUGIN_EXPORT VrnDetector* VRN_CDECL VRN_StartProcess(int32_t blockLength, int32_t channelCount,
                                                   int32_t sampleRate, int32_t reserved,
                                                   int64_t startPosition, int32_t methodId,
                                                   const float* parameterValues)
{
    DropoutDetector* detector;
    size_t stateBytes;
    (void)reserved;
    if (methodId != DROPOUT_DETECTION || channelCount < 1 || blockLength < 0 ||
        parameterValues == NULL)
        return NULL;
    detector = (DropoutDetector*)vrnSharedAllocate(sizeof *detector);
    if (detector == NULL) return NULL;
    detector->base.table = &dropoutTable;
    stateBytes = (size_t)channelCount * STATE_PER_CHANNEL * sizeof(int32_t);
    detector->state = (int32_t*)vrnSharedAllocate(stateBytes);
    if (!vrnDetectorConstruct(&detector->base, channelCount, blockLength, sampleRate,
                              parameterValues, methodId, startPosition) ||
        detector->state == NULL) {
        dropoutDestroy(&detector->base VRN_THISCALL_PAD_VALUE, VRN_DESTROY_RELEASE_MEMORY);
        return NULL;
    }
    memset(detector->state, 0, stateBytes);
    detector->minimumLength = minimumLengthFrom(parameterValues[MINIMUM_LENGTH_SLOT]);
    detector->base.latency = detector->minimumLength - 1;
    return &detector->base;
}
