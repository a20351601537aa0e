#include "repair_stream.h"

#include "repair_decision.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace varnoskel::repair {

namespace {

/// a + b for b >= 0, held at the end of the timeline instead of overflowing.
std::int64_t addHeld(std::int64_t a, std::int64_t b)
{
    return a > INT64_MAX - b ? INT64_MAX : a + b;
}

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

/// Frames from `origin` to `position` (position >= origin), or -1 when 2^63 or more.
std::int64_t framesBetween(std::int64_t origin, std::int64_t position)
{
    const std::uint64_t frames = static_cast<std::uint64_t>(position) - static_cast<std::uint64_t>(origin);
    return frames > static_cast<std::uint64_t>(INT64_MAX) ? -1 : static_cast<std::int64_t>(frames);
}

/// The most channels whose next clusters are followed ahead, and how many
/// of each channel's next clusters are (a thread each, up to kAheadThreads).
constexpr std::size_t kAheadChannels = 8;
constexpr int kAheadClusters = 4;
constexpr std::int32_t kAheadThreads = 8;

/// Samples either side of a run that the repetition test compares with it.
constexpr std::int32_t kRepetitionEdge = 8;

/// The shortest click whose tail may grow past its detected run, samples.
constexpr std::int64_t kLongClick = 6;

/// Mean power of the context after a run over that before it (or the
/// reverse) from which the run is taken to sit on a change of level.
constexpr double kLevelChange = 1000.0;

// No tail is followed past a run whose error step exceeds kNewSoundStep
// (repair_decision.h), as across a change of level. At 3 the tail growth ran
// over a drum hit and left a tuning crackle file 5.3 dB worse than left in;
// from 0.7 to 2 the tuning figures hardly move.

/// Least fall of a cluster's summed squared prediction error, in context
/// error variances per sample added, that keeps a round of a ringing
/// tail's growth.
constexpr double kGrowthGain = 4.0;

/// Samples just past a click over which a tail the run extension followed
/// must stand out of the music's prediction somewhere to be kept (0.36 ms
/// at 44.1 kHz). Over a bell's tone the extension ran on to a faint crackle
/// 20 samples after a crackle's end, the samples between its music.
constexpr std::int64_t kTailQuiet = 16;

/// A run given as a click is repaired where the repair changes it by at
/// least this many times the error its interpolation is expected to leave.
/// Over a span longer than 1 ms the bar is 1: damage given there in loud
/// drums changed by 1.7 to 1.8 times that error and was left in at 3,
/// though its repair was the better (quality/repair.py, the true spans);
/// on the tuning seeds bars of 0 and 1 did best, 1.5 and 2 lost up to 2 dB
/// at 3-8 ms.
constexpr double kKnownClickChange = 3.0;
constexpr double kKnownLongChange = 1.0;

/// Long damage (a big pop, a scratch) often reaches the detector as runs
/// at its onset and its end, its smooth middle predicted well: a run that
/// starts within this many milliseconds after a cluster, with everything
/// between louder than the music either side of it by kDamageLoudness
/// times in mean power (+9 dB), is more of the same damage.
constexpr std::int64_t kDamageJoinMs = 8;
constexpr double kDamageLoudness = 8.0;

/// A long run (over 1 ms) the decision leaves alone is repaired from
/// another channel where, interpolated with that channel as evidence, it
/// changes by at least this many times the error that interpolation is
/// expected to leave: a pop or a sag in loud drums on one channel of an all
/// but mono transfer (the decision's features, from this channel alone,
/// saw 2 to 5 times the context's error). On the tuning seeds 16 to 50 gave
/// the same gain on long damage; 8 changed the crackle, 100 lost part of
/// the gain.
constexpr double kEvidenceWorth = 40.0;
/// ... weighed only where the two channels' difference over the run is,
/// per sample, at least this many times their difference around it (a
/// cheap look; the evidence's own test is far stricter). Weighing every
/// long run left alone cost the vinyl demo 14% of the repair's speed; at 4
/// the gate turned away part of the tuning stereo gain, at 1.5 none.
constexpr double kApartGate = 1.5;

/// The long runs' model order: 100 at 44.1 kHz (2.3 ms), in time at other
/// rates, never below the short runs' nor above the toolkit's highest.
std::int32_t longOrderOf(std::int32_t sampleRate, const VrnRepairSettings& settings)
{
    const std::int64_t order = (static_cast<std::int64_t>(sampleRate) * 100 + 22050) / 44100;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(order, settings.order, ar::kMaxOrder));
}

/// Clean samples fitted either side of a long run: 30 ms, at least three
/// times the long order (the model needs that many to fit it), and never
/// less than the short runs' context.
std::int32_t longContextOf(std::int32_t sampleRate, const VrnRepairSettings& settings)
{
    const std::int64_t order = longOrderOf(sampleRate, settings);
    std::int64_t context = (static_cast<std::int64_t>(sampleRate) * 3 + 50) / 100;
    context = std::max<std::int64_t>({context, 3 * order + settings.margin, settings.context});
    return static_cast<std::int32_t>(context);
}

std::string runText(std::int64_t start, std::int64_t end, std::int32_t channel)
{
    return "run [" + std::to_string(start) + ", " + std::to_string(end) + ") on channel " +
           std::to_string(channel);
}

}  // namespace

VrnRepairSettings defaultSettings(std::int32_t sampleRate)
{
    VrnRepairSettings settings{};
    const std::int64_t rate = sampleRate > 0 ? sampleRate : 44100;
    settings.order = 32;
    settings.margin = 1;
    // 20 ms: the longest damage (a scratch, a big pop with its tail) whose
    // interpolation still sounds like the music around it.
    const std::int64_t longest = (rate * 20 + 500) / 1000;
    settings.maxRunLength = static_cast<std::int32_t>(longest < 1 ? 1 : longest > 8192 ? 8192 : longest);
    // 10 ms of clean audio either side of a run to fit the model on.
    const std::int64_t context = (rate + 50) / 100;
    const std::int64_t least = 2 * settings.order + settings.margin;
    settings.context = static_cast<std::int32_t>(context > least ? context : least);
    settings.runDelay = 0;
    settings.maxPendingRuns = 4096;
    settings.guardFactor = 1.0f;
    settings.guardExcess = 0.0f;
    settings.clickThreshold = 4.0f;
    settings.repetitionReach = static_cast<std::int32_t>((rate * 20 + 500) / 1000);
    settings.strength = 1.0f;
    settings.otherChannels = 1;
    settings.followAhead = 1;
    return settings;
}

const char* checkSettings(std::int32_t channels, std::int32_t sampleRate, const VrnRepairSettings& s)
{
    if (channels < 1 || channels > 256) return "the channel count must be 1 to 256";
    if (sampleRate < 1 || sampleRate > 1000000) return "the sample rate must be 1 Hz to 1 MHz";
    if (s.order < 2 || s.order > 128) return "order must be 2 to 128";
    if (s.margin < 0 || s.margin > 16) return "margin must be 0 to 16 samples";
    if (s.maxRunLength < 1 || s.maxRunLength > 8192) return "maxRunLength must be 1 to 8192 samples";
    if (s.context < 2 * s.order + s.margin || s.context > (1 << 20))
        return "context must be at least 2 * order + margin and at most 1048576 samples";
    if (s.runDelay < 0 || s.runDelay > (1 << 24)) return "runDelay must be 0 to 16777216 samples";
    if (s.maxPendingRuns < 1 || s.maxPendingRuns > (1 << 20)) return "maxPendingRuns must be 1 to 1048576";
    if (!(s.guardFactor >= 1.0f && s.guardFactor <= 1e30f)) return "guardFactor must be 1 to 1e30";
    if (!(s.guardExcess >= 0.0f && s.guardExcess <= 1e30f)) return "guardExcess must be 0 to 1e30";
    if (!(s.clickThreshold >= 0.0f && s.clickThreshold <= 1e15f)) return "clickThreshold must be 0 to 1e15";
    if (s.repetitionReach < 0 || s.repetitionReach > 65536) return "repetitionReach must be 0 to 65536 samples";
    if (!(s.strength >= 0.0f && s.strength <= 100.0f)) return "strength must be 0 to 100";
    if (s.otherChannels != 0 && s.otherChannels != 1) return "otherChannels must be 0 or 1";
    if (s.followAhead != 0 && s.followAhead != 1) return "followAhead must be 0 or 1";
    return nullptr;
}

RepairStream::RepairStream(std::int32_t channels, std::int32_t sampleRate, std::int64_t startPosition,
                           const VrnRepairSettings& settings)
    : channelCount_(channels),
      settings_(settings),
      streamStart_(startPosition),
      input_(0),
      context_(settings.context),
      longContext_(longContextOf(sampleRate, settings)),
      longRun_(static_cast<std::int32_t>(std::max<std::int64_t>(1, (static_cast<std::int64_t>(sampleRate) + 500) / 1000))),
      damageJoin_(static_cast<std::int32_t>(std::max<std::int64_t>(1, (static_cast<std::int64_t>(sampleRate) * kDamageJoinMs + 500) / 1000))),
      widestContext_(std::max(settings.context, longContext_)),
      clusterSpan_(2 * settings.maxRunLength),
      interpolator_(settings.order, 2 * settings.maxRunLength + 2 * settings.margin, 2 * settings.context),
      longInterpolator_(longOrderOf(sampleRate, settings), 2 * settings.maxRunLength + 2 * settings.margin,
                        2 * longContext_),
      extent_(sampleRate, longOrderOf(sampleRate, settings), longContext_, settings.order, settings.context,
              settings.maxRunLength, settings.margin),
      longRepair_(sampleRate, 2 * settings.maxRunLength + 2 * settings.margin, 2 * longContext_,
                  clusterSpan_ + 2 * settings.margin + 2 * widestContext_),
      shrinkage_(sampleRate, clusterSpan_ + 2 * settings.margin + 2 * widestContext_),
      related_(clusterSpan_ + 2 * settings.margin + 2 * widestContext_)
{
    // A cluster is decided when the input is `context` (plus the run delay)
    // past its end; its first sample must not have left by then.
    latency_ = clusterSpan_ + 2 * settings.margin + widestContext_ + settings.runDelay;
    // The ring also holds the context before the earliest cluster still open,
    // or the reach of the repetition test when that is longer.
    const std::int32_t repetition = settings.repetitionReach + kRepetitionEdge + longInterpolator_.order();
    const std::size_t before = static_cast<std::size_t>(widestContext_ > repetition ? widestContext_ : repetition);
    const std::size_t needed = static_cast<std::size_t>(latency_) + before + 1;
    ringSize_ = 1;
    while (ringSize_ < needed) ringSize_ <<= 1;
    channels_.resize(static_cast<std::size_t>(channels));
    for (Channel& channel : channels_) {
        channel.ring.assign(ringSize_, 0.0f);
        channel.runs.resize(static_cast<std::size_t>(settings.maxPendingRuns));
        channel.lastEnd = 0;
        channel.suspectEnd = 0;
    }
    // Threads that follow clusters ahead (followAhead), unless the caller
    // wants none.
    if (settings.clickThreshold > 0.0f && settings.followAhead != 0) {
        for (std::int32_t c = 0; c < std::min(channels * kAheadClusters, kAheadThreads); ++c) {
            ahead_.push_back(std::make_unique<GrowthAhead>(sampleRate, longOrderOf(sampleRate, settings), longContext_,
                                                           settings.order, settings.context, settings.maxRunLength,
                                                           settings.margin));
            if (!ahead_.back()->running()) {
                ahead_.clear();
                break;
            }
        }
    }
    results_.resize(static_cast<std::size_t>(settings.maxPendingRuns));
    const std::size_t window = static_cast<std::size_t>(clusterSpan_) + 2 * static_cast<std::size_t>(settings.margin) +
                               2 * static_cast<std::size_t>(widestContext_);
    window_.resize(window);
    missing_.resize(window);
    original_.resize(window);
    sidesFit_.resize(4 * (static_cast<std::size_t>(longInterpolator_.order()) + 1) + 4 * static_cast<std::size_t>(widestContext_));
    clicks_.resize(static_cast<std::size_t>(clusterSpan_) + 1);
    savedWindow_.resize(window);
    forwardGuess_.resize(window);
    backwardGuess_.resize(window);
    savedMissing_.resize(window);
    savedClicks_.resize(clicks_.size());
    evidence_.resize(window);
    relatedWindow_.resize(window);
    if (settings.otherChannels != 0 && channels > 1) twins_ = TwinDifference(channels, settings.context);
    residual_.resize(static_cast<std::size_t>(settings.repetitionReach) + static_cast<std::size_t>(clusterSpan_) +
                     2 * static_cast<std::size_t>(settings.margin) + 2 * kRepetitionEdge);
    repetitionSamples_.resize(residual_.size() + static_cast<std::size_t>(ar::kMaxOrder));
    message_.reserve(256);
}

std::int32_t RepairStream::refuse(std::int32_t code, std::string text)
{
    message_ = std::move(text);
    return code;
}

const RepairStream::Run& RepairStream::run(const Channel& channel, std::size_t index) const
{
    return channel.runs[(channel.firstRun + index) % channel.runs.size()];
}

std::int64_t RepairStream::offsetOf(std::int64_t position) const
{
    return framesBetween(streamStart_, position);
}

float RepairStream::sampleAt(const Channel& channel, std::int64_t position) const
{
    return channel.ring[static_cast<std::uint64_t>(position) & (ringSize_ - 1)];
}

std::int32_t RepairStream::copySamples(Channel& channel, const Channel& source, std::int64_t start, std::int64_t end)
{
    std::int32_t changed = 0;
    for (std::int64_t t = start; t < end; ++t) {
        const float value = sampleAt(source, t);
        float& sample = channel.ring[static_cast<std::uint64_t>(t) & (ringSize_ - 1)];
        changed += bitsOf(value) != bitsOf(sample);
        sample = value;
    }
    return changed;
}

std::int32_t RepairStream::checkRun(std::int64_t start, std::int64_t end, std::int32_t channel)
{
    if (ended_) return refuse(VRN_REPAIR_FINISHED, "the stream has ended: no more runs");
    if (channel < 0 || channel >= channelCount_)
        return refuse(VRN_REPAIR_BAD_RUN, runText(start, end, channel) + ": the channels are 0 to " +
                                              std::to_string(channelCount_ - 1));
    if (end <= start) return refuse(VRN_REPAIR_BAD_RUN, runText(start, end, channel) + ": ends before it starts");
    if (start < streamStart_)
        return refuse(VRN_REPAIR_BAD_RUN, runText(start, end, channel) + ": starts before the stream (" +
                                              std::to_string(streamStart_) + ")");
    // From here on in frames from the stream's start, which fit when the run
    // lies within 2^63 frames of it.
    const std::int64_t startOffset = offsetOf(start);
    const std::int64_t endOffset = offsetOf(end);
    if (endOffset < 0)
        return refuse(VRN_REPAIR_BAD_RUN, runText(start, end, channel) + ": beyond the 64-bit timeline of the stream");
    if (input_ > startOffset && input_ - startOffset > settings_.runDelay)
        return refuse(VRN_REPAIR_RUN_TOO_LATE,
                      runText(start, end, channel) + ": added when the input was already at " +
                          std::to_string(positionOf(input_)) + ", more than runDelay (" +
                          std::to_string(settings_.runDelay) + ") past its start");
    const Channel& state = channels_[static_cast<std::size_t>(channel)];
    if (startOffset < state.lastEnd)
        return refuse(VRN_REPAIR_RUN_OVERLAPS, runText(start, end, channel) +
                                                   ": starts before the end of the channel's previous run (" +
                                                   std::to_string(positionOf(state.lastEnd)) + ")");
    if (runsHeld_ >= static_cast<std::size_t>(settings_.maxPendingRuns))
        return refuse(VRN_REPAIR_TOO_MANY_RUNS, runText(start, end, channel) + ": " +
                                                    std::to_string(settings_.maxPendingRuns) +
                                                    " runs are waiting or have unread results");
    return VRN_REPAIR_OK;
}

void RepairStream::queueRun(std::int64_t start, std::int64_t end, std::int32_t channel)
{
    Channel& state = channels_[static_cast<std::size_t>(channel)];
    state.runs[(state.firstRun + state.runCount) % state.runs.size()] = Run{offsetOf(start), offsetOf(end)};
    state.lastEnd = offsetOf(end);
    ++state.runCount;
    followStale_ |= 1u << (channel & 31);
    ++runsHeld_;
}

std::int32_t RepairStream::addRun(std::int64_t start, std::int64_t end, std::int32_t channel)
{
    const std::int32_t code = checkRun(start, end, channel);
    if (code != VRN_REPAIR_OK) return code;
    queueRun(start, end, channel);
    message_.clear();
    return VRN_REPAIR_OK;
}

std::int32_t RepairStream::addEvent(const DetectionEvent& event)
{
    if (event.length < 1 || event.channelMask == 0)
        return refuse(VRN_REPAIR_BAD_RUN, "an event needs a length of at least 1 and a channel");
    const std::int64_t end = addHeld(event.start, event.length);
    std::size_t count = 0;
    for (std::int32_t c = 0; c < 32; ++c) {
        if (!(event.channelMask & (1u << c))) continue;
        const std::int32_t code = checkRun(event.start, end, c);
        if (code != VRN_REPAIR_OK) return code;
        ++count;
    }
    if (runsHeld_ + count > static_cast<std::size_t>(settings_.maxPendingRuns))
        return refuse(VRN_REPAIR_TOO_MANY_RUNS, std::to_string(settings_.maxPendingRuns) +
                                                    " runs are waiting or have unread results");
    for (std::int32_t c = 0; c < 32; ++c)
        if (event.channelMask & (1u << c)) queueRun(event.start, end, c);
    message_.clear();
    return VRN_REPAIR_OK;
}

std::size_t RepairStream::clusterSize(const Channel& channel) const
{
    const Run& first = run(channel, 0);
    if (first.end - first.start > settings_.maxRunLength) return 1;
    std::size_t size = 1;
    // Runs whose prediction errors would reach each other are solved together.
    const std::int64_t reach = 2 * static_cast<std::int64_t>(settings_.margin) + settings_.order;
    while (size < channel.runCount) {
        const Run& next = run(channel, size);
        if (next.end - next.start > settings_.maxRunLength) break;
        if (next.start - run(channel, size - 1).end >= reach) break;
        if (next.end - first.start > clusterSpan_) break;
        ++size;
    }
    return size;
}

std::int64_t RepairStream::dueTime(const Channel& channel) const
{
    const Run& first = run(channel, 0);
    // A run left alone for its length needs no samples: it is decided once
    // every run that could come before it has been added.
    if (first.end - first.start > settings_.maxRunLength) return addHeld(first.start, settings_.runDelay + 1);
    // Damage may go on past the cluster, up to the longest run from its
    // start, and then needs the long context after it.
    const std::size_t size = clusterSize(channel);
    const Run& last = run(channel, size - 1);
    const std::int64_t reach = addHeld(first.start, settings_.maxRunLength);
    return addHeld(last.end > reach ? last.end : reach,
                   static_cast<std::int64_t>(settings_.margin) + widestContext_ + settings_.runDelay);
}

bool RepairStream::isLong(const Channel& channel, std::size_t size) const
{
    return run(channel, size - 1).end - run(channel, 0).start > longRun_;
}

void RepairStream::decideDue()
{
    for (;;) {
        std::int32_t best = -1;
        std::int64_t bestDue = INT64_MAX;
        for (std::int32_t c = 0; c < channelCount_; ++c) {
            const Channel& channel = channels_[static_cast<std::size_t>(c)];
            if (channel.runCount == 0) continue;
            const std::int64_t due = dueTime(channel);
            if (best < 0 || due < bestDue) {
                best = c;
                bestDue = due;
            }
        }
        const bool due = best >= 0 && (ended_ || bestDue <= input_);
        // Clusters are followed ahead as soon as their samples are given,
        // beside the decisions before them.
        if (!ahead_.empty() && followStale_ != 0) followAhead(due ? best : -1);
        if (!due) return;
        decideCluster(best);
        followStale_ |= 1u << (best & 31);
    }
}

void RepairStream::pushResult(const Run& decided, std::int32_t channel, std::int32_t status,
                              std::int32_t changed, const Measures& measures, Run replaced)
{
    VrnRepairResult& result = results_[(firstResult_ + resultCount_) % results_.size()];
    Channel& owner = channels_[static_cast<std::size_t>(channel)];
    const bool core = channel == shrunk_.channel && decided.start == shrunk_.core.start && decided.end == shrunk_.core.end;
    if (core && status != VRN_REPAIR_REPAIRED && owner.suspectEnd < shrunk_.detected.end)
        owner.suspectEnd = shrunk_.detected.end;
    const Run shown = core ? shrunk_.detected : decided;
    result.start = positionOf(shown.start);
    result.end = positionOf(shown.end);
    // The end of what this channel's last decision covered, replaced or not.
    const std::int64_t covered = replaced.end > shown.end + settings_.margin ? replaced.end : shown.end + settings_.margin;
    if (owner.decidedEnd < covered) owner.decidedEnd = covered;
    if (replaced.end <= replaced.start) replaced = Run{shown.start, shown.start};
    result.repairedStart = positionOf(replaced.start);
    result.repairedEnd = positionOf(replaced.end);
    result.channel = channel;
    result.status = status;
    result.samplesChanged = changed;
    result.errorRatio = measures.ratio;
    result.errorExcess = measures.excess;
    result.changeRatio = measures.changeRatio;
    result.continuity = measures.continuity;
    result.levelStep = measures.levelStep;
    result.sidesRatio = measures.sidesRatio;
    result.score = measures.score;
    result.evidence = status == VRN_REPAIR_REPAIRED ? measures.evidence : VRN_REPAIR_OWN_CHANNEL;
    result.evidenceChannel = status == VRN_REPAIR_REPAIRED ? measures.evidenceChannel : -1;
    result.errorStep = measures.errorStep;
    result.foundBy = measures.foundBy;
    result.pairedChannel = measures.pairedChannel;
    ++resultCount_;
}

bool RepairStream::repeatsEarlier(const Channel& channel, const ArInterpolator& model, std::int64_t gapStart,
                                  std::int64_t gapEnd)
{
    // The shape: the gap and kRepetitionEdge samples either side, as samples
    // and as the model's prediction error. The samples alone are not enough:
    // a smooth bass line resembles itself at any lag, click or no click; its
    // prediction error leaves out what the model expects, and what recurs
    // there is an unpredictable feature the music has again and again.
    const std::int64_t reach = settings_.repetitionReach;
    const std::int64_t p = model.order();
    const std::int64_t first = gapStart - kRepetitionEdge;
    const std::int64_t last = gapEnd + kRepetitionEdge;
    const std::int64_t length = last - first;
    std::int64_t earliest = first - reach;  // first sample of the earliest shape compared
    if (earliest - p < 0) earliest = p;
    if (reach <= 0 || length > reach || earliest + length > first) return false;
    const double* a = model.coefficients();
    const std::int64_t count = last - earliest;
    // The samples from the model's order before `earliest` on, in order
    // (raw[u] is sample earliest - p + u), and their errors through the
    // vector filter (the sums of the model's forwardError).
    double* raw = repetitionSamples_.data();
    for (std::int64_t u = 0; u < count + p; ++u) raw[u] = static_cast<double>(sampleAt(channel, earliest - p + u));
    ar::applyFilter(a, static_cast<int>(p), raw + p, -1, static_cast<std::int32_t>(count), residual_.data());
    for (std::int64_t i = 0; i < count; ++i)
        if (!std::isfinite(residual_[static_cast<std::size_t>(i)])) return false;
    const double* shape = residual_.data() + (first - earliest);
    const double* rawShape = raw + p + (first - earliest);  // sample first
    double energy = 0.0;
    double rawEnergy = 0.0;
    for (std::int64_t t = 0; t < length; ++t) {
        const double x = rawShape[t];
        energy += shape[t] * shape[t];
        rawEnergy += x * x;
    }
    if (!(energy > 0.0) || !(rawEnergy > 0.0)) return false;
    // Lags from one shape's length (no overlap with itself) to the reach: the
    // samples correlate by 0.9 or more and their prediction errors by 0.7.
    // Each sum over the shape at a block of lags at once (ar_filter.h: lag
    // by lag the same sums), then the lags in order.
    constexpr std::int32_t kLagBlock = 32;
    double cross[kLagBlock], shifted[kLagBlock], rawCross[kLagBlock], rawShifted[kLagBlock];
    const std::int32_t n = static_cast<std::int32_t>(length);
    for (std::int64_t block = length; first - block >= earliest; block += kLagBlock) {
        const std::int64_t left = first - earliest - block + 1;  // lags from `block` on
        const std::int32_t lags = static_cast<std::int32_t>(left < kLagBlock ? left : kLagBlock);
        const std::int32_t lag = static_cast<std::int32_t>(block);
        ar::laggedProducts(shape, n, lag, lags, cross);
        ar::laggedEnergies(shape, n, lag, lags, shifted);
        ar::laggedProducts(rawShape, n, lag, lags, rawCross);
        ar::laggedEnergies(rawShape, n, lag, lags, rawShifted);
        for (std::int32_t j = 0; j < lags; ++j)
            if (rawCross[j] > 0.0 && rawCross[j] * rawCross[j] >= 0.81 * rawEnergy * rawShifted[j] && cross[j] > 0.0 &&
                cross[j] * cross[j] >= 0.49 * energy * shifted[j])
                return true;
    }
    return false;
}

bool RepairStream::quietAround(const Channel& other, std::int64_t windowStart, std::int64_t windowEnd) const
{
    // A run of its own, decided or waiting, within the window: it may carry
    // the same click, or its repair.
    if (other.decidedEnd > windowStart) return false;
    for (std::size_t k = 0; k < other.runCount; ++k) {
        const Run& r = run(other, k);
        if (r.start < windowEnd && r.end > windowStart) return false;
    }
    return true;
}

std::int32_t RepairStream::identicalChannel(std::int32_t channelIndex, std::int64_t windowStart,
                                            std::int64_t windowEnd, std::int64_t gapStart, std::int64_t gapEnd,
                                            Run& differing) const
{
    const Channel& own = channels_[static_cast<std::size_t>(channelIndex)];
    for (std::int32_t c = 0; c < channelCount_; ++c) {
        if (c == channelIndex) continue;
        const Channel& other = channels_[static_cast<std::size_t>(c)];
        if (!quietAround(other, windowStart, windowEnd)) continue;
        // The first and the last sample that differ: the span must meet the
        // gap, leave the window's ends the same, and be no longer than a
        // run repaired.
        std::int64_t first = -1;
        std::int64_t last = -1;
        for (std::int64_t t = windowStart; t < windowEnd; ++t) {
            if (bitsOf(sampleAt(own, t)) == bitsOf(sampleAt(other, t))) continue;
            if (first < 0) first = t;
            last = t;
        }
        if (first < 0 || first == windowStart || last == windowEnd - 1) continue;
        if (first >= gapEnd || last < gapStart || last + 1 - first > settings_.maxRunLength + 2 * settings_.margin)
            continue;
        differing = Run{first, last + 1};
        return c;
    }
    return -1;
}

bool RepairStream::carriesTheDifference(std::int32_t twin, ArInterpolator& model, std::int64_t windowStart,
                                        std::int64_t preStart, std::int64_t postEnd, std::int64_t side, int length,
                                        const Run& differing)
{
    // The model of this channel's music either side of the span (the two
    // channels' samples there are the same).
    const std::int64_t p = model.order();
    // At most `side` samples a side: the most the model fits on.
    const std::int64_t beforeEnd = differing.start;
    const std::int64_t afterStart = differing.end;
    const std::int64_t before = std::min<std::int64_t>(beforeEnd > preStart ? beforeEnd - preStart : 0, side);
    const std::int64_t after = std::min<std::int64_t>(postEnd > afterStart ? postEnd - afterStart : 0, side);
    if (before < p + 1 || after < p + 1 || before + after < 2 * p) return true;
    const double* x = window_.data();
    model.fit(x + (beforeEnd - before - windowStart), static_cast<int>(before), x + (afterStart - windowStart),
              static_cast<int>(after));
    const Channel& other = channels_[static_cast<std::size_t>(twin)];
    for (int i = 0; i < length; ++i)
        evidence_[static_cast<std::size_t>(i)] = static_cast<double>(sampleAt(other, windowStart + i));
    double own = 0.0;
    double theirs = 0.0;
    const std::int64_t last = differing.end + p < windowStart + length ? differing.end + p : windowStart + length;
    for (std::int64_t t = differing.start; t < last; ++t) {
        const int i = static_cast<int>(t - windowStart);
        const double e = model.forwardError(x, i);
        const double f = model.forwardError(evidence_.data(), i);
        own += e * e;
        theirs += f * f;
    }
    return own > theirs;
}

std::int32_t RepairStream::relatedChannel(std::int32_t channelIndex, ArInterpolator& model, std::int64_t windowStart,
                                          int preStart, int postEnd, int side, int length, double expected,
                                          double& change, double& relatedExpected)
{
    // The channel that explains this one best around the run, of those with
    // no run of their own within the window.
    const std::int64_t windowEnd = windowStart + length;
    for (int i = 0; i < length; ++i)
        relatedWindow_[static_cast<std::size_t>(i)] = static_cast<double>(original_[static_cast<std::size_t>(i)]);
    std::int32_t best = -1;
    double bestShare = 1.0;  // what fitRelation gives where the filter explains nothing
    auto load = [&](const Channel& other) {
        bool finite = true;
        for (int i = 0; i < length; ++i) {
            const float sample = sampleAt(other, windowStart + i);
            finite = finite && std::isfinite(sample);
            evidence_[static_cast<std::size_t>(i)] = static_cast<double>(sample);
        }
        return finite;
    };
    for (std::int32_t c = 0; c < channelCount_; ++c) {
        if (c == channelIndex) continue;
        const Channel& other = channels_[static_cast<std::size_t>(c)];
        if (!quietAround(other, windowStart, windowEnd) || !load(other)) continue;
        const double share = related_.fitRelation(relatedWindow_.data(), evidence_.data(), missing_.data(), length);
        if (share < bestShare) {
            best = c;
            bestShare = share;
        }
    }
    if (best < 0) return -1;
    load(channels_[static_cast<std::size_t>(best)]);
    related_.fitRelation(relatedWindow_.data(), evidence_.data(), missing_.data(), length);
    return related_.repair(model, evidence_.data(), missing_.data(), length, preStart, postEnd, side, expected,
                           relatedWindow_.data(), change, relatedExpected)
               ? best
               : -1;
}

bool RepairStream::tailStandsOut(ArInterpolator& model, std::int64_t windowStart, int length, std::int64_t from,
                                 std::int64_t end, double limit)
{
    const std::int64_t m = settings_.margin;
    std::copy(missing_.begin(), missing_.begin() + length, savedMissing_.begin());
    for (int i = 0; i < length; ++i)
        window_[static_cast<std::size_t>(i)] = static_cast<double>(original_[static_cast<std::size_t>(i)]);
    for (std::int64_t t = from + m; t < end + m; ++t) missing_[static_cast<std::size_t>(t - windowStart)] = 0;
    bool stands = !model.interpolate(window_.data(), missing_.data(), length);
    const std::int64_t last = std::min(end, from + kTailQuiet) + m;
    for (std::int64_t t = from + m; t < last && !stands; ++t) {
        const double e = model.forwardError(window_.data(), static_cast<int>(t - windowStart));
        stands = e * e > limit;
    }
    std::copy(savedMissing_.begin(), savedMissing_.begin() + length, missing_.begin());
    return stands;
}

bool RepairStream::differsFromAnother(std::int32_t channelIndex, std::int64_t windowStart, int length) const
{
    for (std::int32_t c = 0; c < channelCount_; ++c) {
        if (c == channelIndex) continue;
        const Channel& other = channels_[static_cast<std::size_t>(c)];
        if (!quietAround(other, windowStart, windowStart + length)) continue;
        double inside = 0.0;
        double outside = 0.0;
        int missing = 0;
        for (int i = 0; i < length; ++i) {
            const double d = static_cast<double>(original_[static_cast<std::size_t>(i)]) -
                             static_cast<double>(sampleAt(other, windowStart + i));
            if (missing_[static_cast<std::size_t>(i)]) {
                inside += d * d;
                ++missing;
            } else {
                outside += d * d;
            }
        }
        if (missing > 0 && missing < length &&
            inside * static_cast<double>(length - missing) > kApartGate * outside * static_cast<double>(missing))
            return true;
    }
    return false;
}

double RepairStream::sidesDisagree(const ArInterpolator& model, int length)
{
    const int p = model.order();
    const double* a = model.coefficients();
    for (int i = 0; i < length; ++i)
        forwardGuess_[static_cast<std::size_t>(i)] = backwardGuess_[static_cast<std::size_t>(i)] =
            static_cast<double>(original_[static_cast<std::size_t>(i)]);
    // interpolate() succeeded: every missing sample has `order` known or
    // predicted samples on either side within the window.
    for (int t = p; t < length; ++t) {
        if (!missing_[static_cast<std::size_t>(t)]) continue;
        double sum = 0.0;
        for (int k = 1; k <= p; ++k) sum += a[k] * forwardGuess_[static_cast<std::size_t>(t - k)];
        forwardGuess_[static_cast<std::size_t>(t)] = -sum;
    }
    for (int t = length - 1 - p; t >= 0; --t) {
        if (!missing_[static_cast<std::size_t>(t)]) continue;
        double sum = 0.0;
        for (int k = 1; k <= p; ++k) sum += a[k] * backwardGuess_[static_cast<std::size_t>(t + k)];
        backwardGuess_[static_cast<std::size_t>(t)] = -sum;
    }
    double disagreement = 0.0;
    for (int t = 0; t < length; ++t) {
        if (!missing_[static_cast<std::size_t>(t)]) continue;
        const double d = forwardGuess_[static_cast<std::size_t>(t)] - backwardGuess_[static_cast<std::size_t>(t)];
        disagreement += d * d;
    }
    return disagreement;
}

double RepairStream::continuityAcross(ArInterpolator& model, const double* before, int beforeLength,
                                      const double* after, int afterLength)
{
    const int p = model.order();
    if (beforeLength < 2 * p || afterLength < 2 * p) return 0.0;
    const double terms[2] = {static_cast<double>(beforeLength - p), static_cast<double>(afterLength - p)};
    const double* sides[2] = {before, after};
    const int lengths[2] = {beforeLength, afterLength};
    // own[s]: side s's error under its own model; cross[s]: under the other side's.
    // Each side's model fitted on it alone, the two fits side by side.
    double* a0 = sidesFit_.data();
    double* a1 = a0 + p + 1;
    double* previous = a1 + p + 1;
    double* forward = previous + 2 * (p + 1);
    ar::burgFitApart(before, beforeLength, after, afterLength, p, a0, a1, previous, forward,
                 forward + beforeLength + afterLength);
    double own[2];
    double cross[2];
    own[0] = ar::segmentError(a0, p, before, beforeLength);
    cross[1] = ar::segmentError(a0, p, after, afterLength);
    own[1] = ar::segmentError(a1, p, after, afterLength);
    cross[0] = ar::segmentError(a1, p, before, beforeLength);
    double sum = 0.0;
    for (int side = 0; side < 2; ++side) {
        // A floor of 1e-9 of the side's power keeps digital silence (no
        // error under any model) from dividing zero by zero.
        double power = 0.0;
        for (int t = 0; t < lengths[side]; ++t) power += sides[side][t] * sides[side][t];
        const double floor = 1e-9 * power / static_cast<double>(lengths[side]) + DBL_MIN;
        sum += naturalLog((cross[side] / terms[side] + floor) / (own[side] / terms[side] + floor));
    }
    return 0.5 * sum;
}

bool RepairStream::growthSpan(const Channel& channel, std::size_t size, std::int64_t extentEnd,
                              std::int64_t streamEnd, const float* ahead, double* samples, RunExtent::Span& span,
                              std::int64_t& origin) const
{
    const std::int64_t m = settings_.margin;
    const Run first = run(channel, 0);
    origin = std::max<std::int64_t>({first.start - m - longContext_, channel.suspectEnd, 0});
    std::int64_t limit = std::min(streamEnd, first.start + settings_.maxRunLength + m + widestContext_);
    limit = std::min<std::int64_t>(limit, origin + extent_.capacity());
    const std::int64_t reach = std::min(first.start + settings_.maxRunLength, limit - longInterpolator_.order() - m);
    if (!(reach > extentEnd && origin < first.start - m)) return false;
    // Past the input fed: the samples process() has been given and not yet
    // fed (only when followed ahead).
    const float* given = ahead != nullptr ? ahead + pendingDone_ : nullptr;
    if (given != nullptr && limit > input_ + pendingFrames_) return false;
    bool clean = true;
    for (std::int64_t t = origin; t < limit; ++t) {
        const float sample = given == nullptr || t < input_ ? sampleAt(channel, t) : given[t - input_];
        clean = clean && std::isfinite(sample);
        samples[t - origin] = static_cast<double>(sample);
    }
    std::int64_t laterEnd = origin;
    for (std::size_t k = size; k < channel.runCount && run(channel, k).start < reach; ++k)
        if (run(channel, k).end <= reach) laterEnd = run(channel, k).end;
    span = RunExtent::Span{0, static_cast<int>(first.start - m - origin), static_cast<int>(extentEnd - origin),
                           static_cast<int>(reach - origin), static_cast<int>(limit - origin),
                           static_cast<int>(laterEnd - origin)};
    return clean;
}

void RepairStream::followAhead(std::int32_t decided)
{
    // The next kAheadClusters clusters of every channel, as each will be
    // followed unless runs join it, its context changes or a decision
    // before it repairs samples it reads: then its decision follows it
    // itself. A channel's later clusters are followed on the chance that
    // the decisions before them leave their samples alone (most do). Only
    // over samples fed or given to process(); the earliest first, each to a
    // thread that holds none of the clusters wanted.
    // Without process()'s input every sample is fed once the stream has ended.
    if (pending_ == nullptr && !ended_) return;
    const std::int64_t m = settings_.margin;
    const std::int64_t streamEnd = ended_ ? input_ : INT64_MAX;
    struct Wanted {
        std::int64_t start;       // the cluster's first run's
        std::size_t channel;
        std::size_t skipped;      // the channel's runs before it
        std::int64_t suspectEnd;  // as it will be should they all be left alone
    };
    std::array<Wanted, kAheadChannels * kAheadClusters> wanted{};
    std::size_t wantedCount = 0;
    std::uint32_t kept = 0;  // threads holding a cluster wanted
    for (std::size_t c = 0; c < channels_.size() && c < kAheadChannels; ++c)
        if (!(followStale_ & (1u << c))) kept |= followHeld_[c];
    // Runs `view` the channel as it will be once `skipped` runs are
    // decided, and back.
    const auto viewed = [&](Channel& channel, std::size_t skipped, std::int64_t suspectEnd, const auto& look) {
        const std::size_t firstRun = channel.firstRun;
        const std::size_t runCount = channel.runCount;
        const std::int64_t suspect = channel.suspectEnd;
        channel.firstRun = (firstRun + skipped) % channel.runs.size();
        channel.runCount = runCount - skipped;
        channel.suspectEnd = suspectEnd;
        look();
        channel.firstRun = firstRun;
        channel.runCount = runCount;
        channel.suspectEnd = suspect;
    };
    RunExtent::Span span{};
    std::int64_t origin = 0;
    const auto spanOf = [&](Channel& channel, std::size_t c) {
        const float* given = pending_ != nullptr ? pending_[c] : nullptr;
        const Run first = run(channel, 0);
        const std::size_t size = clusterSize(channel);
        return first.start >= m + longInterpolator_.order() && first.end - first.start <= settings_.maxRunLength &&
               growthSpan(channel, size, run(channel, size - 1).end, streamEnd, given, extent_.samples(), span, origin);
    };
    for (std::size_t c = 0; c < channels_.size() && c < kAheadChannels; ++c) {
        if (!(followStale_ & (1u << c))) continue;
        followHeld_[c] = 0;
        Channel& channel = channels_[c];
        std::size_t skipped = 0;
        std::int64_t suspectEnd = channel.suspectEnd;
        for (int k = 0; k < kAheadClusters && skipped < channel.runCount; ++k) {
            std::size_t size = 0;
            std::int64_t lastEnd = 0;
            viewed(channel, skipped, suspectEnd, [&] {
                size = clusterSize(channel);
                lastEnd = run(channel, size - 1).end;
                if (!spanOf(channel, c)) return;
                const std::int32_t owner = static_cast<std::int32_t>(c);
                std::size_t holder = 0;
                while (holder < ahead_.size() && !ahead_[holder]->holds(owner, origin, span, extent_.samples()))
                    ++holder;
                if (holder < ahead_.size()) {
                    kept |= 1u << holder;
                    followHeld_[c] |= 1u << holder;
                }
                // The decided cluster is not offered: its decision follows it now.
                else if (owner != decided || k > 0)
                    wanted[wantedCount++] = Wanted{run(channel, 0).start, c, skipped, suspectEnd};
            });
            skipped += size;
            suspectEnd = std::max(suspectEnd, lastEnd);
        }
    }
    std::sort(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(wantedCount),
              [](const Wanted& a, const Wanted& b) { return a.start < b.start; });
    followStale_ = 0;
    std::size_t free = 0;
    for (std::size_t i = 0; i < wantedCount; ++i) {
        double* samples = nullptr;
        for (; free < ahead_.size() && samples == nullptr; ++free)
            if (!(kept & (1u << free))) samples = ahead_[free]->claim();
        const std::size_t c = wanted[i].channel;
        if (samples == nullptr) {
            followStale_ |= 1u << c;  // weighed again at the next chance
            continue;
        }
        Channel& channel = channels_[c];
        viewed(channel, wanted[i].skipped, wanted[i].suspectEnd, [&] {
            if (!spanOf(channel, c)) return;
            std::copy(extent_.samples(), extent_.samples() + span.limit, samples);
            ahead_[free - 1]->offer(static_cast<std::int32_t>(c), origin, span);
            followHeld_[c] |= 1u << (free - 1);
        });
    }
}

void RepairStream::decideCluster(std::int32_t channelIndex)
{
    Channel& channel = channels_[static_cast<std::size_t>(channelIndex)];
    std::size_t size = clusterSize(channel);
    // The end run_extent found for this cluster, when it is decided again
    // over it (-1: not yet looked for; -2: decided again without it).
    const std::int64_t forcedEnd = grownEnd_;
    const std::int64_t forcedReach = grownReach_;
    grownEnd_ = -1;
    const std::int64_t m = settings_.margin;
    const std::int64_t streamEnd = ended_ ? input_ : INT64_MAX;
    const Run first = run(channel, 0);
    // The end of the damage: the cluster's last run's, or the last run
    // joined to it as more of the same damage (extended > 0).
    std::int64_t extentEnd = run(channel, size - 1).end;
    std::int64_t extended = 0;

    auto leaveAll = [&](std::int32_t status, const Measures& measures) {
        for (std::size_t k = 0; k < size; ++k) pushResult(run(channel, k), channelIndex, status, 0, measures);
        if (channel.suspectEnd < extentEnd) channel.suspectEnd = extentEnd;
    };
    auto pop = [&] {
        channel.firstRun = (channel.firstRun + size) % channel.runs.size();
        channel.runCount -= size;  // runsHeld_ stays: each run now has a result waiting instead
    };

    if (first.end - first.start > settings_.maxRunLength) {
        leaveAll(VRN_REPAIR_TOO_LONG, Measures{});
        pop();
        return;
    }
    const std::int64_t longOrder = longInterpolator_.order();
    if (settings_.clickThreshold > 0.0f && first.start >= m + longOrder) {
        // Runs after the cluster that are more of its damage (see
        // kDamageJoinMs) join it, as long as they end within the longest
        // run from its start and leave the long model's order and the
        // margin before the stream's end: the due time waits that long.
        std::int64_t reachEnd = first.start + settings_.maxRunLength;
        if (reachEnd > streamEnd - longOrder - m) reachEnd = streamEnd - longOrder - m;
        std::int64_t contextStart = first.start - m - longContext_;
        if (contextStart < channel.suspectEnd) contextStart = channel.suspectEnd;
        if (contextStart < 0) contextStart = 0;
        // Damage is louder than the music on either side of it: the mean
        // power of [from, to) above kDamageLoudness times the context's
        // before the cluster and the long context's after `after` (a note
        // that starts is as loud as what follows it).
        const auto powerOf = [&](std::int64_t from, std::int64_t to) {
            double sum = 0.0;
            for (std::int64_t t = from; t < to; ++t) {
                const double v = static_cast<double>(sampleAt(channel, t));
                sum += v * v;
            }
            return to > from ? sum / static_cast<double>(to - from) : 0.0;
        };
        const double powerBefore = powerOf(contextStart, first.start - m);
        const auto louder = [&](std::int64_t from, std::int64_t to, std::int64_t after) {
            const std::int64_t afterEnd = after + longContext_ < streamEnd ? after + longContext_ : streamEnd;
            const double context = std::max(powerBefore, powerOf(after, afterEnd));
            return powerOf(from, to) > kDamageLoudness * context;
        };
        std::int64_t end = extentEnd;
        while (size < channel.runCount) {
            const Run& next = run(channel, size);
            if (next.start >= end + damageJoin_ || (next.start > end && !louder(end, next.start, next.end + m))) break;
            if (next.end > reachEnd) break;
            ++size;
            if (next.end > end) end = next.end;
        }
        if (end > extentEnd) {
            extended = end;
            extentEnd = end;
        }
    }
    // The end of the damage as the detector's runs give it (joined runs
    // included), before any followed tail: where a tail grown past it is
    // weighed again (tailStandsOut).
    std::int64_t ownEnd = extentEnd;
    if (forcedEnd > extentEnd) {
        // Runs that start within the damage found are more of it.
        std::int64_t end = forcedEnd;
        while (size < channel.runCount && run(channel, size).start < end + m && run(channel, size).end <= forcedReach) {
            end = std::max(end, run(channel, size).end);
            ++size;
        }
        extended = end;
        extentEnd = end;
        ownEnd = std::max(ownEnd, run(channel, size - 1).end);
    }
    const bool longCluster = extentEnd - first.start > longRun_;
    ArInterpolator& model = longCluster ? longInterpolator_ : interpolator_;
    const std::int64_t p = model.order();
    const std::int64_t contextLength = longCluster ? longContext_ : context_;
    if (first.start < m + p || extentEnd > streamEnd - p - m) {
        leaveAll(VRN_REPAIR_AT_EDGE, Measures{});
        pop();
        return;
    }

    const std::int64_t gapStart = first.start - m;
    const std::int64_t gapEnd = extentEnd + m;

    // Clean context: before the gap back to the last run left alone, after it
    // up to the next waiting run (its samples are still the click's).
    std::int64_t preStart = gapStart - contextLength;
    if (preStart < 0) preStart = 0;
    if (preStart < channel.suspectEnd) preStart = channel.suspectEnd;
    if (preStart > gapStart) preStart = gapStart;
    std::int64_t postEnd = gapEnd + contextLength;
    if (size < channel.runCount && postEnd > run(channel, size).start - m) postEnd = run(channel, size).start - m;
    if (postEnd > streamEnd) postEnd = streamEnd;
    if (postEnd < gapEnd) postEnd = gapEnd;
    const std::int64_t windowStart = preStart < gapStart - p ? preStart : gapStart - p;
    const std::int64_t windowEnd = postEnd > gapEnd + p ? postEnd : gapEnd + p;
    const int length = static_cast<int>(windowEnd - windowStart);

    bool finite = true;
    for (int i = 0; i < length; ++i) {
        const float sample = sampleAt(channel, windowStart + i);
        finite = finite && std::isfinite(sample);
        original_[static_cast<std::size_t>(i)] = sample;
        window_[static_cast<std::size_t>(i)] = static_cast<double>(sample);
        missing_[static_cast<std::size_t>(i)] = 0;
    }
    if (!finite) {
        leaveAll(VRN_REPAIR_NOT_FINITE, Measures{});
        pop();
        return;
    }
    // Another channel, with no run of its own near, the same bits as this
    // one all around the gap and other bits in a span that meets it (a mono
    // source in both channels, a click in one, which the detector's run may
    // not cover whole): its samples are this channel's music over that span.
    // Unless it is the twin that carries the click (this channel's run
    // marks the wrong one of the two): copied only where this channel's
    // prediction error over the span is the larger.
    Run differing{0, 0};
    std::int32_t twin = settings_.otherChannels != 0
                            ? identicalChannel(channelIndex, windowStart + p, windowEnd - p, gapStart, gapEnd, differing)
                            : -1;
    if (twin >= 0 && !carriesTheDifference(twin, model, windowStart, preStart, postEnd, contextLength, length,
                                                differing))
        twin = -1;
    if (twin >= 0) {
        const Channel& source = channels_[static_cast<std::size_t>(twin)];
        std::int64_t counted = differing.start < gapStart ? differing.start : gapStart;
        Measures copied;
        copied.evidence = VRN_REPAIR_COPIED;
        copied.evidenceChannel = twin;
        for (std::size_t k = 0; k < size; ++k) {
            const Run& r = run(channel, k);
            std::int64_t from = r.start - m > counted ? r.start - m : counted;
            if (k == 0 && differing.start < from) from = differing.start;
            std::int64_t to = r.end + m;
            if (k + 1 == size && differing.end > to) to = differing.end;
            const std::int32_t changed = copySamples(channel, source, from, to);
            if (counted < to) counted = to;
            pushResult(r, channelIndex, VRN_REPAIR_REPAIRED, changed, copied, Run{from, to});
        }
        pop();
        return;
    }
    if (forcedEnd == -1 && settings_.clickThreshold > 0.0f && first.start >= m + longOrder) {
        // Damage may ring on past its last run (run_extent.h): where it
        // does, the cluster is decided again over all of it. Samples up to
        // the due time's bound are here whenever the cluster is decided.
        RunExtent::Span span{};
        std::int64_t origin = 0;
        if (growthSpan(channel, size, extentEnd, streamEnd, nullptr, extent_.samples(), span, origin)) {
            int end = 0;
            bool ahead = false;
            for (std::size_t w = 0; w < ahead_.size() && !ahead; ++w)
                ahead = ahead_[w]->take(channelIndex, origin, span, extent_.samples(), end);
            if (!ahead) end = extent_.grow(span);
            const std::int64_t grown = origin + end;
            if (grown > extentEnd) {
                grownEnd_ = grown;
                grownReach_ = origin + span.reach;
                decideCluster(channelIndex);
                return;
            }
        }
    }
    const int before = static_cast<int>(gapStart - preStart);
    const int after = static_cast<int>(postEnd - gapEnd);
    if (before + after < 2 * p) {
        leaveAll(VRN_REPAIR_NO_CONTEXT, Measures{});
        pop();
        return;
    }
    const double* beforeSamples = window_.data() + (preStart - windowStart);
    const double* afterSamples = window_.data() + (gapEnd - windowStart);
    const double continuity = continuityAcross(model, beforeSamples, before, afterSamples, after);
    model.fit(beforeSamples, before, afterSamples, after);
    if (repeatsEarlier(channel, model, gapStart, gapEnd)) {
        leaveAll(VRN_REPAIR_REPEATS, Measures{});
        pop();
        return;
    }

    // How much worse the run's prediction error is than the context's.
    const double errorBeforeGap = model.segmentError(window_.data() + (preStart - windowStart), before);
    const double errorAfterGap = model.segmentError(window_.data() + (gapEnd - windowStart), after);
    const double contextError = errorBeforeGap + errorAfterGap;
    const int termsBefore = before > p ? before - static_cast<int>(p) : 0;
    const int termsAfter = after > p ? after - static_cast<int>(p) : 0;
    const int contextTerms = termsBefore + termsAfter;
    // How much harder the music after the run is to predict than before it,
    // |ln| of the two contexts' error per term under the run's model (0
    // when a side has no term). A floor of 1e-9 of the larger keeps digital
    // silence from giving an infinite step.
    double errorStep = 0.0;
    if (termsBefore > 0 && termsAfter > 0) {
        const double perBefore = errorBeforeGap / termsBefore;
        const double perAfter = errorAfterGap / termsAfter;
        const double errorFloor = 1e-9 * (perBefore > perAfter ? perBefore : perAfter) + DBL_MIN;
        errorStep = std::fabs(naturalLog((perAfter + errorFloor) / (perBefore + errorFloor)));
    }

    // Each run narrowed to its click: from the first sample whose forward
    // prediction error exceeds clickThreshold times the context's RMS error
    // to the last whose backward error does (a click disturbs the forward
    // error after it and the backward error before it, for `order` samples).
    const double variance = contextTerms > 0 ? contextError / contextTerms : 0.0;
    const double threshold = static_cast<double>(settings_.clickThreshold);
    const double limit = threshold * threshold * variance;
    const double* x = window_.data();
    bool anyClick = false;
    for (std::size_t k = 0; k < size; ++k) {
        const Run& r = run(channel, k);
        Run click{r.start, r.end};
        if (threshold > 0.0) {
            click = Run{r.end, r.start};
            for (std::int64_t t = r.start; t < r.end; ++t) {
                const double e = model.forwardError(x, static_cast<int>(t - windowStart));
                if (e * e > limit) {
                    click.start = t;
                    break;
                }
            }
            for (std::int64_t t = r.end - 1; t >= r.start; --t) {
                const double e = model.backwardError(x, static_cast<int>(t - windowStart));
                if (e * e > limit) {
                    click.end = t + 1;
                    break;
                }
            }
            // Both found, but the forward error stands out only after the
            // backward one last does: the run holds only the far edge of a
            // click that began before it (the end of an offset, say), which
            // both errors see at once. The click is the samples between.
            const bool forwardFound = click.start < r.end;
            const bool backwardFound = click.end > r.start;
            if (forwardFound && backwardFound && click.end <= click.start)
                click = Run{click.end - 1, click.start + 1};
        }
        clicks_[k] = click;
        if (click.end <= click.start) continue;
        anyClick = true;
        for (std::int64_t t = click.start - m; t < click.end + m; ++t)
            missing_[static_cast<std::size_t>(t - windowStart)] = 1;
    }
    if (extended > 0) {
        // Runs of one damage are one click, from the first run's narrowed
        // start (or its start) to the last joined run's end.
        const std::int64_t start = clicks_[0].end > clicks_[0].start ? clicks_[0].start : first.start;
        clicks_[0] = Run{start, extended};
        for (std::size_t k = 1; k < size; ++k) clicks_[k] = Run{extended, extended};
        for (std::int64_t t = start - m; t < extended + m; ++t) missing_[static_cast<std::size_t>(t - windowStart)] = 1;
        anyClick = true;
    }
    if (!anyClick) {
        // No sample stands out of the context's error by the threshold (a
        // smooth, rounded click does not): the runs are the candidates as
        // detected, and the decision weighs them like any other.
        for (std::size_t k = 0; k < size; ++k) {
            const Run& r = run(channel, k);
            clicks_[k] = r;
            for (std::int64_t t = r.start - m; t < r.end + m; ++t) missing_[static_cast<std::size_t>(t - windowStart)] = 1;
        }
    }

    // The cluster's last click: the one a followed tail grows.
    const std::size_t lastClick = extended > 0 ? 0 : size - 1;
    double errorBefore = 0.0;
    double errorAfter = 0.0;
    int terms = 0;
    if (!model.interpolate(window_.data(), missing_.data(), length, errorBefore, errorAfter, terms)) {
        leaveAll(VRN_REPAIR_NO_CONTEXT, Measures{});
        pop();
        return;
    }
    // Where a tail may reach past its detected run: the detector's run ends
    // about where a long click's error fades into a smooth decay, so the
    // last click of a cluster, if it is at least kLongClick samples long,
    // may grow by up to the model's order past its run (never past 1 ms in
    // all, past the widest span the interpolator solves at once, nor into
    // the context the solution needs), except across a change
    // of level: where the context after the run is 1000 times louder or
    // quieter than before it (a note that starts out of silence), or its
    // prediction error per term kNewSoundStep nepers larger or smaller (a
    // drum hit on the music), what follows the run is the music's own.
    double powerBefore = 0.0;
    double powerAfter = 0.0;
    for (std::int64_t t = preStart; t < gapStart; ++t) powerBefore += x[t - windowStart] * x[t - windowStart];
    for (std::int64_t t = gapEnd; t < postEnd; ++t) powerAfter += x[t - windowStart] * x[t - windowStart];
    powerBefore /= static_cast<double>(before > 0 ? before : 1);
    powerAfter /= static_cast<double>(after > 0 ? after : 1);
    const bool levelChanges = powerAfter > kLevelChange * powerBefore || powerBefore > kLevelChange * powerAfter ||
                              errorStep > kNewSoundStep;
    auto reachOf = [&](std::size_t k, const Run& click) -> std::int64_t {
        const std::int64_t runEnd = run(channel, k).end;
        if (k + 1 < size || levelChanges || click.end - click.start < kLongClick) return runEnd;
        std::int64_t reach = runEnd + p;
        const std::int64_t own = runEnd - click.start;
        reach = runEnd + (own > p ? own : p);
        if (reach > click.start + settings_.maxRunLength) reach = click.start + settings_.maxRunLength;
        if (reach > first.start + clusterSpan_) reach = first.start + clusterSpan_;
        if (reach > postEnd - p - m) reach = postEnd - p - m;
        return reach > runEnd ? reach : runEnd;
    };
    // Each click grows over its tail where `tailEnd` finds one (up to
    // reachOf: nothing else outside the runs and their margins changes),
    // and the cluster is solved again, up to three times; false when it can
    // no longer be solved. With `tested`, a round is kept only where it
    // lowers the window's summed squared prediction error by more than
    // kGrowthGain times the context's error variance per sample it adds
    // (freeing a sample of music alone lowers it by about one variance);
    // otherwise the solution before it stands.
    auto growOver = [&](auto&& tailEnd, bool tested) -> bool {
        for (int round = 0; round < 3; ++round) {
            double summedBefore = 0.0;
            if (tested) {
                std::copy(window_.begin(), window_.begin() + length, savedWindow_.begin());
                std::copy(missing_.begin(), missing_.begin() + length, savedMissing_.begin());
                std::copy(clicks_.begin(), clicks_.begin() + static_cast<std::ptrdiff_t>(size), savedClicks_.begin());
                summedBefore = model.segmentError(window_.data(), length);
            }
            const double savedErrorBefore = errorBefore;
            const double savedErrorAfter = errorAfter;
            const int savedTerms = terms;
            bool grew = false;
            std::int64_t added = 0;
            for (std::size_t k = 0; k < size; ++k) {
                Run& click = clicks_[k];
                if (click.end <= click.start) continue;
                const std::int64_t grown = tailEnd(click, reachOf(k, click));
                if (grown <= click.end) continue;
                for (std::int64_t t = click.end + m; t < grown + m; ++t)
                    missing_[static_cast<std::size_t>(t - windowStart)] = 1;
                added += grown - click.end;
                click.end = grown;
                grew = true;
            }
            if (!grew) return true;
            for (int i = 0; i < length; ++i)
                window_[static_cast<std::size_t>(i)] = static_cast<double>(original_[static_cast<std::size_t>(i)]);
            if (!model.interpolate(window_.data(), missing_.data(), length, errorBefore, errorAfter, terms))
                return false;
            if (tested && !(summedBefore - model.segmentError(window_.data(), length) >
                            kGrowthGain * static_cast<double>(added) * variance)) {
                std::copy(savedWindow_.begin(), savedWindow_.begin() + length, window_.begin());
                std::copy(savedMissing_.begin(), savedMissing_.begin() + length, missing_.begin());
                std::copy(savedClicks_.begin(), savedClicks_.begin() + static_cast<std::ptrdiff_t>(size), clicks_.begin());
                errorBefore = savedErrorBefore;
                errorAfter = savedErrorAfter;
                terms = savedTerms;
                return true;
            }
        }
        return true;
    };
    // A click that decays smoothly hides its tail from the prediction error
    // (the model predicts a smooth decay well, and the interpolation bends
    // to meet it); the repair shows it: where the repaired click's last
    // sample still differs from the original by more than 15% of the click's
    // largest change and by more than twice the context's RMS prediction
    // error, but by less than 70% of that change (the end of a step differs
    // by all of it), the click goes on, and grows by half its length and two
    // samples.
    const double tailFloor = 4.0 * variance;
    auto decayEnd = [&](const Run& click, std::int64_t reachEnd) -> std::int64_t {
        double largest = 0.0;
        double lastChange = 0.0;
        for (std::int64_t t = click.start; t < click.end; ++t) {
            const std::size_t i = static_cast<std::size_t>(t - windowStart);
            lastChange = std::fabs(static_cast<double>(original_[i]) - window_[i]);
            if (lastChange > largest) largest = lastChange;
        }
        if (!(lastChange > 0.15 * largest && lastChange < 0.7 * largest && lastChange * lastChange > tailFloor))
            return click.end;
        const std::int64_t grown = click.end + (click.end - click.start + 1) / 2 + 2;
        return grown < reachEnd ? grown : reachEnd;
    };
    // A click that rings on after its peak: where the forward prediction
    // error just after the interpolated click still exceeds 3/4 of the
    // narrowing threshold, the tail is still there.
    const double tailLimit = 0.5625 * limit;
    auto ringEnd = [&](const Run& click, std::int64_t reachEnd) -> std::int64_t {
        std::int64_t grown = click.end;
        for (std::int64_t t = click.end + m; t < reachEnd + m; ++t) {
            const double e = model.forwardError(x, static_cast<int>(t - windowStart));
            if (e * e > tailLimit) grown = t + 1 - m;
        }
        return grown;
    };
    bool solved = threshold <= 0.0 || (growOver(decayEnd, false) && growOver(ringEnd, true));
    if (solved && threshold > 0.0 && forcedEnd > ownEnd) {
        // The damage the run extension followed past the detector's runs is
        // weighed again where the samples it adds are no louder than the
        // music either side (a pop's low tail is louder): kept only where the
        // samples just past the runs stand out of the music's prediction.
        // Otherwise the extension reached other damage, or none, over music
        // that an interpolation so long renders worse than the hiss it takes
        // (a sustained tone), and the cluster is the runs' alone. Solved
        // again either way: tailStandsOut leaves its own solution in the
        // window and the model.
        Run& click = clicks_[lastClick];
        const std::int64_t from = ownEnd > click.start ? ownEnd : click.start;
        double added = 0.0;
        for (std::int64_t t = from + m; t < click.end + m; ++t) {
            const double v = static_cast<double>(original_[static_cast<std::size_t>(t - windowStart)]);
            added += v * v;
        }
        const double music = powerBefore > powerAfter ? powerBefore : powerAfter;
        if (click.end > from && added <= static_cast<double>(click.end - from) * music) {
            if (!tailStandsOut(model, windowStart, length, from, click.end, tailLimit)) {
                for (std::int64_t t = from + m; t < click.end + m; ++t)
                    missing_[static_cast<std::size_t>(t - windowStart)] = 0;
                click.end = from;
            }
            for (int i = 0; i < length; ++i)
                window_[static_cast<std::size_t>(i)] = static_cast<double>(original_[static_cast<std::size_t>(i)]);
            solved = model.interpolate(window_.data(), missing_.data(), length, errorBefore, errorAfter, terms);
        }
    }
    if (!solved) {
        leaveAll(VRN_REPAIR_NO_CONTEXT, Measures{});
        pop();
        return;
    }
    const double ratio = errorAfter > 0.0 ? errorBefore / errorAfter : (errorBefore > 0.0 ? DBL_MAX : 1.0);
    const double excess = contextError > 0.0 && contextTerms > 0
                              ? (errorBefore / terms) / (contextError / contextTerms)
                              : (errorBefore > 0.0 ? DBL_MAX : 0.0);
    // The change the repair makes against the error the model expects of its
    // own interpolation, the context's excitation variance times the trace
    // of the inverse normal matrix: where the samples replaced held music
    // alone, the change is about that error; where they held a click, the
    // click's energy more.
    double change = 0.0;
    std::int64_t replaced = 0;
    for (int i = 0; i < length; ++i) {
        if (!missing_[static_cast<std::size_t>(i)]) continue;
        const double d =
            static_cast<double>(original_[static_cast<std::size_t>(i)]) - window_[static_cast<std::size_t>(i)];
        change += d * d;
        ++replaced;
    }
    const double expected = model.solutionSpread() * variance;
    if (settings_.strength == 0.0f && longCluster && length <= shrinkage_.capacity()) {
        // Each sample's own expected error, for a span given as damage
        // (change_shrinkage.h); the model may solve other systems before.
        double* own = shrinkage_.expected();
        int unknown = 0;
        for (int i = 0; i < length; ++i)
            own[i] = missing_[static_cast<std::size_t>(i)] ? model.unknownSpread(unknown++) * variance : 0.0;
    }
    const double changeRatio = expected > 0.0 ? change / expected : (change > 0.0 ? DBL_MAX : 0.0);
    const auto shown = [](double value) {
        return value < static_cast<double>(FLT_MAX) ? static_cast<float>(value) : FLT_MAX;
    };
    Measures measures;
    measures.ratio = shown(ratio);
    measures.excess = shown(excess);
    measures.changeRatio = shown(changeRatio);
    measures.continuity = static_cast<float>(continuity);
    // A floor of 1e-9 of the louder side keeps digital silence from giving
    // an infinite step.
    const double powerFloor = 1e-9 * (powerBefore > powerAfter ? powerBefore : powerAfter) + DBL_MIN;
    const double levelStep = std::fabs(naturalLog((powerAfter + powerFloor) / (powerBefore + powerFloor)));
    measures.levelStep = static_cast<float>(levelStep);
    const double disagreement = sidesDisagree(model, length);
    const double sidesRatio = disagreement + expected > 0.0 ? change / (disagreement + expected) : 0.0;
    measures.sidesRatio = shown(sidesRatio);
    // Where another channel is clean over the run and explains this one
    // well around it, the run may be interpolated with it as evidence
    // (relatedWindow_ holds that solution): weighed once the decision keeps
    // the run, or before the keep test of a known click, which needs it.
    double relatedChange = 0.0;
    double relatedExpected = 0.0;
    std::int32_t evidence = -1;
    const auto weighEvidence = [&] {
        if (settings_.otherChannels != 0 && channelCount_ > 1)
            evidence = relatedChannel(channelIndex, model, windowStart, static_cast<int>(preStart - windowStart),
                                      static_cast<int>(postEnd - windowStart), static_cast<int>(contextLength), length,
                                      expected, relatedChange, relatedExpected);
    };
    measures.errorStep = static_cast<float>(errorStep);
    bool keep = ratio >= static_cast<double>(settings_.guardFactor) &&
                excess >= static_cast<double>(settings_.guardExcess);
    if (settings_.strength > 0.0f) {
        // One decision over the features: the log-odds that replacing the
        // run lowers the error against the music.
        DecisionFeatures features;
        features.changeRatio = changeRatio;
        features.errorRatio = ratio;
        features.excess = excess;
        features.continuity = continuity;
        features.milliseconds = static_cast<double>(replaced) / static_cast<double>(longRun_);
        features.levelStep = levelStep;
        features.sidesRatio = sidesRatio;
        features.errorStep = errorStep;
        const double score = repairLogOdds(features) + naturalLog(static_cast<double>(settings_.strength));
        measures.score = static_cast<float>(score);
        // The top of the range repairs every candidate it weighs (how the
        // decision's data is gathered), whatever its score.
        keep = keep && ((score >= 0.0 && !startsNewSound(features)) || settings_.strength >= 100.0f);
    } else {
        // Known clicks: below kKnownClickChange times the expected error a
        // click is no louder than the error its repair would leave; a long
        // span given as damage needs only kKnownLongChange.
        if (keep) weighEvidence();
        const double bar = longCluster ? kKnownLongChange : kKnownClickChange;
        keep = keep && (evidence >= 0 ? relatedChange >= bar * relatedExpected : change >= bar * expected);
    }
    bool weighed = false;
    if (!keep && forcedEnd > 0) {
        // The grown span is not clearly damage: decided again over the
        // runs alone.
        grownEnd_ = -2;
        decideCluster(channelIndex);
        return;
    }
    if (!keep && settings_.strength > 0.0f && longCluster && size == 1 && extended == 0 && shrunk_.channel < 0 &&
        clicks_[0].end > clicks_[0].start) {
        // A long run over a short click (the detector's long-damage stage
        // follows a click's error on into the music that rings after it):
        // weighed whole, the few damaged samples are outweighed by the
        // music around them. Decided once more over the click at its
        // onset alone, at most a short run's length, with the short model.
        const Run detected = run(channel, 0);
        Run& slot = channel.runs[channel.firstRun];
        const std::int64_t coreEnd = std::min(clicks_[0].end, clicks_[0].start + longRun_);
        bool evidenceShows = false;
        if (settings_.otherChannels != 0 && channelCount_ > 1 && differsFromAnother(channelIndex, windowStart, length)) {
            weighEvidence();
            evidenceShows = evidence >= 0 && relatedChange >= kEvidenceWorth * relatedExpected;
        }
        shrunk_ = Shrunk{channelIndex, detected, Run{clicks_[0].start, coreEnd}, evidenceShows};
        slot = shrunk_.core;
        grownEnd_ = -2;
        decideCluster(channelIndex);
        shrunk_ = Shrunk{};
        return;
    }
    if (!keep && settings_.strength > 0.0f && longCluster && settings_.otherChannels != 0 && channelCount_ > 1 &&
        differsFromAnother(channelIndex, windowStart, length)) {
        // Long damage in loud music changes little against the error its
        // interpolation from this channel alone expects, and the decision
        // leaves it; another channel that explains this one around it may
        // still show it plainly (see kEvidenceWorth).
        weighEvidence();
        weighed = true;
        keep = evidence >= 0 && relatedChange >= kEvidenceWorth * relatedExpected;
    }
    if (!keep && shrunk_.evidenceShows && shrunk_.channel == channelIndex && first.start == shrunk_.core.start &&
        first.end == shrunk_.core.end) {
        // The onset of a long run left alone too, where another channel
        // showed the whole run damage: it is decided once more, whole, and
        // repaired from that channel (above). Weighed first over its onset,
        // which may be copied from a twin, or repaired alone.
        channel.runs[channel.firstRun] = shrunk_.detected;
        grownEnd_ = -2;
        decideCluster(channelIndex);
        return;
    }
    if (!keep) {
        leaveAll(VRN_REPAIR_NO_GAIN, measures);
        pop();
        return;
    }
    if (settings_.strength > 0.0f && !weighed) weighEvidence();
    // The run to widen to: this one, or the long run whose onset this is.
    const bool onsetOfLong = shrunk_.channel == channelIndex && first.start == shrunk_.core.start &&
                             first.end == shrunk_.core.end;
    const Run whole = onsetOfLong ? shrunk_.detected : first;
    if (evidence >= 0 && settings_.strength > 0.0f && (onsetOfLong || (longCluster && size == 1 && extended == 0)) &&
        whole.start - m >= windowStart + p && whole.end + m <= windowStart + length - p) {
        // A long run narrowed to its onset (a sag's smooth middle does not
        // stand out of this channel's error) but repaired from another
        // channel: the whole run is interpolated with that evidence, and
        // taken where the samples it adds change by kEvidenceWorth times
        // their share of the error it expects.
        std::copy(missing_.begin(), missing_.begin() + length, savedMissing_.begin());
        int added = 0;
        for (std::int64_t t = whole.start - m; t < whole.end + m; ++t) {
            unsigned char& flag = missing_[static_cast<std::size_t>(t - windowStart)];
            added += flag == 0;
            flag = 1;
        }
        if (added > 0) {
            weighEvidence();
            int total = 0;
            double addedChange = 0.0;
            for (int i = 0; i < length; ++i) {
                if (!missing_[static_cast<std::size_t>(i)]) continue;
                ++total;
                if (savedMissing_[static_cast<std::size_t>(i)]) continue;
                const double d = static_cast<double>(original_[static_cast<std::size_t>(i)]) -
                                 relatedWindow_[static_cast<std::size_t>(i)];
                addedChange += d * d;
            }
            if (evidence >= 0 && addedChange * static_cast<double>(total) >=
                                     kEvidenceWorth * relatedExpected * static_cast<double>(added)) {
                clicks_[0] = Run{std::min(clicks_[0].start, whole.start), std::max(clicks_[0].end, whole.end)};
            } else {
                std::copy(savedMissing_.begin(), savedMissing_.begin() + length, missing_.begin());
                weighEvidence();
            }
        }
    }
    if (evidence >= 0) {
        for (int i = 0; i < length; ++i)
            if (missing_[static_cast<std::size_t>(i)]) window_[static_cast<std::size_t>(i)] = relatedWindow_[static_cast<std::size_t>(i)];
        measures.evidence = VRN_REPAIR_FROM_RELATED;
        measures.evidenceChannel = evidence;
    } else if (longCluster) {
        // Decided with the long model; the samples replaced come from a
        // higher order, or the smooth damage is taken away instead
        // (long_interpolation.h). Where its window is too short for that
        // model the long model's solution stands.
        longRepair_.repair(original_.data(), missing_.data(), length, static_cast<int>(preStart - windowStart), before,
                           static_cast<int>(gapEnd - windowStart), after, window_.data());
        // A span given as damage (no decision over its features) keeps as
        // much of the samples as came as their interpolation is expected to
        // err by (change_shrinkage.h); a subtraction leaves the music under
        // the damage and is not weighed so.
        if (settings_.strength == 0.0f && !longRepair_.subtracted())
            shrinkage_.shrink(original_.data(), missing_.data(), length, window_.data());
    }

    // Each repaired sample is counted for the first run whose gap holds it.
    std::int64_t counted = gapStart;
    for (std::size_t k = 0; k < size; ++k) {
        const Run& r = run(channel, k);
        const Run& click = clicks_[k];
        if (click.end <= click.start) {
            // A run within damage repaired as one with the first run's.
            if (extended > 0) pushResult(r, channelIndex, VRN_REPAIR_REPAIRED, 0, measures);
            else pushResult(r, channelIndex, VRN_REPAIR_NO_GAIN, 0, Measures{});
            continue;
        }
        std::int32_t changed = 0;
        const std::int64_t from = click.start - m > counted ? click.start - m : counted;
        for (std::int64_t t = from; t < click.end + m; ++t) {
            const std::size_t i = static_cast<std::size_t>(t - windowStart);
            const float repaired = static_cast<float>(window_[i]);
            if (bitsOf(repaired) == bitsOf(original_[i])) continue;
            channel.ring[static_cast<std::uint64_t>(t) & (ringSize_ - 1)] = repaired;
            ++changed;
        }
        if (counted < click.end + m) counted = click.end + m;
        pushResult(r, channelIndex, VRN_REPAIR_REPAIRED, changed, measures, Run{from, click.end + m});
    }
    pop();
}

std::int32_t RepairStream::process(const float* const* input, float* const* output, std::int32_t frames)
{
    if (ended_) return refuse(VRN_REPAIR_FINISHED, "the stream has ended: no more samples");
    if (frames < 0) return refuse(VRN_REPAIR_BAD_ARGUMENT, "a negative frame count");
    if (frames > 0 && (input == nullptr || output == nullptr))
        return refuse(VRN_REPAIR_BAD_ARGUMENT, "null input or output rows");
    for (std::int32_t c = 0; frames > 0 && c < channelCount_; ++c)
        if (input[c] == nullptr || output[c] == nullptr)
            return refuse(VRN_REPAIR_BAD_ARGUMENT, "null row for channel " + std::to_string(c));
    const std::int64_t room = streamStart_ > 0 ? INT64_MAX - streamStart_ - input_ : INT64_MAX - input_;
    if (frames > room)
        return refuse(VRN_REPAIR_BAD_ARGUMENT, "the stream would pass the end of the 64-bit timeline");

    const std::uint64_t mask = ringSize_ - 1;
    std::int32_t done = 0;
    followStale_ = ~0u;  // more samples given
    for (;;) {
        // The input not yet fed, which a cluster followed ahead may read.
        pending_ = input;
        pendingDone_ = done;
        pendingFrames_ = frames - done;
        decideDue();
        pending_ = nullptr;
        if (done == frames) break;
        std::int64_t step = frames - done;
        for (const Channel& channel : channels_) {
            if (channel.runCount == 0) continue;
            const std::int64_t untilDue = dueTime(channel) - input_;
            if (untilDue < step) step = untilDue;
        }
        // The difference scan follows runDelay behind the input and stops
        // where a span may be complete.
        if (twins_.active()) step = std::min(step, twins_.reach() + settings_.runDelay - input_);
        const std::int64_t offset = input_;
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            float* ring = channels_[c].ring.data();
            const float* in = input[c] + done;
            float* out = output[c] + done;
            for (std::int64_t j = 0; j < step; ++j) {
                const std::int64_t at = offset + j;
                ring[static_cast<std::uint64_t>(at) & mask] = in[j];
                out[j] = at >= latency_ ? ring[static_cast<std::uint64_t>(at - latency_) & mask] : 0.0f;
            }
        }
        input_ += step;
        done += static_cast<std::int32_t>(step);
        if (twins_.active()) scanTwins();
    }
    return VRN_REPAIR_OK;
}

std::int32_t RepairStream::finish(float* const* output, std::int32_t capacity, std::int32_t& written)
{
    written = 0;
    if (capacity < 0) return refuse(VRN_REPAIR_BAD_ARGUMENT, "a negative capacity");
    if (!ended_) {
        ended_ = true;
        followStale_ = ~0u;
        if (twins_.active()) scanTwins();
        decideDue();
    }
    std::int64_t count = latency_ - emitted_;
    if (count > capacity) count = capacity;
    if (count > 0 && output == nullptr) return refuse(VRN_REPAIR_BAD_ARGUMENT, "null output rows");
    for (std::int32_t c = 0; count > 0 && c < channelCount_; ++c)
        if (output[c] == nullptr) return refuse(VRN_REPAIR_BAD_ARGUMENT, "null row for channel " + std::to_string(c));
    const std::uint64_t mask = ringSize_ - 1;
    const std::int64_t offset = input_ - latency_ + emitted_;
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        const float* ring = channels_[c].ring.data();
        for (std::int64_t j = 0; j < count; ++j) {
            const std::int64_t at = offset + j;
            output[c][j] = at >= 0 ? ring[static_cast<std::uint64_t>(at) & mask] : 0.0f;
        }
    }
    emitted_ += count;
    written = static_cast<std::int32_t>(count);
    return VRN_REPAIR_OK;
}

bool RepairStream::nextResult(VrnRepairResult& out)
{
    if (resultCount_ == 0) return false;
    out = results_[firstResult_];
    firstResult_ = (firstResult_ + 1) % results_.size();
    --resultCount_;
    --runsHeld_;
    return true;
}

}  // namespace varnoskel::repair
