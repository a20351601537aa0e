/*
 * Varnoskel: click detection in multichannel audio.
 *
 * The host interface: six C functions and the flat records they exchange.
 * A host lists the detection methods with VRN_GetMethod, starts a detector
 * for one stream with VRN_StartProcess, feeds it blocks of 32-bit float
 * samples with VRN_Process (index 0) and reads back the clicks completed in
 * each block (indices 1, 2, ...), then ends it with VRN_EndProcess.
 *
 * Each function's comment ends with its thread rule.
 *
 * Record sizes: on 32-bit targets (the Windows DLL) the records are exactly
 * 144 (MethodDescriptor), 20 (ParameterDescriptor) and 32 (DetectionEvent)
 * bytes, with the field offsets given beside each field. On 64-bit targets
 * the string addresses are 64-bit, so ParameterDescriptor grows to 40 bytes
 * and MethodDescriptor to 280; DetectionEvent is 32 bytes everywhere.
 *
 * This header compiles as C99 and as C++11.
 */
#ifndef VARNOSKEL_VARNOSKEL_H
#define VARNOSKEL_VARNOSKEL_H

#include <stdint.h>

#if defined(_WIN32)
#define VRN_CDECL __cdecl
#else
#define VRN_CDECL
#endif

/* VRN_EXPORT marks the library's six functions. A host sees them imported
 * from the DLL. The library's own build defines VRN_BUILDING_LIBRARY, and a
 * plug-in's build VRN_BUILDING_PLUGIN (CMake's Varnoskel::sdk target does),
 * since a plug-in defines VRN_GetMethod and VRN_StartProcess itself; both
 * see them exported.
 * VRN_PLUGIN_EXPORT marks a plug-in's definitions of its two exports. */
#if defined(_WIN32)
#if defined(VRN_BUILDING_LIBRARY) || defined(VRN_BUILDING_PLUGIN)
#define VRN_EXPORT __declspec(dllexport)
#else
#define VRN_EXPORT __declspec(dllimport)
#endif
#define VRN_PLUGIN_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define VRN_EXPORT __attribute__((visibility("default")))
#define VRN_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define VRN_EXPORT
#define VRN_PLUGIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Value type code of a 32-bit float parameter, the only one the built-in
 *  methods use. */
#define VRN_PARAMETER_FLOAT32 2

/** Number of parameter slots in a MethodDescriptor, and of floats in the
 *  parameter value array that VRN_StartProcess reads. */
#define VRN_PARAMETER_SLOTS 6

/** One parameter of a method (20 bytes on 32-bit targets). */
typedef struct ParameterDescriptor {
    int32_t id;           /* offset 0: parameter id, 0x201 upwards          */
    int32_t type;         /* offset 4: value type code (2: 32-bit float)    */
    const char* name;     /* offset 8: display name                         */
    const char* description; /* offset 12: one-line description             */
    float defaultValue;   /* offset 16: default value                       */
} ParameterDescriptor;

/** One detection method (144 bytes on 32-bit targets). The strings belong
 *  to whoever supplied the descriptor (the library, or a plug-in) and stay
 *  valid while that module is loaded. */
typedef struct MethodDescriptor {
    int32_t methodId;     /* offset 0: the key VRN_StartProcess takes       */
    int32_t reserved;     /* offset 4: copied unchanged, never read         */
    const char* name;     /* offset 8                                        */
    const char* description; /* offset 12                                    */
    const char* category; /* offset 16: the kind of defect found             */
    int32_t parameterCount; /* offset 20: slots in use, 0 to 6              */
    ParameterDescriptor parameters[VRN_PARAMETER_SLOTS]; /* offset 24; unused slots are zero bytes */
} MethodDescriptor;

/** One detected defect on the stream's sample timeline (32 bytes). */
typedef struct DetectionEvent {
    float score;          /* offset 0: always 1.0                            */
    int32_t methodId;     /* offset 4: the method that found it              */
    uint32_t channelMask; /* offset 8: bit c set for each channel concerned  */
    int32_t length;       /* offset 12: samples in the event, at least 1     */
    int64_t start;        /* offset 16: timeline position of the first sample */
    int64_t end;          /* offset 24: start + length                       */
} DetectionEvent;

/** A running detector. Opaque to hosts; plug-in authors see its layout in
 *  varnoskel/detector.h. */
typedef struct VrnDetector VrnDetector;

/** Runs the plug-in discovery once per load of the library; later calls do
 *  nothing. Always returns 0.
 *  Threads: not at the same time as any other export. */
VRN_EXPORT int32_t VRN_CDECL VRN_Init(void);

/** Releases the plug-in libraries. End every detector of a plug-in method
 *  first. The built-in methods stay usable afterwards; plug-in methods are
 *  no longer listed or started.
 *  Threads: not at the same time as any other export. */
VRN_EXPORT void VRN_CDECL VRN_Exit(void);

/** Copies the descriptor of method `index` (0, 1, 2: built-in; from 3 on:
 *  plug-in methods after VRN_Init) into `out` and returns 1; returns 0 and
 *  leaves `out` unwritten for any other index.
 *  Threads: any thread, at the same time as any export but VRN_Init and
 *  VRN_Exit. */
VRN_EXPORT int32_t VRN_CDECL VRN_GetMethod(int32_t index, MethodDescriptor* out);

/** Starts a detector for one stream and returns its handle, or null when no
 *  detector was created (unknown id, invalid shape or values, no memory).
 *  blockLength: the most samples per channel one VRN_Process call passes.
 *  startPosition: timeline position of the first sample.
 *  parameterValues: six floats, read only during this call.
 *  The library owns the detector until VRN_EndProcess.
 *  Threads: any thread, at the same time as any export but VRN_Init and
 *  VRN_Exit. */
VRN_EXPORT VrnDetector* VRN_CDECL VRN_StartProcess(int32_t blockLength, int32_t channelCount,
                                                   int32_t sampleRate, int32_t reserved,
                                                   int64_t startPosition, int32_t methodId,
                                                   const float* parameterValues);

/** index 0: analyses one block (channels: one sample pointer per channel,
 *  frameCount samples each) and, when the block completed an event, copies
 *  event 0 to `eventOut` and returns 1; otherwise returns 0.
 *  index k > 0: copies event k of the most recent block and returns 1, or
 *  returns 0 when there is no such event. eventOut is written only when the
 *  result is 1. Methods 0x101 and 0x102 overwrite the host's samples with
 *  the smoothed audio delayed by their latency.
 *  Threads: one thread at a time per detector; different detectors at once
 *  from different threads. Methods 0x101 and 0x102 draw their dither from
 *  the calling thread, so for results that do not depend on what else a
 *  thread ran, give each detector a thread of its own. Not during VRN_Init
 *  or VRN_Exit. */
VRN_EXPORT int32_t VRN_CDECL VRN_Process(VrnDetector* detector, int32_t index, float** channels,
                                         int32_t frameCount, DetectionEvent* eventOut);

/** Ends a detector and releases it; a null handle is ignored.
 *  Threads: not at the same time as another call on the same detector, nor
 *  during VRN_Init or VRN_Exit. */
VRN_EXPORT void VRN_CDECL VRN_EndProcess(VrnDetector* detector);

/* Function types of the two exports a plug-in library provides. */
typedef int32_t(VRN_CDECL* VrnGetMethodFunction)(int32_t index, MethodDescriptor* out);
typedef VrnDetector*(VRN_CDECL* VrnStartProcessFunction)(int32_t blockLength, int32_t channelCount,
                                                         int32_t sampleRate, int32_t reserved,
                                                         int64_t startPosition, int32_t methodId,
                                                         const float* parameterValues);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define VRN_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VRN_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
/* C99: a negative array size stops the compiler. An extern declaration, not
 * a typedef, since several checks on one line (from one macro) redeclare
 * the same name, which C99 allows for declarations of one type only. */
#define VRN_STATIC_ASSERT_JOIN2(a, b) a##b
#define VRN_STATIC_ASSERT_JOIN(a, b) VRN_STATIC_ASSERT_JOIN2(a, b)
#define VRN_STATIC_ASSERT(condition, message) \
    extern char VRN_STATIC_ASSERT_JOIN(vrn_static_assert_, __LINE__)[(condition) ? 1 : -1]
#endif

#include <stddef.h>

VRN_STATIC_ASSERT(sizeof(DetectionEvent) == 32, "DetectionEvent is 32 bytes");
VRN_STATIC_ASSERT(offsetof(DetectionEvent, start) == 16, "DetectionEvent.start at 16");
VRN_STATIC_ASSERT(offsetof(DetectionEvent, end) == 24, "DetectionEvent.end at 24");
#if UINTPTR_MAX == 0xFFFFFFFFu
VRN_STATIC_ASSERT(sizeof(ParameterDescriptor) == 20, "ParameterDescriptor is 20 bytes");
VRN_STATIC_ASSERT(offsetof(ParameterDescriptor, defaultValue) == 16, "defaultValue at 16");
VRN_STATIC_ASSERT(sizeof(MethodDescriptor) == 144, "MethodDescriptor is 144 bytes");
VRN_STATIC_ASSERT(offsetof(MethodDescriptor, parameterCount) == 20, "parameterCount at 20");
VRN_STATIC_ASSERT(offsetof(MethodDescriptor, parameters) == 24, "parameters at 24");
#endif

#endif /* VARNOSKEL_VARNOSKEL_H */
