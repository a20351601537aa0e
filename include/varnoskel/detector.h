/*
 * Varnoskel plug-in SDK: the detector object that every method builds on.
 *
 * A detector handle returned by VRN_StartProcess is the address of an object
 * whose layout is fixed here, whatever compiler built the module:
 *
 *   offset  field            written by
 *   0       vtable pointer   the module that created the object
 *   4       channelCount     base, at construction; nobody afterwards
 *   8       blockLength      base, at construction
 *   12      sampleRate       base, at construction
 *   16      parameterValues  base, at construction (six floats)
 *   40      methodId         base, at construction
 *   44      latency          derived class, before the first block
 *   48      position         base, every block
 *   56      perChannel       derived class, before the first block (one byte)
 *   60      events           base (the library grows it)
 *   72      flags            base; analyse writes the flag values
 *   84      runLengths       base, every block
 *   92      (four bytes of padding, zero)
 *   96      startPosition    base, at construction
 *   104     (size)
 *
 * Offsets are those of 32-bit targets, among them 32-bit Windows, the DLL's
 * target, with every compiler: GCC, Clang and MSVC alike (the C++ view is
 * packed to 4 bytes there, since MSVC would otherwise start the fields of a
 * polymorphic class with 64-bit members at offset 8, and the padding before
 * startPosition is a field of its own). On 64-bit targets pointers are 8
 * bytes and the offsets follow from natural alignment.
 *
 * The table of virtual functions has exactly two slots:
 *   slot 0: void* destroy(unsigned flags)  - runs the detector's destructor
 *           and, when bit 0 of flags is set, releases the object's memory
 *           with the creating module's own memory management;
 *   slot 1: int32_t analyse(float** channels, int32_t** flagRows,
 *           int32_t frameCount) - marks suspect samples: for every channel c
 *           and i below frameCount, flagRows[c][i] = 1 (marked) or 0.
 * On 32-bit Windows both use the thiscall convention (the object in ECX,
 * the other arguments on the stack, removed by the callee), as member
 * functions do in MinGW GCC and MSVC. A plug-in written in C declares them
 *     static void* VRN_THISCALL myDestroy(VrnDetector* self VRN_THISCALL_PAD,
 *                                         unsigned flags);
 * GCC and Clang (also Clang in MSVC mode) give plain functions the thiscall
 * convention itself, and VRN_THISCALL_PAD is empty. MSVC accepts thiscall on
 * member functions only: its C view uses fastcall, which passes the first
 * argument in ECX, the second in EDX and the rest on the stack, removed by
 * the callee; with an unused second argument (VRN_THISCALL_PAD) that is
 * exactly thiscall. A C plug-in that calls such a function itself passes
 * VRN_THISCALL_PAD_VALUE after the object:
 *     myDestroy(self VRN_THISCALL_PAD_VALUE, VRN_DESTROY_RELEASE_MEMORY);
 * In C++ write detectors on the C++ view.
 *
 * Memory that one module allocates and another may release (the events
 * array, the flag rows and their row array, runLengths) comes from
 * vrnSharedAllocate/vrnSharedRelease below: the process heap on Windows,
 * malloc/free elsewhere. A plug-in built against any C runtime can therefore
 * destroy what the library grew.
 *
 * The C view (VrnDetector, VrnDetectorTable, vrnDetectorConstruct,
 * vrnDetectorDestruct) compiles as C99; the C++ view (varnoskel::Detector,
 * varnoskel::DetectorImplementation) as C++11.
 */
#ifndef VARNOSKEL_DETECTOR_H
#define VARNOSKEL_DETECTOR_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "varnoskel.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <stdlib.h>
#endif

/* VRN_THISCALL: the convention of the table's functions, on member functions
 * and (in C) on plain ones. VRN_TABLE_CALL and VRN_THISCALL_PAD: the
 * convention and the unused second parameter of the C view's function
 * pointers; VRN_THISCALL_PAD_VALUE: the argument a call passes for it. */
#if defined(_WIN32) && !defined(_WIN64) && (defined(__GNUC__) || defined(__clang__))
#define VRN_THISCALL __attribute__((thiscall))
#define VRN_TABLE_CALL VRN_THISCALL
#define VRN_THISCALL_PAD
#define VRN_THISCALL_PAD_VALUE
#elif defined(_WIN32) && !defined(_WIN64) && defined(_MSC_VER)
#ifdef __cplusplus
#define VRN_THISCALL __thiscall
#else
#define VRN_THISCALL __fastcall
#endif
#define VRN_TABLE_CALL __fastcall
#define VRN_THISCALL_PAD , void* vrnUnusedEdx
#define VRN_THISCALL_PAD_VALUE , NULL
#else
#define VRN_THISCALL
#define VRN_TABLE_CALL
#define VRN_THISCALL_PAD
#define VRN_THISCALL_PAD_VALUE
#endif

/* 32-bit targets: the padding before startPosition, explicit so that a
 * layout packed to 4 bytes keeps it. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define VRN_START_PADDING int32_t startPadding;
#else
#define VRN_START_PADDING
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Room for events that a detector reserves at construction. */
#define VRN_INITIAL_EVENT_ROOM 20

/** Allocates from the allocator that every module shares; null on failure. */
static inline void* vrnSharedAllocate(size_t bytes)
{
    if (bytes == 0) bytes = 1;
#if defined(_WIN32)
    return HeapAlloc(GetProcessHeap(), 0, bytes);
#else
    return malloc(bytes);
#endif
}

/** Releases memory from vrnSharedAllocate; null is ignored. */
static inline void vrnSharedRelease(void* memory)
{
    if (memory == NULL) return;
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, memory);
#else
    free(memory);
#endif
}

/* The allocator behind a detector's fields. The library builds with its own,
 * which is the same shared heap with a switch for its failure tests. */
#ifdef VRN_LIBRARY_ALLOCATOR
void* VRN_LIBRARY_ALLOCATOR(size_t bytes);
#define VRN_FIELD_ALLOCATE VRN_LIBRARY_ALLOCATOR
#else
#define VRN_FIELD_ALLOCATE vrnSharedAllocate
#endif

/** The events of the most recent block. */
typedef struct VrnEventList {
    DetectionEvent* data; /* shared allocation, null when there is no room */
    int32_t count;
    int32_t capacity;
} VrnEventList;

/** The flags: one row of blockLength 32-bit integers per channel. */
typedef struct VrnFlagMatrix {
    int32_t** rows;       /* shared allocation of `rowCount` row pointers, or null */
    int32_t rowCount;
    int32_t columnCount;
} VrnFlagMatrix;

/** Per channel (or element 0 for all channels): length of the run of marked
 *  samples still open at the end of the previous block. */
typedef struct VrnRunLengths {
    int32_t* elements;    /* shared allocation, or null */
    int32_t length;
} VrnRunLengths;

/** The fields of every detector, in object order after the table pointer. */
#define VRN_DETECTOR_FIELDS                                                      \
    int32_t channelCount;   /* channels C, at least 1 */                         \
    int32_t blockLength;    /* most samples per channel in one block */          \
    int32_t sampleRate;     /* samples per second; for derived classes */        \
    float parameterValues[VRN_PARAMETER_SLOTS]; /* copy of the host's values */  \
    int32_t methodId;       /* copied into every event */                        \
    int32_t latency;        /* samples by which the flags lag the input */       \
    int64_t position;       /* timeline position of the next block's sample 0 */ \
    uint8_t perChannel;     /* non-zero: runs and events per channel */          \
    VrnEventList events;                                                         \
    VrnFlagMatrix flags;                                                         \
    VrnRunLengths runLengths;                                                    \
    VRN_START_PADDING                                                            \
    int64_t startPosition   /* timeline position given at construction */

struct VrnDetectorTable;

/** C view of a detector object. */
struct VrnDetector {
    const struct VrnDetectorTable* table;
    VRN_DETECTOR_FIELDS;
};

/* GCC accepts thiscall on plain functions and function pointers, the C view's
 * way to match a member function, but -pedantic remarks on it. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
typedef void*(VRN_TABLE_CALL* VrnDestroyFunction)(VrnDetector* self VRN_THISCALL_PAD,
                                                 unsigned flags);
typedef int32_t(VRN_TABLE_CALL* VrnAnalyseFunction)(VrnDetector* self VRN_THISCALL_PAD,
                                                    float** channels, int32_t** flagRows,
                                                    int32_t frameCount);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

/** The two-slot table of virtual functions. */
typedef struct VrnDetectorTable {
    VrnDestroyFunction destroy;
    VrnAnalyseFunction analyse;
} VrnDetectorTable;

/** Bit of destroy's flags that asks for the object's memory to be released. */
#define VRN_DESTROY_RELEASE_MEMORY 1u

/** Optional export of a plug-in library that scores its detectors' events:
 *      VRN_PLUGIN_EXPORT int32_t VRN_CDECL VRN_GetEventScore(
 *          VrnDetector* detector, int32_t channel, int64_t start, int64_t end,
 *          float* score);
 *  The library forms every event from the flags with score 1. A host that
 *  finds this export in the library that made `detector` asks it, right
 *  after the block in which a run ended and on the thread that processed
 *  that block, for the score of the run [start, end) on the timeline (the
 *  positions of the event the library formed: start = the block's start +
 *  the index of the run's first flag - latency) and `channel` (from 0 for a
 *  detector with perChannel set, -1 for a merged event). It writes the
 *  score (higher: more certainly a click) and returns 1, or returns 0 when
 *  it has none, and the event keeps 1. It allocates nothing, so a detector
 *  keeps what it needs from the analysis of at least the block and its
 *  latency before it. */
typedef int32_t(VRN_CDECL* VrnGetEventScoreFunction)(VrnDetector* detector, int32_t channel,
                                                     int64_t start, int64_t end, float* score);

/** Releases the storage of a detector's fields: runLengths, flags (each row,
 *  then the row array), then events. Safe on fields left without storage. */
static inline void vrnDetectorDestruct(VrnDetector* self)
{
    int32_t r;
    vrnSharedRelease(self->runLengths.elements);
    self->runLengths.elements = NULL;
    if (self->flags.rows != NULL) {
        for (r = 0; r < self->flags.rowCount; ++r) vrnSharedRelease(self->flags.rows[r]);
        vrnSharedRelease(self->flags.rows);
        self->flags.rows = NULL;
    }
    vrnSharedRelease(self->events.data);
    self->events.data = NULL;
    self->events.count = 0;
    self->events.capacity = 0;
}

/** Initialises the fields of a detector: the shape, a copy of the six
 *  parameter values, position = startPosition, latency 0, perChannel 0,
 *  a zeroed flag matrix of channelCount rows of blockLength columns, zeroed
 *  run lengths and room for 20 events. Returns 1 when every allocation
 *  succeeded; otherwise the fields that failed hold no storage and the
 *  result is 0 (such a detector must not process blocks). The table pointer
 *  is the caller's to set. */
static inline int32_t vrnDetectorConstruct(VrnDetector* self, int32_t channelCount,
                                           int32_t blockLength, int32_t sampleRate,
                                           const float* parameterValues, int32_t methodId,
                                           int64_t startPosition)
{
    int32_t r;
    int32_t complete = 1;
    size_t rowBytes;
    self->channelCount = channelCount;
    self->blockLength = blockLength;
    self->sampleRate = sampleRate;
    self->methodId = methodId;
    self->latency = 0;
    self->position = startPosition;
    self->perChannel = 0;
    self->events.data = NULL;
    self->events.count = 0;
    self->events.capacity = 0;
    self->startPosition = startPosition;
#if UINTPTR_MAX == 0xFFFFFFFFu
    self->startPadding = 0;
#endif
    if (parameterValues != NULL)
        memcpy(self->parameterValues, parameterValues, sizeof self->parameterValues);
    else
        memset(self->parameterValues, 0, sizeof self->parameterValues);

    /* Flags: all rows or none. */
    self->flags.rowCount = channelCount;
    self->flags.columnCount = blockLength;
    self->flags.rows = NULL;
    if (channelCount >= 0 && blockLength >= 0) {
        rowBytes = (size_t)blockLength * sizeof(int32_t);
        self->flags.rows = (int32_t**)VRN_FIELD_ALLOCATE((size_t)channelCount * sizeof(int32_t*));
        if (self->flags.rows != NULL) {
            int32_t failed = 0;
            for (r = 0; r < channelCount; ++r) {
                self->flags.rows[r] = (int32_t*)VRN_FIELD_ALLOCATE(rowBytes);
                if (self->flags.rows[r] == NULL) failed = 1;
            }
            if (failed) {
                for (r = 0; r < channelCount; ++r) vrnSharedRelease(self->flags.rows[r]);
                vrnSharedRelease(self->flags.rows);
                self->flags.rows = NULL;
            } else {
                for (r = 0; r < channelCount; ++r) memset(self->flags.rows[r], 0, rowBytes);
            }
        }
    }
    if (self->flags.rows == NULL) complete = 0;

    self->runLengths.length = channelCount;
    self->runLengths.elements = NULL;
    if (channelCount >= 0) {
        self->runLengths.elements =
            (int32_t*)VRN_FIELD_ALLOCATE((size_t)channelCount * sizeof(int32_t));
        if (self->runLengths.elements != NULL)
            memset(self->runLengths.elements, 0, (size_t)channelCount * sizeof(int32_t));
    }
    if (self->runLengths.elements == NULL) complete = 0;

    self->events.data =
        (DetectionEvent*)VRN_FIELD_ALLOCATE(VRN_INITIAL_EVENT_ROOM * sizeof(DetectionEvent));
    if (self->events.data != NULL)
        self->events.capacity = VRN_INITIAL_EVENT_ROOM;
    else
        complete = 0;
    return complete;
}

#ifdef __cplusplus
}
#endif

/* Every offset of the table above, for the C view here and the C++ view
 * below, on every 32-bit Windows target. */
#if UINTPTR_MAX == 0xFFFFFFFFu && defined(_WIN32)
#define VRN_ASSERT_DETECTOR_LAYOUT(T)                                                  \
    VRN_STATIC_ASSERT(offsetof(T, channelCount) == 4, #T ".channelCount at 4");       \
    VRN_STATIC_ASSERT(offsetof(T, blockLength) == 8, #T ".blockLength at 8");         \
    VRN_STATIC_ASSERT(offsetof(T, sampleRate) == 12, #T ".sampleRate at 12");         \
    VRN_STATIC_ASSERT(offsetof(T, parameterValues) == 16, #T ".parameterValues at 16"); \
    VRN_STATIC_ASSERT(offsetof(T, methodId) == 40, #T ".methodId at 40");             \
    VRN_STATIC_ASSERT(offsetof(T, latency) == 44, #T ".latency at 44");               \
    VRN_STATIC_ASSERT(offsetof(T, position) == 48, #T ".position at 48");             \
    VRN_STATIC_ASSERT(offsetof(T, perChannel) == 56, #T ".perChannel at 56");         \
    VRN_STATIC_ASSERT(offsetof(T, events) == 60, #T ".events at 60");                 \
    VRN_STATIC_ASSERT(offsetof(T, flags) == 72, #T ".flags at 72");                   \
    VRN_STATIC_ASSERT(offsetof(T, runLengths) == 84, #T ".runLengths at 84");         \
    VRN_STATIC_ASSERT(offsetof(T, startPosition) == 96, #T ".startPosition at 96");   \
    VRN_STATIC_ASSERT(sizeof(T) == 104, #T " is 104 bytes")
VRN_ASSERT_DETECTOR_LAYOUT(VrnDetector);
#endif

#ifdef __cplusplus
#include <new>

namespace varnoskel {

#if defined(_WIN32) && !defined(_WIN64)
#pragma pack(push, 4)
#endif

/** C++ view of the same object: a class with exactly two virtual functions
 *  (destroy in slot 0, analyse in slot 1) followed by the fields. It has no
 *  virtual destructor on purpose: compilers disagree on how many table slots
 *  a virtual destructor takes, and the table layout must not depend on the
 *  compiler. Write detectors on DetectorImplementation below. */
class Detector {
public:
    /** Slot 0: runs the destructor; bit 0 of flags also releases the memory.
     *  Returns the object's address. */
    virtual void* VRN_THISCALL destroy(unsigned flags) = 0;
    /** Slot 1: writes flagRows[c][i] (1 marked, 0 not) for every channel c and
     *  i below frameCount; may read (and, where the method says so, write)
     *  the host's samples. The result is not used. */
    virtual int32_t VRN_THISCALL analyse(float** channels, int32_t** flagRows,
                                         int32_t frameCount) = 0;

    VRN_DETECTOR_FIELDS;

    /** The object as the C view sees it. */
    VrnDetector* handle() { return reinterpret_cast<VrnDetector*>(this); }
    /** True when the base's storage exists, so that blocks can be processed. */
    bool hasStorage() const
    {
        return flags.rows != NULL && runLengths.elements != NULL && events.data != NULL;
    }
    /** The detector behind a handle. */
    static Detector* fromHandle(VrnDetector* handle) { return reinterpret_cast<Detector*>(handle); }

protected:
    Detector(int32_t channelCount, int32_t blockLength, int32_t sampleRate,
             const float* parameterValues, int32_t methodId, int64_t startPosition)
    {
        vrnDetectorConstruct(handle(), channelCount, blockLength, sampleRate, parameterValues,
                             methodId, startPosition);
    }
    ~Detector() { vrnDetectorDestruct(handle()); }

private:
    Detector(const Detector&);
    Detector& operator=(const Detector&);
};

#if defined(_WIN32) && !defined(_WIN64)
#pragma pack(pop)
#endif

/** Base for a C++ detector: derive as
 *      class MyDetector : public DetectorImplementation<MyDetector> { ... };
 *  give it a constructor that passes the six arguments on, a destructor and
 *  analyse, and mark it final. destroy is provided. Create detectors with create(), which
 *  returns null when memory is short or the base's storage is missing. */
template <class Derived>
class DetectorImplementation : public Detector {
public:
    void* VRN_THISCALL destroy(unsigned flags)
    {
        Derived* self = static_cast<Derived*>(this);
        if (flags & VRN_DESTROY_RELEASE_MEMORY) {
            delete self;
        } else {
            self->~Derived();
        }
        return self;
    }

#if __cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L)
    /** new (nothrow) Derived(arguments...), or null when the allocation or
     *  the base's storage failed, or when valid() says no. */
    template <class... Arguments>
    static VrnDetector* create(Arguments... arguments)
    {
        Derived* detector = new (std::nothrow) Derived(arguments...);
        if (detector == NULL) return NULL;
        if (!detector->hasStorage() || !detector->valid()) {
            delete detector;
            return NULL;
        }
        return detector->handle();
    }
#endif

    /** Override in Derived to report storage of its own that failed. */
    bool valid() const { return true; }

protected:
    DetectorImplementation(int32_t channelCount, int32_t blockLength, int32_t sampleRate,
                           const float* parameterValues, int32_t methodId, int64_t startPosition)
        : Detector(channelCount, blockLength, sampleRate, parameterValues, methodId, startPosition)
    {
    }
    ~DetectorImplementation() {}
};

}  // namespace varnoskel

static_assert(sizeof(varnoskel::Detector) == sizeof(VrnDetector),
              "the C++ and C views have one layout");
#ifdef VRN_ASSERT_DETECTOR_LAYOUT
/* offsetof on a class with virtual functions is conditionally supported;
 * GCC, Clang and MSVC support it and GCC and Clang remark on it. */
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
VRN_ASSERT_DETECTOR_LAYOUT(varnoskel::Detector);
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
#endif /* __cplusplus */

#endif /* VARNOSKEL_DETECTOR_H */
