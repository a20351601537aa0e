// "Varnoskel Declick" as LV2 hosts run it: a small host here loads the
// bundle's library with dlopen and calls its descriptor directly, with the
// block lengths and features hosts use; lilv's tools and ffmpeg's lv2
// filter run it from the bundle. Every output is held against what
// `varnoskel repair` writes for the same audio and settings, run here, once
// the latency the plug-in reports is removed: frames [0, N - latency) of a
// file of N frames (the last `latency` frames come out only as the host
// feeds more, and there the plug-in cannot see the file's end).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <sndfile.h>

// Allocations while the plug-in runs: the process's malloc family is
// wrapped (operator new goes through it too), counting calls while
// gCountAllocations is set. Not in sanitized builds, whose own allocator
// must stay the only wrapper.
namespace {
bool gCountAllocations = false;
int gAllocations = 0;
}  // namespace

#if !VARNOSKEL_LV2_SANITIZED
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* malloc(std::size_t bytes)
{
    gAllocations += gCountAllocations;
    return __libc_malloc(bytes);
}
void* calloc(std::size_t count, std::size_t bytes)
{
    gAllocations += gCountAllocations;
    return __libc_calloc(count, bytes);
}
void* realloc(void* memory, std::size_t bytes)
{
    gAllocations += gCountAllocations;
    return __libc_realloc(memory, bytes);
}
void* aligned_alloc(std::size_t alignment, std::size_t bytes)
{
    gAllocations += gCountAllocations;
    return __libc_memalign(alignment, bytes);
}
int posix_memalign(void** memory, std::size_t alignment, std::size_t bytes)
{
    gAllocations += gCountAllocations;
    *memory = __libc_memalign(alignment, bytes);
    return *memory != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char* kMono = "urn:varnoskel:declick";
constexpr const char* kStereo = "urn:varnoskel:declick-stereo";
// The port table of the bundle: controls, then inputs, then outputs.
constexpr std::uint32_t kLatencyPort = 4;
constexpr std::uint32_t kClicksPort = 5;
constexpr std::uint32_t kFirstAudioPort = 6;
constexpr int kControlInputs = 4;
constexpr float kDefaults[kControlInputs] = {5.0f, 3.0f, 10.0f, 1.0f};

/// One row per channel.
struct Audio {
    int rate = 44100;
    std::vector<std::vector<float>> rows;
    long frames() const { return rows.empty() ? 0 : static_cast<long>(rows[0].size()); }
};

Audio readAudio(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Audio audio;
    if (file == nullptr) return audio;
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    audio.rate = info.samplerate;
    audio.rows.assign(static_cast<std::size_t>(info.channels), std::vector<float>(static_cast<std::size_t>(got)));
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c)
            audio.rows[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>(i * info.channels + c)];
    return audio;
}

bool writeFloatWav(const std::string& path, const Audio& audio)
{
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = static_cast<int>(audio.rows.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return false;
    std::vector<float> interleaved(static_cast<std::size_t>(audio.frames()) * audio.rows.size());
    for (long i = 0; i < audio.frames(); ++i)
        for (std::size_t c = 0; c < audio.rows.size(); ++c)
            interleaved[static_cast<std::size_t>(i) * audio.rows.size() + c] = audio.rows[c][static_cast<std::size_t>(i)];
    const bool ok = sf_writef_float(file, interleaved.data(), audio.frames()) == audio.frames();
    sf_close(file);
    return ok;
}

/// The demo, its first channel alone, or relabelled to another rate (the
/// same samples: the method and the repair scale everything by the rate).
Audio demo(int channels, int rate = 0)
{
    Audio audio = readAudio(VARNOSKEL_DEMO);
    audio.rows.resize(static_cast<std::size_t>(channels));
    if (rate > 0) audio.rate = rate;
    return audio;
}

/// A folder of this test's own, removed at the end.
struct TemporaryFolder {
    fs::path path;
    TemporaryFolder()
    {
        path = fs::temp_directory_path() / ("varnoskel-lv2-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TemporaryFolder() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

int shell(const std::string& command) { return std::system(command.c_str()); }

std::string quote(const std::string& text) { return "'" + text + "'"; }

std::string output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// ---- A host ----------------------------------------------------------------

class UridMap {
public:
    UridMap() { map_.handle = this, map_.map = &UridMap::map; }
    LV2_URID_Map* feature() { return &map_; }
    LV2_URID urid(const char* uri) { return map(this, uri); }

private:
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*>(handle);
        auto [at, added] = self.ids_.emplace(uri, static_cast<LV2_URID>(self.ids_.size() + 1));
        return at->second;
    }
    LV2_URID_Map map_{};
    std::map<std::string, LV2_URID> ids_;
};

const LV2_Descriptor* descriptorOf(const char* uri)
{
    static void* library = dlopen(VARNOSKEL_LV2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto get = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
    for (std::uint32_t k = 0; get != nullptr; ++k) {
        const LV2_Descriptor* descriptor = get(k);
        if (descriptor == nullptr) break;
        if (std::strcmp(descriptor->URI, uri) == 0) return descriptor;
    }
    return nullptr;
}

/// What the host announces: nothing, or the options feature with
/// bufsz:maxBlockLength, and a worker.
struct Features {
    std::int32_t maxBlockLength = 0;  ///< 0: no options feature
    bool worker = false;  ///< work:schedule, its work done between run() calls
};

class Plugin {
public:
    Plugin(const char* uri, int channels, double rate, Features features = {}) : channels_(channels)
    {
        descriptor_ = descriptorOf(uri);
        if (descriptor_ == nullptr) return;
        std::vector<const LV2_Feature*> list;
        mapFeature_ = {LV2_URID__map, urids_.feature()};
        list.push_back(&mapFeature_);
        if (features.worker) {
            schedule_ = {this, &Plugin::schedule};
            workerFeature_ = {LV2_WORKER__schedule, &schedule_};
            list.push_back(&workerFeature_);
            worker_ = static_cast<const LV2_Worker_Interface*>(descriptor_->extension_data(LV2_WORKER__interface));
        }
        if (features.maxBlockLength > 0) {
            maxBlock_ = features.maxBlockLength;
            options_[0] = {LV2_OPTIONS_INSTANCE, 0, urids_.urid(LV2_BUF_SIZE__maxBlockLength), sizeof(std::int32_t),
                           urids_.urid(LV2_ATOM__Int), &maxBlock_};
            options_[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
            optionsFeature_ = {LV2_OPTIONS__options, options_};
            list.push_back(&optionsFeature_);
        }
        list.push_back(nullptr);
        handle_ = descriptor_->instantiate(descriptor_, rate, "", list.data());
        if (handle_ == nullptr) return;
        std::copy(kDefaults, kDefaults + kControlInputs, controls_);
        for (std::uint32_t p = 0; p < kControlInputs; ++p) descriptor_->connect_port(handle_, p, &controls_[p]);
        descriptor_->connect_port(handle_, kLatencyPort, &latency_);
        descriptor_->connect_port(handle_, kClicksPort, &clicks_);
    }
    ~Plugin()
    {
        if (handle_ == nullptr) return;
        if (active_) descriptor_->deactivate(handle_);
        descriptor_->cleanup(handle_);
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    float* controls() { return controls_; }
    float latency() const { return latency_; }
    float clicks() const { return clicks_; }

    void activate()
    {
        if (active_) descriptor_->deactivate(handle_);
        descriptor_->activate(handle_);
        active_ = true;
    }

    /// run() with no frames, as hosts call it to read the output controls;
    /// they are cleared first to see that the plug-in writes them.
    void runEmpty()
    {
        latency_ = -1.0f;
        clicks_ = -1.0f;
        descriptor_->run(handle_, 0);
    }

    /// Runs `frames` frames of `in` from `from` on into `out` (in place when
    /// `inPlace`), in blocks cycling through `blocks` (0 is a run of no
    /// frames, as hosts make to read the latency).
    void process(const Audio& in, long from, long frames, Audio& out, const std::vector<int>& blocks,
                 bool inPlace = false)
    {
        std::vector<std::vector<float>> buffers(static_cast<std::size_t>(2 * channels_));
        for (long done = 0, step = 0; done < frames; ++step) {
            const int length = static_cast<int>(std::min<long>(blocks[static_cast<std::size_t>(step) % blocks.size()], frames - done));
            for (int c = 0; c < channels_; ++c) {
                // A fresh buffer of exactly the block's length, so that a
                // read or write past it shows under the sanitizers.
                auto& input = buffers[static_cast<std::size_t>(c)];
                auto& output = buffers[static_cast<std::size_t>(channels_ + c)];
                const auto& source = in.rows[static_cast<std::size_t>(c)];
                input.assign(source.begin() + from + done, source.begin() + from + done + length);
                output.assign(static_cast<std::size_t>(length), 0.0f);
                descriptor_->connect_port(handle_, kFirstAudioPort + static_cast<std::uint32_t>(c), input.data());
                descriptor_->connect_port(handle_, kFirstAudioPort + static_cast<std::uint32_t>(channels_ + c),
                                          inPlace ? input.data() : output.data());
            }
            gCountAllocations = true;
            descriptor_->run(handle_, static_cast<std::uint32_t>(length));
            gCountAllocations = false;
            doWork();
            for (int c = 0; c < channels_; ++c) {
                const auto& result = buffers[static_cast<std::size_t>(inPlace ? c : channels_ + c)];
                auto& row = out.rows[static_cast<std::size_t>(c)];
                row.insert(row.end(), result.begin(), result.end());
            }
            done += length;
        }
    }

private:
    using Message = std::vector<unsigned char>;
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data)
    {
        // The host's queue may allocate; the plug-in's run() is what is counted.
        const bool counting = gCountAllocations;
        gCountAllocations = false;
        const auto* bytes = static_cast<const unsigned char*>(data);
        static_cast<Plugin*>(handle)->requests_.emplace_back(bytes, bytes + size);
        gCountAllocations = counting;
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        static_cast<Plugin*>(handle)->responses_.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    /// The worker's turn, between two run() calls, and the responses after.
    void doWork()
    {
        while (worker_ != nullptr && (!requests_.empty() || !responses_.empty())) {
            for (; !requests_.empty(); requests_.pop_front())
                worker_->work(handle_, &Plugin::respond, this, static_cast<std::uint32_t>(requests_.front().size()),
                              requests_.front().data());
            for (; !responses_.empty(); responses_.pop_front())
                worker_->work_response(handle_, static_cast<std::uint32_t>(responses_.front().size()),
                                       responses_.front().data());
        }
    }

    int channels_;
    const LV2_Descriptor* descriptor_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    LV2_Worker_Schedule schedule_{};
    LV2_Feature workerFeature_{};
    std::deque<Message> requests_;
    std::deque<Message> responses_;
    LV2_Handle handle_ = nullptr;
    UridMap urids_;
    LV2_Feature mapFeature_{};
    LV2_Feature optionsFeature_{};
    LV2_Options_Option options_[2] = {};
    std::int32_t maxBlock_ = 0;
    float controls_[kControlInputs] = {};
    float latency_ = -1.0f;
    float clicks_ = -1.0f;
    bool active_ = false;
};

/// The whole of `in` followed by `tail` frames of silence, through a fresh
/// stream of `plugin`.
Audio runThrough(Plugin& plugin, const Audio& in, const std::vector<int>& blocks, long tail = 0, bool inPlace = false)
{
    Audio padded = in;
    for (auto& row : padded.rows) row.resize(row.size() + static_cast<std::size_t>(tail), 0.0f);
    Audio out;
    out.rate = in.rate;
    out.rows.resize(in.rows.size());
    plugin.activate();
    plugin.process(padded, 0, padded.frames(), out, blocks, inPlace);
    return out;
}

struct Comparison {
    double largest = 0.0;   ///< over the frames compared
    long compared = 0;
    long repaired = 0;      ///< samples of the command's output that differ from its input
};

/// The plug-in's output `latency` frames late against the command's, over
/// frames [0, N - latency).
Comparison compare(const Audio& plugin, const Audio& command, const Audio& input, long latency)
{
    Comparison result;
    result.compared = std::max(0L, command.frames() - latency);
    for (std::size_t c = 0; c < command.rows.size(); ++c)
        for (long i = 0; i < result.compared; ++i) {
            const float expected = command.rows[c][static_cast<std::size_t>(i)];
            const float got = plugin.rows[c][static_cast<std::size_t>(i + latency)];
            result.largest = std::max(result.largest, std::fabs(static_cast<double>(got) - expected));
            result.repaired += expected != input.rows[c][static_cast<std::size_t>(i)];
        }
    return result;
}

/// `varnoskel repair` on `input`, written as floats, with `parameters`
/// (--param arguments).
Audio commandRepair(const TemporaryFolder& folder, const std::string& input, const std::string& parameters)
{
    const std::string out = folder / "command.wav";
    const std::string line = std::string(VARNOSKEL_COMMAND) + " repair " + quote(input) + " -o " + quote(out) +
                             " --output-format wav:float " + parameters + " > /dev/null 2>&1";
    EXPECT_EQ(shell(line), 0) << line;
    return readAudio(out);
}

// ---- The plug-in against the command ---------------------------------------

struct Case {
    const char* name;
    const char* uri;
    int channels;
    int rate;  ///< 0: the demo's
    float controls[kControlInputs];
    const char* parameters;  ///< the same settings for the command
};

const Case kCases[] = {
    {"stereo, defaults", kStereo, 2, 0, {5.0f, 3.0f, 10.0f, 1.0f}, ""},
    {"mono, defaults", kMono, 1, 0, {5.0f, 3.0f, 10.0f, 1.0f}, ""},
    {"stereo, eager, short clicks", kStereo, 2, 0, {9.0f, 1.5f, 4.0f, 1.0f},
     "--param Sensitivity=9 --param 'Maximum Click Length=1.5' --param 'Transient Rejection=4'"},
    {"mono at 96 kHz", kMono, 1, 96000, {5.0f, 3.0f, 10.0f, 1.0f}, ""},
    {"stereo at 22.05 kHz", kStereo, 2, 22050, {5.0f, 3.0f, 10.0f, 1.0f}, ""},
};

TEST(Lv2Declick, GivesTheCommandsSamplesOnceTheLatencyIsRemoved)
{
    for (const Case& test : kCases) {
        SCOPED_TRACE(test.name);
        TemporaryFolder folder;
        const Audio input = demo(test.channels, test.rate);
        ASSERT_GT(input.frames(), 0);
        ASSERT_TRUE(writeFloatWav(folder / "in.wav", input));
        const Audio command = commandRepair(folder, folder / "in.wav", test.parameters);
        ASSERT_EQ(command.frames(), input.frames());

        Plugin plugin(test.uri, test.channels, input.rate, {4096});
        ASSERT_TRUE(plugin.loaded());
        std::copy(test.controls, test.controls + kControlInputs, plugin.controls());
        const Audio out = runThrough(plugin, input, {4096});
        const long latency = std::lround(plugin.latency());
        EXPECT_GT(latency, 0);
        const Comparison result = compare(out, command, input, latency);
        EXPECT_LE(result.largest, 1e-5);
        EXPECT_GT(result.repaired, 0) << "the command repaired nothing before the last latency's frames";
        EXPECT_GT(plugin.clicks(), 0.0f);
        // Before the latency the output is silence.
        for (const auto& row : out.rows)
            EXPECT_TRUE(std::all_of(row.begin(), row.begin() + latency, [](float v) { return v == 0.0f; }));
    }
}

// ---- Hosts' ways of calling -------------------------------------------------

TEST(Lv2Declick, GivesTheSameOutputForEveryBlockLengthAndFeature)
{
    const Audio input = demo(2);
    struct Run {
        const char* name;
        std::vector<int> blocks;
        Features features;
        bool inPlace;
    };
    const Run runs[] = {
        {"blocks of 4096", {4096}, {4096}, false},
        {"blocks of 1", {1}, {1}, false},
        {"blocks of 64", {64}, {64}, false},
        {"blocks of 1000", {1000}, {1024}, false},
        {"blocks of 4096, no options feature", {4096}, {}, false},
        {"blocks of 4096 in place", {4096}, {4096}, true},
        {"changing lengths with runs of no frames", {0, 1, 7, 0, 4096, 333, 64, 0, 1000, 2}, {4096}, false},
    };
    Audio reference;
    float referenceLatency = 0.0f;
    float referenceClicks = 0.0f;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        Plugin plugin(kStereo, 2, input.rate, run.features);
        ASSERT_TRUE(plugin.loaded());
        const Audio out = runThrough(plugin, input, run.blocks, 5000, run.inPlace);
        if (reference.rows.empty()) {
            reference = out;
            referenceLatency = plugin.latency();
            referenceClicks = plugin.clicks();
            continue;
        }
        EXPECT_EQ(plugin.latency(), referenceLatency);
        EXPECT_EQ(plugin.clicks(), referenceClicks);
        for (std::size_t c = 0; c < out.rows.size(); ++c)
            EXPECT_TRUE(out.rows[c] == reference.rows[c]) << "channel " << c;
    }
}

TEST(Lv2Declick, RunAllocatesNothing)
{
    if (VARNOSKEL_LV2_SANITIZED) GTEST_SKIP() << "the sanitizers' allocator is not counted";
    const Audio input = demo(2);
    for (const Features features : {Features{4096}, Features{}}) {
        Plugin plugin(kStereo, 2, input.rate, features);
        ASSERT_TRUE(plugin.loaded());
        gAllocations = 0;
        const Audio out = runThrough(plugin, input, {1, 0, 4096, 64, 1000}, 5000);
        EXPECT_EQ(gAllocations, 0);
        EXPECT_GT(plugin.clicks(), 0.0f);
    }

    // The one exception, which also shows that the count counts: controls
    // changed after activation are taken at the first frames, with a stream
    // built again there.
    Plugin late(kStereo, 2, input.rate);
    late.activate();
    late.controls()[0] = 8.0f;
    gAllocations = 0;
    Audio out;
    out.rows.resize(2);
    late.process(input, 0, 64, out, {64});
    EXPECT_GT(gAllocations, 0);
}

TEST(Lv2Declick, ReportsItsLatencyInARunOfNoFramesAndStartsFreshOnActivation)
{
    const Audio input = demo(1);
    Plugin plugin(kMono, 1, input.rate);
    ASSERT_TRUE(plugin.loaded());
    plugin.activate();
    plugin.runEmpty();
    EXPECT_GT(plugin.latency(), 0.0f);
    EXPECT_EQ(plugin.clicks(), 0.0f);
    Audio ignored;
    ignored.rows.resize(1);

    // Half a stream, then the whole again after deactivate/activate: the
    // same as a new instance gives.
    plugin.process(input, 0, input.frames() / 2, ignored, {512});
    const Audio again = runThrough(plugin, input, {512});
    Plugin fresh(kMono, 1, input.rate);
    const Audio first = runThrough(fresh, input, {512});
    EXPECT_TRUE(again.rows[0] == first.rows[0]);
    EXPECT_EQ(plugin.clicks(), fresh.clicks());

    // The controls are read at activation.
    plugin.controls()[0] = 20.0f;
    const Audio eager = runThrough(plugin, input, {512});
    EXPECT_FALSE(eager.rows[0] == first.rows[0]);

    // And, by a host that never activates (ffmpeg) or sets them after
    // activating, before the first frames.
    Plugin unactivated(kMono, 1, input.rate);
    unactivated.controls()[0] = 20.0f;
    Audio late;
    late.rows.resize(1);
    unactivated.runEmpty();
    unactivated.process(input, 0, input.frames(), late, {512});
    EXPECT_TRUE(late.rows[0] == eager.rows[0]);
}

/// Frames [from, to) of `audio`, then `tail` frames of silence.
Audio slice(const Audio& audio, long from, long to, long tail)
{
    Audio out;
    out.rate = audio.rate;
    for (const auto& row : audio.rows) {
        out.rows.emplace_back(row.begin() + from, row.begin() + to);
        out.rows.back().resize(out.rows.back().size() + static_cast<std::size_t>(tail), 0.0f);
    }
    return out;
}

TEST(Lv2Declick, TakesAControlChangedWhileItRunsOnceTheNextStreamHasSettled)
{
    const Audio input = demo(2);
    const long tail = 10000;
    const std::vector<int> blocks = {512};
    const long changeAt = 512 * 100;
    Plugin before(kStereo, 2, input.rate, {4096, true});
    const Audio defaults = runThrough(before, input, blocks, tail);
    const long latency = std::lround(before.latency());

    // Sensitivity 8 from frame changeAt on: seen by the run() of that
    // block, built by the worker after it, fed from the next block on.
    Plugin plugin(kStereo, 2, input.rate, {4096, true});
    plugin.activate();
    const Audio whole = slice(input, 0, input.frames(), tail);
    Audio out;
    out.rows.resize(2);
    gAllocations = 0;
    plugin.process(whole, 0, changeAt, out, blocks);
    plugin.controls()[0] = 8.0f;
    plugin.process(whole, changeAt, whole.frames() - changeAt, out, blocks);
    if (!VARNOSKEL_LV2_SANITIZED) {
        EXPECT_EQ(gAllocations, 0) << "run() allocated";
    }
    const long started = changeAt + 512;

    Plugin after(kStereo, 2, input.rate, {4096, true});
    after.controls()[0] = 8.0f;
    const Audio fresh = runThrough(after, slice(whole, started, whole.frames(), 0), blocks);

    const long handover = started + 2 * latency;
    for (std::size_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        const auto& row = out.rows[c];
        EXPECT_TRUE(std::equal(row.begin(), row.begin() + handover, defaults.rows[c].begin()))
            << "the old settings' output up to the handover";
        EXPECT_TRUE(std::equal(row.begin() + handover, row.end(), fresh.rows[c].begin() + 2 * latency))
            << "the new settings' output from the handover on";
        EXPECT_FALSE(std::equal(row.begin() + handover, row.end(), defaults.rows[c].begin() + handover))
            << "the new settings change nothing here: the test shows nothing";
    }

    // A longer Maximum Click Length: a longer latency, reported once the
    // next stream takes over.
    Plugin longer(kStereo, 2, input.rate);
    longer.controls()[1] = 10.0f;
    longer.activate();
    longer.runEmpty();
    plugin.controls()[1] = 10.0f;
    Audio ignored;
    ignored.rows.resize(2);
    plugin.process(whole, 0, 3 * std::lround(longer.latency()), ignored, blocks);
    EXPECT_EQ(plugin.latency(), longer.latency());
    EXPECT_NE(plugin.latency(), static_cast<float>(latency));
}

TEST(Lv2Declick, RefusesARateTheMethodDoesNotServe)
{
    EXPECT_FALSE(Plugin(kMono, 1, 2000.0).loaded());
    EXPECT_FALSE(Plugin(kStereo, 2, 44100.5).loaded());
    EXPECT_TRUE(Plugin(kStereo, 2, 192000.0).loaded());
}

// ---- lilv's tools and ffmpeg, from the bundle -------------------------------

class Lv2Tools : public ::testing::Test {
protected:
    void SetUp() override { setenv("LV2_PATH", VARNOSKEL_LV2_PATH, 1); }

    /// Why a test of `tool` cannot run here, or null. A plug-in built
    /// with the sanitizers cannot load into the system's uninstrumented
    /// hosts (`loadsPlugin`); the program above runs it under them instead.
    static const char* reasonToSkip(const char* tool, bool loadsPlugin)
    {
        if (std::strlen(tool) == 0) return "not installed";
        if (loadsPlugin && VARNOSKEL_LV2_SANITIZED) return "the plug-in is built with the sanitizers";
        return nullptr;
    }

    /// The latency the plug-in reports at the demo's rate.
    static long latencyOf(const char* uri, int channels)
    {
        Plugin plugin(uri, channels, 44100.0);
        plugin.activate();
        plugin.runEmpty();
        return std::lround(plugin.latency());
    }

    /// The host's output file against the command's, for the demo.
    static void expectCommandsSamples(const TemporaryFolder& folder, const std::string& hostOutput,
                                      const Audio& input, const char* uri, const std::string& parameters)
    {
        const Audio command = commandRepair(folder, folder / "in.wav", parameters);
        const Audio out = readAudio(hostOutput);
        ASSERT_EQ(out.frames(), input.frames());
        const Comparison result = compare(out, command, input, latencyOf(uri, static_cast<int>(input.rows.size())));
        EXPECT_LE(result.largest, 1e-5);
        EXPECT_GT(result.repaired, 0);
    }
};

TEST_F(Lv2Tools, Lv2lsListsBothAndLv2infoValidatesThem)
{
    for (const char* tool : {LV2LS, LV2INFO})
        if (const char* reason = reasonToSkip(tool, false)) GTEST_SKIP() << reason;
    const std::string listed = output(std::string(LV2LS) + " 2>&1");
    EXPECT_NE(listed.find(std::string(kMono) + "\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(std::string(kStereo) + "\n"), std::string::npos) << listed;
    for (const char* uri : {kMono, kStereo}) {
        SCOPED_TRACE(uri);
        // lilv says "error" or "warning" for anything it cannot read.
        const std::string info = output(std::string(LV2INFO) + " " + uri + " 2>&1");
        EXPECT_EQ(info.find("error"), std::string::npos) << info;
        EXPECT_EQ(info.find("warning"), std::string::npos) << info;
        EXPECT_NE(info.find("Has latency:       yes, reported by port 4"), std::string::npos) << info;
        EXPECT_NE(info.find("Varnoskel Declick"), std::string::npos) << info;
    }
}

TEST_F(Lv2Tools, Lv2applyGivesTheCommandsSamples)
{
    if (const char* reason = reasonToSkip(LV2APPLY, true)) GTEST_SKIP() << reason;
    struct Run {
        const char* uri;
        int channels;
        const char* controls;
        const char* parameters;
    };
    const Run runs[] = {
        {kStereo, 2, "", ""},
        {kMono, 1, "-c sensitivity 8 -c transient_rejection 5", "--param Sensitivity=8 --param 'Transient Rejection=5'"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.uri);
        TemporaryFolder folder;
        const Audio input = demo(run.channels);
        ASSERT_TRUE(writeFloatWav(folder / "in.wav", input));
        const std::string line = std::string(LV2APPLY) + " -i " + quote(folder / "in.wav") + " -o " +
                                 quote(folder / "host.wav") + " " + run.controls + " " + run.uri;
        ASSERT_EQ(shell(line), 0) << line;
        expectCommandsSamples(folder, folder / "host.wav", input, run.uri, run.parameters);
    }
}

TEST_F(Lv2Tools, FfmpegsLv2FilterGivesTheCommandsSamples)
{
    if (const char* reason = reasonToSkip(FFMPEG, true)) GTEST_SKIP() << reason;
    if (output(std::string(FFMPEG) + " -hide_banner -filters 2>&1").find(" lv2 ") == std::string::npos)
        GTEST_SKIP() << "this ffmpeg has no lv2 filter";
    TemporaryFolder folder;
    const Audio input = demo(2);
    ASSERT_TRUE(writeFloatWav(folder / "in.wav", input));
    // The URI's colons escaped for the filter's options and for the graph.
    const std::string line = std::string(FFMPEG) + " -nostdin -loglevel error -y -i " + quote(folder / "in.wav") +
                             " -af 'lv2=p=urn\\\\:varnoskel\\\\:declick-stereo:c=sensitivity=6' -c:a pcm_f32le " +
                             quote(folder / "host.wav");
    ASSERT_EQ(shell(line), 0) << line;
    expectCommandsSamples(folder, folder / "host.wav", input, kStereo, "--param Sensitivity=6");
}

}  // namespace
