#include "repair_pass.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include <sndfile.h>

#include "atomic_path.h"

namespace varnoskel::cli {

namespace {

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
    {"ogg", SF_FORMAT_OGG},
};
constexpr NamedFormat kSubtypes[] = {
    {"pcm8", SF_FORMAT_PCM_S8}, {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},
    {"pcm32", SF_FORMAT_PCM_32}, {"float", SF_FORMAT_FLOAT}, {"double", SF_FORMAT_DOUBLE},
    {"vorbis", SF_FORMAT_VORBIS},
};

}  // namespace

void orderRuns(std::vector<RepairRun>& runs)
{
    std::sort(runs.begin(), runs.end(), [](const RepairRun& a, const RepairRun& b) {
        return a.start != b.start ? a.start < b.start : a.channel < b.channel;
    });
    // Join runs that overlap on their channel, keeping the first's place.
    std::vector<std::size_t> lastOf;
    std::vector<RepairRun> joined;
    for (const RepairRun& run : runs) {
        if (run.channel < 0) continue;
        const std::size_t c = static_cast<std::size_t>(run.channel);
        if (lastOf.size() <= c) lastOf.resize(c + 1, SIZE_MAX);
        if (lastOf[c] != SIZE_MAX && run.start < joined[lastOf[c]].end) {
            joined[lastOf[c]].end = std::max(joined[lastOf[c]].end, run.end);
            continue;
        }
        lastOf[c] = joined.size();
        joined.push_back(run);
    }
    runs = std::move(joined);
}

std::vector<RepairRun> runsFromClicks(const FileResult& detection)
{
    std::vector<RepairRun> runs;
    for (const ReportedClick& click : detection.events)
        for (const std::int32_t channel : detection.channelsOf(click))
            runs.push_back({click.event.start, click.event.end, channel - 1});
    orderRuns(runs);
    return runs;
}

bool parseOutputFormat(const std::string& text, int& format)
{
    const std::size_t colon = text.find(':');
    const std::string major = text.substr(0, colon);
    const std::string subtype = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    format = 0;
    for (const NamedFormat& named : kMajors)
        if (major == named.name) format = named.format;
    if (format == 0) return false;
    int sub = format == SF_FORMAT_FLAC ? SF_FORMAT_PCM_16 : format == SF_FORMAT_OGG ? SF_FORMAT_VORBIS : SF_FORMAT_FLOAT;
    if (!subtype.empty()) {
        sub = 0;
        for (const NamedFormat& named : kSubtypes)
            if (subtype == named.name) sub = named.format;
        if (sub == 0) return false;
    }
    format |= sub;
    return true;
}

RepairPassResult repairFile(const std::string& input, const std::string& output, int outputFormat,
                            const std::vector<RepairRun>& runs, bool knownClicks, const RepairChoices& choices,
                            std::int64_t startPosition, std::int32_t blockLength, FileProgress& progress)
{
    RepairPassResult result;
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
        outInfo.format = outputFormat != 0 ? outputFormat : info.format;
        if (!choices.dryRun && !sf_format_check(&outInfo)) {
            SF_FORMAT_INFO named{};
            named.format = info.format & SF_FORMAT_TYPEMASK;
            sf_command(nullptr, SFC_GET_FORMAT_INFO, &named, sizeof named);
            result.error = std::string("libsndfile cannot write ") + (named.name ? named.name : "this format") +
                           " with this sample format, rate and channel count; choose another with "
                           "--output-format (for example --output-format wav:float)";
            return result;
        }

        std::string error;
        std::unique_ptr<AtomicPath> atomic;
        SndfileHandle out;
        if (!choices.dryRun) {
            atomic = AtomicPath::create(output, error);
            if (!atomic) {
                result.error = error;
                return result;
            }
            out.reset(sf_open(atomic->temporaryPath().c_str(), SFM_WRITE, &outInfo));
            if (!out) {
                result.error = "cannot write \"" + output + "\": " + sf_strerror(nullptr) +
                               " (another format: --output-format)";
                return result;
            }
        }
        // What the repair took away, input minus output, as 32-bit floats
        // (exact for every integer coding up to 24 bits).
        std::unique_ptr<AtomicPath> differenceAtomic;
        SndfileHandle difference;
        if (!choices.dryRun && !choices.differencePath.empty()) {
            differenceAtomic = AtomicPath::create(choices.differencePath, error);
            if (!differenceAtomic) {
                result.error = error;
                return result;
            }
            SF_INFO differenceInfo{};
            differenceInfo.samplerate = info.samplerate;
            differenceInfo.channels = info.channels;
            differenceInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            difference.reset(sf_open(differenceAtomic->temporaryPath().c_str(), SFM_WRITE, &differenceInfo));
            if (!difference) {
                result.error = "--difference \"" + choices.differencePath + "\": cannot write it: " + sf_strerror(nullptr);
                return result;
            }
        }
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

        // Integer codings both ways: samples travel as 32-bit integers, which
        // libsndfile converts exactly; otherwise as doubles (exact for floats).
        const int readBits = integerBits(info.format);
        const int writeBits = integerBits(outInfo.format);
        const bool integer = readBits > 0 && writeBits > 0;

        VrnRepairSettings settings;
        vrnRepairDefaultSettings(info.samplerate, &settings);
        settings.strength = choices.strength;
        const double longest = std::nearbyint(choices.maxLengthMs * static_cast<double>(info.samplerate) / 1000.0);
        settings.maxRunLength = static_cast<std::int32_t>(std::clamp(longest, 1.0, 8192.0));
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
        const std::int32_t latency = vrnRepairLatency(repair.get());
        const std::size_t channels = static_cast<std::size_t>(info.channels);
        const std::size_t block = static_cast<std::size_t>(blockLength);
        // Originals by frame, kept until their repaired twin comes out.
        const std::size_t keep = static_cast<std::size_t>(latency) + block;
        std::vector<int> keptInts(integer ? keep * channels : 0);
        std::vector<double> keptDoubles(integer ? 0 : keep * channels);
        std::vector<int> readInts(integer ? block * channels : 0);
        std::vector<double> readDoubles(integer ? 0 : block * channels);
        std::vector<float> rowsIn(block * channels);
        std::vector<float> rowsOut(block * channels);
        std::vector<const float*> inRows(channels);
        std::vector<float*> outRows(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            inRows[c] = rowsIn.data() + c * block;
            outRows[c] = rowsOut.data() + c * block;
        }
        std::vector<int> writeInts(integer ? block * channels : 0);
        std::vector<double> writeDoubles(integer ? 0 : block * channels);
        std::vector<double> differences(difference ? block * channels : 0);

        const double scale = 2147483648.0;  // libsndfile's integers are full-scale 32-bit
        const double step = std::ldexp(1.0, 32 - writeBits);
        auto original = [&](std::int64_t frame, std::size_t c) -> float {
            const std::size_t at = static_cast<std::size_t>(frame) % keep * channels + c;
            return integer ? static_cast<float>(static_cast<double>(keptInts[at]) / scale)
                           : static_cast<float>(keptDoubles[at]);
        };
        std::int64_t written = 0;  // frames of the file written so far
        std::int64_t fed = 0;
        auto writeOut = [&](std::int32_t count, std::int64_t firstFrame) -> bool {
            // Output frame j is file frame firstFrame + j; before the file's start it is padding.
            std::int32_t from = 0;
            if (firstFrame < 0) from = static_cast<std::int32_t>(std::min<std::int64_t>(count, -firstFrame));
            const std::int32_t n = count - from;
            if (n <= 0) return true;
            for (std::int32_t j = 0; j < n; ++j) {
                const std::int64_t frame = firstFrame + from + j;
                const std::size_t kept = static_cast<std::size_t>(frame) % keep * channels;
                for (std::size_t c = 0; c < channels; ++c) {
                    const float repaired = outRows[c][from + j];
                    const bool same = bitsOf(repaired) == bitsOf(original(frame, c));
                    const std::size_t at = static_cast<std::size_t>(j) * channels + c;
                    if (integer) {
                        if (same) {
                            writeInts[at] = keptInts[kept + c];
                        } else {
                            // Rounded to the file's own precision, within its range.
                            double q = std::nearbyint(static_cast<double>(repaired) * scale / step);
                            const double top = scale / step;
                            q = std::clamp(q, -top, top - 1.0);
                            writeInts[at] = static_cast<int>(q * step);
                        }
                    } else {
                        writeDoubles[at] = same ? keptDoubles[kept + c] : static_cast<double>(repaired);
                    }
                    if (difference)
                        differences[at] = integer ? (static_cast<double>(keptInts[kept + c]) - writeInts[at]) / scale
                                                  : keptDoubles[kept + c] - writeDoubles[at];
                }
            }
            if (!out) {
                written += n;
                return true;
            }
            const sf_count_t done = integer ? sf_writef_int(out.get(), writeInts.data(), n)
                                            : sf_writef_double(out.get(), writeDoubles.data(), n);
            written += done;
            if (difference && sf_writef_double(difference.get(), differences.data(), n) != n) return false;
            return done == n;
        };
        auto collect = [&] {
            VrnRepairResult decided;
            while (vrnRepairNextResult(repair.get(), &decided)) result.results.push_back(decided);
        };

        std::size_t nextRun = 0;
        for (;;) {
            const sf_count_t got = integer ? sf_readf_int(in.get(), readInts.data(), static_cast<sf_count_t>(block))
                                           : sf_readf_double(in.get(), readDoubles.data(), static_cast<sf_count_t>(block));
            if (got <= 0) break;
            const std::int32_t n = static_cast<std::int32_t>(got);
            for (std::int32_t j = 0; j < n; ++j) {
                const std::size_t kept = static_cast<std::size_t>(fed + j) % keep * channels;
                for (std::size_t c = 0; c < channels; ++c) {
                    const std::size_t at = static_cast<std::size_t>(j) * channels + c;
                    if (integer) keptInts[kept + c] = readInts[at];
                    else keptDoubles[kept + c] = readDoubles[at];
                    rowsIn[c * block + static_cast<std::size_t>(j)] = original(fed + j, c);
                }
            }
            while (nextRun < runs.size() && runs[nextRun].start - startPosition < fed + n) {
                const RepairRun& run = runs[nextRun++];
                if (vrnRepairAddRun(repair.get(), run.start, run.end, run.channel) != VRN_REPAIR_OK) {
                    result.error = std::string("the repair refused a run: ") + vrnRepairMessage(repair.get());
                    return result;
                }
            }
            vrnRepairProcess(repair.get(), inRows.data(), outRows.data(), n);
            if (!writeOut(n, fed - latency)) {
                result.error = std::string("writing \"") + output + "\" failed: " + sf_strerror(out.get());
                return result;
            }
            fed += n;
            collect();
            progress.framesDone.fetch_add(n, std::memory_order_relaxed);
        }
        if (sf_error(in.get()) != SF_ERR_NO_ERROR) {
            result.error = std::string("reading failed: ") + sf_strerror(in.get());
            return result;
        }
        // Runs that start past the audio are refused by nobody: they reach the end.
        for (; nextRun < runs.size(); ++nextRun) {
            const RepairRun& run = runs[nextRun];
            vrnRepairAddRun(repair.get(), run.start, run.end, run.channel);
        }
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
        collect();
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
        if (!atomic->commit(error)) result.error = error;
        else if (differenceAtomic && !differenceAtomic->commit(error)) result.error = error;
    } catch (const std::bad_alloc&) {
        result.error = "not enough memory to repair it";
    }
    return result;
}

}  // namespace varnoskel::cli
