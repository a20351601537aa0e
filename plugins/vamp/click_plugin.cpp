/*
 * Presents one detection method of the library as a Vamp plug-in: the host's blocks go into a
 * library session, and the session's events come back as timed, labelled features. MethodEntry
 * settles the parameter ranges, identifiers and channel limits that ClickPlugin reports and
 * enforces. A successful initialise() must come before process(), which feeds sound and collects
 * events; getRemainingFeatures() then finishes the session and collects the rest. A failure is
 * held in failed_ and silences both calls until a session is opened again.
 */
#include "click_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace varnoskel::vamp {

namespace {

/// The most channels a plug-in offers: far beyond any editor's track, and
/// small enough that a probe session of it costs a few megabytes.
constexpr std::int32_t kChannelCeiling = 256;
// Channel counts are tried at this one rate, and the limits found then hold for whatever rate the
// host uses.
constexpr std::int32_t kProbeRate = 44100;

// Building a std::string from a null pointer is undefined, so null becomes the empty string here.
std::string text(const char* value) { return value != nullptr ? value : ""; }

// Writes the id in hexadecimal, so 26 gives "0x1a". The longest result, "0x" with eight digits and
// the closing null, takes 11 of the 16 bytes.
std::string methodIdText(std::int32_t id)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(id));
    return buffer;
}

}  // namespace

// Makes a lower-case identifier in which each run of other characters becomes one hyphen, with
// none at either end: "Max. Gap (ms)" gives "max-gap-ms". Bytes outside ASCII count as separators,
// and a null name or one without ASCII letters or digits gives "parameter".
std::string identifierOf(const char* name)
{
    std::string out;
    for (const char* p = name != nullptr ? name : ""; *p != '\0'; ++p) {
        const char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
        else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if (!out.empty() && out.back() != '-') out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "parameter" : out;
}

MethodEntry::MethodEntry(const MethodDescriptor& method) : descriptor(method)
{
    // The clamped count is stored back in the descriptor, so later loops over the parameters stay
    // within the slots too.
    const std::int32_t count = std::clamp(method.parameterCount, 0, VRN_PARAMETER_SLOTS);
    descriptor.parameterCount = count;
    for (std::int32_t k = 0; k < count; ++k) {
        const ::ParameterDescriptor& parameter = method.parameters[k];
        float low = 0.0f;
        float high = 0.0f;
        // The negated comparison also turns away a range with a NaN bound, which would be no use
        // for clamping.
        if (vrnCatalogParameterRange(method.methodId, parameter.id, &low, &high) == 0 || !(low <= high)) {
            // The method states no range: zero to one, widened to hold the default.
            low = std::min(0.0f, parameter.defaultValue);
            // A default of 10 gives 0 to 10, and a default of -3 gives -3 to 1.
            high = std::max(1.0f, parameter.defaultValue);
        }
        this->low.push_back(low);
        this->high.push_back(high);
        // Two parameters of one name (a plug-in's choice) get "-2", "-3" ...
        std::string identifier = identifierOf(parameter.name);
        // Three parameters named "Gain" become "gain", "gain-2" and "gain-3". slotOf() returns the
        // first match, so a repeated identifier would leave the later parameter out of reach.
        for (int n = 2; std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end(); ++n)
            identifier = identifierOf(parameter.name) + "-" + std::to_string(n);
        identifiers.push_back(identifier);
    }
}

// Finds the channel limits by opening trial sessions, which is costly, so it waits until a limit
// is first asked for and keeps the answer.
void MethodEntry::probeChannels() const
{
    static std::mutex probing;
    // The lock is taken before probed_ is read, so a second caller waits for the finished limits.
    // The mutex is static: entries of different methods also probe one at a time.
    const std::lock_guard<std::mutex> lock(probing);
    if (probed_) return;
    float values[VRN_PARAMETER_SLOTS] = {};
    for (std::int32_t k = 0; k < descriptor.parameterCount; ++k) values[k] = descriptor.parameters[k].defaultValue;
    const auto accepts = [&](std::int32_t channels) {
        VrnSession* session = vrnSessionOpen(descriptor.methodId, kProbeRate, channels, ClickPlugin::kLibraryBlock,
                                             0, values, nullptr, 0);
        vrnSessionClose(session);
        return session != nullptr;
    };
    // Counts are tried upwards from one, so a method that refuses mono but takes stereo gets a
    // minimum of 2.
    std::int32_t low = 1;
    while (low < 8 && !accepts(low)) ++low;
    minChannels_ = low;
    if (accepts(kChannelCeiling)) {
        maxChannels_ = kChannelCeiling;
    } else {
        // The largest count accepted, between the fewest and the ceiling.
        std::int32_t high = kChannelCeiling;
        // high is a refused count throughout, and low moves only to accepted ones. This relies on
        // the accepted counts having no gaps. With a limit of 2, high falls from 256 through 128,
        // 64, 32, 16 and 8 to 4, then 2 is accepted and 3 refused, leaving 2.
        while (high - low > 1) {
            const std::int32_t middle = low + (high - low) / 2;
            (accepts(middle) ? low : high) = middle;
        }
        maxChannels_ = low;
    }
    probed_ = true;
}

std::int32_t MethodEntry::minChannels() const
{
    probeChannels();
    return minChannels_;
}

std::int32_t MethodEntry::maxChannels() const
{
    probeChannels();
    return maxChannels_;
}

// values_ has a place for every slot, not just for the method's own parameters, since the session
// is handed the bare array. Unused slots stay zero.
ClickPlugin::ClickPlugin(float inputSampleRate, const MethodEntry& method)
    : Plugin(inputSampleRate), method_(method), values_(VRN_PARAMETER_SLOTS, 0.0f)
{
    for (std::int32_t k = 0; k < method.descriptor.parameterCount; ++k)
        values_[static_cast<std::size_t>(k)] = method.descriptor.parameters[k].defaultValue;
}

ClickPlugin::~ClickPlugin() { closeSession(); }

// Built from the method's id and not its name, so a renamed method keeps its identifier.
std::string ClickPlugin::getIdentifier() const { return "method-" + methodIdText(method_.descriptor.methodId); }

std::string ClickPlugin::getName() const { return text(method_.descriptor.name); }

std::string ClickPlugin::getDescription() const
{
    return text(method_.descriptor.description) + " (Varnoskel method " + methodIdText(method_.descriptor.methodId) +
           ")";
}

// The first call for a method, here or for the maximum, runs the trial sessions.
size_t ClickPlugin::getMinChannelCount() const { return static_cast<size_t>(method_.minChannels()); }

size_t ClickPlugin::getMaxChannelCount() const { return static_cast<size_t>(method_.maxChannels()); }

Vamp::Plugin::ParameterList ClickPlugin::getParameterDescriptors() const
{
    ParameterList list;
    for (std::int32_t k = 0; k < method_.descriptor.parameterCount; ++k) {
        const ::ParameterDescriptor& parameter = method_.descriptor.parameters[k];
        Vamp::PluginBase::ParameterDescriptor vamp;
        vamp.identifier = method_.identifiers[static_cast<std::size_t>(k)];
        vamp.name = text(parameter.name);
        vamp.description = text(parameter.description);
        vamp.minValue = method_.low[static_cast<std::size_t>(k)];
        vamp.maxValue = method_.high[static_cast<std::size_t>(k)];
        vamp.defaultValue = parameter.defaultValue;
        vamp.isQuantized = false;
        list.push_back(vamp);
    }
    return list;
}

// The index returned serves identifiers, low, high and values_ alike, as all four follow the
// descriptor's parameter order. An unknown identifier gives -1.
int ClickPlugin::slotOf(const std::string& identifier) const
{
    const auto found = std::find(method_.identifiers.begin(), method_.identifiers.end(), identifier);
    return found != method_.identifiers.end() ? static_cast<int>(found - method_.identifiers.begin()) : -1;
}

float ClickPlugin::getParameter(std::string identifier) const
{
    const int slot = slotOf(identifier);
    return slot >= 0 ? values_[static_cast<std::size_t>(slot)] : 0.0f;
}

void ClickPlugin::setParameter(std::string identifier, float value)
{
    // Takes effect at the next initialise() or reset(): a stream keeps the
    // parameters it started with.
    const int slot = slotOf(identifier);
    // std::clamp would let a NaN through, since both its comparisons are false.
    if (slot < 0 || std::isnan(value)) return;
    const auto k = static_cast<std::size_t>(slot);
    values_[k] = std::clamp(value, method_.low[k], method_.high[k]);
}

Vamp::Plugin::OutputList ClickPlugin::getOutputDescriptors() const
{
    OutputDescriptor clicks;
    clicks.identifier = "clicks";
    clicks.name = "Clicks";
    clicks.description =
        "Each click found: its first sample, its length, the channels that marked it, and its score "
        "(higher: more certain; 1 for methods that do not score)";
    clicks.unit = "";
    // One bin per feature: its single value is the score that collect() stores.
    clicks.hasFixedBinCount = true;
    clicks.binCount = 1;
    clicks.binNames = {"score"};
    clicks.hasKnownExtents = false;
    clicks.isQuantized = false;
    // Timestamps to the sample.
    clicks.sampleType = OutputDescriptor::VariableSampleRate;
    clicks.sampleRate = m_inputSampleRate;
    clicks.hasDuration = true;
    return {clicks};
}

bool ClickPlugin::initialise(size_t channels, size_t stepSize, size_t blockSize)
{
    // The old session goes before the new stream is checked, so after a refusal process() finds no
    // session and returns nothing.
    closeSession();
    // The host gives its rate as a float while the session takes whole hertz, so 44099.99 becomes
    // 44100.
    const double rate = std::round(static_cast<double>(m_inputSampleRate));
    // The rate's range is tested in negated form so that NaN is refused too. The limits on block
    // and rate also keep the casts to 32 bits below within range.
    if (channels < getMinChannelCount() || channels > getMaxChannelCount() || stepSize < 1 || blockSize < 1 ||
        stepSize > blockSize || blockSize > (1u << 30) || !(rate >= 1.0 && rate <= 2147483647.0)) {
        // A step beyond the block would leave frames the plug-in never sees.
        fail("the host's stream (" + std::to_string(channels) + " channels, step " + std::to_string(stepSize) +
             ", block " + std::to_string(blockSize) + ") is not one this method analyses");
        return false;
    }
    sampleRate_ = static_cast<std::int32_t>(rate);
    channels_ = static_cast<std::int32_t>(channels);
    blocks_.start(channels_, static_cast<std::int32_t>(stepSize), static_cast<std::int32_t>(blockSize));
    rows_.assign(channels, nullptr);
    // One silent block is enough, because feedZeros() points every channel at it.
    zeros_.assign(static_cast<std::size_t>(kLibraryBlock), 0.0f);
    channelNumbers_.assign(channels, 0);
    return openSession();
}

// Starts the stream afresh with the channels, rate and block sizes already set; before
// initialise() has set them it does nothing. The new session reads values_ again, which is how
// changed parameters take effect.
void ClickPlugin::reset()
{
    if (channels_ == 0) return;
    closeSession();
    blocks_.restart();
    openSession();
}

bool ClickPlugin::openSession()
{
    char error[256] = "";
    // Cleared before the attempt, so that a failure to open is itself reported and recorded by
    // fail().
    failed_ = false;
    started_ = false;
    originFrame_ = 0;
    session_ = vrnSessionOpen(method_.descriptor.methodId, sampleRate_, channels_, kLibraryBlock, 0, values_.data(),
                              error, static_cast<std::int32_t>(sizeof error));
    if (session_ == nullptr) fail(error);
    return session_ != nullptr;
}

void ClickPlugin::closeSession()
{
    vrnSessionClose(session_);
    // Cleared so that a later close, such as the destructor's, does not hand over the same session
    // twice.
    session_ = nullptr;
}

void ClickPlugin::fail(const std::string& what)
{
    // Only the first failure is printed, or a broken stream would repeat its message.
    if (!failed_) std::fprintf(stderr, "varnoskel vamp %s: %s\n", getIdentifier().c_str(), what.c_str());
    failed_ = true;
}

// Feeds silence in pieces of at most kLibraryBlock frames, the length of zeros_; two and a half
// blocks take three calls. It leaves rows_ pointing at the zeros, so the caller must set the rows
// again before feeding sound.
bool ClickPlugin::feedZeros(std::int64_t frames)
{
    for (std::size_t c = 0; c < rows_.size(); ++c) rows_[c] = zeros_.data();
    while (frames > 0) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(frames, kLibraryBlock));
        if (vrnSessionFeedRows(session_, rows_.data(), n) == 0) return false;
        frames -= n;
    }
    return true;
}

Vamp::Plugin::FeatureSet ClickPlugin::process(const float* const* inputBuffers, Vamp::RealTime timestamp)
{
    FeatureSet features;
    if (session_ == nullptr || failed_) return features;
    if (!started_) {
        // The session counts frames from zero, so the first block's timestamp is kept as the
        // origin. Later timestamps are not read: the blocks are taken to follow one another.
        originFrame_ = Vamp::RealTime::realTime2Frame(timestamp, static_cast<unsigned>(sampleRate_));
        started_ = true;
    }
    const HostBlocks::Take take = blocks_.take(inputBuffers);
    if (take.frames == 0) return features;
    // The held zeros come before this block's frames in time and must be fed first, or every later
    // event would be placed too early.
    bool fed = feedZeros(take.heldZeros);
    for (std::size_t c = 0; c < rows_.size(); ++c) rows_[c] = inputBuffers[c] + take.offset;
    fed = fed && vrnSessionFeedRows(session_, rows_.data(), take.frames) != 0;
    if (!fed) {
        fail(vrnSessionError(session_));
        return features;
    }
    vrnSessionCollect(session_);
    collect(features);
    return features;
}

Vamp::Plugin::FeatureSet ClickPlugin::getRemainingFeatures()
{
    FeatureSet features;
    // After a failure the session is not finished, so its remaining events are not returned.
    if (session_ == nullptr || failed_) return features;
    // The held trailing zeros stay out: the stream ends at its last sounding frame.
    if (vrnSessionFinish(session_) == 0) {
        fail(vrnSessionError(session_));
        return features;
    }
    collect(features);
    return features;
}

// Moves the session's waiting events into the feature set, and leaves the set untouched when there
// are none.
void ClickPlugin::collect(FeatureSet& features)
{
    const std::int32_t count = vrnSessionEventCount(session_);
    if (count == 0) return;
    // Key 0 is the index of "clicks", the one output in getOutputDescriptors().
    FeatureList& list = features[0];
    const std::string kind = method_.descriptor.category != nullptr && method_.descriptor.category[0] != '\0'
                                 ? method_.descriptor.category
                                 : "click";
    for (std::int32_t k = 0; k < count; ++k) {
        VrnSessionEvent event;
        if (vrnSessionEvent(session_, k, &event) == 0) continue;
        const std::int32_t channels = vrnSessionEventChannels(session_, k, channelNumbers_.data(),
                                                              static_cast<std::int32_t>(channelNumbers_.size()));
        Feature feature;
        feature.hasTimestamp = true;
        // With a stream that starts at 10 s and 44100 Hz, the origin is 441000, and an event at
        // frame 100 is stamped as frame 441100.
        feature.timestamp = Vamp::RealTime::frame2RealTime(originFrame_ + static_cast<long>(event.event.start),
                                                           static_cast<unsigned>(sampleRate_));
        feature.hasDuration = true;
        feature.duration = Vamp::RealTime::frame2RealTime(static_cast<long>(event.event.length),
                                                          static_cast<unsigned>(sampleRate_));
        feature.values = {event.event.score};
        // The same text as the command's label tracks: "click ch 1, 2".
        feature.label = kind + " ch ";
        // The count returned may differ from the room given, so the label reads no further than
        // channelNumbers_ reaches.
        const std::int32_t named = std::min(channels, static_cast<std::int32_t>(channelNumbers_.size()));
        for (std::int32_t i = 0; i < named; ++i)
            feature.label += (i > 0 ? ", " : "") + std::to_string(channelNumbers_[static_cast<std::size_t>(i)]);
        list.push_back(std::move(feature));
    }
    // Dropped only after the loop, which reads events by index; kept any longer, they would be
    // reported again by the next call.
    vrnSessionDropEvents(session_);
}

}  // namespace varnoskel::vamp
