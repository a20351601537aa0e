#include "predictive_detector.h"

#include "ar_filter.h"
#include "decimator.h"
#include "decision.h"
#include "noise_like_frame.h"
#include "occupied_band.h"
#include "order_statistic.h"
#include "two_sided_test.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <thread>

namespace predictive {

namespace {

constexpr std::int32_t kFrameMemory = 8;     // models kept for the runs still open
constexpr std::int32_t kQueueRoom = 256;     // decided runs waiting for their flags
// The latest clicks a signal decided, kept so that a click repeating
// another is not taken for a period (periodicity): room for every click of
// 40 ms, the longest period (runs closer than 1 ms are one).
constexpr std::int32_t kRecentRoom = 48;
// The correlation of a run's error with a decided click's at which the two
// are taken for periods of one sound (chosen on the tuning seeds: at 0.7
// fewer clicks after another were found, at 0.9 and without it a
// synthesiser's repeated glitches were called clicks).
constexpr double kAlike = 0.8;
// Pieces (frames) a channel's thread may run ahead of the difference's,
// which reads the channel's models of the frames its runs start in: up to
// three frames back (8 kHz, the longest Maximum Click Length, a run
// widened backward). A channel is then at most kLead + 1 frames ahead, and
// kLead + 1 + 3 must stay under kFrameMemory.
constexpr std::int32_t kLead = 2;
constexpr std::int32_t kMostThreaded = 4;    // analysed signals that get threads of their own
// How long a signal's thread watches for the next block before it sleeps
// (the command's blocks of 4096 samples come 60-120 us apart on one file),
// and the yield after which it takes the cores for busy.
constexpr std::chrono::microseconds kWatchBetweenBlocks{300};
constexpr std::chrono::microseconds kYieldOfBusyCores{20};
// Robust scales past which the first pass's samples are bridged for the
// second fit: fixed, not a share of the threshold, so that a higher
// Sensitivity does not bridge the window's noise and spoil the model.
constexpr double kCandidateLevel = 4.0;
// The second fit is made only where something passes this many: fainter
// candidates change the model too little to matter.
constexpr double kRefitLevel = 5.0;
constexpr std::int32_t kMedianStride = 4;  // the frame's scales are medians of every fourth sample
constexpr double kSilentPower = 1e-14;       // mean windowed power below which a frame is silence
constexpr double kMedianToScale = 1.0 / 0.6745;
constexpr double kCoreShare = 0.4;           // of a run's peak: where its click lies
// In a frame whose top band was empty as read (occupied_band.h: an MP3, a
// brick-wall low-pass), a click has lost its top band at the coder's edge:
// its peak stands lower while what is left of it rings at that edge and
// carries the coder's noise around it, so the run cut at kCoreShare takes
// that smear for click and the interpolation of so long a core frees
// little. Such a run's core is where the statistic reaches this share of
// its peak. Chosen on the tuning seeds (docs/predictive-detection.md):
// 0.55 and 0.65 gave the MP3 copies one or two events fewer.
constexpr double kEmptyBandCoreShare = 0.6;
constexpr double kEnergyWeight = 2.0;        // the energy statistic against |d|, in robust scales
// The energy of the prediction error itself, against |d|: a smooth click
// (one period of a tone, a slow bump) leaves a long error of alternating
// sign that the matched filter cancels, but not its energy.
constexpr double kErrorEnergyWeight = 1.5;
// The robust scale of a frame of digital silence but for a few samples,
// against the window's RMS.
constexpr double kSilenceFloor = 1e-3;
// The least robust scale of a stereo pair's difference, against the
// channels' own (in amplitude).
constexpr double kDifferenceFloor = 0.01;

std::int32_t millisecondsToSamples(double milliseconds, std::int32_t sampleRate)
{
    const double samples = milliseconds * static_cast<double>(sampleRate) / 1000.0 + 0.5;
    return samples < 1.0 ? 1 : static_cast<std::int32_t>(samples);
}

std::int32_t powerOfTwoAtLeast(std::int64_t n)
{
    std::int32_t size = 1;
    while (size < n) size *= 2;
    return size;
}

// out[m] = sum over i = 0 .. order of a[i] x in[m + step x i], for m below
// count, each summed in tap order from 0 (ar_filter.h: several outputs to a
// vector, with the bits of one output at a time).
void applyFilter(const double* a, const double* in, std::int32_t step, std::int32_t count, double* out)
{
    varnoskel::ar::applyFilter(a, kModelOrder, in, step, count, out);
}

struct Pending {
    std::int64_t start;
    std::int64_t end;
};

// For each lag from `shortest` to `longest` in order, visit(lag, uv, vv):
// uv the products of u[0 .. length) with the stretch `lag` earlier, vv that
// stretch's energy, until visit returns false. The products come a block of
// lags at once (lag by lag the same sums, ar_filter.h); the energy slides
// with the lag (one sample enters, one leaves) and is summed afresh every
// 64 lags so that rounding cannot drift. u[-longest .. length) must be
// readable.
template <class Visit>
void scanLags(const double* u, std::int32_t length, std::int32_t shortest, std::int32_t longest, const Visit& visit)
{
    constexpr std::int32_t kLagBlock = 32;
    double products[kLagBlock];
    double vv = 0.0;
    for (std::int32_t block = shortest; block <= longest; block += kLagBlock) {
        const std::int32_t lags = longest + 1 - block < kLagBlock ? longest + 1 - block : kLagBlock;
        varnoskel::ar::laggedProducts(u, length, block, lags, products);
        for (std::int32_t j = 0; j < lags; ++j) {
            const std::int32_t lag = block + j;
            const double* v = u - lag;
            if ((lag - shortest) % 64 == 0) {
                vv = 0.0;
                for (std::int32_t k = 0; k < length; ++k) vv += v[k] * v[k];
            } else {
                vv += v[0] * v[0] - v[length] * v[length];
            }
            if (!visit(lag, products[j], vv)) return;
        }
    }
}

// Waits for `ready`: a spin of a few microseconds (the other threads are
// a piece behind at most), then yielding the processor.
template <class Ready>
void waitUntil(const Ready& ready)
{
    for (std::int32_t spin = 0; !ready();) {
        if (spin < 2000)
            ++spin;
        else
            std::this_thread::yield();
    }
}

}  // namespace

struct PredictiveDetector::Channel {
    Decimator decimator;              // the stream's channel to the analysis view
    double* samples = nullptr;        // ring of the analysis view, non-finite values as 0
    double* statistic = nullptr;      // ring: the square of statistic / threshold, 0 where nothing is known
    std::uint8_t* candidate = nullptr;  // ring: first-pass statistic over kCandidateLevel
    double models[kFrameMemory][kModelOrder + 1];
    double errorPower[kFrameMemory];  // robust power of the prediction error per frame
    // The frame's robust scales of |d|, d's and e's short-time energies
    // (0 where the frame was silent or degenerate).
    double scales[kFrameMemory][3];
    bool floored[kFrameMemory];
    bool emptyBand[kFrameMemory];  // the frame's window as read had an empty top band
    std::int32_t frameRuns[kFrameMemory];  // separate runs over the candidate level per frame
    bool modelValid[kFrameMemory];
    std::int64_t modelFrame[kFrameMemory];  // the frame each model belongs to
    BandJudgement band = BandJudgement::kUnjudged;  // the frame's window as read (occupied_band.h)
    std::int64_t nextFrame = 0;
    std::int64_t scanPosition = 0;
    bool inRun = false;
    std::int64_t runStart = 0;
    std::int64_t lastAbove = 0;
    double runPeak = 0.0;
    // The share of the candidate level's square the frame last analysed
    // asks for (noise_like_frame.h).
    double levelShare = 1.0;
    Pending queue[kQueueRoom];
    std::int32_t queueHead = 0;
    std::int32_t queueCount = 0;
    // The spans of the latest clicks this signal decided (analysis samples,
    // a ring; this signal's own thread alone reads and writes it).
    Pending recent[kRecentRoom];
    // Whether each was a click only because its match with a click before
    // it was no train's (markSecondOfPair): such a click is not one the
    // repetition tests of the runs after it count as decided.
    bool recentAlike[kRecentRoom];
    // Set by periodicity where a lag through a decided click matched to
    // kAlike with no train behind it.
    bool alikeSeen = false;
    std::int32_t recentNext = 0;
    std::int32_t recentCount = 0;
    Workspace* work = nullptr;        // this signal's scratch
    LongDamage* longDamage = nullptr;  // a channel's onsets turned away, looked at again
    // While the signals are analysed on threads of their own: the clicks
    // this signal's runs flagged, in order, and after each piece of the
    // block how many there were and what the signal had decided, for the
    // calling thread to queue them piece by piece as one thread would.
    DeferredClick* deferred = nullptr;
    std::int32_t deferredRoom = 0;
    std::int32_t deferredCount = 0;
    PieceMark* marks = nullptr;       // one per piece of a block
    std::atomic<std::int32_t> piecesDone{0};  // pieces of this block analysed
    // Frames analysed (their models and scales made), before their runs are
    // decided: what the difference's frame of a piece waits for.
    std::atomic<std::int64_t> framesAnalysed{0};
    // A piece read ahead (readPieceAhead): the input samples of it read, the
    // analysis samples written, and whether the frame they complete has been
    // analysed and waits for the rest of its step.
    std::int32_t inputsAhead = 0;
    std::int64_t samplesAhead = 0;
    bool frameAhead = false;
};

struct PredictiveDetector::DeferredClick {
    std::int32_t channelIndex;
    std::int64_t start;  // input samples
    std::int64_t end;
    float score;
    std::int64_t decidedAt;  // ClickRecord::decidedAt
};

struct PredictiveDetector::PieceMark {
    std::int32_t deferredEnd;  // the signal's deferred clicks up to the piece's end
    std::int64_t decided;      // its decidedFrom then
};

// A signal's scratch. The functions that use it bind its members to the
// names of the scratch of one signal (windowed_, ...), so that each
// analysed signal can run on a thread of its own.
struct PredictiveDetector::Workspace {
    double* windowed;       // window
    double* linear;         // window, the frame's window of samples in order
    double* raw;            // window, bridged copy
    std::uint8_t* bridge;   // window
    std::int32_t* stretches;  // window + 2: first and end of each bridged stretch
    double* error;          // hop + 2 x reach + order
    double* matched;        // hop + 2 x reach
    double* magnitudes;     // hop
    double* energy;         // hop
    double* sorted;         // hop
    double* errorEnergy;    // hop
    double* statistic;      // hop
    TrialInterpolation trial;  // with the medians' buffers of its tail
    double* history;        // prediction error for the repetition test
    double* historyInput;   // the samples it is the error of, the model's order earlier
    double* twoPeriods;     // prediction error about two periods earlier (repeatsTwoPeriodsBack)
    double* shape;          // the samples the recurrence compares, in order
    // The samples a candidate's features read, with the runs before it
    // interpolated (closeRun): the run, half the model's order and then the
    // tail and twice the order either side.
    double* patched;

    Workspace(std::int32_t window, std::int32_t hop, std::int32_t reach, std::int32_t longestRun, std::int32_t tail,
              std::int32_t historyLength, std::int32_t shapeLength)
        : windowed(new (std::nothrow) double[window]),
          linear(new (std::nothrow) double[window]),
          raw(new (std::nothrow) double[window]),
          bridge(new (std::nothrow) std::uint8_t[window]),
          stretches(new (std::nothrow) std::int32_t[window + 2]),
          error(new (std::nothrow) double[hop + 2 * reach + kModelOrder]),
          matched(new (std::nothrow) double[hop + 2 * reach]),
          magnitudes(new (std::nothrow) double[hop]),
          energy(new (std::nothrow) double[hop]),
          sorted(new (std::nothrow) double[hop]),
          errorEnergy(new (std::nothrow) double[hop]),
          statistic(new (std::nothrow) double[hop]),
          trial(longestRun, tail),
          history(new (std::nothrow) double[historyLength]),
          historyInput(new (std::nothrow) double[historyLength + kModelOrder]),
          twoPeriods(new (std::nothrow) double[historyLength]),
          shape(new (std::nothrow) double[shapeLength]),
          patched(new (std::nothrow) double[longestRun + 2 * tail + 3 * kModelOrder])
    {
    }
    ~Workspace()
    {
        delete[] windowed;
        delete[] linear;
        delete[] raw;
        delete[] bridge;
        delete[] stretches;
        delete[] error;
        delete[] matched;
        delete[] magnitudes;
        delete[] energy;
        delete[] sorted;
        delete[] errorEnergy;
        delete[] statistic;
        delete[] history;
        delete[] historyInput;
        delete[] twoPeriods;
        delete[] shape;
        delete[] patched;
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;
    bool valid() const
    {
        return windowed && linear && raw && bridge && stretches && error && matched && magnitudes && energy &&
               sorted && errorEnergy && statistic && trial.valid() && history && historyInput && twoPeriods && shape &&
               patched;
    }
};

// The scratch of `channel` under the names the analysis uses.
#define PREDICTIVE_BIND_SCRATCH(channel)                                                                        \
    auto& [windowed_, linear_, raw_, bridge_, stretches_, error_, matched_, magnitudes_, energy_, sorted_,       \
           errorEnergy_, statistic_, trial_, history_, historyInput_, twoPeriods_, shape_, patched_] =      \
        *(channel).work

namespace {

// Sample n of a channel's ring; 0 before the stream's start.
struct RingSamples {
    const double* ring;
    std::int32_t mask;
    double operator()(std::int64_t n) const
    {
        return n < 0 ? 0.0 : ring[static_cast<std::int32_t>(n & mask)];
    }
};

// The samples of a ring, but for [first, first + count), read from a copy
// (in which some of them were changed).
struct PatchedSamples {
    const double* copy;
    std::int64_t first;
    std::int32_t count;
    RingSamples ring;
    double operator()(std::int64_t n) const
    {
        const std::int64_t u = n - first;
        return u >= 0 && u < count ? copy[u] : ring(n);
    }
};

// out[t] = samples first + t of a ring, for t below count (0 before the
// stream's start): at most two stretches of the ring.
void copyFromRing(const double* ring, std::int32_t mask, std::int64_t first, std::int32_t count, double* out)
{
    std::int32_t t = 0;
    for (; t < count && first + t < 0; ++t) out[t] = 0.0;
    while (t < count) {
        const std::int32_t at = static_cast<std::int32_t>((first + t) & mask);
        const std::int32_t stretch = count - t < mask + 1 - at ? count - t : mask + 1 - at;
        for (std::int32_t u = 0; u < stretch; ++u) out[t + u] = ring[at + u];
        t += stretch;
    }
}

// Samples first .. first + count - 1 (first >= 0) of a ring = in[0 .. count).
void copyToRing(const double* in, std::int64_t first, std::int32_t count, double* ring, std::int32_t mask)
{
    for (std::int32_t t = 0; t < count;) {
        const std::int32_t at = static_cast<std::int32_t>((first + t) & mask);
        const std::int32_t stretch = count - t < mask + 1 - at ? count - t : mask + 1 - at;
        for (std::int32_t u = 0; u < stretch; ++u) ring[at + u] = in[t + u];
        t += stretch;
    }
}

}  // namespace

// The threads of the analysed signals: each waits for a block, analyses its
// signal's pieces of it and says it is done, while the calling thread
// queues their clicks, runs the quarter view and writes the flags piece by
// piece behind them.
class PredictiveDetector::Workers {
public:
    explicit Workers(PredictiveDetector& detector) : detector_(detector)
    {
        try {
            for (std::int32_t c = 0; c < detector.analysed_; ++c) threads_[started_++] = std::thread([this, c] { loop(c); });
        } catch (...) {
            failed_ = true;
        }
    }
    ~Workers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::int32_t k = 0; k < started_; ++k) threads_[k].join();
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    bool valid() const { return !failed_; }

    /// Hands every signal the block.
    void start(float** channels, std::int32_t frameCount)
    {
        channels_ = channels;
        frameCount_ = frameCount;
        remaining_.store(detector_.analysed_, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++generation_;
            published_.store(generation_, std::memory_order_release);
        }
        wake_.notify_all();
    }

    /// Returns once every signal is done with the block.
    void wait()
    {
        waitUntil([this] { return remaining_.load(std::memory_order_acquire) == 0; });
    }

private:
    void loop(std::int32_t c)
    {
        std::uint64_t seen = 0;
        for (;;) {
            // A host that reads a stream hands the next block within tens
            // of microseconds, and a thread asleep takes about as long again
            // to be woken: so the thread watches for it a while (spinning,
            // then yielding) before it sleeps. Where a yield hands the core
            // to another thread for long, the cores are all busy (several
            // files at once) and watching would only take time from that
            // work: the thread sleeps at once.
            const auto until = std::chrono::steady_clock::now() + kWatchBetweenBlocks;
            for (std::int32_t spin = 0; published_.load(std::memory_order_acquire) == seen; ++spin) {
                if (spin < 2000) continue;
                const auto before = std::chrono::steady_clock::now();
                if (before > until) break;
                std::this_thread::yield();
                if (std::chrono::steady_clock::now() - before > kYieldOfBusyCores) break;
            }
            float** channels = nullptr;
            std::int32_t frameCount = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                channels = channels_;
                frameCount = frameCount_;
            }
            detector_.analyseSignal(c, channels, frameCount);
            remaining_.fetch_sub(1, std::memory_order_acq_rel);
        }
    }

    PredictiveDetector& detector_;
    std::thread threads_[kMostThreaded];
    std::int32_t started_ = 0;
    bool failed_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t generation_ = 0;  // blocks handed out, under mutex_
    std::atomic<std::uint64_t> published_{0};  // generation_, for the threads to watch unlocked
    bool stop_ = false;
    std::atomic<std::int32_t> remaining_{0};
    float** channels_ = nullptr;    // the block, under mutex_
    std::int32_t frameCount_ = 0;
};

PredictiveDetector::PredictiveDetector(std::int32_t channelCount, std::int32_t blockLength,
                                       std::int32_t sampleRate, const float* parameterValues,
                                       std::int32_t methodId, std::int64_t startPosition,
                                       const Settings& settings, std::int32_t viewDivisor)
    : DetectorImplementation(channelCount, blockLength, sampleRate, parameterValues, methodId,
                             startPosition),
      factor_(decimationFactor(sampleRate) * viewDivisor),
      analysisRate_(sampleRate / factor_),
      // Candidates: runs over 10 robust scales at the default Sensitivity
      // of 5, in both views (8 in the quarter-rate view bought too little
      // for its time: docs/predictive-detection.md); the decision's bar
      // moves with Sensitivity and Transient Rejection too.
      threshold_(50.0 / settings.sensitivity),
      bar_(featureLog(5.0 / settings.sensitivity) + featureLog(settings.transientRejection / 10.0)),
      fallFactor_(settings.transientRejection),
      hop_(millisecondsToSamples(20.0, analysisRate_)),
      window_(2 * hop_),
      // Runs closer than 1 ms, or than the model's order by which the
      // statistic spreads a click, are one.
      gap_(millisecondsToSamples(1.0, analysisRate_) > kModelOrder ? millisecondsToSamples(1.0, analysisRate_)
                                                                 : kModelOrder),
      // The statistic spreads a click by up to the model's order either
      // side: its core may be that much longer than the click.
      longestRun_(millisecondsToSamples(settings.maximumLengthMs, analysisRate_) + 2 * kModelOrder),
      outerRun_(longestRun_ + millisecondsToSamples(4.0, analysisRate_) + 2 * kModelOrder),
      // The transient test's look after a run (and the two-sided sides):
      // 3 ms, and 6 ms in the quarter-rate view, where 3 ms are too few
      // samples (33) to tell a drum's attack from a click.
      tail_(millisecondsToSamples(viewDivisor > 1 ? 6.0 : 3.0, analysisRate_)),
      frameLag_(hop_ / 2 + 2 * kModelOrder),
      ringMask_(0),
      channels_(nullptr),
      weights_(new (std::nothrow) double[window_]),
      reach_(millisecondsToSamples(0.25, analysisRate_)),
      shortestLag_(millisecondsToSamples(2.5, analysisRate_)),
      longestLag_(millisecondsToSamples(40.0, analysisRate_)),
      repetitionContext_(millisecondsToSamples(1.0, analysisRate_)),
      periodJitter_(millisecondsToSamples(0.05, analysisRate_)),
      pairLag_(millisecondsToSamples(10.0, analysisRate_)),
      // The recurrence reads the signal in strides of about 11 kHz: the
      // waveform's course, at a sixteenth of the cost at the full rate.
      recurrenceStride_(analysisRate_ / 11025 > 1 ? analysisRate_ / 11025 : 1),
      recurrenceContext_(millisecondsToSamples(2.0, analysisRate_)),
      records_(nullptr),
      recordRoom_(0),
      recordCount_(0),
      recordNext_(0),
      latestEnd_(std::numeric_limits<std::int64_t>::min()),
      inputCount_(0),
      // A stereo stream has a third analysis channel, the difference of its
      // two (see closeRun).
      analysed_(channelCount == 2 ? 3 : channelCount)
{
    // Decided per channel, reported merged as the built-ins are: runs of
    // different channels that overlap or touch are one click, and the
    // session names the channels that marked it (a stereo click is one
    // event on both channels, a click on one channel stays on that one).
    perChannel = 0;
    // A flag waits for the longest run it may start, the gap that closes
    // it, and the frame that covers the gap's end with that frame's look
    // ahead.
    const std::int64_t runDelay = static_cast<std::int64_t>(outerRun_) + gap_ + hop_ + frameLag_ + 1;
    // The long-damage stage decides an onset once its wait is over, at the
    // first frame after that.
    const std::int64_t longDelay = static_cast<std::int64_t>(LongDamage::waitAt(analysisRate_)) + hop_ + 1;
    const std::int64_t delay = runDelay > longDelay ? runDelay : longDelay;
    // In input samples: an analysis sample is complete factor - 1 inputs
    // after its centre, and a run's first input sample lies factor - 1
    // before its first analysis sample's centre.
    latency = static_cast<std::int32_t>(delay * factor_ + 2 * factor_ - 1);
    // The clicks kept for their scores: room for every one that can end in
    // the latest block. Such a click was decided at most the latency before
    // that block, in the course of a block (channels take their turns block
    // by block), so the records after it span at most two blocks and the
    // latency of every channel; a channel's runs start more than gap_ apart.
    const std::int64_t span = 2 * (static_cast<std::int64_t>(blockLength) + delay);
    // A click found in the difference may be recorded on both channels.
    // (The quarter-rate view hands its clicks to the full view, which
    // records them: it needs no room of its own.)
    const std::int64_t records =
        viewDivisor > 1 ? 1 : (span / (gap_ + 1) + 2) * (channelCount + 2 * (analysed_ - channelCount));
    if (records <= (std::int64_t{1} << 26)) {
        recordRoom_ = static_cast<std::int32_t>(records);
        records_ = new (std::nothrow) ClickRecord[recordRoom_];
    }
    // (A stereo pair's difference reads its channels' rings only over its
    // runs and their tails, never its periodicity's longest lag back: the
    // frames a channel's thread may run ahead of it fit in that.)
    const std::int64_t longReach = LongDamage::reachBackAt(analysisRate_);
    // The periodicity looks back its longest lag, or two periods under
    // pairLag_ and a little further (repeatsTwoPeriodsBack).
    const std::int32_t twoPairLags = 2 * pairLag_ + periodJitter_ + kModelOrder;
    const std::int32_t lagBack = twoPairLags > longestLag_ ? twoPairLags : longestLag_;
    const std::int32_t lookBack = repetitionContext_ + kModelOrder > recurrenceContext_
                                      ? lagBack + repetitionContext_ + kModelOrder
                                      : lagBack + recurrenceContext_;
    ringMask_ = powerOfTwoAtLeast(delay + window_ + outerRun_ + gap_ + 2 * tail_ + lookBack + 3 * kModelOrder +
                                  2 * hop_ + longReach) - 1;
    if (weights_ != nullptr)
        for (std::int32_t t = 0; t < window_; ++t) {
            weights_[t] = windowWeight(t, window_);
            windowPower_ += weights_[t] * weights_[t];
        }
    channels_ = new (std::nothrow) Channel[analysed_];
    if (channels_ == nullptr) return;
    const std::int32_t room = ringMask_ + 1;
    for (std::int32_t c = 0; c < analysed_; ++c) {
        Channel& channel = channels_[c];
        channel.samples = new (std::nothrow) double[room]();
        channel.statistic = new (std::nothrow) double[room]();
        channel.candidate = new (std::nothrow) std::uint8_t[room]();
        for (std::int32_t f = 0; f < kFrameMemory; ++f) {
            channel.modelValid[f] = false;
            channel.emptyBand[f] = false;
        }
        channel.decimator = Decimator(factor_);
        channel.work = new (std::nothrow) Workspace(window_, hop_, reach_, longestRun_, tail_,
                                                    longestLag_ + longestRun_ + 2 * kModelOrder + 2 * repetitionContext_ +
                                                        2 * tail_,
                                                    longestLag_ + longestRun_ + kModelOrder + 2 * recurrenceContext_);
        if (c < channelCount)
            channel.longDamage = new (std::nothrow) LongDamage(analysisRate_, viewDivisor > 1);
    }
    if (viewDivisor == 1 && analysisRate_ >= kLeastQuarterHostRate)
        startQuarterView(blockLength, parameterValues, methodId, settings);
    // The quarter view runs on the calling thread (it reads this view's
    // clicks as they are queued).
    if (viewDivisor == 1 && settings.threads) startWorkers(blockLength);
}

// Threads for the analysed signals where there are a few (a stereo pair
// and its difference: three) and a core for each and for the calling
// thread; false (one thread) where not, or where their lists would not fit.
bool PredictiveDetector::startWorkers(std::int32_t blockLength)
{
    const unsigned cores = std::thread::hardware_concurrency();
    if (channels_ == nullptr || analysed_ < 2 || analysed_ > kMostThreaded ||
        cores < static_cast<unsigned>(analysed_) + 1)
        return false;
    // A run closes at least gap_ + 1 samples after the one before, and
    // flags at most two clicks; a block scans its samples and a frame.
    const std::int32_t piece = hop_ * factor_;
    const std::int64_t pieces = static_cast<std::int64_t>(blockLength) / piece + 2;
    const std::int64_t scanned = static_cast<std::int64_t>(blockLength) / factor_ + 2 * hop_;
    const std::int64_t clicks = 2 * (2 * (scanned / (gap_ + 1) + 4));
    if (clicks > (std::int64_t{1} << 24) || pieces > (std::int64_t{1} << 24)) return false;
    for (std::int32_t c = 0; c < analysed_; ++c) {
        Channel& channel = channels_[c];
        channel.deferredRoom = static_cast<std::int32_t>(clicks);
        channel.deferred = new (std::nothrow) DeferredClick[channel.deferredRoom];
        channel.marks = new (std::nothrow) PieceMark[pieces];
        if (channel.deferred == nullptr || channel.marks == nullptr) return false;
    }
    workers_ = new (std::nothrow) Workers(*this);
    if (workers_ != nullptr && !workers_->valid()) {
        delete workers_;
        workers_ = nullptr;
    }
    return workers_ != nullptr;
}

PredictiveDetector::~PredictiveDetector()
{
    delete workers_;  // first: its threads analyse the channels
    workers_ = nullptr;
    if (channels_ != nullptr) {
        for (std::int32_t c = 0; c < analysed_; ++c) {
            delete channels_[c].work;
            delete channels_[c].longDamage;
            delete[] channels_[c].deferred;
            delete[] channels_[c].marks;
            delete[] channels_[c].samples;
            delete[] channels_[c].statistic;
            delete[] channels_[c].candidate;
        }
        delete[] channels_;
    }
    delete[] weights_;
    delete[] records_;
    delete quarter_;
}

bool PredictiveDetector::valid() const
{
    if (channels_ == nullptr || weights_ == nullptr || records_ == nullptr) return false;
    if (wantsQuarter_ && (quarter_ == nullptr || quarter_->host_ != this)) return false;
    for (std::int32_t c = 0; c < analysed_; ++c) {
        const Channel& channel = channels_[c];
        if (channel.samples == nullptr || channel.statistic == nullptr || channel.candidate == nullptr ||
            channel.work == nullptr || !channel.work->valid())
            return false;
        if (c < channelCount && (channel.longDamage == nullptr || !channel.longDamage->valid()))
            return false;
    }
    return true;
}

std::int32_t PredictiveDetector::recordCount() const { return recordCount_; }

ClickRecord PredictiveDetector::record(std::int32_t index) const
{
    const std::int32_t first = recordCount_ < recordRoom_ ? 0 : recordNext_;
    return records_[(first + index) % recordRoom_];
}

bool PredictiveDetector::eventScore(std::int32_t channel, std::int64_t start, std::int64_t end,
                                    float& score, std::int64_t decidedBy) const
{
    const std::int64_t from = start - startPosition;
    const std::int64_t to = end - startPosition;
    bool found = false;
    // Newest first. A click is decided at most the latency after its
    // start, so once a record of the channel starts that far before `from`,
    // no older one of that channel reaches it (the long-damage stage's
    // clicks are longer than the main path's, but shorter than its wait);
    // of any channel, none reaches it once every record up to one ends by
    // `from` (the quarter view asks that of every run it closes).
    const std::int64_t longest =
        LongDamage::waitAt(analysisRate_) > longestRun_ ? LongDamage::waitAt(analysisRate_) : longestRun_;
    for (std::int32_t k = recordCount_ - 1; k >= 0; --k) {
        const ClickRecord r = record(k);
        if (r.latestEnd <= from) break;
        if (r.channel == channel && r.start + latency + longest * factor_ < from) break;
        if (r.start >= to || r.end <= from || (channel >= 0 && r.channel != channel) || r.decidedAt > decidedBy)
            continue;
        if (!found || r.score > score) score = r.score;
        found = true;
    }
    return found;
}

// One pass of steps 1-3 for the frame at frameStart: fits the model to the
// window's autocorrelation r and leaves it in the frame's slot; leaves in
// statistic_ the frame's statistic in robust scales (the largest of |d| over
// its scale and the roots of d's and e's short-time energies over theirs,
// weighted); returns false for a silent or degenerate frame.
bool PredictiveDetector::frameStatistic(Channel& channel, std::int64_t frameStart, const double* r)
{
    PREDICTIVE_BIND_SCRATCH(channel);
    const std::int32_t slot = static_cast<std::int32_t>((frameStart / hop_) % kFrameMemory);
    double* a = channel.models[slot];
    channel.modelValid[slot] = false;
    channel.modelFrame[slot] = frameStart / hop_;
    for (double& value : channel.scales[slot]) value = 0.0;
    channel.floored[slot] = false;
    channel.emptyBand[slot] = false;
    channel.levelShare = 1.0;
    if (!(r[0] >= kSilentPower * static_cast<double>(window_))) return false;
    if (!occupiedBandModel(r, a, channel.band)) return false;
    channel.modelValid[slot] = true;
    channel.emptyBand[slot] = channel.band == BandJudgement::kEmpty;

    // error_[m] and matched_[m] belong to sample frameStart - reach_ + m;
    // the error reaches back the model's order from there, which stays
    // inside the window (reach_ + order <= hop_ / 2 at every rate).
    const std::int32_t p = kModelOrder;
    const std::int32_t span = hop_ + 2 * reach_;
    const std::int64_t first = frameStart - reach_;
    const double* samples = linear_ + (hop_ / 2 - reach_);  // samples[m] is sample first + m
    applyFilter(a, samples, -1, span + p, error_);
    applyFilter(a, error_, 1, span, matched_);
    // The first samples of the stream have no past to be predicted from.
    for (std::int32_t m = 0; m < span && first + m < 2 * p; ++m) matched_[m] = 0.0;
    // Short-time energies of d and of e over 2 x reach + 1 samples around
    // each sample of the frame (running sums, re-added from scratch per
    // frame so that rounding never drifts).
    varnoskel::ar::runningEnergies(matched_, error_, 2 * reach_, hop_, energy_, errorEnergy_);
    // The medians over every fourth sample: the same scales to a few per
    // cent, at a quarter of the cost.
    const std::int32_t picked = (hop_ + kMedianStride - 1) / kMedianStride;
    // (Each selection's scratch is the other buffer, free at the time.)
    for (std::int32_t j = 0; j < picked; ++j) magnitudes_[j] = std::fabs(matched_[kMedianStride * j + reach_]);
    double scale = orderStatisticCopying(magnitudes_, picked, picked / 2, sorted_) * kMedianToScale;
    for (std::int32_t j = 0; j < picked; ++j) sorted_[j] = energy_[kMedianStride * j];
    double energyScale = orderStatisticCopying(sorted_, picked, picked / 2, magnitudes_);
    for (std::int32_t j = 0; j < picked; ++j) sorted_[j] = errorEnergy_[kMedianStride * j];
    double errorEnergyScale = orderStatisticCopying(sorted_, picked, picked / 2, magnitudes_);
    // For a white error e of power s2, d = sum a[i] e[n+i] has power s2 x sum a[i]^2.
    double gain = 0.0;
    for (std::int32_t i = 0; i <= p; ++i) gain += a[i] * a[i];
    if (analysed_ > channelCount && &channel == &channels_[channelCount]) {
        // Where the two channels are the same over most of the frame (a mono
        // source in both), their difference is exactly zero there and its
        // scales vanish, though a click in one channel is all it holds. The
        // difference's scales are held to kDifferenceFloor of the channels'
        // (in amplitude), so that such a frame is analysed while differences
        // far below the music (rounding, a quantisation step here and there)
        // stay under the threshold. Held to the channels, not to a level of
        // their own, the floor scales with the signal: any gain finds the
        // same clicks.
        double floors[3] = {0.0, 0.0, 0.0};
        std::int32_t known = 0;
        for (std::int32_t c = 0; c < 2; ++c) {
            const Channel& own = channels_[c];
            if (own.modelFrame[slot] != frameStart / hop_ || !(own.scales[slot][0] > 0.0)) continue;
            for (std::int32_t i = 0; i < 3; ++i) floors[i] += own.scales[slot][i];
            ++known;
        }
        const double share = known > 0 ? kDifferenceFloor / static_cast<double>(known) : 0.0;
        const double energyShare = known > 0 ? kDifferenceFloor * kDifferenceFloor / static_cast<double>(known) : 0.0;
        const double least[3] = {floors[0] * share, floors[1] * energyShare, floors[2] * energyShare};
        channel.floored[slot] = scale < least[0];
        scale = std::max(scale, least[0]);
        energyScale = std::max(energyScale, least[1]);
        errorEnergyScale = std::max(errorEnergyScale, least[2]);
    }
    const bool floored = channel.floored[slot] || !(scale > 0.0);
    if (!(scale > 0.0)) {
        // Digital silence but for a few samples (a spike, a dropout's
        // edge): the frame's medians are 0 and those few samples are all
        // it holds. They are measured against a floor of kSilenceFloor of
        // the window's own RMS (which they make), so any gain finds them.
        const double least = kSilenceFloor * std::sqrt(r[0] / static_cast<double>(window_));
        const double span = static_cast<double>(2 * reach_ + 1);
        scale = least;
        energyScale = std::max(energyScale, least * least * span);
        errorEnergyScale = std::max(errorEnergyScale, least * least / gain * span);
    }
    channel.errorPower[slot] = scale * scale / gain;
    // A floored scale is no measure of the frame's noise.
    if (!floored) channel.levelShare = noiseLevelShare(r[0] / windowPower_ / channel.errorPower[slot]);
    if (!(scale > 0.0 && scale < 1e300 && energyScale > 0.0 && energyScale < 1e300 && errorEnergyScale > 0.0 &&
          errorEnergyScale < 1e300))
        return false;
    channel.scales[slot][0] = scale;
    channel.scales[slot][1] = energyScale;
    channel.scales[slot][2] = errorEnergyScale;
    // Squares of the three statistics, so that no root is needed per sample.
    const double singleFactor = 1.0 / (scale * scale);
    const double spreadFactor = kEnergyWeight * kEnergyWeight / energyScale;
    const double errorFactor = kErrorEnergyWeight * kErrorEnergyWeight / errorEnergyScale;
    for (std::int32_t k = 0; k < hop_; ++k) {
        const double d = matched_[k + reach_];
        const double single = d * d * singleFactor;
        const double spread = energy_[k] * spreadFactor;
        const double error = errorEnergy_[k] * errorFactor;
        const double larger = single > spread ? single : spread;
        statistic_[k] = larger > error ? larger : error;
    }
    return true;
}

// Turns r, the autocorrelation of the window as it was (windowed_), into
// that of the bridged window (raw_, whose `stretches` bridged stretches,
// `bridged` samples in all, are in stretches_): only the products that a bridged
// sample enters change, so each lag adds their change, over the bridged
// stretches t and the lag's partners t + lag (a product of two unchanged
// samples changes by exactly 0). A few bridged samples cost a few of the
// full sum's operations.
void PredictiveDetector::bridgedAutocorrelation(Channel& channel, double* r, std::int32_t stretches,
                                                std::int32_t bridged)
{
    PREDICTIVE_BIND_SCRATCH(channel);
    // Past about a quarter of the window the full sum is the cheaper.
    if (4 * bridged > window_) {
        for (std::int32_t t = 0; t < window_; ++t) windowed_[t] = raw_[t] * weights_[t];
        autocorrelation(windowed_, window_, r);
        return;
    }
    for (std::int32_t lag = 0; lag <= kModelOrder; ++lag) {
        double change = 0.0;
        std::int32_t covered = lag;  // products before this one are counted
        for (std::int32_t k = 0; k < stretches; ++k) {
            const std::int32_t start = stretches_[2 * k];
            const std::int32_t end = stretches_[2 * k + 1];
            const std::int32_t from = start > covered ? start : covered;
            const std::int32_t to = end + lag < window_ ? end + lag : window_;
            for (std::int32_t u = from; u < to; ++u) {
                const double now = (raw_[u] * weights_[u]) * (raw_[u - lag] * weights_[u - lag]);
                change += now - windowed_[u] * windowed_[u - lag];
            }
            if (to > covered) covered = to;
        }
        r[lag] += change;
    }
}

void PredictiveDetector::analyseFrame(Channel& channel, std::int64_t frame)
{
    PREDICTIVE_BIND_SCRATCH(channel);
    const std::int64_t frameStart = frame * hop_;
    const std::int32_t mask = ringMask_;
    const std::int64_t windowStart = frameStart - hop_ / 2;
    copyFromRing(channel.samples, mask, windowStart, window_, linear_);
    for (std::int32_t t = 0; t < window_; ++t) windowed_[t] = linear_[t] * weights_[t];
    double r[kModelOrder + 1];
    autocorrelation(windowed_, window_, r);
    channel.band = BandJudgement::kUnjudged;
    bool known = frameStatistic(channel, frameStart, r);

    // First pass: the candidates to bridge.
    bool bridgeAny = false;
    const double candidateLevel = kCandidateLevel * kCandidateLevel;
    const double triggerLevel = kRefitLevel * kRefitLevel;
    // (The rings and scratch through local pointers: a store of a flag
    // could alias the pointers themselves, which would be read again.)
    std::uint8_t* const candidate = channel.candidate;
    const double* const pass = statistic_;
    for (std::int32_t k = 0; k < hop_; ++k) {
        const bool marked = known && pass[k] > candidateLevel;
        const bool strong = marked && pass[k] > triggerLevel;
        candidate[static_cast<std::int32_t>((frameStart + k) & mask)] = strong ? 2 : marked ? 1 : 0;
        bridgeAny = bridgeAny || strong;
    }
    for (std::int64_t n = windowStart > 0 ? windowStart : 0; n < frameStart && !bridgeAny; ++n)
        bridgeAny = candidate[static_cast<std::int32_t>(n & mask)] == 2;

    if (known && bridgeAny) {
        // Second pass: the window with every candidate bridged.
        const std::int32_t half = kModelOrder / 2;
        std::copy(linear_, linear_ + window_, raw_);
        std::fill(bridge_, bridge_ + window_, std::uint8_t{0});
        // The flags known are the window's lead (earlier frames') and the
        // frame's own; its tail past the frame is the next frame's, not yet
        // flagged (an odd frame's tail is one longer than its lead, and the
        // ring's slot there still holds a flag of a ring's length earlier).
        // (Each candidate's stretch from where the one before left off.)
        const std::int32_t flagged = static_cast<std::int32_t>(frameStart + hop_ - windowStart);
        std::uint8_t* const bridge = bridge_;
        std::int32_t covered = -1;  // bridge[0 .. covered] is set where it is to be
        for (std::int32_t t = 0; t < flagged; ++t) {
            const std::int64_t n = windowStart + t;
            if (n < 0 || !candidate[static_cast<std::int32_t>(n & mask)]) continue;
            const std::int32_t from = t - half > covered + 1 ? t - half : covered + 1;
            const std::int32_t to = t + half < window_ - 1 ? t + half : window_ - 1;
            for (std::int32_t u = from; u <= to; ++u) bridge[u] = 1;
            if (to > covered) covered = to;
        }
        std::int32_t stretches = 0;
        std::int32_t bridged = 0;
        for (std::int32_t t = 0; t < window_;) {
            if (!bridge_[t]) {
                ++t;
                continue;
            }
            std::int32_t end = t;
            while (end < window_ && bridge_[end]) ++end;
            stretches_[2 * stretches] = t;
            stretches_[2 * stretches + 1] = end;
            ++stretches;
            bridged += end - t;
            const double left = t > 0 ? raw_[t - 1] : (end < window_ ? raw_[end] : 0.0);
            const double right = end < window_ ? raw_[end] : left;
            const double steps = static_cast<double>(end - t + 1);
            for (std::int32_t u = t; u < end; ++u)
                raw_[u] = left + (right - left) * (static_cast<double>(u - t + 1) / steps);
            t = end;
        }
        bridgedAutocorrelation(channel, r, stretches, bridged);
        // Where the window is silent once its candidates are bridged (a
        // click in a difference that is zero around it), the candidates are
        // all it holds: the first pass stands.
        if (r[0] >= kSilentPower * static_cast<double>(window_)) known = frameStatistic(channel, frameStart, r);
    }

    double* statistic = channel.statistic;
    if (!known) {
        for (std::int32_t k = 0; k < hop_; ++k) statistic[static_cast<std::int32_t>((frameStart + k) & mask)] = 0.0;
        channel.frameRuns[static_cast<std::int32_t>((frameStart / hop_) % kFrameMemory)] = 0;
        return;
    }
    // Divided one by one (on vectors: the same quotients), then stored.
    const double level = threshold_ * threshold_ * channel.levelShare;
    for (std::int32_t k = 0; k < hop_; ++k) statistic_[k] = statistic_[k] / level;
    copyToRing(statistic_, frameStart, hop_, statistic, mask);
    std::int32_t runs = 0;
    std::int32_t sinceAbove = gap_;
    for (std::int32_t k = 0; k < hop_; ++k) {
        const double value = statistic_[k];
        if (value > 1.0) {
            if (sinceAbove >= gap_) ++runs;
            sinceAbove = 0;
        } else {
            ++sinceAbove;
        }
    }
    channel.frameRuns[static_cast<std::int32_t>((frameStart / hop_) % kFrameMemory)] = runs;
}

// Keeps the click [start, end) (analysis samples) of `channel` for the
// repetition tests of the runs after it (holdsRecentClick).
void PredictiveDetector::rememberClick(Channel& channel, std::int64_t start, std::int64_t end)
{
    channel.recent[channel.recentNext] = Pending{start, end};
    channel.recentAlike[channel.recentNext] = false;
    channel.recentNext = (channel.recentNext + 1) % kRecentRoom;
    if (channel.recentCount < kRecentRoom) ++channel.recentCount;
}

// Marks the click `channel` remembered last as the second of two alike
// clicks with no train behind them: a click, but for the runs after it no
// decided click a period back. A synthesiser's glitch train thus loses its
// second glitch to a click and no more (the third matches it as the
// periods of a sound do), and a cluster's third click is tested against
// the second as against music.
void PredictiveDetector::markSecondOfPair(Channel& channel)
{
    channel.recentAlike[(channel.recentNext + kRecentRoom - 1) % kRecentRoom] = true;
}

// True when a click `channel` decided lies within the analysis samples
// [first, last).
bool PredictiveDetector::holdsRecentClick(const Channel& channel, std::int64_t first, std::int64_t last)
{
    for (std::int32_t k = 0; k < channel.recentCount; ++k) {
        const Pending& click = channel.recent[k];
        if (click.start < last && click.end > first && !channel.recentAlike[k]) return true;
    }
    return false;
}

// How far the prediction error over [start, end) repeats one period of 2.5
// to 40 ms earlier, and does so with 1 ms of its surroundings either side as
// well: at the period where both repeat best, the lesser of the two
// normalised correlations (0 where nothing repeats), or the first such value
// past `enough`. High for
// the excitation of a periodic sound (a buzzing synthesiser, the edges of a
// square wave), which a click is not. (The surroundings are what tell a
// period of such a sound from a drum hit of a loop whose error happens to
// look like the click's.) A click after another is no period of the music:
// at a period whose earlier stretch holds a click this signal has decided,
// the surroundings alone must repeat too (see below).
double PredictiveDetector::periodicity(Channel& channel, std::int64_t start, std::int64_t end,
                                       const double* a, double enough)
{
    PREDICTIVE_BIND_SCRATCH(channel);
    const RingSamples x{channel.samples, ringMask_};
    const std::int32_t length =
        static_cast<std::int32_t>(end - start) + 2 * kModelOrder + 2 * repetitionContext_;
    // Beyond the span, the surroundings the test below reads: the
    // transient test's look either side.
    const std::int32_t extra = tail_ > repetitionContext_ ? tail_ - repetitionContext_ : 0;
    const std::int64_t from = start - kModelOrder - repetitionContext_ - extra - longestLag_;
    const std::int32_t count = length + 2 * extra + longestLag_;
    // The samples in order (the model's order before the first), then the
    // error of each, summed tap by tap as at every other place.
    for (std::int32_t m = 0; m < count + kModelOrder; ++m) historyInput_[m] = x(from - kModelOrder + m);
    applyFilter(a, historyInput_ + kModelOrder, -1, count, history_);
    // The run's own stretch (with the model's order either side) is
    // compared at every lag; the whole span with its surroundings only at
    // the lags where that already repeats.
    const std::int32_t side = repetitionContext_;
    const std::int32_t coreLength = length - 2 * side;
    const double* whole = history_ + longestLag_ + extra;
    const double* core = whole + side;
    const auto energy = [](const double* w, std::int32_t n) {
        double sum = 0.0;
        for (std::int32_t k = 0; k < n; ++k) sum += w[k] * w[k];
        return sum;
    };
    const auto product = [](const double* w, const double* z, std::int32_t n) {
        double sum = 0.0;
        for (std::int32_t k = 0; k < n; ++k) sum += w[k] * z[k];
        return sum;
    };
    const auto correlation = [](double uv, double uu, double vv) {
        return uv > 0.0 && uu > 0.0 && vv > 0.0 ? uv / std::sqrt(uu * vv) : 0.0;
    };
    const double coreEnergy = energy(core, coreLength);
    if (!(coreEnergy > 0.0)) return 0.0;
    const double wholeEnergy = energy(whole, length);
    // The surroundings alone: the errors of the `surround` samples before
    // the core and after it.
    const std::int32_t surround = side + extra;
    const double* before = whole - extra;
    const double* after = core + coreLength;
    const double sidesEnergy = energy(before, surround) + energy(after, surround);
    // The samples whose errors the whole span holds (from the model's order
    // before its first); a lag's earlier stretch reads these less the lag.
    const std::int64_t first = start - 2 * kModelOrder - repetitionContext_;
    const std::int64_t last = end + kModelOrder + repetitionContext_;
    double best = 0.0;
    scanLags(core, coreLength, shortestLag_, longestLag_, [&](std::int32_t lag, double uv, double vv) {
        const double own = correlation(uv, coreEnergy, vv);
        if (!(own > best)) return true;
        const double* w = whole - lag;
        const double around = correlation(product(whole, w, length), wholeEnergy, energy(w, length));
        double both = own < around ? own : around;
        // Where the earlier stretch holds a click this signal decided,
        // the match may be one click's with another's, which the clicks'
        // energy makes high with the surroundings too: the surroundings
        // (3 ms either side, 6 in the quarter view) must repeat on their
        // own as well, as those of a periodic sound do. Two matching to
        // kAlike or more are taken for a period all the same: the glitches
        // a synthesiser repeats are (whose surroundings, whitened, need not
        // repeat). Under pairLag_, only where the span comes back so alike
        // two periods back as well: a glitch repeating at so short a period
        // repeats more than once, while two alike clicks of a cluster (two
        // impulses 4 ms apart) are two. (At every period, the synthesisers
        // of the tuning music repeat glitches in pairs 39 ms apart, and the
        // tuning seeds' false alarms rose 14.0 to 15.0 per minute.)
        if (both > best && holdsRecentClick(channel, first - lag, last - lag)) {
            const double* wBefore = before - lag;
            const double* wAfter = after - lag;
            const double sides =
                correlation(product(before, wBefore, surround) + product(after, wAfter, surround), sidesEnergy,
                            energy(wBefore, surround) + energy(wAfter, surround));
            const bool train =
                both >= kAlike && (lag >= pairLag_ || repeatsTwoPeriodsBack(channel, start, end, a, lag));
            if (both >= kAlike && !train) channel.alikeSeen = true;
            if (sides < both && !train) both = sides;
        }
        if (both > best) best = both;
        return !(best > enough);
    });
    return best;
}

// True when the prediction error of the span periodicity compares (the run
// [start, end) with the model's order and 1 ms either side), and its run
// with the order alone, both match the span about two `lag`s earlier (to
// periodJitter_ samples either way) to kAlike or more: a third of a train.
bool PredictiveDetector::repeatsTwoPeriodsBack(Channel& channel, std::int64_t start, std::int64_t end,
                                              const double* a, std::int32_t lag)
{
    PREDICTIVE_BIND_SCRATCH(channel);
    const RingSamples x{channel.samples, ringMask_};
    const std::int32_t side = repetitionContext_;
    const std::int32_t length = static_cast<std::int32_t>(end - start) + 2 * kModelOrder + 2 * side;
    const std::int32_t coreLength = length - 2 * side;
    const std::int64_t wholeStart = start - kModelOrder - side;
    // twoPeriods_[k]: the error of sample wholeStart - 2 lag - jitter + k.
    const std::int32_t jitter = periodJitter_;
    const std::int32_t count = length + 2 * jitter;
    const std::int64_t from = wholeStart - 2 * static_cast<std::int64_t>(lag) - jitter;
    for (std::int32_t m = 0; m < count + kModelOrder; ++m) historyInput_[m] = x(from - kModelOrder + m);
    applyFilter(a, historyInput_ + kModelOrder, -1, count, twoPeriods_);
    // The span itself, as periodicity left it in history_.
    const std::int32_t extra = tail_ > side ? tail_ - side : 0;
    const double* whole = history_ + longestLag_ + extra;
    const double* core = whole + side;
    const auto correlation = [](const double* u, const double* v, std::int32_t n) {
        double uv = 0.0, uu = 0.0, vv = 0.0;
        for (std::int32_t k = 0; k < n; ++k) {
            uv += u[k] * v[k];
            uu += u[k] * u[k];
            vv += v[k] * v[k];
        }
        return uv > 0.0 && uu > 0.0 && vv > 0.0 ? uv / std::sqrt(uu * vv) : 0.0;
    };
    for (std::int32_t shift = 0; shift <= 2 * jitter; ++shift) {
        const double* w = twoPeriods_ + shift;
        if (correlation(core, w + side, coreLength) >= kAlike && correlation(whole, w, length) >= kAlike) return true;
    }
    return false;
}

// How far the signal itself over [start, end) and 2 ms either side comes
// back 2.5 to 40 ms earlier: the largest normalised correlation of that
// stretch with an earlier one (0 where none correlates), on a view of about
// 11 kHz. A synthesiser's digital glitch or hard edge sits in a waveform
// that comes back period after period, while its edges move against it (so
// that its prediction error does not repeat, kPeriodic): the stretch,
// glitch and all, is much like one earlier. A click stands out of the
// music's waveform, and the louder it is the less such a stretch is like
// any of the music's.
double PredictiveDetector::recurrence(Channel& channel, std::int64_t start, std::int64_t end)
{
    PREDICTIVE_BIND_SCRATCH(channel);
    const RingSamples x{channel.samples, ringMask_};
    const std::int32_t stride = recurrenceStride_;
    // In strides: the stretch, the lags, and the samples they read.
    const std::int32_t length =
        (static_cast<std::int32_t>(end - start) + 2 * recurrenceContext_ + stride - 1) / stride;
    const std::int32_t shortest = (shortestLag_ + stride - 1) / stride;
    const std::int32_t longest = longestLag_ / stride;
    const std::int64_t first = start - recurrenceContext_;
    // Each of the stride's samples stands for the one of largest magnitude
    // among those it spans, so that a click of a sample or of alternating
    // sign stays in view (a mean would cancel it, a plain pick skip it).
    for (std::int32_t m = 0; m < length + longest; ++m) {
        const std::int64_t at = first + static_cast<std::int64_t>(m - longest) * stride;
        double held = x(at);
        for (std::int32_t i = 1; i < stride; ++i) {
            const double value = x(at + i);
            if (std::fabs(value) > std::fabs(held)) held = value;
        }
        shape_[m] = held;
    }
    const double* stretch = shape_ + longest;
    double own = 0.0;
    for (std::int32_t k = 0; k < length; ++k) own += stretch[k] * stretch[k];
    if (!(own > 0.0)) return 0.0;
    // A lag whose earlier stretch holds a click this signal decided is
    // skipped: a click after another is no waveform of the music coming
    // back, however alike the two clicks are.
    const std::int64_t last = first + static_cast<std::int64_t>(length) * stride;
    double best = 0.0;
    scanLags(stretch, length, shortest, longest, [&](std::int32_t lag, double uv, double earlier) {
        if (uv > 0.0 && earlier > 0.0 && uv * uv > best * best * (own * earlier)) {
            const std::int64_t back = static_cast<std::int64_t>(lag) * stride;
            if (!holdsRecentClick(channel, first - back, last - back)) best = uv / std::sqrt(own * earlier);
        }
        return true;
    });
    return best;
}

void PredictiveDetector::closeRun(Channel& channel, std::int32_t channelIndex)
{
    PREDICTIVE_BIND_SCRATCH(channel);
    channel.inRun = false;
    if (channel.lastAbove + 1 - channel.runStart > outerRun_) return;
    // The click is the run's core: where the statistic reaches 0.4 of
    // its peak. A loud click spreads the statistic's run over more samples
    // than a faint one; its core does not grow with its level.
    const bool emptyBand = channel.emptyBand[static_cast<std::int32_t>((channel.runStart / hop_) % kFrameMemory)];
    const double share = emptyBand ? kEmptyBandCoreShare : kCoreShare;
    const double coreLevel = channel.runPeak * (share * share);
    std::int64_t start = channel.runStart;
    std::int64_t end = channel.lastAbove + 1;
    while (start < end && channel.statistic[static_cast<std::int32_t>(start & ringMask_)] < coreLevel) ++start;
    while (end > start && channel.statistic[static_cast<std::int32_t>((end - 1) & ringMask_)] < coreLevel) --end;
    if (end - start > longestRun_) return;
    std::int32_t slot = static_cast<std::int32_t>((start / hop_) % kFrameMemory);
    if (!channel.modelValid[slot]) slot = static_cast<std::int32_t>(((end - 1) / hop_) % kFrameMemory);
    if (!channel.modelValid[slot]) return;
    // A run of the quarter view that a click of the full view already
    // covers would be dropped whatever it becomes (placeQuarterClick): it
    // is not measured, but it is a click of this signal all the same, which
    // the repetition tests of the runs after it skip as any decided click
    // (the feature tool measures it, and then does the same). Only the full
    // view's clicks decided by the time this frame's samples were known
    // count: those are there however the stream is cut (within a block the
    // full view may have gone further, by as much as the cut allows).
    const bool covered =
        host_ != nullptr && host_->coversQuarterRun(channelIndex, start * factor_, end * factor_, factor_,
                                                    (channel.nextFrame * hop_ + frameLag_) * factor_);
    if (covered) {
        rememberClick(channel, start, end);
        if (sink_.receive == nullptr) return;
    }
    // The features (candidate_features.h), then the one decision.
    const RingSamples ring{channel.samples, ringMask_};
    const double* model = channel.models[slot];
    // The samples the features read: the run widened by half the model's
    // order, and its tail and twice the order, either side. The runs before
    // it there (a cluster's click before this one, whatever was decided of
    // it, or a drum's attack) are interpolated first, one after another,
    // with this run's model: their error would otherwise count as this
    // run's background and lower its contrast and fall. (The runs after it,
    // interpolated as well, cost clicks of the band-limited copies and of
    // clusters at the same false alarms: docs/predictive-detection.md.)
    // Where there are none, every feature is as read from the ring.
    const std::int64_t readAround = kModelOrder / 2 + tail_ + kModelOrder;
    const std::int64_t first = start - readAround;
    const std::int32_t span = static_cast<std::int32_t>(end - start + 2 * readAround);
    copyFromRing(channel.samples, ringMask_, first, span, patched_);
    const PatchedSamples x{patched_, first, span, ring};
    const double* statistic = channel.statistic;
    const auto over = [&](std::int64_t n) { return statistic[static_cast<std::int32_t>(n & ringMask_)] > 1.0; };
    for (std::int64_t n = first > 0 ? first : 0; n < channel.runStart;) {
        if (!over(n)) {
            ++n;
            continue;
        }
        std::int64_t to = n + 1;
        while (to < channel.runStart && over(to)) ++to;
        trial_.fall(x, n, to, 0, model);
        if (trial_.solved()) {
            const double* smooth = trial_.interpolated();
            for (std::int64_t m = n; m < to; ++m) patched_[m - first] = smooth[m - n];
        }
        n = to;
    }
    // The core's length past the model's order, by which the statistic
    // spreads any click (3 ms at 8 kHz, half a millisecond at 48), at least
    // one sample.
    const std::int64_t excess = end - start > kModelOrder ? end - start - kModelOrder : 1;
    double fall = trial_.fall(x, start, end, tail_, model);
    double tailPower = trial_.tailPower();
    // The run with half the model's order either side, where that falls
    // further than the core by what Transient Rejection asks of a click
    // (or at all, where the core falls less than that): cut at 0.4 of a
    // high peak, the core can be narrower than the click, whose rest, left
    // in, keeps the error up. (A wider span always frees more samples and
    // falls a little further; taken for that alone, every click would grow
    // by the model's order.) The difference's clicks read the chosen span's
    // interpolation below.
    bool interpolatedChosen = true;
    if (end - start + kModelOrder <= longestRun_) {
        const std::int64_t wideStart = start - kModelOrder / 2;
        const std::int64_t wideEnd = end + kModelOrder / 2;
        const double wider = trial_.fall(x, wideStart, wideEnd, tail_, model);
        if (fall >= fallFactor_ ? wider >= fallFactor_ * fall : wider > fall) {
            start = wideStart;
            end = wideEnd;
            fall = wider;
            tailPower = trial_.tailPower();
        } else {
            interpolatedChosen = false;
        }
    }
    const TwoSidedMeasures sides = twoSidedMeasures(x, start, end, tail_, model);
    Candidate candidate;
    double* f = candidate.features;
    f[kPeak] = 0.5 * featureLog(channel.runPeak * threshold_ * threshold_);
    f[kFall] = featureLog(fall);
    f[kTail] = featureLog(tailPower / channel.errorPower[slot]);
    f[kBalance] = featureLog(sides.balance);
    f[kContrast] = featureLog(sides.contrast);
    f[kPeriodic] = 0.0;
    f[kRecurrence] = 0.0;
    f[kLength] = featureLog(static_cast<double>(excess) * 1000.0 / static_cast<double>(analysisRate_));
    f[kFrameRuns] = static_cast<double>(channel.frameRuns[slot]);
    f[kDifference] = channelIndex == channelCount ? 1.0 : 0.0;
    f[kFloored] = channelIndex == channelCount && channel.floored[slot] ? 1.0 : 0.0;
    f[kQuarter] = host_ != nullptr ? 1.0 : 0.0;
    f[kEmptyBand] = emptyBand ? 1.0 : 0.0;
    // The periodicity and the recurrence cost the most (every lag from 2.5
    // to 40 ms): they are computed only where their values can
    // move the run across the bar (a margin far above rounding keeps the
    // shortcut's verdicts those of the full sum); the feature tool gets them
    // always.
    double least = 0.0, most = 0.0;
    decisionRange(f, kPeriodic, kRecurrence, least, most);
    // The long-damage stage's feature (below): known however far the
    // shortcut goes.
    const double mostOfAll = most;
    constexpr double margin = 1e-6;
    // Whether the periodicity decides the run (the shortcut's test, which
    // the feature tool makes too, so that both remember the same clicks).
    bool periodicityDecides = !(most < bar_ - margin || least >= bar_ + margin);
    channel.alikeSeen = false;
    if (sink_.receive == nullptr && (most < bar_ - margin || least >= bar_ + margin)) {
        candidate.logOdds = least >= bar_ ? least : most;
        candidate.click = least >= bar_;
    } else {
        // The recurrence first (it reads the signal at about 11 kHz, the
        // cheaper of the two): with it known, the periodicity may no longer
        // matter.
        f[kRecurrence] = recurrence(channel, start, end);
        decisionRange(f, kPeriodic, least, most);
        periodicityDecides = periodicityDecides && !(most < bar_ - margin || least >= bar_ + margin);
        if (sink_.receive == nullptr && (most < bar_ - margin || least >= bar_ + margin)) {
            candidate.logOdds = least >= bar_ ? least : most;
            candidate.click = least >= bar_;
        } else {
            f[kPeriodic] = periodicity(channel, start, end, model, 2.0);
            candidate.logOdds = decisionLogOdds(f);
            candidate.click = candidate.logOdds >= bar_;
        }
    }
    if (sink_.receive != nullptr) {
        candidate.start = start * factor_;
        candidate.end = end * factor_;
        candidate.channel = channelIndex;
        sink_.receive(sink_.context, candidate);
        if (covered) return;
    }
    // A click can stand out of a quiet frame by more than a float holds:
    // its score stops at the largest float.
    const double score = std::sqrt(channel.runPeak);
    const double largest = std::numeric_limits<float>::max();
    const float clipped = static_cast<float>(score < largest ? score : largest);
    if (!candidate.click) {
        // Perhaps the onset of long damage (long_damage.h), decided once the
        // music after it is known. Its feature is the decision's most over
        // every periodicity and recurrence, which both the shortcut and the
        // feature tool know.
        if (channel.longDamage != nullptr) channel.longDamage->offer(channel.runStart, f[kPeak], mostOfAll, clipped);
        return;
    }
    rememberClick(channel, start, end);
    if (periodicityDecides && channel.alikeSeen) markSecondOfPair(channel);
    if (channelIndex < channelCount) {
        flagClick(channel, channelIndex, start, end, clipped);
        return;
    }
    // A click of the difference d = (l - r) / 2 is a click k in l, or -k in
    // r, where k is twice what the interpolation of d takes away. It belongs
    // to the channel whose own prediction error over the run falls the more
    // once k is taken out of it, and to the other as well where that
    // channel's own interpolation passes the transient test.
    if (!interpolatedChosen) trial_.fall(x, start, end, tail_, model);
    const double* smooth = trial_.interpolated();
    const std::int64_t frame = start / hop_;
    const std::int32_t ownSlot = static_cast<std::int32_t>(frame % kFrameMemory);
    // Each channel's own model of the run's frame, or null.
    const auto ownModel = [&](std::int32_t c) -> const double* {
        const Channel& own = channels_[c];
        return own.modelValid[ownSlot] && own.modelFrame[ownSlot] == frame ? own.models[ownSlot] : nullptr;
    };
    double gains[2] = {0.0, 0.0};
    for (std::int32_t c = 0; c < 2; ++c) {
        const double* a = ownModel(c);
        if (a == nullptr) continue;
        const RingSamples ownSamples{channels_[c].samples, ringMask_};
        const double sign = c == 0 ? 2.0 : -2.0;
        const auto corrected = [&](std::int64_t n) {
            const double value = ownSamples(n);
            return n >= start && n < end ? value - sign * (x(n) - smooth[n - start]) : value;
        };
        double before = 0.0, after = 0.0;
        for (std::int64_t n = start; n < end + kModelOrder; ++n) {
            double e = 0.0, f = 0.0;
            for (std::int32_t i = 0; i <= kModelOrder; ++i) {
                e += a[i] * ownSamples(n - i);
                f += a[i] * corrected(n - i);
            }
            before += e * e;
            after += f * f;
        }
        gains[c] = after > 0.0 ? before / after : (before > 0.0 ? 1e30 : 1.0);
    }
    const std::int32_t owner = gains[1] > gains[0] ? 1 : 0;
    if (!(gains[owner] > 1.0)) return;
    flagClick(channel, owner, start, end, clipped);
    // The other channel's own interpolation (which takes the place of the
    // difference's, read above).
    const std::int32_t other = 1 - owner;
    const double* a = ownModel(other);
    if (a == nullptr) return;
    const RingSamples otherSamples{channels_[other].samples, ringMask_};
    if (trial_.fall(otherSamples, start, end, tail_, a) >= fallFactor_)
        flagClick(channel, other, start, end, clipped);
}

// Queues the input samples of the analysis run [analysisStart, analysisEnd)
// for the flags of `channelIndex`, in order of start (the difference's
// clicks are decided after the channel's own), and records its score.
void PredictiveDetector::flagClick(Channel& from, std::int32_t channelIndex, std::int64_t analysisStart,
                                   std::int64_t analysisEnd, float score)
{
    // Every input sample that the run's analysis samples read.
    const std::int64_t reach = factor_ - 1;
    const std::int64_t start = analysisStart * factor_ - reach > 0 ? analysisStart * factor_ - reach : 0;
    const std::int64_t end = (analysisEnd - 1) * factor_ + reach + 1;
    // The input samples known to the frame deciding it (finishFrame).
    const std::int64_t decidedAt = (from.nextFrame * hop_ + frameLag_) * factor_;
    if (host_ != nullptr) {
        host_->holdQuarterClick(channelIndex, start, end, score,
                                analysed_ > channelCount && &from == &channels_[channelCount]);
        return;
    }
    if (deferring_) {
        // Queued later, in the order one thread gives (analyseThreaded).
        if (from.deferredCount < from.deferredRoom)
            from.deferred[from.deferredCount++] = DeferredClick{channelIndex, start, end, score, decidedAt};
        return;
    }
    queueClick(channelIndex, start, end, score, decidedAt);
}

// Queues the input samples [start, end) for the flags of `channelIndex`
// and records the click's score.
void PredictiveDetector::queueClick(std::int32_t channelIndex, std::int64_t start, std::int64_t end, float score,
                                    std::int64_t decidedAt, bool quarter)
{
    Channel& channel = channels_[channelIndex];
    if (channel.queueCount == kQueueRoom) return;
    std::int32_t at = channel.queueCount;
    while (at > 0 && channel.queue[(channel.queueHead + at - 1) % kQueueRoom].start > start) {
        channel.queue[(channel.queueHead + at) % kQueueRoom] =
            channel.queue[(channel.queueHead + at - 1) % kQueueRoom];
        --at;
    }
    channel.queue[(channel.queueHead + at) % kQueueRoom] = Pending{start, end};
    ++channel.queueCount;
    if (end > latestEnd_) latestEnd_ = end;
    records_[recordNext_] = ClickRecord{start, end, channelIndex, score, quarter, latestEnd_, decidedAt};
    recordNext_ = (recordNext_ + 1) % recordRoom_;
    if (recordCount_ < recordRoom_) ++recordCount_;
}

void PredictiveDetector::scan(Channel& channel, std::int32_t channelIndex, std::int64_t upTo)
{
    const double* statistic = channel.statistic;
    for (std::int64_t m = channel.scanPosition; m < upTo; ++m) {
        const double value = statistic[static_cast<std::int32_t>(m & ringMask_)];
        if (value > 1.0) {
            if (!channel.inRun) {
                channel.inRun = true;
                channel.runStart = m;
                channel.runPeak = 0.0;
            }
            channel.lastAbove = m;
            if (value > channel.runPeak) channel.runPeak = value;
        } else if (channel.inRun && m - channel.lastAbove >= gap_) {
            closeRun(channel, channelIndex);
        }
    }
    channel.scanPosition = upTo;
}

// Analyses every frame of `channel` that the samples up to `available`
// complete, and decides the runs those frames close.
void PredictiveDetector::advance(Channel& channel, std::int32_t channelIndex, std::int64_t available)
{
    if ((channel.nextFrame + 1) * hop_ + frameLag_ > available) return;
    analyseFrame(channel, channel.nextFrame);
    channel.framesAnalysed.store(channel.nextFrame + 1, std::memory_order_release);
    finishFrame(channel, channelIndex);
}

// The rest of a frame's step once it is analysed: the runs it closes and
// the long-damage stage's onsets whose wait it ends.
void PredictiveDetector::finishFrame(Channel& channel, std::int32_t channelIndex)
{
    ++channel.nextFrame;
    scan(channel, channelIndex, channel.nextFrame * hop_);
    if (channel.longDamage == nullptr) return;
    // The onsets whose wait is over: every sample the frame read is in the
    // ring.
    LongClick clicks[4];
    const std::int64_t known = channel.nextFrame * hop_ + frameLag_;
    channel.longDamage->watch(channel.samples, ringMask_, known);
    const std::int32_t found = channel.longDamage->decide(channel.samples, ringMask_, known, bar_, clicks, 4,
                                                          longSink_.receive != nullptr ? &longSink_ : nullptr,
                                                          channelIndex, factor_);
    // The feature tool of this stage gets its onsets, and no click of it
    // changes what the main path does after (its data do not depend on
    // this stage's decision).
    if (longSink_.receive != nullptr) return;
    for (std::int32_t k = 0; k < found; ++k)
        flagClick(channel, channelIndex, clicks[k].start, clicks[k].end, clicks[k].score);
}

// Analysis samples m = from .. to - 1 of a channel, each written by
// `write`, a stretch at a time: up to the sample that completes the
// channel's next frame, then the frame (advance does nothing for the
// samples before it).
template <class Write>
void PredictiveDetector::inStretches(Channel& channel, std::int32_t channelIndex, std::int64_t from, std::int64_t to,
                                     const Write& write)
{
    const std::int32_t mask = ringMask_;
    for (std::int64_t m = from; m < to;) {
        const std::int64_t due = (channel.nextFrame + 1) * hop_ + frameLag_;  // samples the frame needs
        const std::int64_t end = due > m + 1 ? (due < to ? due : to) : m + 1;
        for (; m < end; ++m) write(m, static_cast<std::int32_t>(m & mask));
        advance(channel, channelIndex, m);
    }
}

// One piece of analysed signal `c`: `count` input samples from stream
// sample `first` (input[0 ..)), or for the difference of a stereo pair the
// same stretch of both channels' rings; analyses the frames they complete.
// With `ahead` (the quarter view's signals, and the difference of a stereo
// pair on its thread), it reads only as far as the sample that completes
// the signal's next frame and analyses that frame, but decides none of its
// runs: the same call without `ahead` goes on from there, as if the piece
// had been read in one go.
void PredictiveDetector::analysePiece(std::int32_t c, const float* input, std::int64_t first, std::int32_t count,
                                      bool ahead)
{
    const std::int32_t mask = ringMask_;
    Channel& channel = channels_[c];
    const bool resumed = channel.frameAhead;
    channel.frameAhead = false;
    if (resumed) finishFrame(channel, c);
    if (c >= channelCount) {
        const double* left = channels_[0].samples;
        const double* right = channels_[1].samples;
        double* samples = channel.samples;
        const auto difference = [&](std::int64_t, std::int32_t at) { samples[at] = 0.5 * (left[at] - right[at]); };
        std::int64_t from = first / factor_;
        const std::int64_t to = (first + count) / factor_;
        if (ahead) {
            // Up to the sample that completes the next frame (both channels
            // have read that far), as inStretches would.
            const std::int64_t due = (channel.nextFrame + 1) * hop_ + frameLag_;
            const std::int64_t end = due < to ? due : to;
            for (std::int64_t m = from; m < end; ++m) difference(m, static_cast<std::int32_t>(m & mask));
            channel.samplesAhead = end;
            if (due <= to) {
                analyseFrame(channel, channel.nextFrame);
                channel.frameAhead = true;
            }
            return;
        }
        if (channel.samplesAhead > from) from = channel.samplesAhead;
        channel.samplesAhead = 0;
        inStretches(channel, c, from, to, difference);
        return;
    }
    if (factor_ == 1) {
        double* samples = channel.samples;
        inStretches(channel, c, first, first + count, [&](std::int64_t m, std::int32_t at) {
            const double value = static_cast<double>(input[m - first]);
            // NaN and infinities carry no waveform: they count as silence.
            samples[at] = value - value == 0.0 ? value : 0.0;
        });
        return;
    }
    std::int32_t i = channel.inputsAhead;
    channel.inputsAhead = 0;
    for (; i < count; ++i) {
        const std::int64_t q = first + i;
        const double value = static_cast<double>(input[i]);
        double view = 0.0;
        if (!channel.decimator.push(q, value - value == 0.0 ? value : 0.0, view)) continue;
        const std::int64_t m = q / factor_;
        channel.samples[static_cast<std::int32_t>(m & mask)] = view;
        if (ahead && (channel.nextFrame + 1) * hop_ + frameLag_ <= m + 1) {
            analyseFrame(channel, channel.nextFrame);
            channel.frameAhead = true;
            channel.inputsAhead = i + 1;
            return;
        }
        if (!ahead) advance(channel, c, m + 1);
    }
    if (ahead) channel.inputsAhead = count;
}

// Reads `count` input samples of every channel from `offset` in the block
// (stream sample `first` on), then the difference of a stereo pair, and
// analyses the frames they complete.
void PredictiveDetector::readPiece(float** channels, std::int32_t offset, std::int32_t count, std::int64_t first)
{
    for (std::int32_t c = 0; c < analysed_; ++c)
        analysePiece(c, c < channelCount ? channels[c] + offset : nullptr, first, count);
}

// The part of readPiece that reads nothing of the full view (the quarter
// view's, while the full view's signals analyse the same piece): every
// signal up to its next frame, and that frame's analysis. readPiece of the
// same piece then does the rest. The frames and runs are analysed and
// decided in the order readPiece alone gives, and a frame's analysis reads
// no sample past the one that completes it, so the results are the same.
void PredictiveDetector::readPieceAhead(float** channels, std::int32_t offset, std::int32_t count, std::int64_t first)
{
    for (std::int32_t c = 0; c < analysed_; ++c)
        analysePiece(c, c < channelCount ? channels[c] + offset : nullptr, first, count, true);
}

// The first input sample that a run of `channel` not yet decided may
// cover.
std::int64_t PredictiveDetector::decidedFrom(const Channel& channel) const
{
    // A run still open is decided when it closes, unless it is already
    // longer than any run looked at; a run may be widened backward by half
    // the model's order. An onset the long-damage stage still waits on may
    // become a click from its first sample, decided up to that stage's wait
    // later: a quarter view's click over it is held until then.
    const bool open = channel.inRun && channel.scanPosition - channel.runStart <= outerRun_;
    std::int64_t from = open ? channel.runStart : channel.scanPosition;
    if (channel.longDamage != nullptr && channel.longDamage->firstWaiting() < from)
        from = channel.longDamage->firstWaiting();
    const std::int64_t first = from - kModelOrder / 2;
    return first * factor_ - (factor_ - 1);
}

// The first input sample that a run of this view not yet decided may
// cover: before it, every run of every analysis channel (a stereo pair's
// difference too, whose clicks go to the channels) is decided.
std::int64_t PredictiveDetector::decidedBefore() const
{
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    for (std::int32_t c = 0; c < analysed_; ++c) {
        const std::int64_t input = decidedFrom(channels_[c]);
        if (input < least) least = input;
    }
    return least;
}

// The flags of `count` input samples from stream sample `first`, into
// flagRows[c][offset ..).
void PredictiveDetector::writeFlags(std::int32_t** flagRows, std::int32_t offset, std::int64_t first,
                                    std::int32_t count)
{
    for (std::int32_t c = 0; c < channelCount; ++c) {
        Channel& channel = channels_[c];
        std::int32_t* flags = flagRows[c] + offset;
        // Sample j is flagged where the queue's first run (the first by
        // start of those not yet ended) covers it; runs are taken off as j
        // passes their end. Between those moments the flag stays what it
        // is: it is written a stretch at a time.
        const std::int64_t base = first - latency;  // j of flags[0]
        for (std::int32_t i = 0; i < count;) {
            const std::int64_t j = base + i;
            while (channel.queueCount > 0 && channel.queue[channel.queueHead].end <= j) {
                channel.queueHead = (channel.queueHead + 1) % kQueueRoom;
                --channel.queueCount;
            }
            std::int64_t until = base + count;  // j where the flag may change next
            std::int32_t flag = 0;
            if (channel.queueCount > 0) {
                const Pending& head = channel.queue[channel.queueHead];
                flag = head.start <= j ? 1 : 0;
                const std::int64_t change = flag ? head.end : head.start;
                if (change < until) until = change;
            }
            const std::int32_t stop = static_cast<std::int32_t>(until - base);
            for (; i < stop; ++i) flags[i] = flag;
        }
    }
}

// Every piece of analysed signal `c` of the block, on the thread the
// signal has: a channel runs at most kLead pieces ahead of the difference
// of a stereo pair, the difference behind both channels. After each piece
// the signal marks how many clicks it has deferred and what it has decided.
void PredictiveDetector::analyseSignal(std::int32_t c, float** channels, std::int32_t frameCount)
{
    const std::int32_t piece = hop_ * factor_;
    const bool paired = analysed_ > channelCount;
    Channel& channel = channels_[c];
    std::int32_t index = 0;
    for (std::int32_t offset = 0; offset < frameCount; offset += piece, ++index) {
        const std::int32_t count = frameCount - offset < piece ? frameCount - offset : piece;
        if (paired && c == channelCount) {
            // The difference's frame of the piece, if it completes one, once
            // both channels have analysed theirs (its floors are their
            // scales; its samples, theirs up to that frame's last); its runs
            // once both are done with the piece (they read the channels'
            // samples past it). The channels' own runs are decided meanwhile.
            const std::int64_t frame = channel.nextFrame;
            if ((frame + 1) * hop_ + frameLag_ <= (inputCount_ + offset + count) / factor_) {
                waitUntil([&] {
                    return channels_[0].framesAnalysed.load(std::memory_order_acquire) > frame &&
                           channels_[1].framesAnalysed.load(std::memory_order_acquire) > frame;
                });
                analysePiece(c, nullptr, inputCount_ + offset, count, true);
            }
            waitUntil([&] {
                return channels_[0].piecesDone.load(std::memory_order_acquire) > index &&
                       channels_[1].piecesDone.load(std::memory_order_acquire) > index;
            });
        } else if (paired) {
            waitUntil([&] { return channels_[channelCount].piecesDone.load(std::memory_order_acquire) >= index - kLead; });
        }
        analysePiece(c, c < channelCount ? channels[c] + offset : nullptr, inputCount_ + offset, count);
        channel.marks[index] = PieceMark{channel.deferredCount, decidedFrom(channel)};
        channel.piecesDone.store(index + 1, std::memory_order_release);
    }
}

// The block with each analysed signal on a thread of its own. This thread
// follows them piece by piece: once every signal is done with a piece, it
// queues the clicks they flagged in it, signal by signal, runs the quarter
// view's piece and releases its clicks against what the signals had decided
// by then, and writes the piece's flags: the same queues, records and flags
// as on one thread.
void PredictiveDetector::analyseThreaded(float** channels, std::int32_t** flagRows, std::int32_t frameCount)
{
    const std::int32_t piece = hop_ * factor_;
    for (std::int32_t c = 0; c < analysed_; ++c) {
        channels_[c].piecesDone.store(0, std::memory_order_relaxed);
        channels_[c].deferredCount = 0;
    }
    deferring_ = true;
    workers_->start(channels, frameCount);
    std::int32_t next[kMostThreaded] = {};
    std::int32_t index = 0;
    for (std::int32_t offset = 0; offset < frameCount; offset += piece, ++index) {
        const std::int32_t count = frameCount - offset < piece ? frameCount - offset : piece;
        const std::int64_t first = inputCount_ + offset;
        // The quarter view's frames of the piece are analysed while the
        // signals analyse theirs; its runs, which read their clicks, after.
        if (quarter_ != nullptr) quarter_->readPieceAhead(channels, offset, count, first);
        std::int64_t decided = std::numeric_limits<std::int64_t>::max();
        for (std::int32_t c = 0; c < analysed_; ++c) {
            const Channel& from = channels_[c];
            waitUntil([&] { return from.piecesDone.load(std::memory_order_acquire) > index; });
            const PieceMark mark = from.marks[index];
            for (; next[c] < mark.deferredEnd; ++next[c]) {
                const DeferredClick& click = from.deferred[next[c]];
                queueClick(click.channelIndex, click.start, click.end, click.score, click.decidedAt);
            }
            if (mark.decided < decided) decided = mark.decided;
        }
        if (quarter_ != nullptr) {
            quarter_->readPiece(channels, offset, count, first);
            releaseQuarterClicks(first + count - 1 - latency, decided);
        }
        writeFlags(flagRows, offset, first, count);
    }
    workers_->wait();
    deferring_ = false;
}

std::int32_t VRN_THISCALL PredictiveDetector::analyse(float** channels, std::int32_t** flagRows,
                                                       std::int32_t frameCount)
{
    if (frameCount <= 0) return channelCount;
    // In pieces of at most a frame: every channel reads a piece, then the
    // difference of a stereo pair (which reads both channels' rings), then
    // the flags of the piece are written. Each channel's models of the last
    // frames are still kept when the difference's clicks are attributed.
    // (A piece is one frame of the analysis view: factor_ x hop_ inputs.)
    // With threads (a block of two pieces or more, and no feature tool
    // listening), each analysed signal runs its pieces on a thread of its
    // own (analyseThreaded).
    const std::int32_t piece = hop_ * factor_;
    if (workers_ != nullptr && sink_.receive == nullptr && longSink_.receive == nullptr && frameCount >= 2 * piece && frameCount <= blockLength) {
        analyseThreaded(channels, flagRows, frameCount);
        inputCount_ += frameCount;
        return channelCount;
    }
    for (std::int32_t offset = 0; offset < frameCount; offset += piece) {
        const std::int32_t count = frameCount - offset < piece ? frameCount - offset : piece;
        const std::int64_t first = inputCount_ + offset;
        readPiece(channels, offset, count, first);
        if (quarter_ != nullptr) {
            quarter_->readPiece(channels, offset, count, first);
            releaseQuarterClicks(first + count - 1 - latency, decidedBefore());
        }
        writeFlags(flagRows, offset, first, count);
    }
    inputCount_ += frameCount;
    return channelCount;
}

}  // namespace predictive
