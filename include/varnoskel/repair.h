/*
 * Varnoskel repair: replaces the samples of clicks by least-squares
 * autoregressive interpolation, in a library of its own (varnoskel_repair)
 * beside the detection library.
 *
 * A repair stream takes the samples of a multichannel stream, block by
 * block, and the runs to repair (start, end, channel on the stream's 64-bit
 * timeline, from any detector or from the caller), and hands back the same
 * stream `latency` frames later with each accepted run interpolated. For
 * every run it fits an autoregressive model to the clean samples around it
 * (a longer model on a longer context for runs over 1 ms), solves for the
 * run's samples (and `margin` samples either side) that make the model's
 * prediction error smallest, and keeps the result where one decision over
 * the run's features says replacing it lowers the error against the music:
 * how much the interpolation lowers the prediction error, how much it
 * changes the samples against what the model expects its own interpolation
 * to err by, how far the run's error stands out of its context, how well a
 * model of the audio before the run predicts the audio after it and the
 * reverse (what follows a click continues what came before it; what follows
 * a drum onset does not), and its length. `strength` sets how sure the
 * decision must be. Runs known to be clicks (strength 0) are kept where the
 * guards alone allow. Every other sample comes back bit for bit as it went
 * in, but for the tail of a long detected click, which may be followed past
 * its run (see clickThreshold), and for a span where two channels of a mono
 * source differ, found without a run (see otherChannels); each result gives
 * the span it replaced. Runs
 * closer together than the model order are solved together.
 *
 * Results are the same bits on every build and for every way of cutting
 * the stream into blocks, provided each run is added before the input
 * passes start + runDelay. Memory is fixed when the stream is created;
 * nothing is allocated per block. No function throws; errors are return
 * values and a message.
 *
 * Threads: a stream is used by one thread at a time; different streams are
 * independent. This header compiles as C99 and as C++11.
 */
#ifndef VARNOSKEL_REPAIR_H
#define VARNOSKEL_REPAIR_H

#include <stdint.h>

#include "varnoskel.h"

#if defined(_WIN32)
#if defined(VRN_BUILDING_REPAIR)
#define VRN_REPAIR_API __declspec(dllexport)
#else
#define VRN_REPAIR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VRN_REPAIR_API __attribute__((visibility("default")))
#else
#define VRN_REPAIR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Return codes of the functions below (0 is success). */
enum {
    VRN_REPAIR_OK = 0,
    VRN_REPAIR_BAD_ARGUMENT = 1,  /**< a null pointer or a negative count */
    VRN_REPAIR_BAD_RUN = 2,       /**< end <= start, start before the stream, channel out of range */
    VRN_REPAIR_RUN_TOO_LATE = 3,  /**< start + runDelay already passed by the input */
    VRN_REPAIR_RUN_OVERLAPS = 4,  /**< starts before the end of the channel's previous run */
    VRN_REPAIR_TOO_MANY_RUNS = 5, /**< maxPendingRuns runs wait or have unread results */
    VRN_REPAIR_FINISHED = 6       /**< the stream is finishing: no more samples or runs */
};

/** What was done with a run (VrnRepairResult.status). */
enum {
    VRN_REPAIR_REPAIRED = 0,     /**< interpolated */
    VRN_REPAIR_TOO_LONG = 1,     /**< longer than maxRunLength: left alone */
    VRN_REPAIR_NO_GAIN = 2,      /**< the decision (or, for known clicks, the guards): replacing the
                                      run is not expected to lower the error against the music */
    VRN_REPAIR_NOT_FINITE = 3,   /**< NaN or infinity in or around the run */
    VRN_REPAIR_AT_EDGE = 4,      /**< too close to the start or the end of the stream */
    VRN_REPAIR_NO_CONTEXT = 5,   /**< too few clean samples around it to fit a model */
    VRN_REPAIR_REPEATS = 6,      /**< the audio before it holds the same shape: part of the music */
    VRN_REPAIR_UNDECIDED = 7     /**< found from two channels' difference, but neither is clearly the
                                      one that carries it (or the audio around it is too quiet to tell) */
};

/** How a run came to be decided (VrnRepairResult.foundBy). */
enum {
    VRN_REPAIR_FOUND_AS_RUN = 0,        /**< added by the caller (vrnRepairAddRun, vrnRepairAddEvent) */
    VRN_REPAIR_FOUND_BY_DIFFERENCE = 1  /**< found by the stream itself: a short span where two channels
                                             differ between stretches where they are the same bits
                                             (a mono source in both; see otherChannels) */
};

/** How a repaired run was repaired (VrnRepairResult.evidence). */
enum {
    VRN_REPAIR_OWN_CHANNEL = 0,   /**< interpolated from its own channel alone (and every run left alone) */
    VRN_REPAIR_COPIED = 1,        /**< another channel's samples, bit for bit: the two are the same around it */
    VRN_REPAIR_FROM_RELATED = 2   /**< interpolated with another channel as evidence: a short filter of
                                       that channel, fitted around the run, plus the interpolated
                                       part it does not explain */
};

/** How runs are repaired. vrnRepairDefaultSettings fills in the defaults. */
typedef struct VrnRepairSettings {
    int32_t order;          /**< autoregressive model order, 2 to 128 (default 32) */
    int32_t margin;         /**< samples interpolated beyond each end of a run, 0 to 16 (default 1) */
    int32_t maxRunLength;   /**< longest run repaired, samples, 1 to 8192 (default 20 ms of the
                                 rate); longer runs are reported, not repaired */
    int32_t context;        /**< clean samples fitted on each side, at least 2 * order + margin (default 10 ms) */
    int32_t runDelay;       /**< a run may be added until the input passes start + runDelay (default 0) */
    int32_t maxPendingRuns; /**< runs waiting or with unread results, per stream (default 4096) */
    float guardFactor;      /**< least ratio of prediction error before / after, at least 1 (default 1:
                                 the decision weighs it) */
    float guardExcess;      /**< least errorExcess of a run repaired, at least 0 (default 0) */
    float clickThreshold;   /**< a run is narrowed to the samples whose prediction error exceeds this
                                 many times the context's RMS error, and left alone without any;
                                 0 repairs every run whole (default 4); a detected click grows
                                 over its tail: where its error stays above 3 times the
                                 context's just after it and growing lowers the error of the
                                 whole window by more than 4 times that variance per sample
                                 added, and where its repaired last sample still differs from
                                 the original by 15% to 70% of the click's largest change (a
                                 smooth decay); within its run, or, for the last click of a
                                 cluster that is at least 6 samples long, up to `order`
                                 samples or its own length past it and at most maxRunLength
                                 in all, unless the context
                                 after the run is 1000 times louder or quieter than before it
                                 (a note that starts out of silence) or its errorStep exceeds
                                 2 (a new sound starts there) */
    int32_t repetitionReach;  /**< a detected run whose shape (with 8 samples either side) recurs
                                   within this many samples before it (correlation 0.9 or more of the
                                   samples, 0.7 of the model's prediction error) is left alone,
                                   0 to 65536, 0: no test (default 20 ms) */
    float strength;           /**< how sure the decision must be, 0 to 100: a run is repaired where
                                   the odds that replacing it lowers the error, times strength,
                                   reach those the default needs (default 1; 0.5 gentle, 2
                                   strong; 100 repairs every candidate, whatever its score);
                                   0: no decision, runs known to be clicks, repaired
                                   where the guards allow and the change is at least 3 times
                                   the error the model expects of its interpolation */
    int32_t otherChannels;    /**< 1 (default): a run may be repaired from another channel that has no
                                   run near it: copied where the two are the same bits all around it
                                   (a mono source), or interpolated with it as evidence where that
                                   channel's prediction error is ordinary over the run and a short
                                   filter of it explains this channel well on the context around the
                                   run (a stereo mix). Also, where two channels (at most 8 apart) are
                                   the same bits, not all zero, over `context` samples before and
                                   after a span where they differ, that span is damage in one of
                                   them, added or not: the channel whose prediction error over it
                                   stands out, against its context and against the other's, takes
                                   the other's samples over it (a result with foundBy
                                   VRN_REPAIR_FOUND_BY_DIFFERENCE; reported, not repaired, when it is
                                   longer than maxRunLength or neither channel stands out; nothing
                                   where either channel has a run near, or while maxPendingRuns
                                   runs wait or have unread results, as a run added then would be
                                   refused). 0: each channel is repaired from itself alone */
    int32_t followAhead;      /**< 1 (default): the next runs of each channel (four a channel, of up
                                   to 8 channels) are followed past their ends ahead of their
                                   decisions, as soon as process() has been given their samples, on up
                                   to 8 threads that vrnRepairCreate starts (four a channel); the
                                   repaired samples and results are the same bits either way.
                                   0: no thread, no lock, no waiting: every call does its work on
                                   the caller's thread alone (a real-time host's audio thread) */
} VrnRepairSettings;

/** One run's outcome, in the order the runs are decided. */
typedef struct VrnRepairResult {
    int64_t start;           /**< the run as added: first sample */
    int64_t end;             /**< one past its last sample */
    int32_t channel;         /**< 0-based */
    int32_t status;          /**< VRN_REPAIR_REPAIRED or the reason it was left alone */
    int32_t samplesChanged;  /**< samples whose value changed (0 unless repaired) */
    float errorRatio;        /**< prediction error before / after over the run's window (0 when not measured) */
    float errorExcess;       /**< the run's prediction error per sample before repair over that of its
                                  clean context (0 when not measured) */
    int64_t repairedStart;   /**< the samples interpolated for this run, [repairedStart, repairedEnd):
                                  its click as narrowed, with the margin and any tail followed past
                                  the run; every sample outside these spans comes back as it went
                                  in. Both equal start when the run was left alone. */
    int64_t repairedEnd;
    float changeRatio;       /**< the change the repair makes over the error the model expects of its
                                  interpolation (0 when not measured) */
    float continuity;        /**< how much worse a model of the audio on one side of the run predicts
                                  the other side than that side's own model, in nepers of mean squared
                                  error, both ways averaged (0 when not measured) */
    float sidesRatio;        /**< the change the repair makes over how far a prediction of the run
                                  from the audio before it and one from the audio after it
                                  disagree (plus the expected error; 0 when not measured): a click
                                  sits between two sides that agree, an onset between two that
                                  do not */
    float levelStep;         /**< |ln| of the mean power of the context after the run over that
                                  before it (0 when not measured): a new sound starts loud */
    float score;             /**< the decision's log-odds that replacing the run lowers the error
                                  against the music, strength included; repaired from 0 up
                                  (0 when not measured or without a decision) */
    int32_t evidence;        /**< VRN_REPAIR_OWN_CHANNEL, VRN_REPAIR_COPIED or VRN_REPAIR_FROM_RELATED */
    int32_t evidenceChannel; /**< the channel (0-based) copied or taken as evidence, else -1 */
    float errorStep;         /**< |ln| of the model's prediction error per sample over the context
                                  after the run over that before it (0 when not measured): after a
                                  click the music goes on as predictably as before it; after a drum
                                  onset or a note's attack, a new sound is far harder to predict */
    int32_t foundBy;         /**< VRN_REPAIR_FOUND_AS_RUN or VRN_REPAIR_FOUND_BY_DIFFERENCE */
    int32_t pairedChannel;   /**< found by difference: the other channel of the two (0-based), else -1 */
} VrnRepairResult;

typedef struct VrnRepair VrnRepair;

/** The defaults for `sampleRate` (Hz) written into `out`. */
VRN_REPAIR_API void VRN_CDECL vrnRepairDefaultSettings(int32_t sampleRate, VrnRepairSettings* out);

/** Null when a stream of `channels` (1 to 256) at `sampleRate` (1 Hz to
 *  1 MHz) can use `settings`, else a one-line reason (a static string). */
VRN_REPAIR_API const char* VRN_CDECL vrnRepairCheckSettings(int32_t channels, int32_t sampleRate,
                                                            const VrnRepairSettings* settings);

/** A repair stream whose first sample sits at `startPosition` on the
 *  timeline; `settings` null means the defaults. Null when the settings are
 *  refused (see vrnRepairCheckSettings) or memory runs out. The caller owns
 *  it and ends it with vrnRepairDestroy. */
VRN_REPAIR_API VrnRepair* VRN_CDECL vrnRepairCreate(int32_t channels, int32_t sampleRate,
                                                    int64_t startPosition,
                                                    const VrnRepairSettings* settings);

/** Ends a stream; null is allowed. */
VRN_REPAIR_API void VRN_CDECL vrnRepairDestroy(VrnRepair* repair);

/** Frames by which the output trails the input. */
VRN_REPAIR_API int32_t VRN_CDECL vrnRepairLatency(const VrnRepair* repair);

/** Adds the run [start, end) on `channel` (0-based). Runs of a channel come
 *  in order and do not overlap; a run may be added until the input passes
 *  start + runDelay. Returns VRN_REPAIR_OK or a code, with
 *  vrnRepairMessage saying why; a refused run changes nothing. */
VRN_REPAIR_API int32_t VRN_CDECL vrnRepairAddRun(VrnRepair* repair, int64_t start, int64_t end,
                                                 int32_t channel);

/** Adds a detector's event as one run on each channel of its mask (bit c is
 *  channel c). All or nothing: when one run is refused none is added. */
VRN_REPAIR_API int32_t VRN_CDECL vrnRepairAddEvent(VrnRepair* repair, const DetectionEvent* event);

/** Feeds `frames` frames (input[c][0..frames) per channel) and writes as many
 *  into output[c][0..frames): the repaired stream `latency` frames earlier
 *  (zeros before its start). Input and output may be the same rows. */
VRN_REPAIR_API int32_t VRN_CDECL vrnRepairProcess(VrnRepair* repair, const float* const* input,
                                                  float* const* output, int32_t frames);

/** Ends the input and writes up to `capacity` of the frames still held into
 *  output[c], their count in *written; call until *written is 0. The first
 *  call decides every run still waiting. */
VRN_REPAIR_API int32_t VRN_CDECL vrnRepairFinish(VrnRepair* repair, float* const* output,
                                                 int32_t capacity, int32_t* written);

/** Takes the oldest unread result into `out` and returns 1, or returns 0. */
VRN_REPAIR_API int32_t VRN_CDECL vrnRepairNextResult(VrnRepair* repair, VrnRepairResult* out);

/** The message of the last refusal (empty when none). Belongs to the stream. */
VRN_REPAIR_API const char* VRN_CDECL vrnRepairMessage(const VrnRepair* repair);

/** A few words for a result status ("repaired", "longer than the longest
 *  run repaired", ...); a static string. */
VRN_REPAIR_API const char* VRN_CDECL vrnRepairStatusText(int32_t status);

#ifdef __cplusplus
}
#endif

#endif
