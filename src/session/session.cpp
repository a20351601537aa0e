#include "session.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace varnoskel::session {
namespace {

// Blocks in flight: one the caller fills, one the thread analyses, one
// waiting between them, so that feeding and analysis overlap.
constexpr int kBlockCount = 3;

// The block lengths the command accepts.
constexpr std::int32_t kLongestBlock = 1048576;

// The longest latency a method may declare, in seconds of its stream: the
// mirrored end reaches that far past the audio, and a method that lags by
// more is not one the wrappers can serve.
constexpr std::int64_t kLongestLatencySeconds = 10;

// The most samples a second a session serves, summed over channels: 1024
// channels at 48 kHz, 256 at 192 kHz, 64 at 768 kHz. Methods keep state per
// channel in proportion to the rate (0x501: about 2.4 MB a channel at
// 768 kHz), made when the detector starts, so a header that claims more
// would have memory demanded before a single sample is read (1024 channels
// at 768 kHz: 2.4 GB for a file of 20 kB).
constexpr std::int64_t kMostSamplesPerSecond = 1024 * 48000;

// A run longer than DetectionEvent.length can hold keeps its true start and
// end; its length field says INT32_MAX.
std::int32_t cappedLength(std::int64_t length)
{
    return static_cast<std::int32_t>(std::min<std::int64_t>(length, INT32_MAX));
}

// What a method did that ends its session, with the message to report.
struct MethodFault {
    std::string message;
};

std::uint32_t allChannelsMask(std::int32_t channelCount)
{
    // Three channels give 7. From 32 channels on the mask is simply full, because shifting a
    // 32-bit value by 32 is undefined.
    return channelCount >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << channelCount) - 1u;
}

// The shortest text that reads back as the same 32-bit float.
std::string number(float value)
{
    char text[32];
    // Six digits are tried first and nine are enough for any 32-bit float. A NaN equals nothing,
    // not even itself, so it needs its own way out of the loop.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value || std::isnan(value)) break;
    }
    return text;
}

// True when `count` sets of channels x frames floats can be addressed.
bool fitsInMemory(std::int64_t channels, std::int64_t frames, std::int64_t count)
{
    // The product is formed in double because it could overflow an integer; the half in the
    // comparison leaves ample room for rounding.
    const double bytes = static_cast<double>(channels) * static_cast<double>(frames) *
                         static_cast<double>(count) * static_cast<double>(sizeof(float));
    return bytes < static_cast<double>(PTRDIFF_MAX) / 2;
}

std::string channelText(std::int32_t count)
{
    return count == 1 ? "1 channel" : std::to_string(count) + " channels";
}

}  // namespace

void EventList::append(const DetectionEvent& event, const std::int32_t* eventChannels, std::int32_t count)
{
    VrnSessionEvent entry;
    entry.event = event;
    entry.channelCount = count;
    entry.reserved = 0;
    events.push_back(entry);
    // Taken before the channels are added below: with 5 channel numbers already stored, this
    // event's channels begin at index 5.
    firstChannel.push_back(static_cast<std::int32_t>(channels.size()));
    channels.insert(channels.end(), eventChannels, eventChannels + count);
}

void EventList::appendAll(const EventList& other)
{
    // The offset must be read before the other list's channels are added. With 4 channels held
    // here, the other list's starts 0 and 2 become 4 and 6.
    const auto offset = static_cast<std::int32_t>(channels.size());
    events.insert(events.end(), other.events.begin(), other.events.end());
    for (std::int32_t first : other.firstChannel) firstChannel.push_back(first + offset);
    channels.insert(channels.end(), other.channels.begin(), other.channels.end());
}

void EventList::clear()
{
    events.clear();
    firstChannel.clear();
    channels.clear();
}

Session::Session(const Shape& shape, const CatalogMethod& method)
    : shape_(shape), method_(method), label_(methodLabel(shape.methodId))
{
    sessionStarted();
}

Session* Session::open(const Shape& shape, const float* parameterValues, std::string& error) noexcept
{
    try {
        if (shape.channelCount < 1) {
            error = "channel count " + std::to_string(shape.channelCount) + ": must be 1 or more";
            return nullptr;
        }
        if (shape.blockLength < 1 || shape.blockLength > kLongestBlock) {
            error = "block length " + std::to_string(shape.blockLength) + ": must be from 1 to " +
                    std::to_string(kLongestBlock);
            return nullptr;
        }
        if (shape.sampleRate < 1) {
            error = "sample rate " + std::to_string(shape.sampleRate) + ": must be 1 or more";
            return nullptr;
        }
        if (static_cast<std::int64_t>(shape.channelCount) * shape.sampleRate > kMostSamplesPerSecond) {
            error = channelText(shape.channelCount) + " at " + std::to_string(shape.sampleRate) + " Hz: " +
                    std::to_string(static_cast<std::int64_t>(shape.channelCount) * shape.sampleRate) +
                    " samples a second, more than the " + std::to_string(kMostSamplesPerSecond) +
                    " a session serves (1024 channels at 48 kHz, 256 at 192 kHz, 64 at 768 kHz)";
            return nullptr;
        }
        const CatalogMethod* method = findCatalogMethod(shape.methodId);
        if (method == nullptr) {
            error = "no such method " + methodLabel(shape.methodId);
            return nullptr;
        }

        // The values: the defaults where the caller gives none, each checked
        // against its range where the method states one.
        const MethodDescriptor& descriptor = method->descriptor;
        const std::int32_t parameterCount = std::clamp(descriptor.parameterCount, 0, VRN_PARAMETER_SLOTS);
        float values[VRN_PARAMETER_SLOTS] = {};
        for (std::int32_t k = 0; k < VRN_PARAMETER_SLOTS; ++k)
            values[k] = parameterValues != nullptr ? parameterValues[k]
                        : k < parameterCount       ? descriptor.parameters[k].defaultValue
                                                   : 0.0f;
        for (std::int32_t k = 0; k < parameterCount; ++k) {
            const ParameterDescriptor& parameter = descriptor.parameters[k];
            float low = 0.0f;
            float high = 0.0f;
            if (!catalogParameterRange(shape.methodId, parameter.id, low, high)) continue;
            if (values[k] >= low && values[k] <= high) continue;
            error = "parameter \"" + std::string(parameter.name != nullptr ? parameter.name : "?") +
                    "\" of method " + methodLabel(shape.methodId) + ": " + number(values[k]) +
                    " is outside its range " + number(low) + " to " + number(high);
            return nullptr;
        }

        // The blocks and the tail kept for the stream's end must be
        // addressable: the 32-bit build holds less than the 64-bit one.
        if (!fitsInMemory(shape.channelCount, shape.blockLength, kBlockCount + 2))
            throw std::bad_alloc();
        std::unique_ptr<Session> session(new Session(shape, *method));
        const auto rowLength = static_cast<std::size_t>(shape.blockLength);
        for (int b = 0; b < kBlockCount; ++b) {
            auto block = std::make_unique<Block>();
            // Not cleared: each block is filled before it is analysed.
            block->samples.reset(new float[static_cast<std::size_t>(shape.channelCount) * rowLength]);
            block->rows.resize(static_cast<std::size_t>(shape.channelCount));
            for (std::int32_t c = 0; c < shape.channelCount; ++c)
                block->rows[static_cast<std::size_t>(c)] = block->samples.get() + static_cast<std::size_t>(c) * rowLength;
            session->freeBlocks_.push_back(block.get());
            session->blocks_.push_back(std::move(block));
        }
        session->filling_ = session->freeBlocks_.back();
        session->freeBlocks_.pop_back();

        session->thread_ = std::thread(&Session::run, session.get(), values);
        std::unique_lock<std::mutex> lock(session->mutex_);
        session->callerWake_.wait(lock, [&] { return session->started_; });
        if (session->workerFailed_) {
            error = session->workerError_;
            lock.unlock();
            return nullptr;  // the thread has ended; the destructor joins it
        }
        return session.release();
    } catch (const std::bad_alloc&) {
        error = "not enough memory for blocks of " + std::to_string(shape.blockLength) + " frames of " +
                channelText(shape.channelCount);
    } catch (...) {
        error = "cannot start the session's thread";
    }
    return nullptr;
}

Session::~Session()
{
    {
        // Setting the flag under the mutex keeps the thread from missing it between testing its
        // condition and going to sleep. Blocks still queued are left unanalysed.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    workerWake_.notify_all();
    // There is no thread to join when open failed before starting it. sessionEnded must come after
    // the join, because until then the thread may still be running a plug-in's code.
    if (thread_.joinable()) thread_.join();
    sessionEnded();
}

// ---- Caller side ---------------------------------------------------------

void Session::failOnCaller(const std::string& message)
{
    failed_ = true;
    // The first message is kept: later failures usually follow from it.
    if (callerError_.empty()) callerError_ = message;
}

void Session::takeWorkerState(std::unique_lock<std::mutex>& lock)
{
    (void)lock;
    if (pendingEvents_.load(std::memory_order_relaxed)) {
        ready_.appendAll(pending_);
        pending_.clear();
        pendingEvents_.store(false, std::memory_order_relaxed);
    }
    for (; warningsTaken_ < workerWarnings_.size(); ++warningsTaken_) warnings_.push_back(workerWarnings_[warningsTaken_]);
    if (workerFailed_) failOnCaller(workerError_);
}

bool Session::acceptFrames(std::int64_t frames)
{
    if (finished_) {
        failOnCaller("the stream has ended: no more frames after the end");
        return false;
    }
    if (failed_) return false;
    if (frames < 0) {
        failOnCaller("a negative number of frames");
        return false;
    }
    const std::int64_t position = shape_.startPosition + framesFed_;
    // The sum itself could overflow, so the remaining distance is compared instead. It is worked
    // out just for a position above 0, because subtracting a negative one would overflow too.
    if (position > 0 && frames > INT64_MAX - position) {
        failOnCaller("the stream would run past the end of the 64-bit timeline");
        return false;
    }
    return true;
}

// Hands the full block to the session's thread and takes a free one,
// waiting when every block is in flight.
bool Session::handOver()
{
    std::unique_lock<std::mutex> lock(mutex_);
    filling_->frames = filled_;
    queue_.push_back(filling_);
    filling_ = nullptr;
    filled_ = 0;
    workerWake_.notify_one();
    // This is where a caller that feeds faster than the detector works is held back. The thread
    // returns blocks even after a failure, so the wait ends in that case too.
    callerWake_.wait(lock, [&] { return !freeBlocks_.empty(); });
    filling_ = freeBlocks_.back();
    freeBlocks_.pop_back();
    filling_->last = false;
    takeWorkerState(lock);
    return !failed_;
}

bool Session::feedInterleaved(const float* samples, std::int64_t frames)
{
    if (!acceptFrames(frames)) return false;
    if (frames > 0 && samples == nullptr) {
        failOnCaller("no samples");
        return false;
    }
    const std::int32_t channels = shape_.channelCount;
    std::int64_t done = 0;
    while (done < frames) {
        // Takes what fits or what is left: with blocks of 512, 500 frames filled and 100 offered,
        // the first pass takes 12 and the second 88.
        const std::int32_t take =
            static_cast<std::int32_t>(std::min<std::int64_t>(shape_.blockLength - filled_, frames - done));
        const float* source = samples + done * channels;
        if (channels == 1) {
            std::copy(source, source + take, filling_->rows[0] + filled_);
        } else {
            // A few frames at a time, so that the frames read stay in the
            // cache while every channel's row takes its samples.
            constexpr std::int32_t kFramesPerPass = 16;
            for (std::int32_t first = 0; first < take; first += kFramesPerPass) {
                const std::int32_t last = std::min(take, first + kFramesPerPass);
                for (std::int32_t c = 0; c < channels; ++c) {
                    float* row = filling_->rows[static_cast<std::size_t>(c)] + filled_;
                    for (std::int32_t i = first; i < last; ++i) row[i] = source[static_cast<std::int64_t>(i) * channels + c];
                }
            }
        }
        filled_ += take;
        done += take;
        framesFed_ += take;
        // A block is handed over as soon as it is full, so each pass starts with room for at least
        // one frame. After a failure the remaining frames are not taken.
        if (filled_ == shape_.blockLength && !handOver()) return false;
    }
    return true;
}

bool Session::feedRows(const float* const* rows, std::int32_t frames)
{
    if (!acceptFrames(frames)) return false;
    if (frames > 0 && rows == nullptr) {
        failOnCaller("no samples");
        return false;
    }
    std::int32_t done = 0;
    while (done < frames) {
        const std::int32_t take = std::min(shape_.blockLength - filled_, frames - done);
        for (std::int32_t c = 0; c < shape_.channelCount; ++c)
            std::copy(rows[c] + done, rows[c] + done + take, filling_->rows[static_cast<std::size_t>(c)] + filled_);
        filled_ += take;
        done += take;
        framesFed_ += take;
        if (filled_ == shape_.blockLength && !handOver()) return false;
    }
    return true;
}

bool Session::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Both conditions are needed: the queue is already empty while the thread is still analysing
    // the last block it took.
    callerWake_.wait(lock, [&] { return queue_.empty() && !busy_; });
    takeWorkerState(lock);
    return !failed_;
}

void Session::collect()
{
    // This look without the lock keeps frequent polling cheap. A stale value merely leaves the
    // events for a later call, as they are moved under the lock.
    if (!pendingEvents_.load(std::memory_order_relaxed) && !failed_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    takeWorkerState(lock);
}

bool Session::finish()
{
    if (finished_) return !failed_;
    if (failed_) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The last block may be partly filled or empty; it is queued all the same, because its
        // last mark is what makes the thread flush. Afterwards filling_ is null, and finished_
        // makes acceptFrames refuse further frames before they could reach it.
        filling_->frames = filled_;
        filling_->last = true;
        queue_.push_back(filling_);
        filling_ = nullptr;
        filled_ = 0;
    }
    workerWake_.notify_one();
    finished_ = true;
    return wait();
}

// ---- The session's thread --------------------------------------------------

void Session::failOnWorker(const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!workerFailed_) workerError_ = message;
    workerFailed_ = true;
}

bool Session::startDetector(const float* parameterValues)
{
    try {
        detector_ = method_.start(shape_.blockLength, shape_.channelCount, shape_.sampleRate, 0,
                                  shape_.startPosition, shape_.methodId, parameterValues);
    } catch (...) {
        detector_ = nullptr;
        workerError_ = "method " + label_ + " failed: its start function threw an exception";
        return false;
    }
    if (detector_ == nullptr) {
        std::string values;
        const std::int32_t count = std::clamp(method_.descriptor.parameterCount, 0, VRN_PARAMETER_SLOTS);
        for (std::int32_t k = 0; k < count; ++k) {
            const char* name = method_.descriptor.parameters[k].name;
            values += (k > 0 ? ", " : "") + std::string(name != nullptr ? name : "?") + " " + number(parameterValues[k]);
        }
        workerError_ = "method " + methodLabel(shape_.methodId) + " cannot serve this stream (" +
                       std::to_string(shape_.sampleRate) + " Hz, " + channelText(shape_.channelCount) +
                       ", blocks of " + std::to_string(shape_.blockLength) + ")" +
                       (values.empty() ? std::string() : " with these parameter values (" + values + ")");
        return false;
    }
    const std::int64_t latency = detector_->latency;
    const std::int64_t longest = kLongestLatencySeconds * shape_.sampleRate;
    if (latency < 0 || latency > longest) {
        VRN_EndProcess(detector_);
        detector_ = nullptr;
        workerError_ = "method " + label_ + " declares a latency of " + std::to_string(latency) +
                       " samples: a latency must be from 0 to " + std::to_string(kLongestLatencySeconds) +
                       " s (" + std::to_string(longest) + " samples at " + std::to_string(shape_.sampleRate) + " Hz)";
        return false;
    }
    declaredLatency_ = detector_->latency;
    latency_.store(declaredLatency_);
    try {
        tracker_.reset(shape_.channelCount, shape_.blockLength, detector_->perChannel != 0);
        // The mirror reaches at most the latency and one block past the end.
        const std::int64_t tail = latency + 1 + static_cast<std::int64_t>(shape_.blockLength);
        if (!fitsInMemory(shape_.channelCount, tail, 1)) throw std::bad_alloc();
        tail_.reset(shape_.channelCount, tail);
        libraryEvents_.reserve(VRN_INITIAL_EVENT_ROOM);
    } catch (...) {
        VRN_EndProcess(detector_);
        detector_ = nullptr;
        workerError_ = "not enough memory for the session of " + channelText(shape_.channelCount);
        return false;
    }
    return true;
}

void Session::run(const float* parameterValues)
{
    {
        const bool started = startDetector(parameterValues);
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
        workerFailed_ = !started;
    }
    callerWake_.notify_all();
    if (detector_ == nullptr) return;

    bool broken = false;
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        workerWake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) break;
        Block* block = queue_.front();
        queue_.pop_front();
        busy_ = true;
        lock.unlock();

        if (!broken) {
            try {
                if (block->last) {
                    flush(*block);
                } else {
                    tail_.push(block->rows.data(), block->frames);
                    framesAnalysed_ += block->frames;
                    analyse(*block, block->frames);
                }
            } catch (const MethodFault& fault) {
                failOnWorker(fault.message);
                broken = true;
            } catch (const std::bad_alloc&) {
                failOnWorker("not enough memory for the events");
                broken = true;
            } catch (...) {
                failOnWorker("method " + label_ + " failed: it threw an exception");
                broken = true;
            }
        }

        lock.lock();
        busy_ = false;
        freeBlocks_.push_back(block);
        lock.unlock();
        callerWake_.notify_all();
    }
    VRN_EndProcess(detector_);
    detector_ = nullptr;
}

void Session::analyse(Block& block, std::int32_t frames)
{
    const std::int64_t blockStart = detector_->position;
    libraryEvents_.clear();
    runs_.clear();
    runChannels_.clear();
    DetectionEvent event;
    for (std::int32_t index = 0; VRN_Process(detector_, index, block.rows.data(), frames, &event) != 0; ++index)
        libraryEvents_.push_back(event);
    // The library catches what a method's analysis throws and reports no
    // event; the block's position, not advanced, tells.
    if (detector_->position != blockStart + frames)
        throw MethodFault{"method " + label_ + " failed: its analysis of the block at " + std::to_string(blockStart) +
                          " did not complete (it threw an exception, or its detector has no storage)"};
    // The latency places every event; one that moves misplaces them all.
    if (detector_->latency != declaredLatency_)
        throw MethodFault{"method " + label_ + " changed its latency from " + std::to_string(declaredLatency_) +
                          " to " + std::to_string(detector_->latency) + " samples during the stream"};
    // A method may decide per channel or merged before its first block.
    if (tracker_.perChannel() != (detector_->perChannel != 0) && framesAnalysed_ <= shape_.blockLength)
        tracker_.reset(shape_.channelCount, shape_.blockLength, detector_->perChannel != 0);
    tracker_.scan(detector_->flags.rows, frames, blockStart, detector_->latency, detector_->startPosition, runs_,
                  runChannels_);
    keepEvents();
}

float Session::checkedScore(float score)
{
    if (std::isfinite(score) && score >= 0.0f) return score;
    const float kept = std::isnan(score) ? 1.0f : score < 0.0f ? 0.0f : FLT_MAX;
    if (!scoreWarned_) {
        scoreWarned_ = true;
        const std::string message = "method " + label_ + " gave a score of " + number(score) +
                                    " (a score is a finite number of 0 or more): its scores that are not a number "
                                    "are reported as 1, infinite ones as " + number(FLT_MAX) +
                                    ", negative ones as 0";
        std::lock_guard<std::mutex> lock(mutex_);
        workerWarnings_.push_back(message);
        pendingEvents_.store(true, std::memory_order_relaxed);
    }
    return kept;
}

void Session::keepEvents()
{
    found_.clear();
    std::size_t cursor = 0;
    std::int32_t maskChannels[32];
    for (const DetectionEvent& event : libraryEvents_) {
        // The library's events and the tracked runs come in the same order;
        // an event the library could not keep is skipped over.
        std::size_t match = cursor;
        while (match < runs_.size() &&
               (runs_[match].start != event.start || runs_[match].start + runs_[match].length != event.end))
            ++match;
        const std::int32_t* channels = maskChannels;
        std::int32_t count = 0;
        if (match < runs_.size()) {
            channels = runChannels_.data() + runs_[match].firstChannel;
            count = runs_[match].channelCount;
            cursor = match + 1;
        } else {
            for (std::int32_t bit = 0; bit < 32; ++bit)
                if (event.channelMask >> bit & 1u) maskChannels[count++] = bit + 1;
        }
        DetectionEvent kept = event;
        // Only what starts inside the audio analysed so far, cut to its end:
        // at the end of the stream that drops what the mirror alone made,
        // and nothing a method reports lies outside the audio.
        const std::int64_t audioEnd = shape_.startPosition + framesAnalysed_;
        if (event.start < shape_.startPosition || event.start >= audioEnd || event.end <= event.start) continue;
        if (event.end > audioEnd) {
            kept.end = audioEnd;
            kept.length = cappedLength(audioEnd - event.start);
        }
        // The score of the run the library formed (not cut to the audio's end),
        // from the plug-in that made the detector, right after its block.
        if (method_.score != nullptr) {
            const std::int32_t channel = !tracker_.perChannel() ? -1 : count > 0 ? channels[0] - 1 : 0;
            float score = 0.0f;
            std::int32_t scored = 0;
            try {
                scored = method_.score(detector_, channel, event.start, event.end, &score);
            } catch (...) {
                throw MethodFault{"method " + label_ + " failed: its score function threw an exception"};
            }
            if (scored != 0) kept.score = checkedScore(score);
        }
        found_.append(kept, channels, count);
    }
    if (found_.events.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.appendAll(found_);
    pendingEvents_.store(true, std::memory_order_relaxed);
}

void Session::flush(Block& block)
{
    const std::int32_t real = block.frames;
    tail_.push(block.rows.data(), real);
    framesAnalysed_ += real;
    audioEnd_ = shape_.startPosition + framesAnalysed_;
    if (framesAnalysed_ == 0) return;
    tracker_.limitChannels(audioEnd_);

    // Mirrored blocks until the flag of the first sample after the audio has
    // been decided: then every run that ends inside the audio has closed.
    const std::int32_t length = shape_.blockLength;
    std::int64_t mirrored = 0;
    std::int32_t from = real;
    for (;;) {
        for (std::int32_t c = 0; c < shape_.channelCount; ++c) {
            float* row = block.rows[static_cast<std::size_t>(c)];
            for (std::int32_t i = from; i < length; ++i) row[i] = tail_.mirrored(c, mirrored + (i - from));
        }
        mirrored += length - from;
        from = 0;
        analyse(block, length);
        if (detector_->position - detector_->latency > audioEnd_) break;
    }

    // A run still open there began inside the audio: it ends with it.
    const std::int64_t flagPosition = detector_->position - detector_->latency;
    runs_.clear();
    runChannels_.clear();
    libraryEvents_.clear();
    tracker_.closeOpenRuns(flagPosition, detector_->latency, detector_->startPosition, runs_, runChannels_);
    for (const TrackedRun& run : runs_) {
        // A run none of whose marks lies inside the audio names no channel:
        // it is the mirrored continuation's alone.
        if (run.channelCount == 0) continue;
        DetectionEvent event;
        event.score = 1.0f;
        event.methodId = detector_->methodId;
        const std::int32_t channel = runChannels_[static_cast<std::size_t>(run.firstChannel)];
        event.channelMask = tracker_.perChannel() ? (channel <= 32 ? std::uint32_t{1} << (channel - 1) : 0u)
                                                  : allChannelsMask(shape_.channelCount);
        event.length = cappedLength(run.length);
        event.start = run.start;
        event.end = run.start + run.length;
        libraryEvents_.push_back(event);
    }
    keepEvents();
}

}  // namespace varnoskel::session
