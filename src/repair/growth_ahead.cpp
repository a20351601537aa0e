#include "growth_ahead.h"

#include <cstring>
#include <system_error>

namespace varnoskel::repair {

namespace {

bool sameSpan(const RunExtent::Span& a, const RunExtent::Span& b)
{
    return a.contextStart == b.contextStart && a.gapStart == b.gapStart && a.clickEnd == b.clickEnd &&
           a.reach == b.reach && a.limit == b.limit && a.laterEnd == b.laterEnd;
}

}  // namespace

GrowthAhead::GrowthAhead(std::int32_t sampleRate, int order, int context, int shortOrder, int shortContext,
                         int longest, int margin)
    : extent_(sampleRate, order, context, shortOrder, shortContext, longest, margin)
{
    try {
        thread_ = std::thread(&GrowthAhead::run, this);
    } catch (const std::system_error&) {
        // No thread: every cluster is followed where it is decided.
    }
}

GrowthAhead::~GrowthAhead()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::stopping;
    }
    changed_.notify_all();
    thread_.join();
}

bool GrowthAhead::holds(std::int32_t channel, std::int64_t origin, const RunExtent::Span& span, const double* samples)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread only reads samples(): comparing them beside it is safe.
    return state_ != State::idle && state_ != State::stopping && channel == channel_ && origin == origin_ &&
           sameSpan(span, span_) &&
           std::memcmp(extent_.samples(), samples, static_cast<std::size_t>(span.limit) * sizeof(double)) == 0;
}

double* GrowthAhead::claim()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A span offered and not yet started is withdrawn.
    if (state_ == State::running) return nullptr;
    state_ = State::idle;
    return extent_.samples();
}

void GrowthAhead::offer(std::int32_t channel, std::int64_t origin, const RunExtent::Span& span)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        channel_ = channel;
        origin_ = origin;
        span_ = span;
        state_ = State::offered;
    }
    changed_.notify_all();
}

bool GrowthAhead::take(std::int32_t channel, std::int64_t origin, const RunExtent::Span& span, const double* samples,
                       int& end)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Another cluster's span (the span counts from its origin), or the same
    // over other samples, is not waited for. The thread only reads
    // samples(): they are compared while it is on them.
    if (state_ == State::idle || state_ == State::stopping || channel != channel_ || origin != origin_ ||
        !sameSpan(span, span_) ||
        std::memcmp(extent_.samples(), samples, static_cast<std::size_t>(span.limit) * sizeof(double)) != 0)
        return false;
    // Nor is a thread that has not yet woken to it (on a busy machine that
    // can take milliseconds): the caller follows the span itself.
    if (state_ == State::offered) {
        state_ = State::idle;
        return false;
    }
    changed_.wait(lock, [&] { return state_ != State::running; });
    if (state_ != State::done) return false;
    end = end_;
    state_ = State::idle;
    return true;
}

void GrowthAhead::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return state_ == State::offered || state_ == State::stopping; });
        if (state_ == State::stopping) return;
        state_ = State::running;
        const RunExtent::Span span = span_;
        lock.unlock();
        const int end = extent_.grow(span);
        lock.lock();
        if (state_ == State::stopping) return;
        end_ = end;
        state_ = State::done;
        changed_.notify_all();
    }
}

}  // namespace varnoskel::repair
