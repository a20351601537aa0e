// One stream through one detector on a thread of its own: the caller's
// frames are gathered into blocks of exactly blockLength frames (copies, as
// methods may overwrite them), handed through a short queue to the
// session's thread, analysed there, and the events come back with the
// channels that marked them. The end of the stream is mirrored so that the
// runs near it come out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <varnoskel/detector.h>
#include <varnoskel/session.h>

#include "catalog.h"
#include "run_tracker.h"
#include "stream_tail.h"

namespace varnoskel::session {

/// Events with their channel lists, stored flat.
struct EventList {
    std::vector<VrnSessionEvent> events;
    std::vector<std::int32_t> firstChannel;  // per event, into channels
    std::vector<std::int32_t> channels;

    void append(const DetectionEvent& event, const std::int32_t* eventChannels, std::int32_t count);
    void appendAll(const EventList& other);
    void clear();
};

class Session {
public:
    struct Shape {
        std::int32_t methodId;
        std::int32_t sampleRate;
        std::int32_t channelCount;
        std::int32_t blockLength;
        std::int64_t startPosition;
    };

    /// Starts the detector on the session's thread; null with `error` set
    /// when it cannot. Never throws.
    static Session* open(const Shape& shape, const float* parameterValues, std::string& error) noexcept;

    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::int32_t latency() const { return latency_; }
    bool feedInterleaved(const float* samples, std::int64_t frames);
    bool feedRows(const float* const* rows, std::int32_t frames);
    bool wait();
    bool finish();
    /// Makes the events of the blocks analysed so far ready, without waiting.
    void collect();
    const EventList& ready() const { return ready_; }
    void dropEvents() { ready_.clear(); }
    const std::string& error() const { return callerError_; }
    /// What the method did that the session mended (once per kind), in order.
    const std::vector<std::string>& warnings() const { return warnings_; }
    /// Frames a feed takes now without handing a block over, and so
    /// without waiting for the session's thread.
    std::int32_t room() const { return finished_ || failed_ ? 0 : shape_.blockLength - filled_ - 1; }

private:
    struct Block {
        std::unique_ptr<float[]> samples;  // row c at [c * blockLength, (c + 1) * blockLength)
        std::vector<float*> rows;
        std::int32_t frames = 0;
        bool last = false;
    };

    Session(const Shape& shape, const CatalogMethod& method);

    // Caller side.
    bool acceptFrames(std::int64_t frames);
    bool handOver();
    void failOnCaller(const std::string& message);
    void takeWorkerState(std::unique_lock<std::mutex>& lock);

    // The session's thread.
    void run(const float* parameterValues);
    bool startDetector(const float* parameterValues);
    void analyse(Block& block, std::int32_t frames);
    void flush(Block& block);
    void keepEvents();
    float checkedScore(float score);
    void failOnWorker(const std::string& message);

    const Shape shape_;
    // A copy: a session still running while the process exits must not
    // read the catalog that exit tears down.
    const CatalogMethod method_;
    const std::string label_;

    // Caller side only.
    Block* filling_ = nullptr;
    std::int32_t filled_ = 0;
    std::int64_t framesFed_ = 0;
    bool finished_ = false;
    bool failed_ = false;
    EventList ready_;
    std::string callerError_;
    std::vector<std::string> warnings_;
    std::size_t warningsTaken_ = 0;

    // Shared, under mutex_.
    std::mutex mutex_;
    std::condition_variable workerWake_;
    std::condition_variable callerWake_;
    std::deque<Block*> queue_;
    std::vector<Block*> freeBlocks_;
    bool busy_ = false;
    bool stop_ = false;
    bool started_ = false;
    bool workerFailed_ = false;
    std::string workerError_;
    EventList pending_;
    std::vector<std::string> workerWarnings_;
    std::atomic<bool> pendingEvents_{false};
    std::vector<std::unique_ptr<Block>> blocks_;

    // The session's thread only.
    VrnDetector* detector_ = nullptr;
    std::atomic<std::int32_t> latency_{-1};
    std::int32_t declaredLatency_ = 0;
    bool scoreWarned_ = false;
    RunTracker tracker_;
    StreamTail tail_;
    std::int64_t framesAnalysed_ = 0;
    std::int64_t audioEnd_ = 0;
    std::vector<DetectionEvent> libraryEvents_;
    std::vector<TrackedRun> runs_;
    std::vector<std::int32_t> runChannels_;
    EventList found_;

    std::thread thread_;
};

}  // namespace varnoskel::session
