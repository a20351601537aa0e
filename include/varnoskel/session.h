/*
 * Varnoskel sessions: what every wrapper of the library (the command, the
 * Python binding, the Vamp plug-in, the batch) needs beyond the six exports,
 * decided once here instead of once per wrapper.
 *
 * - The method catalog: the library's methods (built-ins and the plug-ins of
 *   its own folder beside the executable), then the plug-in libraries of the
 *   wrappers' places: the plug-in folder installed beside this library, then
 *   each folder of the VARNOSKEL_PLUGIN_PATH list (':' separated on Linux,
 *   ';' on Windows). Libraries are taken in name order, built-in ids win,
 *   a library without both VRN_GetMethod and VRN_StartProcess is left alone,
 *   methods of an id already listed are ignored.
 * - A session: one stream through one detector, on a thread of its own (the
 *   click engines keep their dither state per thread), fed any number of
 *   frames per call and handing the detector blocks of exactly blockLength
 *   frames, so that results never depend on how the caller cuts the stream.
 * - True channel lists: each click once, with the channels that marked it,
 *   for any channel count; positions and lengths are those of the library's
 *   merged events (perChannel 0), and a method that reports per channel
 *   keeps its own events, each naming its one channel.
 * - Scores: the library gives every event score 1. A plug-in library may
 *   export `int32_t VRN_GetEventScore(VrnDetector* detector, int32_t channel,
 *   int64_t start, int64_t end, float* score)` (cdecl; see detector.h):
 *   after each block the session asks it, on the session's thread, for the
 *   score of each event of that block (its run on the timeline, channel
 *   from 0 or -1 for a merged event) and reports what it gives (1 when it
 *   returns 0), for plug-ins of the wrappers' places and of the library's
 *   own folder alike. Since blocks are of one fixed length, scores do not
 *   depend on how the caller cuts the stream either.
 * - The end of a stream: vrnSessionFinish feeds the detector the last
 *   samples reflected through the last one (2 x[n-1] - x[n-2],
 *   2 x[n-1] - x[n-3], ..., holding 2 x[n-1] - x[0] past the start of a
 *   short stream), so that value and slope carry on and a signal cut
 *   mid-slope makes no step and no corner at its end, until every run that
 *   ends inside the audio has come out, then reports only events that start
 *   inside the audio, cut to its end; a run still open there ends with the
 *   audio. Channel lists count marks inside the audio only. A click in the
 *   very last sample is found by 0x101 and 0x102; 0x103 judges a sample
 *   against both its neighbours and the last one has only one.
 * - Plug-ins are held to the rules: a start function that declares a
 *   latency below 0 or above 10 s of the stream is refused at open, one
 *   whose latency changes during the stream ends its session with a
 *   failure, an exception from any call into a plug-in (descriptors, start,
 *   ranges, scores) is that method's failure, scores that are not finite
 *   numbers of 0 or more are mended (not a number: 1, infinite: the largest
 *   float, negative: 0) with one warning, and no event is reported outside
 *   the audio fed. Only regular files are loaded as libraries, and a
 *   method whose id is already listed is ignored with a warning naming
 *   both libraries.
 * - Long runs: start and end are exact for a run of any length; a run of
 *   2^31 samples or more (6.2 hours at 96 kHz) has length INT32_MAX, the
 *   most its field holds, so that end - start is its true length.
 *
 * Every function returns an error as a value; none throws. This header
 * compiles as C99 and as C++11.
 */
#ifndef VARNOSKEL_SESSION_H
#define VARNOSKEL_SESSION_H

#include <stdint.h>

#include "varnoskel.h"

#if defined(_WIN32)
#if defined(VRN_BUILDING_SESSION)
#define VRN_SESSION_API __declspec(dllexport)
#else
#define VRN_SESSION_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VRN_SESSION_API __attribute__((visibility("default")))
#else
#define VRN_SESSION_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The method catalog ------------------------------------------------ */

/** Number of methods in the catalog. The first call loads it (VRN_Init, then
 *  the wrappers' plug-in folders); later calls only count.
 *  Threads: the first call must not run at the same time as another call of
 *  this header. */
VRN_SESSION_API int32_t VRN_CDECL vrnCatalogCount(void);

/** Copies descriptor `index` (0 .. count-1) into `out` and returns 1, or
 *  returns 0 and leaves `out` unwritten. The strings belong to the module
 *  that offers the method and stay valid until vrnCatalogRelease.
 *  Threads: any, once the catalog is loaded. */
VRN_SESSION_API int32_t VRN_CDECL vrnCatalogMethod(int32_t index, MethodDescriptor* out);

/** The valid range of the parameter with id `parameterId` of method
 *  `methodId`: writes low and high (inclusive) and returns 1, or returns 0
 *  when the method states none. Built-in methods have a table of ranges; a
 *  plug-in library states its own through an optional export
 *  `int32_t VRN_GetParameterRange(int32_t methodId, int32_t parameterId,
 *  float* low, float* high)` (cdecl, 1 when it has one), asked by the
 *  catalog for the methods of that library. Threads: any, once loaded. */
VRN_SESSION_API int32_t VRN_CDECL vrnCatalogParameterRange(int32_t methodId, int32_t parameterId,
                                                           float* low, float* high);

/** Warning `index` of the catalog's loading (a library that could not be
 *  loaded or offers nothing, with its path), or null past the last one.
 *  The text belongs to the catalog. Threads: any, once loaded. */
VRN_SESSION_API const char* VRN_CDECL vrnCatalogWarning(int32_t index);

/** Releases the wrappers' plug-in libraries and calls VRN_Exit; while
 *  sessions are open, when the last of them is closed (their detectors may
 *  be a plug-in's). The next vrnCatalogCount loads the catalog again.
 *  Threads: alone. */
VRN_SESSION_API void VRN_CDECL vrnCatalogRelease(void);

/* ---- Sessions ---------------------------------------------------------- */

/** A running session. Opaque. */
typedef struct VrnSession VrnSession;

/** One click as a session reports it (the library's event plus its channel
 *  count; the channel numbers come from vrnSessionEventChannels). */
typedef struct VrnSessionEvent {
    DetectionEvent event;   /* start, end, length, score, method; channelMask
                               for channels 1-32 as the library reports it */
    int32_t channelCount;   /* number of channels that marked it, at least 1 */
    int32_t reserved;       /* zero */
} VrnSessionEvent;

/** Starts a session for one stream of `channelCount` channels: a detector of
 *  `methodId` from the catalog (any method it lists) started with
 *  blockLength, sampleRate, startPosition and the six parameterValues, on a
 *  thread of the session's own. Returns null when the method refuses the
 *  stream, the arguments are invalid or memory runs out; when `error` is not
 *  null it then receives one line (at most errorRoom bytes, terminated).
 *  Threads: any. */
VRN_SESSION_API VrnSession* VRN_CDECL vrnSessionOpen(int32_t methodId, int32_t sampleRate,
                                                     int32_t channelCount, int32_t blockLength,
                                                     int64_t startPosition,
                                                     const float* parameterValues, char* error,
                                                     int32_t errorRoom);

/** The detector's latency in samples (its declared field), or -1. */
VRN_SESSION_API int32_t VRN_CDECL vrnSessionLatency(const VrnSession* session);

/** Feeds `frames` frames, interleaved (frames x channelCount floats). Whole
 *  blocks are handed to the session's thread without waiting for their
 *  analysis (at most a few blocks queue; beyond that the call waits).
 *  Returns 1, or 0 after vrnSessionFinish or a failure.
 *  Threads: one caller at a time per session. */
VRN_SESSION_API int32_t VRN_CDECL vrnSessionFeedInterleaved(VrnSession* session,
                                                            const float* samples, int64_t frames);

/** The same with one row per channel: rows[c][0 .. frames). */
VRN_SESSION_API int32_t VRN_CDECL vrnSessionFeedRows(VrnSession* session,
                                                     const float* const* rows, int32_t frames);

/** Waits until every block handed so far is analysed, so that the events
 *  they completed can be read. Returns 1, or 0 after a failure. */
VRN_SESSION_API int32_t VRN_CDECL vrnSessionWait(VrnSession* session);

/** Makes ready the events of the blocks analysed so far, without waiting
 *  for the blocks still queued, and returns the number ready. Costs no
 *  hand-off to the session's thread: for callers that feed small pieces
 *  and read events as they come. */
VRN_SESSION_API int32_t VRN_CDECL vrnSessionCollect(VrnSession* session);

/** Ends the stream: analyses the frames that fill no whole block, then the
 *  mirrored flush, and waits. Afterwards every event of the stream can be
 *  read and further feeds are refused. Returns 1, or 0 after a failure. */
VRN_SESSION_API int32_t VRN_CDECL vrnSessionFinish(VrnSession* session);

/** Number of events ready to read (after vrnSessionWait, Collect or
 *  Finish), in the order the runs ended. */
VRN_SESSION_API int32_t VRN_CDECL vrnSessionEventCount(const VrnSession* session);

/** Copies ready event `index` into `out` and returns 1, or returns 0. */
VRN_SESSION_API int32_t VRN_CDECL vrnSessionEvent(const VrnSession* session, int32_t index,
                                                  VrnSessionEvent* out);

/** Writes the channels of ready event `index`, numbered from 1 in rising
 *  order, into channels[0 .. room) and returns how many there are (which may
 *  exceed room), or 0 when there is no such event. */
VRN_SESSION_API int32_t VRN_CDECL vrnSessionEventChannels(const VrnSession* session,
                                                          int32_t index, int32_t* channels,
                                                          int32_t room);

/** Forgets the ready events already read, so that a long stream's memory
 *  stays flat; indices start again at 0. */
VRN_SESSION_API void VRN_CDECL vrnSessionDropEvents(VrnSession* session);

/** The last failure of the session as one line, or an empty string. */
VRN_SESSION_API const char* VRN_CDECL vrnSessionError(const VrnSession* session);

/** Warning `index` of the session (what the method did that the session
 *  mended: scores that are not finite numbers of 0 or more, said once per
 *  session), or null past the last one. Warnings arrive with the events
 *  (after vrnSessionWait, Collect or Finish); the text belongs to the
 *  session until it is closed. */
VRN_SESSION_API const char* VRN_CDECL vrnSessionWarning(const VrnSession* session, int32_t index);
/** Frames a feed takes now without handing a block to the session's
 *  thread, and so without waiting for it: a caller that must stay
 *  interruptible feeds at most this many frames directly and waits for the
 *  rest in a way of its own. 0 after vrnSessionFinish or a failure. */
VRN_SESSION_API int32_t VRN_CDECL vrnSessionRoom(const VrnSession* session);
/** Ends the detector and the session's thread and releases everything.
 *  Null is ignored. */
VRN_SESSION_API void VRN_CDECL vrnSessionClose(VrnSession* session);

#ifdef __cplusplus
}
#endif

#endif
