// The run extension of a cluster followed ahead of its decision, on a
// thread of its own (the stream keeps a few: RepairStream::followAhead).
// While earlier clusters are decided, a later one whose samples have been
// given is followed past its runs beside them, as it will be unless a
// decision in between changes its samples or its clean context. A decision
// takes that end only where the span and every sample it is followed over
// are the ones it would follow itself (the end is a function of those
// alone), so what is repaired never depends on the thread's timing: at
// worst the decision follows its damage itself, as without this stage.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "run_extent.h"

namespace varnoskel::repair {

class GrowthAhead {
public:
    /// The run extension's parameters (RunExtent's). Throws std::bad_alloc;
    /// where no thread can be started, running() is false.
    GrowthAhead(std::int32_t sampleRate, int order, int context, int shortOrder, int shortContext, int longest,
                int margin);
    ~GrowthAhead();
    GrowthAhead(const GrowthAhead&) = delete;
    GrowthAhead& operator=(const GrowthAhead&) = delete;

    bool running() const { return thread_.joinable(); }
    /// True when the thread is on (or has done) this cluster's span over
    /// these samples (samples[0 .. span.limit)).
    bool holds(std::int32_t channel, std::int64_t origin, const RunExtent::Span& span, const double* samples);
    /// Where the caller copies the samples of the span it offers next, or
    /// null while the thread is on a span. A span done and not taken, or
    /// offered and not started, is given up (its samples are overwritten).
    double* claim();
    /// Starts following `span` over the samples claim() gave, the cluster
    /// of `channel` whose samples start at timeline position `origin`.
    void offer(std::int32_t channel, std::int64_t origin, const RunExtent::Span& span);
    /// The end RunExtent::grow gives `span` over samples[0 .. span.limit),
    /// where the same cluster was offered with the same span over the same
    /// samples (waiting for it when the thread is on it): true and `end`.
    /// Otherwise false, and a span the thread has not started is withdrawn.
    bool take(std::int32_t channel, std::int64_t origin, const RunExtent::Span& span, const double* samples, int& end);

private:
    enum class State { idle, offered, running, done, stopping };
    void run();

    RunExtent extent_;
    std::int32_t channel_ = -1;
    std::int64_t origin_ = 0;
    RunExtent::Span span_{};
    int end_ = 0;
    State state_ = State::idle;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace varnoskel::repair
