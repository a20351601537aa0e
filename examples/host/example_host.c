/* A small host of the library: lists the detection methods and runs the
 * single-sample click detector over a generated tone with a few clicks,
 * printing each click it finds. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <varnoskel/varnoskel.h>

#define CHANNELS 2
#define BLOCK 1024
#define SAMPLE_RATE 44100
#define SECONDS 2

/* Counts the index up from 0 until VRN_GetMethod returns 0, so the number of methods need not be
   known. */
static void listMethods(void)
{
    MethodDescriptor method;
    int32_t index, slot;
    for (index = 0; VRN_GetMethod(index, &method); ++index) {
        printf("method %d: 0x%X \"%s\" (%s): %s\n", index, (unsigned)method.methodId, method.name,
               method.category, method.description);
        for (slot = 0; slot < method.parameterCount; ++slot) {
            const ParameterDescriptor* p = &method.parameters[slot];
            printf("    parameter 0x%X \"%s\": %s, default %g\n", (unsigned)p->id, p->name,
                   p->description, p->defaultValue);
        }
    }
}

int main(void)
{
    static float samples[CHANNELS][BLOCK];
    float* channels[CHANNELS];
    /* Slots beyond the method's parameterCount stay 0. */
    float parameters[VRN_PARAMETER_SLOTS] = {0};
    MethodDescriptor method;
    DetectionEvent event;
    VrnDetector* detector;
    const double pi = 3.14159265358979323846;
    /* 88200 samples per channel; the cast comes before the multiplication, so the product is
       formed as a long. */
    const long total = (long)SAMPLE_RATE * SECONDS;
    /* Clicks at these sample positions: channel 0 for even entries, 1 for odd. */
    const long clicks[] = {11025, 30000, 44100, 70001, 80000};
    long position, clickCount = 0;
    int c, k;

    VRN_Init();
    listMethods();

    /* Start "Digital click Detection" with its default parameters. */
    VRN_GetMethod(2, &method);
    for (k = 0; k < method.parameterCount; ++k) parameters[k] = method.parameters[k].defaultValue;
    /* BLOCK is the block length announced here, and no later call passes more frames than that. */
    detector = VRN_StartProcess(BLOCK, CHANNELS, SAMPLE_RATE, 0, 0, method.methodId, parameters);
    if (detector == NULL) {
        fprintf(stderr, "could not start \"%s\"\n", method.name);
        return 1;
    }
    printf("\nrunning \"%s\" over %d s of a 440 Hz tone with %d clicks\n", method.name, SECONDS,
           (int)(sizeof clicks / sizeof clicks[0]));

    for (position = 0; position < total; position += BLOCK) {
        /* The last block is shorter: 86 full blocks cover 88064 samples, leaving 136. */
        int32_t frames = (int32_t)(total - position < BLOCK ? total - position : BLOCK);
        int32_t index;
        for (c = 0; c < CHANNELS; ++c) {
            for (k = 0; k < frames; ++k) {
                /* Position in the whole stream, not in the block, so the tone's phase runs on
                   across block borders. */
                long t = position + k;
                size_t i;
                samples[c][k] = (float)(0.3 * sin(2.0 * pi * 440.0 * (double)t / SAMPLE_RATE));
                /* Entry 1 (30000) goes to channel 1 only, at k = 304 of the block starting at
                   29696. Tone and click together peak at 0.8, below full scale. */
                for (i = 0; i < sizeof clicks / sizeof clicks[0]; ++i)
                    if (clicks[i] == t && (int)(i % 2) == c) samples[c][k] += 0.5f;
            }
            channels[c] = samples[c];
        }
        /* One event comes back per call: the index restarts at 0 for each block and rises until
           the call returns 0. The block is refilled only after that. */
        for (index = 0; VRN_Process(detector, index, channels, frames, &event); ++index) {
            /* The start counts from the beginning of the stream, so sample 11025 prints as 0.2500
               s. */
            printf("click at sample %lld (%.4f s), %d sample(s), channels mask 0x%X\n",
                   (long long)event.start, (double)event.start / SAMPLE_RATE, (int)event.length,
                   (unsigned)event.channelMask);
            ++clickCount;
        }
    }
    /* The detector is ended before the library is shut down. */
    VRN_EndProcess(detector);
    VRN_Exit();
    printf("%ld click(s) found\n", clickCount);
    return 0;
}
