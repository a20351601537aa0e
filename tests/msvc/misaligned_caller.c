/* Calls every export of the library with the caller's stack aligned to 16
 * bytes and misaligned by 4, 8 and 12 (32-bit Windows callers guarantee 4
 * bytes only; MSVC's code passes such stacks), and checks that each gives
 * what the aligned calls gave: the descriptors, every event of every
 * built-in method and the samples the methods hand back. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <varnoskel/varnoskel.h>

/* uint32_t callWithStack(const void* function, const uint32_t* words,
 *                        int32_t count, int32_t misalignment):
 * calls the cdecl function with the `count` argument words on a stack whose
 * pointer, at the call instruction, is `misalignment` bytes past a 16-byte
 * boundary; returns what the function left in EAX. */
uint32_t callWithStack(const void* function, const uint32_t* words, int32_t count,
                       int32_t misalignment);
__asm__(
    ".text\n"
    ".globl _callWithStack\n"
    "_callWithStack:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 16(%ebp), %ecx\n"    /* count */
    "    leal 16(,%ecx,4), %eax\n" /* room for the words and for the offset */
    "    subl %eax, %esp\n"
    "    andl $-16, %esp\n"
    "    addl 20(%ebp), %esp\n" /* misalignment */
    "    movl 12(%ebp), %esi\n"
    "    movl %esp, %edi\n"
    "    cld\n"
    "    rep movsl\n"
    "    call *8(%ebp)\n"
    "    leal -8(%ebp), %esp\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebp\n"
    "    ret\n");

enum { CHANNELS = 2, BLOCK = 1024, BLOCKS = 6, METHODS = 8 };

/* What one round of calls gave, compared byte for byte across rounds. */
typedef struct Results {
    int32_t methodCount;
    MethodDescriptor methods[METHODS];
    int32_t eventCount[METHODS];
    DetectionEvent events[METHODS][64];
    uint32_t sampleDigest[METHODS];
} Results;

static uint32_t call(const void* function, int32_t misalignment, int32_t count,
                     const uint32_t* words)
{
    return callWithStack(function, words, count, misalignment);
}

#define FUNCTION(f) ((const void*)(uintptr_t)(f))
#define WORD(x) ((uint32_t)(uintptr_t)(x))

/* A signal the click methods find something in: noise with spikes. */
static void fillBlock(float rows[CHANNELS][BLOCK], int32_t block)
{
    uint32_t noise = 777u + (uint32_t)block;
    for (int32_t c = 0; c < CHANNELS; ++c) {
        for (int32_t i = 0; i < BLOCK; ++i) {
            noise = noise * 1664525u + 1013904223u;
            float value = ((float)(noise >> 8) / 16777216.0f - 0.5f) * 0.05f;
            if ((i + 97 * c) % 211 == 0) value = 0.9f;
            rows[c][i] = value;
        }
    }
}

static void runRound(int32_t misalignment, Results* out)
{
    static float samples[CHANNELS][BLOCK];
    float* rows[CHANNELS] = {samples[0], samples[1]};
    memset(out, 0, sizeof *out);
    call(FUNCTION(VRN_Init), misalignment, 0, NULL);
    for (int32_t index = 0; index < METHODS; ++index) {
        uint32_t words[2] = {(uint32_t)index, WORD(&out->methods[index])};
        if (!call(FUNCTION(VRN_GetMethod), misalignment, 2, words)) break;
        ++out->methodCount;
    }
    for (int32_t m = 0; m < out->methodCount; ++m) {
        const MethodDescriptor* method = &out->methods[m];
        float values[VRN_PARAMETER_SLOTS] = {0};
        for (int32_t k = 0; k < method->parameterCount; ++k)
            values[k] = method->parameters[k].defaultValue;
        const int64_t start = 48000;
        uint32_t startWords[8] = {BLOCK, CHANNELS, 48000, 0, (uint32_t)start,
                                  (uint32_t)((uint64_t)start >> 32), (uint32_t)method->methodId,
                                  WORD(values)};
        VrnDetector* detector =
            (VrnDetector*)(uintptr_t)call(FUNCTION(VRN_StartProcess), misalignment, 8, startWords);
        if (detector == NULL) continue;
        uint32_t digest = 2166136261u;
        for (int32_t block = 0; block < BLOCKS; ++block) {
            fillBlock(samples, block);
            DetectionEvent event;
            for (int32_t k = 0;; ++k) {
                uint32_t words[5] = {WORD(detector), (uint32_t)k, WORD(rows), BLOCK, WORD(&event)};
                if (!call(FUNCTION(VRN_Process), misalignment, 5, words)) break;
                if (out->eventCount[m] < 64) out->events[m][out->eventCount[m]++] = event;
            }
            const unsigned char* bytes = (const unsigned char*)samples;
            for (size_t i = 0; i < sizeof samples; ++i) digest = (digest ^ bytes[i]) * 16777619u;
        }
        out->sampleDigest[m] = digest;
        uint32_t endWords[1] = {WORD(detector)};
        call(FUNCTION(VRN_EndProcess), misalignment, 1, endWords);
    }
}

int main(void)
{
    static Results aligned, misaligned;
    int failed = 0;
    runRound(0, &aligned);
    int32_t events = 0;
    for (int32_t m = 0; m < aligned.methodCount; ++m) events += aligned.eventCount[m];
    printf("aligned: %d methods, %d events\n", (int)aligned.methodCount, (int)events);
    if (aligned.methodCount < 3 || events == 0) failed = 1;
    for (int32_t misalignment = 4; misalignment < 16; misalignment += 4) {
        runRound(misalignment, &misaligned);
        const int same = memcmp(&aligned, &misaligned, sizeof aligned) == 0;
        printf("misaligned by %d: %s\n", (int)misalignment, same ? "same results" : "DIFFERENT");
        if (!same) failed = 1;
    }
    call(FUNCTION(VRN_Exit), 4, 0, NULL);
    return failed;
}
