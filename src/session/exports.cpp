// The C face of the session library: every function catches everything, so
// that no exception leaves the library.
#include <cstring>
#include <string>

#include <varnoskel/session.h>

#include "catalog.h"
#include "session.h"

using varnoskel::session::Session;

// The opaque handle behind the C interface. Every handle a caller receives holds a non-null
// session, because vrnSessionOpen deletes the handle when no session comes of it; the functions
// below therefore check only the handle itself.
struct VrnSession {
    Session* session;
};

namespace {

// Cuts the message to the caller's buffer and always ends it with a zero: with errorRoom 8, a text
// of 20 bytes gives its first 7 and the terminator.
void writeError(const std::string& message, char* error, std::int32_t errorRoom)
{
    // Room for the terminator is the least needed; with errorRoom 0 the subtraction below would
    // wrap to a huge length.
    if (error == nullptr || errorRoom <= 0) return;
    const std::size_t length = std::min<std::size_t>(message.size(), static_cast<std::size_t>(errorRoom) - 1);
    std::memcpy(error, message.data(), length);
    error[length] = '\0';
}

/// 1 when `step` on the session returns true, 0 for a null session, a false
/// result or an exception (none may cross the C interface).
template <typename Step>
std::int32_t succeeds(VrnSession* session, Step step)
{
    if (session == nullptr) return 0;
    try {
        return step(*session->session) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

extern "C" {

VRN_SESSION_API std::int32_t VRN_CDECL vrnCatalogCount(void)
{
    try {
        return static_cast<std::int32_t>(varnoskel::session::catalogMethods().size());
    } catch (...) {
        return 0;
    }
}

// Copies the bytes of the descriptor only. Pointers in it, such as the parameter names, still
// refer to the catalog's text.
VRN_SESSION_API std::int32_t VRN_CDECL vrnCatalogMethod(std::int32_t index, MethodDescriptor* out)
{
    try {
        const auto& methods = varnoskel::session::catalogMethods();
        // The sign is tested before the cast, which would turn a negative index into a very large
        // one.
        if (out == nullptr || index < 0 || static_cast<std::size_t>(index) >= methods.size()) return 0;
        std::memcpy(out, &methods[static_cast<std::size_t>(index)].descriptor, sizeof *out);
        return 1;
    } catch (...) {
        return 0;
    }
}

VRN_SESSION_API std::int32_t VRN_CDECL vrnCatalogParameterRange(std::int32_t methodId, std::int32_t parameterId,
                                                                float* low, float* high)
{
    try {
        // The range goes into locals first, so that the caller's variables stay untouched when the
        // method states none; either pointer may be null.
        float l = 0.0f;
        float h = 0.0f;
        if (!varnoskel::session::catalogParameterRange(methodId, parameterId, l, h)) return 0;
        if (low != nullptr) *low = l;
        if (high != nullptr) *high = h;
        return 1;
    } catch (...) {
        return 0;
    }
}

VRN_SESSION_API const char* VRN_CDECL vrnCatalogWarning(std::int32_t index)
{
    try {
        const auto& warnings = varnoskel::session::catalogWarnings();
        // Null past the last warning lets a caller count up from 0 until it gets null, without a
        // separate count.
        if (index < 0 || static_cast<std::size_t>(index) >= warnings.size()) return nullptr;
        return warnings[static_cast<std::size_t>(index)].c_str();
    } catch (...) {
        return nullptr;
    }
}

VRN_SESSION_API void VRN_CDECL vrnCatalogRelease(void)
{
    try {
        varnoskel::session::releaseCatalog();
    } catch (...) {
    }
}

VRN_SESSION_API VrnSession* VRN_CDECL vrnSessionOpen(std::int32_t methodId, std::int32_t sampleRate,
                                                     std::int32_t channelCount, std::int32_t blockLength,
                                                     std::int64_t startPosition, const float* parameterValues,
                                                     char* error, std::int32_t errorRoom)
{
    std::string message;
    try {
        // The handle comes before the session, so that running out of memory here cannot leave a
        // started thread without an owner. Session::open is noexcept and reports through its
        // message, so this allocation is what the catch below serves.
        auto* handle = new VrnSession{nullptr};
        handle->session = Session::open({methodId, sampleRate, channelCount, blockLength, startPosition},
                                        parameterValues, message);
        if (handle->session != nullptr) return handle;
        delete handle;
    } catch (...) {
        message = "not enough memory for a session";
    }
    writeError(message, error, errorRoom);
    return nullptr;
}

VRN_SESSION_API std::int32_t VRN_CDECL vrnSessionLatency(const VrnSession* session)
{
    // A session that opened has a latency of 0 or more, since startDetector refuses a negative
    // one; -1 can thus only mean a null handle.
    return session != nullptr ? session->session->latency() : -1;
}

VRN_SESSION_API std::int32_t VRN_CDECL vrnSessionFeedInterleaved(VrnSession* session, const float* samples,
                                                                 std::int64_t frames)
{
    // Any number of frames may come at once: the session cuts them into blocks, and the call waits
    // for the session's thread when no free block is left.
    return succeeds(session, [&](Session& s) { return s.feedInterleaved(samples, frames); });
}

VRN_SESSION_API std::int32_t VRN_CDECL vrnSessionFeedRows(VrnSession* session, const float* const* rows,
                                                          std::int32_t frames)
{
    return succeeds(session, [&](Session& s) { return s.feedRows(rows, frames); });
}

VRN_SESSION_API std::int32_t VRN_CDECL vrnSessionWait(VrnSession* session)
{
    // Waits for the blocks already handed over. Frames in a block that is only partly filled are
    // not analysed yet: with blocks of 512 and 700 frames fed, 188 stay behind until more frames
    // or vrnSessionFinish follow.
    return succeeds(session, [&](Session& s) { return s.wait(); });
}

VRN_SESSION_API std::int32_t VRN_CDECL vrnSessionCollect(VrnSession* session)
{
    if (session == nullptr) return 0;
    try {
        // Does not wait for the analysis: it takes over what the thread has found so far. The
        // result counts all events held, not just the new ones.
        session->session->collect();
        return static_cast<std::int32_t>(session->session->ready().events.size());
    } catch (...) {
        return 0;
    }
}

VRN_SESSION_API std::int32_t VRN_CDECL vrnSessionFinish(VrnSession* session)
{
    // Analyses the last, partly filled block and waits for it. Frames fed afterwards fail the
    // session, while a second call without such a failure returns the first result again.
    return succeeds(session, [&](Session& s) { return s.finish(); });
}

VRN_SESSION_API std::int32_t VRN_CDECL vrnSessionEventCount(const VrnSession* session)
{
    // Takes nothing over from the session's thread, so events found since the last collecting call
    // are not counted here.
    return session != nullptr ? static_cast<std::int32_t>(session->session->ready().events.size()) : 0;
}

VRN_SESSION_API std::int32_t VRN_CDECL vrnSessionEvent(const VrnSession* session, std::int32_t index,
                                                       VrnSessionEvent* out)
{
    if (session == nullptr || out == nullptr || index < 0) return 0;
    const auto& events = session->session->ready().events;
    if (static_cast<std::size_t>(index) >= events.size()) return 0;
    *out = events[static_cast<std::size_t>(index)];
    return 1;
}

VRN_SESSION_API std::int32_t VRN_CDECL vrnSessionEventChannels(const VrnSession* session, std::int32_t index,
                                                               std::int32_t* channels, std::int32_t room)
{
    if (session == nullptr || index < 0) return 0;
    const auto& ready = session->session->ready();
    if (static_cast<std::size_t>(index) >= ready.events.size()) return 0;
    // The channels of all events lie in one list, and firstChannel says where an event's part
    // begins: after events on channels 1, 2 and on 3, firstChannel is 0, 2, and index 1 reads from
    // place 2.
    const std::int32_t count = ready.events[static_cast<std::size_t>(index)].channelCount;
    const std::int32_t first = ready.firstChannel[static_cast<std::size_t>(index)];
    for (std::int32_t k = 0; k < count && k < room && channels != nullptr; ++k)
        channels[k] = ready.channels[static_cast<std::size_t>(first + k)];
    // The full count even when room was smaller or channels null, so that a caller can ask for the
    // size first and then pass a buffer that holds it.
    return count;
}

VRN_SESSION_API void VRN_CDECL vrnSessionDropEvents(VrnSession* session)
{
    if (session != nullptr) session->session->dropEvents();
}

VRN_SESSION_API const char* VRN_CDECL vrnSessionError(const VrnSession* session)
{
    // A null session gives an empty text, not null, so the result can be printed without a check.
    return session != nullptr ? session->session->error().c_str() : "";
}

VRN_SESSION_API const char* VRN_CDECL vrnSessionWarning(const VrnSession* session, std::int32_t index)
{
    if (session == nullptr || index < 0) return nullptr;
    const auto& warnings = session->session->warnings();
    return static_cast<std::size_t>(index) < warnings.size() ? warnings[static_cast<std::size_t>(index)].c_str()
                                                             : nullptr;
}

VRN_SESSION_API std::int32_t VRN_CDECL vrnSessionRoom(const VrnSession* session)
{
    return session != nullptr ? session->session->room() : 0;
}

VRN_SESSION_API void VRN_CDECL vrnSessionClose(VrnSession* session)
{
    if (session == nullptr) return;
    try {
        // The destructor stops and joins the thread. Blocks still waiting in the queue are then
        // dropped, so a caller who wants their events must call vrnSessionFinish or vrnSessionWait
        // first.
        delete session->session;
    } catch (...) {
    }
    delete session;
}

}  // extern "C"
