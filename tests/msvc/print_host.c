/* A host that prints everything the library tells it: every method's
 * descriptor, byte for byte (with its strings in place of their addresses),
 * then every event of every method on a signal that gives each of them more
 * than 20 events a block, and a digest of the samples a method hands back.
 * Built with MinGW and for the MSVC target without a C runtime, it must
 * print the same either way, with plug-ins of either build beside it.
 *
 * It fails (exit status 1) when the process heap is damaged after a
 * detector ends, when ending a detector leaves heap blocks behind, or when
 * the recording plug-in ("recording.dll", if present) saw other than one
 * destroy with flags 1 per detector (two per method). Output goes through WriteFile, so that
 * both builds format it with the same code. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <windows.h>

#include <varnoskel/varnoskel.h>

#include "../plugins/fixtures/fixture_state.h"

enum { CHANNELS = 2, BLOCK = 4096, BLOCKS = 3 };

/* The id under which the recording plug-in of these tests lists its method. */
#define RECORDING_METHOD_ID 0x4F1

static char text[1 << 16];
static size_t used;

static void flush(void)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)used, &written, NULL);
    used = 0;
}

static void put(const char* s)
{
    while (*s != '\0') {
        if (used == sizeof text) flush();
        text[used++] = *s++;
    }
}

static void putHex(uint32_t value, int digits)
{
    char digit[9];
    int i;
    for (i = digits - 1; i >= 0; --i, value >>= 4) digit[i] = "0123456789abcdef"[value & 15u];
    digit[digits] = '\0';
    put(digit);
}

static void putNumber(int32_t value)
{
    char digit[12];
    int i = 11;
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    digit[i] = '\0';
    do {
        digit[--i] = (char)('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude != 0);
    if (value < 0) digit[--i] = '-';
    put(digit + i);
}

/* 64-bit values in hexadecimal: a 32-bit program built without a C runtime
 * has no 64-bit division. */
static void putHex64(int64_t value)
{
    putHex((uint32_t)((uint64_t)value >> 32), 8);
    putHex((uint32_t)value, 8);
}

static uint32_t floatBits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

static void putString(const char* label, const char* value)
{
    put(label);
    put(value != NULL ? value : "(null)");
    put("\n");
}

static void printDescriptor(int32_t index, const MethodDescriptor* method)
{
    MethodDescriptor bytes = *method;
    const unsigned char* raw = (const unsigned char*)&bytes;
    size_t i;
    int32_t k;
    bytes.name = bytes.description = bytes.category = NULL;
    for (k = 0; k < VRN_PARAMETER_SLOTS; ++k)
        bytes.parameters[k].name = bytes.parameters[k].description = NULL;
    put("method ");
    putNumber(index);
    put(":");
    for (i = 0; i < sizeof bytes; ++i) {
        put(i % 16 == 0 ? "\n  " : " ");
        putHex(raw[i], 2);
    }
    put("\n");
    putString("  name: ", method->name);
    putString("  description: ", method->description);
    putString("  category: ", method->category);
    for (k = 0; k < method->parameterCount && k < VRN_PARAMETER_SLOTS; ++k) {
        putString("  parameter: ", method->parameters[k].name);
        putString("    ", method->parameters[k].description);
    }
}

/* Low noise that is never exactly zero, with, in every period of 150
 * samples, a run of 3 samples at full scale, a run of 40 zeros and a single
 * spike; the second channel is shifted. */
static void fillBlock(float* rows[CHANNELS], int32_t block)
{
    int32_t c, i;
    uint32_t noise = 12345u + (uint32_t)block;
    for (c = 0; c < CHANNELS; ++c) {
        for (i = 0; i < BLOCK; ++i) {
            int32_t phase = (i + 37 * c + 11 * block) % 150;
            float value;
            noise = noise * 1664525u + 1013904223u;
            value = 0.001f + (float)(noise >> 20) * (1.0f / 4096.0f) * 0.01f;
            if (phase >= 10 && phase < 13) value = c == 0 ? 1.0f : -1.0f;
            if (phase >= 60 && phase < 100) value = 0.0f;
            if (phase == 120) value = 0.8f;
            rows[c][i] = value;
        }
    }
}

static size_t busyHeapBlocks(void)
{
    PROCESS_HEAP_ENTRY entry;
    size_t busy = 0;
    entry.lpData = NULL;
    while (HeapWalk(GetProcessHeap(), &entry))
        if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++busy;
    return busy;
}

static float samples[CHANNELS][BLOCK];

/* Runs method `method` over the signal; returns 0 when all was well. */
static int runMethod(const MethodDescriptor* method)
{
    float values[VRN_PARAMETER_SLOTS];
    float* rows[CHANNELS];
    uint32_t digest = 2166136261u;
    size_t before;
    int32_t k, block, c, i, events = 0;
    int failed = 0;
    VrnDetector* detector;
    memset(values, 0, sizeof values);
    for (k = 0; k < method->parameterCount && k < VRN_PARAMETER_SLOTS; ++k)
        values[k] = method->parameters[k].defaultValue;
    for (c = 0; c < CHANNELS; ++c) rows[c] = samples[c];

    put("run ");
    putHex((uint32_t)method->methodId, 4);
    put("\n");
    /* A first detector over one block, so that what the library and the
     * plug-in allocate once, on first use, is not counted against the
     * second. */
    detector = VRN_StartProcess(BLOCK, CHANNELS, 44100, 0, 0, method->methodId, values);
    if (detector != NULL) {
        DetectionEvent event;
        fillBlock(rows, 0);
        VRN_Process(detector, 0, rows, BLOCK, &event);
        VRN_EndProcess(detector);
    }
    before = busyHeapBlocks();
    detector = VRN_StartProcess(BLOCK, CHANNELS, 44100, 0, (int64_t)1 << 33, method->methodId,
                                values);
    if (detector == NULL) {
        put("  not started\n");
        return 1;
    }
    for (block = 0; block < BLOCKS; ++block) {
        DetectionEvent event;
        fillBlock(rows, block);
        for (k = 0; VRN_Process(detector, k, rows, BLOCK, &event); ++k) {
            put("  event ");
            putHex64(event.start);
            put(" ");
            putHex64(event.end);
            put(" length ");
            putNumber(event.length);
            put(" mask ");
            putHex(event.channelMask, 8);
            put(" id ");
            putHex((uint32_t)event.methodId, 4);
            put(" score ");
            putHex(floatBits(event.score), 8);
            put("\n");
            ++events;
        }
        for (c = 0; c < CHANNELS; ++c)
            for (i = 0; i < BLOCK; ++i) digest = (digest ^ floatBits(samples[c][i])) * 16777619u;
    }
    VRN_EndProcess(detector);
    put("  events ");
    putNumber(events);
    put(", samples afterwards ");
    putHex(digest, 8);
    put("\n");
    if (!HeapValidate(GetProcessHeap(), 0, NULL)) {
        put("  FAILED: the process heap is damaged\n");
        failed = 1;
    }
    if (busyHeapBlocks() != before) {
        put("  FAILED: ending the detector left heap blocks behind\n");
        failed = 1;
    }
    return failed;
}

/* The recording plug-in counts the destroys it received. */
static int checkRecording(int32_t detectors)
{
    HANDLE module = GetModuleHandleA("recording.dll");
    FixtureStateFunction get;
    FixtureState* state;
    if (module == NULL) return 0;
    get = (FixtureStateFunction)(uintptr_t)GetProcAddress(module, "fixtureState");
    if (get == NULL) return 1;
    state = get();
    put("recording plug-in: destroy calls ");
    putNumber(state->destroyCalls);
    put(", last flags ");
    putHex(state->destroyFlags, 8);
    put("\n");
    return state->destroyCalls != detectors || state->destroyFlags != VRN_DESTROY_RELEASE_MEMORY;
}

int main(void)
{
    MethodDescriptor method;
    int32_t index, recorded = 0;
    int failed = 0;
    VRN_Init();
    for (index = 0; VRN_GetMethod(index, &method); ++index) printDescriptor(index, &method);
    for (index = 0; VRN_GetMethod(index, &method); ++index) {
        failed |= runMethod(&method);
        if (method.methodId == RECORDING_METHOD_ID) recorded += 2;
    }
    failed |= checkRecording(recorded);
    put(failed ? "FAILED\n" : "done\n");
    flush();
    VRN_Exit();
    return failed;
}
