#include "repair_pass.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <sndfile.h>

#include "atomic_output.h"
#include "background_task.h"
#include "live_runs.h"
#include "metadata_copy.h"
#include "output_quantiser.h"

namespace varnoskel::cli {

namespace {

/// libsndfile writing the output: into its temporary file through a
/// descriptor (so that nothing creates the file again once a signal's
/// handler has removed it), or straight into a device or a pipe by name.
SNDFILE* openForWriting(const AtomicOutput& output, SF_INFO& info)
{
    if (output.direct()) return sf_open(output.writePath().c_str(), SFM_WRITE, &info);
    const int descriptor = output.openTemporary();
    if (descriptor < 0) return nullptr;
    // The descriptor is libsndfile's from here, closed by it on failure too.
    return sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
}

/// Samples, over all channels, the repair pass reads and hands the repair
/// stream at a time (two of each buffer: a few megabytes).
constexpr std::size_t kRepairBlockSamples = std::size_t{1} << 16;

// Closes a file on every early return. On success the output is closed by hand instead, because
// this deleter discards the result of sf_close().
struct SndfileClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileClose>;

struct RepairDestroy {
    void operator()(VrnRepair* repair) const { vrnRepairDestroy(repair); }
};
using RepairHandle = std::unique_ptr<VrnRepair, RepairDestroy>;

/// Bits per sample of the integer codings libsndfile reads and writes
/// exactly as 32-bit integers; 0 for the others (floats and lossy codecs).
int integerBits(int format)
{
    // The mask removes the container and byte order. The two companded 8-bit codings count as 16
    // bits because they decode to 16-bit values.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
    }
}

// Lets samples be compared by their bits, so 0.0 and -0.0 differ and a NaN equals its own copy.
// The copy through memcpy avoids reading a float through a pointer of another type.
std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct NamedFormat {
    const char* name;
    int format;
};
constexpr NamedFormat kMajors[] = {
    {"wav", SF_FORMAT_WAV}, {"wavex", SF_FORMAT_WAVEX}, {"rf64", SF_FORMAT_RF64}, {"w64", SF_FORMAT_W64},
    {"aiff", SF_FORMAT_AIFF}, {"caf", SF_FORMAT_CAF}, {"au", SF_FORMAT_AU}, {"flac", SF_FORMAT_FLAC},
    {"ogg", SF_FORMAT_OGG}, {"mp3", SF_FORMAT_MPEG},
};
constexpr NamedFormat kSubtypes[] = {
    {"pcm8", SF_FORMAT_PCM_S8}, {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},
    {"pcm32", SF_FORMAT_PCM_32}, {"float", SF_FORMAT_FLOAT}, {"double", SF_FORMAT_DOUBLE},
    {"vorbis", SF_FORMAT_VORBIS}, {"opus", SF_FORMAT_OPUS},
};

/// File name extensions and the major format (and, for the lossy ones, the
/// coding) each names.
struct NamedExtension {
    const char* extension;
    int format;
};
constexpr NamedExtension kExtensions[] = {
    {".wav", SF_FORMAT_WAV}, {".rf64", SF_FORMAT_RF64}, {".w64", SF_FORMAT_W64},
    {".aif", SF_FORMAT_AIFF}, {".aiff", SF_FORMAT_AIFF}, {".aifc", SF_FORMAT_AIFF},
    {".caf", SF_FORMAT_CAF}, {".au", SF_FORMAT_AU}, {".snd", SF_FORMAT_AU},
    {".flac", SF_FORMAT_FLAC}, {".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {".oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS}, {".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
};

/// The name of a lossy coding, or null for a lossless one.
const char* lossyName(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS: return "Ogg Vorbis";
    case SF_FORMAT_OPUS: return "Opus";
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return "MPEG audio";
    default: return nullptr;
    }
}

bool writable(int format, const SF_INFO& input)
{
    SF_INFO probe{};
    probe.samplerate = input.samplerate;
    probe.channels = input.channels;
    probe.format = format;
    return sf_format_check(&probe) != 0;
}

/// "FLAC 24-bit", "WAV float".
std::string formatName(int format)
{
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major);
    std::string name = major.extension != nullptr ? major.extension : "audio";
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (const char* lossy = lossyName(format)) return lossy;
    const int bits = integerBits(format);
    if (bits > 0) return name + " " + std::to_string(bits) + "-bit";
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) return name + " float";
    if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) return name + " double";
    return name;
}

}  // namespace

std::vector<RepairRun> runsFromClicks(const FileResult& detection)
{
    std::vector<RepairRun> runs;
    // A click yields one run for each of its channels, renumbered from 0: frames 100 to 105 on
    // channels 1 and 2 become two runs, on channels 0 and 1.
    for (const ReportedClick& click : detection.events)
        for (const std::int32_t channel : detection.channelsOf(click))
            runs.push_back({click.event.start, click.event.end, channel - 1});
    orderRuns(runs);
    return runs;
}

bool parseOutputFormat(const std::string& text, int& format)
{
    // Without a colon the whole text is the major name, as substr() accepts npos as a length.
    const std::size_t colon = text.find(':');
    const std::string major = text.substr(0, colon);
    const std::string subtype = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    format = 0;
    for (const NamedFormat& named : kMajors)
        if (major == named.name) format = named.format;
    if (format == 0) return false;
    // The coding used when none is named: "wav" means float, "flac" 16-bit and "ogg" vorbis.
    // "wav:" counts as having none named.
    int sub = format == SF_FORMAT_FLAC ? SF_FORMAT_PCM_16 : format == SF_FORMAT_OGG ? SF_FORMAT_VORBIS : SF_FORMAT_FLOAT;
    if (!subtype.empty()) {
        sub = 0;
        for (const NamedFormat& named : kSubtypes)
            if (subtype == named.name) sub = named.format;
        if (sub == 0) return false;
    }
    // Whether the container can hold this coding is not decided here; repairFile() asks
    // libsndfile. On a false return format is not usable.
    format |= sub;
    return true;
}

int outputFormatFor(const std::string& output, int chosen, int inputFormat)
{
    if (chosen != 0) return chosen;
    std::string name = output;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const NamedExtension* named = nullptr;
    for (const NamedExtension& candidate : kExtensions) {
        const std::string extension = candidate.extension;
        if (name.size() > extension.size() && name.ends_with(extension)) named = &candidate;
    }
    if (named == nullptr) return inputFormat;
    const int major = named->format & SF_FORMAT_TYPEMASK;
    const bool opus = (named->format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS;
    if (major == (inputFormat & SF_FORMAT_TYPEMASK) && (!opus || inputFormat == named->format)) return inputFormat;
    if (named->format & SF_FORMAT_SUBMASK) return named->format;  // a lossy coding of its own
    // Another container: the input's sample format when it can hold it;
    // else the nearest it holds (FLAC: 24 bits at most; others: float for a
    // decoded lossy input).
    const int subtype = inputFormat & SF_FORMAT_SUBMASK;
    SF_INFO probe{};
    probe.samplerate = 44100;
    probe.channels = 1;
    probe.format = major | subtype;
    if (lossyName(inputFormat) == nullptr && sf_format_check(&probe)) return major | subtype;
    if (major == SF_FORMAT_FLAC) return major | (integerBits(inputFormat) == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    return major | SF_FORMAT_FLOAT;
}

RunFeeder::RunFeeder(VrnRepair* repair, const std::vector<RepairRun>& runs, std::int64_t startPosition,
                     std::int32_t channels, std::vector<VrnRepairResult>& results)
    : repair_(repair),
      runs_(runs),
      startPosition_(startPosition),
      in_(static_cast<std::size_t>(channels)),
      out_(static_cast<std::size_t>(channels)),
      results_(results)
{
}

void RunFeeder::collect()
{
    VrnRepairResult decided;
    while (vrnRepairNextResult(repair_, &decided)) {
        results_.push_back(decided);
        --held_;
    }
}

bool RunFeeder::process(const float* const* input, float* const* output, std::int32_t frames, std::string& error)
{
    // The runs that start within the block are added before it, up to
    // kRunsAhead waiting at once, so that the stream sees the whole block
    // (its other channels' next clusters are followed ahead over samples
    // given and not yet fed); past that, the block goes in pieces cut where
    // a run starts, each run added when the input reaches it, so that the
    // runs waiting stay bounded whatever the block length. The stream's
    // results do not depend on when a run is added before its start.
    for (std::int32_t done = 0; done < frames;) {
        while (next_ < runs_.size() && runs_[next_].start - startPosition_ < fed_ + frames &&
               (held_ < kRunsAhead || runs_[next_].start - startPosition_ <= fed_ + done)) {
            const RepairRun& run = runs_[next_++];
            if (vrnRepairAddRun(repair_, run.start, run.end, run.channel) != VRN_REPAIR_OK) {
                error = std::string("the repair refused a run: ") + vrnRepairMessage(repair_);
                return false;
            }
            ++held_;
        }
        std::int32_t piece = frames - done;
        if (next_ < runs_.size())
            piece = static_cast<std::int32_t>(
                std::min<std::int64_t>(piece, runs_[next_].start - startPosition_ - (fed_ + done)));
        for (std::size_t c = 0; c < in_.size(); ++c) {
            in_[c] = input[c] + done;
            out_[c] = output[c] + done;
        }
        vrnRepairProcess(repair_, in_.data(), out_.data(), piece);
        collect();
        done += piece;
    }
    fed_ += frames;
    return true;
}

void RunFeeder::addRemaining()
{
    // Runs that start past the audio are refused by nobody: they reach the end.
    for (; next_ < runs_.size(); ++next_) {
        const RepairRun& run = runs_[next_];
        if (vrnRepairAddRun(repair_, run.start, run.end, run.channel) == VRN_REPAIR_OK) ++held_;
    }
    collect();
}

RepairPassResult repairFile(const std::string& input, const RepairTarget& target,
                            const std::vector<RepairRun>& runs, bool knownClicks, const RepairChoices& choices,
                            std::int64_t startPosition, std::int32_t blockLength, FileProgress& progress,
                            const std::string& declick, LiveRuns* live)
{
    RepairPassResult result;
    const std::string& output = target.path;
    OutputNotes& notes = result.notes;
    try {
        SF_INFO info{};
        SndfileHandle in(sf_open(input.c_str(), SFM_READ, &info));
        if (!in) {
            result.error = std::string("cannot read it again for the repair: ") + sf_strerror(nullptr);
            return result;
        }
        result.sampleRate = info.samplerate;
        result.channelCount = info.channels;
        SF_INFO outInfo{};
        outInfo.samplerate = info.samplerate;
        outInfo.channels = info.channels;
        outInfo.format = outputFormatFor(output, target.format, info.format);
        if (!choices.dryRun && !writable(outInfo.format, info)) {
            result.error = "libsndfile cannot write " + formatName(outInfo.format) +
                           " with this rate and channel count; choose another with "
                           "--output-format (for example --output-format wav:float)";
            return result;
        }
        notes.formatName = formatName(outInfo.format);
        if (const char* lossy = lossyName(info.format)) notes.lossyInput = lossy;
        if (const char* lossy = lossyName(outInfo.format)) notes.lossyOutput = lossy;

        std::string error;
        std::unique_ptr<AtomicOutput> atomic;
        SndfileHandle out;
        if (!choices.dryRun) {
            atomic = AtomicOutput::create(output, error, AtomicOutput::Writer::path);
            if (!atomic) {
                result.error = "cannot write \"" + output + "\": " + error;
                return result;
            }
            out.reset(openForWriting(*atomic, outInfo));
            if (!out) {
                result.error = "cannot write \"" + output + "\": " + sf_strerror(nullptr) +
                               (atomic->direct() ? " (this format may need a file it can seek in)"
                                                 : " (another format: --output-format)");
                return result;
            }
        }
        // What the repair took away, input minus output, as 32-bit floats
        // (exact for every integer coding up to 24 bits).
        std::unique_ptr<AtomicOutput> differenceAtomic;
        SndfileHandle difference;
        if (!choices.dryRun && !choices.differencePath.empty()) {
            differenceAtomic = AtomicOutput::create(choices.differencePath, error, AtomicOutput::Writer::path);
            if (!differenceAtomic) {
                result.error = "--difference \"" + choices.differencePath + "\": " + error;
                return result;
            }
            SF_INFO differenceInfo{};
            differenceInfo.samplerate = info.samplerate;
            differenceInfo.channels = info.channels;
            differenceInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            difference.reset(openForWriting(*differenceAtomic, differenceInfo));
            if (!difference) {
                result.error = "--difference \"" + choices.differencePath + "\": cannot write it: " + sf_strerror(nullptr);
                return result;
            }
        }
        // A lossy encoder takes floats: past full scale they are held, not wrapped.
        if (out) sf_command(out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // Metadata first: some containers write it before the audio.
        for (int kind = SF_STR_FIRST; out && kind <= SF_STR_LAST; ++kind)
            if (const char* text = sf_get_string(in.get(), kind)) sf_set_string(out.get(), kind, text);
        {
            using Broadcast = SF_BROADCAST_INFO_VAR(16384);
            const auto broadcast = std::make_unique<Broadcast>();
            std::memset(broadcast.get(), 0, sizeof(Broadcast));
            if (out && sf_command(in.get(), SFC_GET_BROADCAST_INFO, broadcast.get(), sizeof(Broadcast)) == SF_TRUE) {
                // libsndfile takes the record only as long as its coding history.
                const std::size_t used = offsetof(Broadcast, coding_history) +
                                         std::min<std::size_t>(broadcast->coding_history_size, 16000);
                sf_command(out.get(), SFC_SET_BROADCAST_INFO, broadcast.get(),
                           static_cast<int>(std::max(used, sizeof(SF_BROADCAST_INFO))));
            }
        }

        // Integer input travels as libsndfile's full-scale 32-bit integers,
        // which it converts exactly; float and lossy input as doubles (exact
        // for floats). An integer output is quantised here, not by
        // libsndfile (which wraps a float past full scale).
        const int readBits = integerBits(info.format);
        const int writeBits = integerBits(outInfo.format);
        const bool integerIn = readBits > 0;
        const bool integerOut = writeBits > 0 && lossyName(outInfo.format) == nullptr;
        const bool floatOut = (outInfo.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
        // Fewer bits out than in (a float holds 24): every sample is requantised.
        const bool reduces = integerOut && writeBits < (integerIn ? readBits : 24);
        if (reduces) {
            notes.bitsFrom = integerIn ? readBits : 24;
            notes.bitsTo = writeBits;
            notes.dithered = target.dither;
        }
        OutputQuantiser quantiser(integerOut ? writeBits : 32, reduces && target.dither);

        VrnRepairSettings settings;
        vrnRepairDefaultSettings(info.samplerate, &settings);
        settings.strength = choices.strength;
        const double longest = std::nearbyint(choices.maxLengthMs * static_cast<double>(info.samplerate) / 1000.0);
        settings.maxRunLength = static_cast<std::int32_t>(std::clamp(longest, 1.0, 8192.0));
        settings.otherChannels = choices.channelsApart ? 0 : 1;
        if (knownClicks) {
            // The runs are the damaged samples themselves: no margin around them.
            settings.margin = 0;
            settings.clickThreshold = 0.0f;
            settings.guardFactor = 1.0f;
            settings.guardExcess = 0.0f;
            settings.repetitionReach = 0;
            settings.strength = 0.0f;
        }
        RepairHandle repair(vrnRepairCreate(info.channels, info.samplerate, startPosition, &settings));
        if (!repair) {
            result.error = "the repair cannot serve this file (" + std::to_string(info.channels) + " channels, " +
                           std::to_string(info.samplerate) + " Hz)";
            return result;
        }
        std::vector<RepairRun> liveRuns;  // as `live` hands them over
        RunFeeder feeder(repair.get(), live != nullptr ? liveRuns : runs, startPosition, info.channels,
                         result.results);
        // The runs that start before `position` on the timeline, from a
        // detection under way; false (with the error set) when it failed.
        const auto runsBefore = [&](std::int64_t position) {
            if (live == nullptr || live->takeUpTo(position, liveRuns)) return true;
            result.error = "the detection failed";
            return false;
        };
        const std::int32_t latency = vrnRepairLatency(repair.get());
        const std::size_t channels = static_cast<std::size_t>(info.channels);
        // The stream follows a cluster's damage ahead of its decision only
        // over samples it has been given: blocks of kRepairBlockSamples over
        // all channels (or --block's frames, where more) let it start well
        // before the decisions, beside them. The repair is the same for
        // every block length.
        const std::size_t block =
            std::max<std::size_t>(static_cast<std::size_t>(blockLength), std::max<std::size_t>(1, kRepairBlockSamples / channels));
        // Originals by frame, kept until their repaired twin comes out.
        const std::size_t keep = static_cast<std::size_t>(latency) + block;
        std::vector<int> keptInts(integerIn ? keep * channels : 0);
        std::vector<double> keptDoubles(integerIn ? 0 : keep * channels);
        // Two of each buffer that a background task reads into or writes
        // from: one for the task, one for this thread (background_task.h).
        std::vector<int> readBuffersInt[2];
        std::vector<double> readBuffersDouble[2];
        for (int slot = 0; slot < 2; ++slot) {
            readBuffersInt[slot].resize(integerIn ? block * channels : 0);
            readBuffersDouble[slot].resize(integerIn ? 0 : block * channels);
        }
        std::vector<float> rowsIn(block * channels);
        std::vector<float> rowsOut(block * channels);
        std::vector<const float*> inRows(channels);
        std::vector<float*> outRows(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            inRows[c] = rowsIn.data() + c * block;
            outRows[c] = rowsOut.data() + c * block;
        }
        std::vector<int> writeBuffersInt[2];
        std::vector<double> writeBuffersDouble[2];
        std::vector<double> differenceBuffers[2];
        for (int slot = 0; slot < 2; ++slot) {
            writeBuffersInt[slot].resize(integerOut ? block * channels : 0);
            writeBuffersDouble[slot].resize(integerOut ? 0 : block * channels);
            differenceBuffers[slot].resize(difference ? block * channels : 0);
        }

        const double scale = 2147483648.0;  // libsndfile's integers are full-scale 32-bit
        auto originalValue = [&](std::size_t at) -> double {
            return integerIn ? static_cast<double>(keptInts[at]) / scale : keptDoubles[at];
        };
        std::int64_t written = 0;  // frames of the file written so far
        std::int64_t fed = 0;
        // The encoder (FLAC's costs about as much as the repair) writes the
        // last block on a thread of its own while this one works on the
        // next: the same calls in the same order.
        std::int32_t writeFrames[2] = {0, 0};
        std::atomic<bool> writeFailed{false};
        const auto writeSlot = [&](int slot) {
            const sf_count_t n = writeFrames[slot];
            const sf_count_t done = integerOut ? sf_writef_int(out.get(), writeBuffersInt[slot].data(), n)
                                               : sf_writef_double(out.get(), writeBuffersDouble[slot].data(), n);
            written += done;
            if (done != n || (difference && sf_writef_double(difference.get(), differenceBuffers[slot].data(), n) != n))
                writeFailed = true;
        };
        BackgroundTask<decltype(writeSlot)> writer(writeSlot);
        int writing = 0;  // the slot writeOut fills next
        auto writeOut = [&](std::int32_t count, std::int64_t firstFrame) -> bool {
            // Output frame j is file frame firstFrame + j; before the file's start it is padding.
            std::int32_t from = 0;
            if (firstFrame < 0) from = static_cast<std::int32_t>(std::min<std::int64_t>(count, -firstFrame));
            const std::int32_t n = count - from;
            if (n <= 0) return true;
            // The task two blocks back, which wrote from this slot, has
            // finished once the one after it has started.
            std::vector<int>& writeInts = writeBuffersInt[writing];
            std::vector<double>& writeDoubles = writeBuffersDouble[writing];
            std::vector<double>& differences = differenceBuffers[writing];
            for (std::int32_t j = 0; j < n; ++j) {
                const std::int64_t frame = firstFrame + from + j;
                const std::size_t kept = static_cast<std::size_t>(frame) % keep * channels;
                for (std::size_t c = 0; c < channels; ++c) {
                    const float repaired = outRows[c][from + j];
                    const double originalSample = originalValue(kept + c);
                    const bool same = bitsOf(repaired) == bitsOf(static_cast<float>(originalSample));
                    const std::size_t at = static_cast<std::size_t>(j) * channels + c;
                    const double value = same ? originalSample : static_cast<double>(repaired);
                    if (integerOut) {
                        std::int32_t q = 0;
                        if (same && integerIn && !reduces) {
                            q = keptInts[kept + c];  // the file's own bits, exactly
                        } else {
                            q = quantiser.quantise(value);
                        }
                        writeInts[at] = q;
                        const bool differs = integerIn ? q != keptInts[kept + c]
                                                       : static_cast<double>(q) / scale != originalSample;
                        notes.samplesChanged += differs ? 1 : 0;
                    } else {
                        writeDoubles[at] = value;
                        const double stored = floatOut ? static_cast<double>(static_cast<float>(writeDoubles[at]))
                                                       : writeDoubles[at];
                        const bool bothNaN = std::isnan(stored) && std::isnan(originalSample);
                        notes.samplesChanged += !bothNaN && stored != originalSample ? 1 : 0;
                    }
                    if (difference) {
                        const double stored = integerOut ? static_cast<double>(writeInts[at]) / scale
                                              : floatOut ? static_cast<double>(static_cast<float>(writeDoubles[at]))
                                                         : writeDoubles[at];
                        differences[at] = originalSample - stored;
                    }
                }
            }
            if (!out) {
                written += n;
                return true;
            }
            writeFrames[writing] = n;
            writer.start(writing);  // after the task before has finished
            writing = 1 - writing;
            return !writeFailed;  // that task's result
        };
        // Reading and decoding the next block, on a thread of its own too.
        sf_count_t readFrames[2] = {0, 0};
        const auto readSlot = [&](int slot) {
            readFrames[slot] =
                integerIn ? sf_readf_int(in.get(), readBuffersInt[slot].data(), static_cast<sf_count_t>(block))
                          : sf_readf_double(in.get(), readBuffersDouble[slot].data(), static_cast<sf_count_t>(block));
        };
        BackgroundTask<decltype(readSlot)> reader(readSlot);
        int reading = 0;  // the slot the block in hand was read into
        reader.start(reading);

        for (;;) {
            reader.finish();
            const sf_count_t got = readFrames[reading];
            if (got <= 0) break;
            const std::vector<int>& readInts = readBuffersInt[reading];
            const std::vector<double>& readDoubles = readBuffersDouble[reading];
            reading = 1 - reading;
            reader.start(reading);  // the next block, while this one is repaired
            const std::int32_t n = static_cast<std::int32_t>(got);
            for (std::int32_t j = 0; j < n; ++j) {
                const std::size_t kept = static_cast<std::size_t>(fed + j) % keep * channels;
                for (std::size_t c = 0; c < channels; ++c) {
                    const std::size_t at = static_cast<std::size_t>(j) * channels + c;
                    if (integerIn) keptInts[kept + c] = readInts[at];
                    else keptDoubles[kept + c] = readDoubles[at];
                    rowsIn[c * block + static_cast<std::size_t>(j)] = static_cast<float>(originalValue(kept + c));
                }
            }
            if (!runsBefore(startPosition + fed + n)) return result;
            if (!feeder.process(inRows.data(), outRows.data(), n, result.error)) return result;
            if (!writeOut(n, fed - latency)) {
                result.error = std::string("writing \"") + output + "\" failed: " + sf_strerror(out.get());
                return result;
            }
            fed += n;
            progress.framesDone.fetch_add(n, std::memory_order_relaxed);
        }
        if (sf_error(in.get()) != SF_ERR_NO_ERROR) {
            result.error = std::string("reading failed: ") + sf_strerror(in.get());
            return result;
        }
        if (!runsBefore(INT64_MAX)) return result;
        feeder.addRemaining();
        // The last `latency` frames: output k of the stream is file frame k - latency.
        std::int64_t outputs = fed;
        for (std::int32_t count = 1; count > 0;) {
            vrnRepairFinish(repair.get(), outRows.data(), static_cast<std::int32_t>(block), &count);
            const std::int64_t first = outputs - latency;
            outputs += count;
            if (!writeOut(count, first)) {
                result.error = std::string("writing \"") + output + "\" failed: " + sf_strerror(out.get());
                return result;
            }
        }
        feeder.collect();
        writer.finish();
        if (writeFailed) {
            result.error = std::string("writing \"") + output + "\" failed: " + sf_strerror(out.get());
            return result;
        }
        if (live != nullptr && live->broken()) {
            result.repeat = true;
            return result;
        }
        notes.clipped = quantiser.clipped();
        notes.notANumber = quantiser.notANumber();
        if (written != fed) {
            result.error = "wrote " + std::to_string(written) + " of " + std::to_string(fed) + " frames";
            return result;
        }
        if (choices.dryRun) return result;
        if (sf_close(out.release()) != 0) {
            result.error = "closing \"" + output + "\" failed";
            return result;
        }
        if (difference && sf_close(difference.release()) != 0) {
            result.error = "closing \"" + choices.differencePath + "\" failed";
            return result;
        }
        in.reset();
        // A device or a pipe was written straight through: nothing to edit.
        if (!atomic->direct()) {
            MetadataCopy kept = copyMetadata(input, atomic->writePath(), info.format, outInfo.format, declick);
            result.metadataWarnings = std::move(kept.warnings);
            if (!kept.error.empty()) {
                result.error = kept.error;
                return result;
            }
        }
        if (!atomic->commit(error)) result.error = error;
        else if (differenceAtomic && !differenceAtomic->commit(error)) result.error = error;
    } catch (const std::bad_alloc&) {
        result.error = "not enough memory to repair it";
    }
    return result;
}

}  // namespace varnoskel::cli
