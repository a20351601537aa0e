// The LV2 plug-ins "Varnoskel Declick" (mono and stereo): the descriptor
// hosts get from lv2_descriptor, around a declick stream (declick_stream.h).
//
// Threads, as LV2 has them: instantiate(), activate() and cleanup() may
// allocate and build the stream; run() only feeds it. The controls are read
// when a stream starts, at activate(). A control changed while the effect
// runs needs a new detector and repair, which cannot be built without
// allocating: where the host offers a worker (work:schedule) the next
// stream is built there and takes over once it has settled
// (stream_handover.h); without one the change waits for the next
// activation. One exception: when the controls differ from the stream's as
// its first frames arrive, the stream is built again then, once. That
// serves hosts that set the controls after activating and ffmpeg's lv2
// filter, which never activates (it instantiates, sets the controls, and
// runs); a host that sets them before activating, as real-time hosts do,
// never sees run() allocate.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "declick_ports.h"
#include "declick_stream.h"
#include "predictive_method.h"
#include "stream_handover.h"

namespace varnoskel::lv2 {

namespace {

// Pieces handed to the detector when the host states no block length; any
// length gives the same output, this one keeps the detector's flag rows
// small.
constexpr std::int32_t kFallbackPiece = 1024;
// The longest piece taken from a host's stated maximum.
constexpr std::int32_t kLongestPiece = 65536;

// The method's defaults and ranges of its three parameters, in the order of
// the control ports.
struct ControlRange {
    float fallback;
    float low;
    float high;
};

ControlRange methodRange(std::int32_t slot)
{
    const MethodDescriptor method = predictive::methodDescriptor();
    ControlRange range{method.parameters[slot].defaultValue, 0.0f, 0.0f};
    predictive::parameterRange(method.methodId, method.parameters[slot].id, &range.low, &range.high);
    return range;
}

struct Instance {
    const Layout* layout = nullptr;
    std::int32_t sampleRate = 0;
    std::int32_t pieceLength = kFallbackPiece;
    const float* controls[kControlPorts] = {};
    float* outputsOfControls[kControlPorts] = {};
    const float* inputs[2] = {};
    float* outputs[2] = {};
    ControlRange ranges[3] = {};
    std::unique_ptr<StreamHandover> streams;
    DeclickSettings streamSettings{};  // of the latest stream handed in
    bool streamStarted = false;        // frames have gone through it
    // Building the next stream on the host's worker.
    const LV2_Worker_Schedule* worker = nullptr;
    DeclickSettings requested{};       // the settings last asked for
    bool building = false;             // a build is on its way
    std::uint32_t generation = 0;      // activations: a stream built for an earlier one is let go
    std::unique_ptr<DeclickStream> retired;  // waits for the worker to take it
};

// What the audio thread and the worker send each other.
struct WorkMessage {
    enum Kind : std::uint32_t { kBuild, kBuilt, kRelease } kind;
    std::uint32_t generation;
    DeclickSettings settings;
    DeclickStream* stream;
};

// A control's value, or its default where the host connected none or gave
// no number; held inside its range.
float controlValue(const Instance& instance, std::uint32_t port, const ControlRange& range)
{
    const float* value = instance.controls[port];
    if (value == nullptr || !std::isfinite(*value)) return range.fallback;
    return std::clamp(*value, range.low, range.high);
}

DeclickSettings settingsOf(const Instance& instance)
{
    DeclickSettings settings;
    settings.sensitivity = controlValue(instance, kSensitivityPort, instance.ranges[0]);
    settings.maximumClickLengthMs = controlValue(instance, kMaximumLengthPort, instance.ranges[1]);
    settings.transientRejection = controlValue(instance, kTransientRejectionPort, instance.ranges[2]);
    settings.strength =
        controlValue(instance, kStrengthPort, ControlRange{kDefaultStrength, kLeastStrength, kGreatestStrength});
    return settings;
}

// The host's longest block from the options feature (bufsz:maxBlockLength,
// else bufsz:nominalBlockLength), or 0 when it states none.
std::int32_t hostBlockLength(const LV2_Feature* const* features)
{
    const LV2_Options_Option* options = nullptr;
    LV2_URID_Map* map = nullptr;
    for (std::size_t k = 0; features != nullptr && features[k] != nullptr; ++k) {
        if (std::strcmp(features[k]->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>(features[k]->data);
        else if (std::strcmp(features[k]->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*>(features[k]->data);
    }
    if (options == nullptr || map == nullptr) return 0;
    const LV2_URID maximum = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID intType = map->map(map->handle, LV2_ATOM__Int);
    std::int32_t found = 0;
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->type != intType || o->size != sizeof(std::int32_t) || o->value == nullptr) continue;
        const std::int32_t value = *static_cast<const std::int32_t*>(o->value);
        if (o->key == maximum && value > 0) return value;
        if (o->key == nominal && value > 0) found = value;
    }
    return found;
}

void writeOutputs(Instance& instance)
{
    const DeclickStream* stream = instance.streams->current();
    if (float* latency = instance.outputsOfControls[kLatencyPort])
        *latency = stream != nullptr ? static_cast<float>(stream->latency()) : 0.0f;
    if (float* clicks = instance.outputsOfControls[kClicksPort])
        *clicks = static_cast<float>(instance.streams->clicksRepaired());
}

// Lets a stream go without freeing it on the audio thread: the worker
// frees it. Should the worker refuse the message, the stream waits for the
// next activation or cleanup (and one waiting already is freed here, the
// only case in which this thread frees memory).
void release(Instance& instance, std::unique_ptr<DeclickStream> stream)
{
    if (!stream) return;
    if (instance.worker != nullptr) {
        const WorkMessage message{WorkMessage::kRelease, instance.generation, {}, stream.get()};
        if (instance.worker->schedule_work(instance.worker->handle, sizeof message, &message) == LV2_WORKER_SUCCESS) {
            static_cast<void>(stream.release());
            return;
        }
    }
    instance.retired = std::move(stream);
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features)
{
    const Layout* layout = nullptr;
    for (const Layout& candidate : kLayouts)
        if (std::strcmp(descriptor->URI, candidate.uri) == 0) layout = &candidate;
    if (layout == nullptr || !(rate >= 1.0 && rate <= 1.0e7) || rate != std::floor(rate)) return nullptr;
    try {
        auto instance = std::make_unique<Instance>();
        instance->layout = layout;
        instance->sampleRate = static_cast<std::int32_t>(rate);
        const std::int32_t host = hostBlockLength(features);
        for (std::size_t k = 0; features != nullptr && features[k] != nullptr; ++k)
            if (std::strcmp(features[k]->URI, LV2_WORKER__schedule) == 0)
                instance->worker = static_cast<const LV2_Worker_Schedule*>(features[k]->data);
        instance->pieceLength = host > 0 ? std::min(host, kLongestPiece) : kFallbackPiece;
        for (std::int32_t slot = 0; slot < 3; ++slot) instance->ranges[slot] = methodRange(slot);
        // A rate the method does not serve is refused here, where the host
        // can say so, rather than at activation.
        instance->streamSettings = settingsOf(*instance);
        instance->requested = instance->streamSettings;
        auto stream = DeclickStream::create(layout->channels, instance->sampleRate, instance->pieceLength,
                                            instance->streamSettings);
        if (!stream) return nullptr;
        instance->streams = std::make_unique<StreamHandover>(layout->channels, instance->pieceLength);
        instance->streams->restart(std::move(stream));
        return instance.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data)
{
    auto& instance = *static_cast<Instance*>(handle);
    const Layout& layout = *instance.layout;
    if (port == kLatencyPort || port == kClicksPort) {
        instance.outputsOfControls[port] = static_cast<float*>(data);
    } else if (port < kControlPorts) {
        instance.controls[port] = static_cast<const float*>(data);
    } else if (port < inputPort(layout, layout.channels)) {
        instance.inputs[port - inputPort(layout, 0)] = static_cast<const float*>(data);
    } else if (port < outputPort(layout, layout.channels)) {
        instance.outputs[port - outputPort(layout, 0)] = static_cast<float*>(data);
    }
}

// A fresh stream with the controls as they are now. When it cannot be
// built the previous one goes too and run() passes the audio through.
void startStream(Instance& instance)
{
    instance.streams->restart(nullptr);
    instance.retired.reset();
    instance.streamSettings = settingsOf(instance);
    instance.requested = instance.streamSettings;
    instance.streams->restart(DeclickStream::create(instance.layout->channels, instance.sampleRate,
                                                    instance.pieceLength, instance.streamSettings));
    instance.streamStarted = false;
    // A build still on its way belongs to the stream that went.
    ++instance.generation;
    instance.building = false;
}

// Asks the worker for a stream with the controls as they are now, when they
// have changed since the last request.
void requestStream(Instance& instance)
{
    if (instance.worker == nullptr || instance.building) return;
    const DeclickSettings settings = settingsOf(instance);
    if (settings == instance.requested) return;
    instance.requested = settings;
    const WorkMessage message{WorkMessage::kBuild, instance.generation, settings, nullptr};
    instance.building =
        instance.worker->schedule_work(instance.worker->handle, sizeof message, &message) == LV2_WORKER_SUCCESS;
}

void activate(LV2_Handle handle)
{
    auto& instance = *static_cast<Instance*>(handle);
    startStream(instance);
    writeOutputs(instance);
}

void run(LV2_Handle handle, std::uint32_t sampleCount)
{
    auto& instance = *static_cast<Instance*>(handle);
    const std::int32_t channels = instance.layout->channels;
    // Hosts pass at most what they announced; a longer block is cut into
    // pieces the stream takes in turn.
    const auto frames = static_cast<std::int32_t>(std::min<std::uint32_t>(sampleCount, INT32_MAX));
    if (frames > 0) {
        for (std::int32_t c = 0; c < channels; ++c)
            if (instance.inputs[c] == nullptr || instance.outputs[c] == nullptr) return;
        if (!instance.streamStarted && !(settingsOf(instance) == instance.streamSettings))
            startStream(instance);
        else
            requestStream(instance);
        instance.streamStarted = true;
        release(instance, instance.streams->process(instance.inputs, instance.outputs, frames));
    }
    writeOutputs(instance);
}

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete static_cast<Instance*>(handle); }

// The worker's side: builds a stream, or frees one.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle to,
                       std::uint32_t size, const void* data)
{
    const auto& instance = *static_cast<const Instance*>(handle);
    if (size != sizeof(WorkMessage)) return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage message;
    std::memcpy(&message, data, sizeof message);
    if (message.kind == WorkMessage::kRelease) {
        delete message.stream;
        return LV2_WORKER_SUCCESS;
    }
    if (message.kind != WorkMessage::kBuild) return LV2_WORKER_ERR_UNKNOWN;
    std::unique_ptr<DeclickStream> stream =
        DeclickStream::create(instance.layout->channels, instance.sampleRate, instance.pieceLength, message.settings);
    message.kind = WorkMessage::kBuilt;
    message.stream = stream.get();
    if (respond(to, sizeof message, &message) != LV2_WORKER_SUCCESS) return LV2_WORKER_ERR_NO_SPACE;
    static_cast<void>(stream.release());
    return LV2_WORKER_SUCCESS;
}

// Back on the audio thread: the new stream starts settling beside the
// current one.
LV2_Worker_Status workResponse(LV2_Handle handle, std::uint32_t size, const void* data)
{
    auto& instance = *static_cast<Instance*>(handle);
    if (size != sizeof(WorkMessage)) return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage message;
    std::memcpy(&message, data, sizeof message);
    if (message.kind != WorkMessage::kBuilt) return LV2_WORKER_ERR_UNKNOWN;
    std::unique_ptr<DeclickStream> stream(message.stream);
    if (message.generation != instance.generation) {
        release(instance, std::move(stream));
        return LV2_WORKER_SUCCESS;
    }
    instance.building = false;
    // A stream that could not be built leaves the current one running; the
    // next change of a control asks again.
    if (!stream) return LV2_WORKER_SUCCESS;
    instance.streamSettings = message.settings;
    release(instance, instance.streams->handIn(std::move(stream)));
    return LV2_WORKER_SUCCESS;
}

const LV2_Worker_Interface kWorker = {work, workResponse, nullptr};

const void* extensionData(const char* uri)
{
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &kWorker : nullptr;
}

const LV2_Descriptor kDescriptors[kLayoutCount] = {
    {kLayouts[0].uri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
    {kLayouts[1].uri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData},
};

}  // namespace

}  // namespace varnoskel::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    return index < varnoskel::lv2::kLayoutCount ? &varnoskel::lv2::kDescriptors[index] : nullptr;
}
