#include "metadata_copy.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sndfile.h>

#include "file_splice.h"
#include "flac_blocks.h"
#include "ogg_comments.h"
#include "riff_chunks.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

/// Padding left after a FLAC's metadata (bytes), as the flac tool leaves by
/// default: a tag editor can then add a little without rewriting the file.
constexpr std::size_t kFlacPaddingLength = 8192;

/// The tag that carries coding-history lines in FLAC and Ogg files.
constexpr const char* kHistoryKey = "CODING_HISTORY";

enum class Container { riff, flac, ogg, other };

Container containerOf(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64: return Container::riff;
    case SF_FORMAT_FLAC: return Container::flac;
    case SF_FORMAT_OGG: {
        const int codec = format & SF_FORMAT_SUBMASK;
        return codec == SF_FORMAT_VORBIS || codec == SF_FORMAT_OPUS ? Container::ogg : Container::other;
    }
    default: return Container::other;
    }
}

bool isOpus(int format)
{
    return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS;
}

/// "WAV", "FLAC", "AIFF": libsndfile's name of the major format up to its explanation.
std::string formatName(int format)
{
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return "this";
    const std::string name = info.name;
    return name.substr(0, name.find(" ("));
}

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

/// INFO entries and the Vorbis comment fields of the same meaning.
struct InfoField {
    const char* id;
    const char* key;
};
constexpr InfoField kInfoFields[] = {
    {"INAM", "TITLE"},   {"IART", "ARTIST"},    {"IPRD", "ALBUM"},   {"ICMT", "COMMENT"},     {"ICRD", "DATE"},
    {"IGNR", "GENRE"},   {"ICOP", "COPYRIGHT"}, {"ISFT", "ENCODER"}, {"ITRK", "TRACKNUMBER"},
};

/// The Vorbis key of an INFO id, or null when the two formats share no field.
const char* keyOfInfo(const std::string& id)
{
    for (const InfoField& field : kInfoFields)
        if (id == field.id) return field.key;
    return nullptr;
}

/// The text fields of the broadcast extension (offset and length in bytes)
/// and the tags that carry them in FLAC and Ogg files, named after the fields.
struct BextField {
    std::size_t offset;
    std::size_t length;
    const char* key;
};
constexpr BextField kBextFields[] = {
    {0, 256, "DESCRIPTION"},        {256, 32, "ORIGINATOR"},     {288, 32, "ORIGINATOR_REFERENCE"},
    {320, 10, "ORIGINATION_DATE"},  {330, 8, "ORIGINATION_TIME"},
};
constexpr const char* kTimeReferenceKey = "TIME_REFERENCE";  ///< samples since midnight, 64 bits
constexpr std::size_t kBextTimeReference = 338;
constexpr std::size_t kBextVersion = 346;
constexpr std::size_t kBextUmid = 348;      ///< 64 bytes
constexpr std::size_t kBextLoudness = 412;  ///< five 16-bit values (version 2)
constexpr std::size_t kBextFixedLength = 602;  ///< everything before the coding history

/// What the input holds that the output might keep.
struct Carried {
    Container from = Container::other;
    std::vector<RiffChunk> chunks;      ///< a WAV's chunks but the samples' own and fillers
    std::vector<FlacBlock> blocks;      ///< a FLAC's blocks but the stream's own and padding
    std::vector<std::string> entries;   ///< a FLAC's or Ogg file's comment: "KEY=value"
    std::vector<std::string> pictures;  ///< a FLAC's or Ogg file's pictures, as FLAC picture payloads
};

/// What the output cannot hold, each named once.
class Losses {
public:
    void add(const std::string& item)
    {
        if (std::find(items_.begin(), items_.end(), item) == items_.end()) items_.push_back(item);
    }
    /// "not kept in the FLAC output: ...", or empty when nothing was lost.
    std::string warning(int outputFormat) const
    {
        if (items_.empty()) return {};
        std::string line = "metadata not kept in the " + formatName(outputFormat) + " output: ";
        for (std::size_t k = 0; k < items_.size(); ++k) line += (k > 0 ? ", " : "") + items_[k];
        return line;
    }

private:
    std::vector<std::string> items_;
};

/// Chunks that describe the samples (written anew with them) or hold nothing.
bool isAudioOrFiller(const std::string& id)
{
    for (const char* own : {"fmt ", "data", "fact", "PEAK", "ds64", "JUNK", "junk", "PAD ", "pad ", "FLLR"})
        if (id == own) return true;
    return false;
}

std::string chunkName(const RiffChunk& chunk)
{
    const std::string list = chunk.listType();
    return "the '" + chunk.id + "'" + (list.empty() ? "" : " (" + list + ")") + " chunk";
}

std::string flacBlockName(int type)
{
    if (type == kFlacCueSheet) return "the FLAC cue sheet";
    if (type == kFlacApplication) return "FLAC application blocks";
    if (type == kFlacPicture) return "pictures";
    return "FLAC blocks of type " + std::to_string(type);
}

std::vector<std::string> historyLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        from = end + 1;
    }
    return lines;
}

/// A field of fixed width: the text up to its first NUL.
std::string fixedText(const std::string& bytes, std::size_t offset, std::size_t length)
{
    if (offset >= bytes.size()) return {};
    std::string text = bytes.substr(offset, std::min(length, bytes.size() - offset));
    return text.substr(0, text.find('\0'));
}

/// The broadcast extension `payload` with `lines` added to its coding history.
std::string withHistory(std::string payload, const std::vector<std::string>& lines)
{
    if (payload.size() < kBextFixedLength) payload.resize(kBextFixedLength, '\0');
    std::string history = payload.substr(kBextFixedLength);
    history = history.substr(0, history.find('\0'));
    if (!history.empty() && history.back() != '\n') history += "\r\n";
    for (const std::string& line : lines) history += line + "\r\n";
    // An even length, as libsndfile writes it: its RF64 reader skips no pad byte after this chunk.
    if (history.size() % 2 != 0) history += '\0';
    return payload.substr(0, kBextFixedLength) + history;
}

/// A version-1 broadcast extension with nothing but zeros in its fields.
std::string emptyBext()
{
    std::string payload(kBextFixedLength, '\0');
    payload[kBextVersion] = 1;
    return payload;
}

/// The tags a WAV's chunks become in a FLAC or Ogg file: INFO entries of a
/// common meaning, the broadcast extension's text fields, time reference and
/// coding history (one tag a line). Everything else is a loss.
std::vector<std::string> entriesFromRiff(const std::vector<RiffChunk>& chunks, Losses& losses)
{
    std::vector<std::string> entries;
    for (const RiffChunk& chunk : chunks) {
        if (chunk.listType() == "INFO") {
            for (const auto& [id, text] : infoEntries(chunk.payload)) {
                const char* key = keyOfInfo(id);
                if (key != nullptr && !text.empty()) entries.push_back(std::string(key) + "=" + text);
                else if (key == nullptr) losses.add("the INFO entry " + id);
            }
        } else if (chunk.id == "bext") {
            const std::string& bext = chunk.payload;
            for (const BextField& field : kBextFields) {
                const std::string text = fixedText(bext, field.offset, field.length);
                if (!text.empty()) entries.push_back(std::string(field.key) + "=" + text);
            }
            if (bext.size() >= kBextFixedLength) {
                std::uint64_t reference = littleAt(bext, kBextTimeReference + 4, 4);
                reference = (reference << 32) | littleAt(bext, kBextTimeReference, 4);
                if (reference != 0) entries.push_back(std::string(kTimeReferenceKey) + "=" + std::to_string(reference));
                if (bext.find_first_not_of('\0', kBextUmid) < kBextUmid + 64) losses.add("the broadcast extension's UMID");
                const std::uint32_t version = littleAt(bext, kBextVersion, 2);
                for (std::size_t k = 0; k < 5 && version >= 2; ++k) {
                    const std::uint32_t value = littleAt(bext, kBextLoudness + 2 * k, 2);
                    if (value != 0 && value != 0x7FFF) losses.add("the broadcast extension's loudness values");
                }
            }
            for (const std::string& line : historyLines(bext.size() > kBextFixedLength ? bext.substr(kBextFixedLength)
                                                                                       : std::string()))
                entries.push_back(std::string(kHistoryKey) + "=" + line);
        } else {
            losses.add(chunkName(chunk));
        }
    }
    return entries;
}

/// The chunks tags become in a WAV: a broadcast extension (its text fields,
/// time reference and coding history) and an INFO list. The rest is a loss.
std::vector<RiffChunk> riffFromEntries(const Carried& carried, Losses& losses)
{
    std::string bext = emptyBext();
    bool bextUsed = false;
    std::vector<std::string> history;
    std::vector<InfoEntry> info;
    for (const std::string& entry : carried.entries) {
        const std::string key = upper(entryKey(entry));
        const std::string value = entryValue(entry);
        if (key == kHistoryKey) {
            history.push_back(value);
            continue;
        }
        bool used = false;
        for (const BextField& field : kBextFields) {
            if (key != field.key) continue;
            used = true;
            if (!fixedText(bext, field.offset, field.length).empty()) {
                losses.add(key + "'s values after the first");  // a field holds one
                break;
            }
            if (value.size() > field.length) losses.add(key + " beyond its " + std::to_string(field.length) + " bytes");
            std::memcpy(bext.data() + field.offset, value.data(), std::min(value.size(), field.length));
            bextUsed = true;
        }
        if (key == kTimeReferenceKey) {
            std::int64_t reference = 0;
            used = parseInteger(value, reference) && reference >= 0;
            for (int k = 0; k < 8 && used; ++k)
                bext[kBextTimeReference + static_cast<std::size_t>(k)] =
                    static_cast<char>((static_cast<std::uint64_t>(reference) >> (8 * k)) & 0xFFu);
            bextUsed = bextUsed || used;
        }
        for (const InfoField& field : kInfoFields) {
            if (used || key != field.key) continue;
            used = true;
            auto same = std::find_if(info.begin(), info.end(), [&](const InfoEntry& e) { return e.first == field.id; });
            // INFO holds one text an id: several values are joined.
            if (same != info.end()) same->second += "; " + value;
            else info.emplace_back(field.id, value);
        }
        if (!used) losses.add(entryKey(entry));
    }
    if (!carried.pictures.empty()) losses.add("pictures");
    for (const FlacBlock& block : carried.blocks)
        if (block.type != kFlacVorbisComment && block.type != kFlacPicture) losses.add(flacBlockName(block.type));
    std::vector<RiffChunk> chunks;
    if (bextUsed || !history.empty()) chunks.push_back({"bext", withHistory(bext, history), false});
    if (!info.empty()) chunks.push_back(infoChunk(info));
    return chunks;
}

/// Reads what the input holds. An input whose metadata cannot be read keeps
/// what libsndfile carried and says so.
Carried readInput(const std::string& input, int inputFormat, Losses& losses, std::vector<std::string>& warnings)
{
    Carried carried;
    std::string error;
    switch (containerOf(inputFormat)) {
    case Container::riff: {
        RiffLayout layout;
        if (!readRiff(input, layout, error)) break;
        carried.from = Container::riff;
        for (RiffChunk& chunk : layout.chunks)
            if (!isAudioOrFiller(chunk.id)) carried.chunks.push_back(std::move(chunk));
        if (layout.truncated) losses.add("a chunk cut short by the end of the input");
        break;
    }
    case Container::flac: {
        FlacLayout layout;
        if (!readFlac(input, layout, error)) break;
        carried.from = Container::flac;
        if (layout.id3Skipped) losses.add("the ID3v2 tag before the FLAC stream");
        for (FlacBlock& block : layout.blocks) {
            if (block.type == kFlacStreamInfo || block.type == kFlacSeekTable || block.type == kFlacPadding) continue;
            if (block.type == kFlacVorbisComment) {
                VorbisComment comment;
                if (!parseVorbisComment(block.payload, comment)) {
                    losses.add("a damaged Vorbis comment");
                    continue;
                }
                carried.entries.insert(carried.entries.end(), comment.entries.begin(), comment.entries.end());
            }
            if (block.type == kFlacPicture) carried.pictures.push_back(block.payload);
            carried.blocks.push_back(std::move(block));
        }
        break;
    }
    case Container::ogg: {
        OggComments comments;
        if (!readOggComments(input, isOpus(inputFormat), comments, error)) break;
        carried.from = Container::ogg;
        carried.entries = std::move(comments.entries);
        carried.pictures = std::move(comments.pictures);
        break;
    }
    case Container::other: break;
    }
    if (!error.empty()) warnings.push_back("its metadata cannot be read (" + error + "): only what libsndfile maps is kept");
    return carried;
}

/// The tags of a FLAC or Ogg output: the input's comment as it is, or a WAV's
/// chunks turned into tags, or (input of another format) what libsndfile
/// wrote, `own`, under the usual capital keys.
std::vector<std::string> outputEntries(const Carried& carried, const std::vector<std::string>& own, Losses& losses)
{
    if (carried.from == Container::riff) return entriesFromRiff(carried.chunks, losses);
    if (carried.from != Container::other) return carried.entries;
    std::vector<std::string> entries;
    for (const std::string& entry : own) entries.push_back(upper(entryKey(entry)) + entry.substr(entryKey(entry).size()));
    return entries;
}

bool writeRiff(const std::string& output, const Carried& carried, const std::string& line, Losses& losses,
               std::vector<std::string>& warnings, std::string& error)
{
    RiffLayout layout;
    if (!readRiff(output, layout, error)) return false;
    std::string head = layout.rf64 ? "RF64----WAVE" : "RIFF----WAVE";
    std::vector<RiffChunk> chunks;
    std::size_t ds64At = 0;  // where an RF64's ds64 chunk stands in `head`
    for (const RiffChunk& chunk : layout.chunks) {
        if (chunk.id == "ds64") ds64At = head.size();
        if (isAudioOrFiller(chunk.id)) head += chunk.bytes();
        else if (carried.from == Container::other) chunks.push_back(chunk);
    }
    if (carried.from == Container::riff) chunks = carried.chunks;
    else if (carried.from != Container::other) chunks = riffFromEntries(carried, losses);
    auto bext = std::find_if(chunks.begin(), chunks.end(), [](const RiffChunk& c) { return c.id == "bext"; });
    if (bext == chunks.end()) {
        chunks.insert(chunks.begin(), RiffChunk{"bext", emptyBext(), false});
        bext = chunks.begin();
    } else if (carried.from == Container::other) {
        // libsndfile adds a line naming itself to every history it writes: this line replaces it.
        std::vector<std::string> lines = historyLines(bext->payload.substr(std::min(bext->payload.size(), kBextFixedLength)));
        if (!lines.empty() && lines.back().find("T=libsndfile") != std::string::npos) lines.pop_back();
        bext->payload = withHistory(bext->payload.substr(0, std::min(bext->payload.size(), kBextFixedLength)), lines);
    }
    bext->payload = withHistory(bext->payload, {line});

    std::string tail = layout.audioBytes % 2 != 0 ? std::string(1, '\0') : std::string();
    for (const RiffChunk& chunk : chunks) (chunk.afterAudio ? tail : head) += chunk.bytes();
    head += "data";
    putLittle32(head, layout.rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(layout.audioBytes));
    const std::uint64_t total = head.size() + layout.audioBytes + tail.size();
    std::string size;
    if (layout.rf64) {
        // The RIFF size goes into the ds64 chunk (its first 8 bytes); the data size there stays.
        if (ds64At == 0) {
            error = "its ds64 chunk is missing";
            return false;
        }
        putLittle32(size, static_cast<std::uint32_t>((total - 8) & 0xFFFFFFFFu));
        putLittle32(size, static_cast<std::uint32_t>((total - 8) >> 32));
        head.replace(ds64At + 8, 8, size);
        head.replace(4, 4, std::string(4, '\xFF'));
        return spliceFile(output, layout.audioOffset, layout.audioOffset + layout.audioBytes, head, tail, error);
    }
    if (total - 8 > 0xFFFFFFFFu) {
        warnings.push_back("the chunks would take the WAV output past its 4 GiB limit: only what libsndfile wrote is kept");
        return true;
    }
    putLittle32(size, static_cast<std::uint32_t>(total - 8));
    head.replace(4, 4, size);
    return spliceFile(output, layout.audioOffset, layout.audioOffset + layout.audioBytes, head, tail, error);
}

bool writeFlac(const std::string& output, const Carried& carried, const std::string& line, Losses& losses,
               std::vector<std::string>& warnings, std::string& error)
{
    FlacLayout layout;
    if (!readFlac(output, layout, error)) return false;
    std::vector<FlacBlock> blocks;
    VorbisComment comment;
    for (const FlacBlock& block : layout.blocks) {
        if (block.type == kFlacStreamInfo || block.type == kFlacSeekTable) blocks.push_back(block);
        if (block.type == kFlacVorbisComment) parseVorbisComment(block.payload, comment);
    }
    comment.entries = outputEntries(carried, comment.entries, losses);
    comment.entries.push_back(std::string(kHistoryKey) + "=" + line);
    FlacBlock tags{kFlacVorbisComment, vorbisCommentPayload(comment)};
    if (tags.payload.size() > kFlacMaxBlockLength) {
        warnings.push_back("the tags are too long for one FLAC block: only the coding history is kept");
        comment.entries.assign(1, comment.entries.back());
        tags.payload = vorbisCommentPayload(comment);
    }
    // A FLAC input's blocks in their order, its comment's place taken by the new one.
    const std::size_t firstCopied = blocks.size();
    bool tagsPlaced = false;
    if (carried.from == Container::flac) {
        for (const FlacBlock& block : carried.blocks) {
            if (block.type != kFlacVorbisComment) blocks.push_back(block);
            else if (!tagsPlaced) blocks.push_back(tags);
            tagsPlaced = tagsPlaced || block.type == kFlacVorbisComment;
        }
    } else {
        for (const std::string& picture : carried.pictures) {
            if (picture.size() <= kFlacMaxBlockLength) blocks.push_back({kFlacPicture, picture});
            else losses.add("a picture too large for a FLAC block");
        }
    }
    if (!tagsPlaced) blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(firstCopied), tags);
    blocks.push_back({kFlacPadding, std::string(kFlacPaddingLength, '\0')});
    std::error_code failed;
    const std::uint64_t end = std::filesystem::file_size(output, failed);
    if (failed) {
        error = "cannot measure it: " + failed.message();
        return false;
    }
    return spliceFile(output, layout.audioOffset, end, flacHead(blocks), {}, error);
}

bool writeOgg(const std::string& output, bool opus, const Carried& carried, const std::string& line, Losses& losses,
              std::string& error)
{
    OggComments comments;
    if (carried.from == Container::other && !readOggComments(output, opus, comments, error)) return false;
    comments.entries = outputEntries(carried, comments.entries, losses);
    comments.entries.push_back(std::string(kHistoryKey) + "=" + line);
    comments.pictures = carried.pictures;
    for (const FlacBlock& block : carried.blocks)
        if (block.type != kFlacVorbisComment && block.type != kFlacPicture) losses.add(flacBlockName(block.type));
    std::vector<std::string> refused;
    if (!writeOggComments(output, opus, comments, refused, error)) return false;
    for (const std::string& item : refused) losses.add(item);
    return true;
}

/// Outputs of other formats keep what libsndfile carried: the named strings
/// it wrote and, where the format has one, the broadcast extension. The rest
/// of the input's metadata is a loss.
void countOtherLosses(const Carried& carried, const std::string& output, Losses& losses)
{
    struct NamedString {
        const char* key;
        int type;
    };
    static constexpr NamedString kStrings[] = {
        {"TITLE", SF_STR_TITLE}, {"ARTIST", SF_STR_ARTIST},       {"ALBUM", SF_STR_ALBUM},
        {"COMMENT", SF_STR_COMMENT}, {"DATE", SF_STR_DATE},       {"GENRE", SF_STR_GENRE},
        {"COPYRIGHT", SF_STR_COPYRIGHT}, {"ENCODER", SF_STR_SOFTWARE}, {"TRACKNUMBER", SF_STR_TRACKNUMBER},
        {"LICENSE", SF_STR_LICENSE},
    };
    SF_INFO info{};
    SNDFILE* written = sf_open(output.c_str(), SFM_READ, &info);
    SF_BROADCAST_INFO broadcast{};
    const bool hasBext = written != nullptr &&
                         sf_command(written, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE;
    auto stringKept = [&](const std::string& key) {
        for (const NamedString& named : kStrings)
            if (key == named.key && written != nullptr && sf_get_string(written, named.type) != nullptr) return true;
        return false;
    };
    for (const RiffChunk& chunk : carried.chunks) {
        if (chunk.listType() == "INFO") {
            for (const auto& [id, text] : infoEntries(chunk.payload)) {
                const char* key = keyOfInfo(id);
                if (key == nullptr || !stringKept(key)) losses.add("the INFO entry " + id);
            }
        } else if (chunk.id != "bext" || !hasBext) {
            losses.add(chunkName(chunk));
        }
    }
    for (const std::string& entry : carried.entries) {
        const std::string key = upper(entryKey(entry));
        bool kept = stringKept(key) || (hasBext && (key == kHistoryKey || key == kTimeReferenceKey));
        for (const BextField& field : kBextFields) kept = kept || (hasBext && key == field.key);
        if (!kept) losses.add(entryKey(entry));
    }
    if (written != nullptr) sf_close(written);
    if (!carried.pictures.empty()) losses.add("pictures");
    for (const FlacBlock& block : carried.blocks)
        if (block.type != kFlacVorbisComment && block.type != kFlacPicture) losses.add(flacBlockName(block.type));
}

/// One line of coding history in the form broadcast WAV files use: coding,
/// rate, word length, mode, then the text naming what was done.
std::string historyLine(int format, const SF_INFO& info, const std::string& declick)
{
    const int codec = format & SF_FORMAT_SUBMASK;
    std::string line = codec == SF_FORMAT_VORBIS ? "A=VORBIS" : codec == SF_FORMAT_OPUS ? "A=OPUS" : "A=PCM";
    line += ",F=" + std::to_string(info.samplerate);
    int bits = 0;
    switch (codec) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: bits = 8; break;
    case SF_FORMAT_PCM_16: bits = 16; break;
    case SF_FORMAT_PCM_24: bits = 24; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: bits = 32; break;
    case SF_FORMAT_DOUBLE: bits = 64; break;
    default: break;
    }
    if (bits > 0) line += ",W=" + std::to_string(bits);
    line += ",M=" + std::string(info.channels == 1   ? "mono"
                                : info.channels == 2 ? "stereo"
                                                     : std::to_string(info.channels) + "-channel");
    return line + ",T=" + declick;
}

}  // namespace

std::string declickDescription(const DetectionSettings& settings, const std::string& runsPath)
{
    std::string text = std::string("varnoskel ") + VARNOSKEL_VERSION + " repair; declick of ";
    if (!runsPath.empty()) {
        text += "the runs listed in " + std::filesystem::path(runsPath).filename().string() + " (each repaired whole)";
    } else {
        text += "the clicks found by " + methodIdText(settings.method.methodId) + " " +
                (settings.method.name != nullptr ? settings.method.name : "");
        const std::string parameters = parameterSummary(settings);
        if (!parameters.empty()) text += " (" + parameters + ")";
    }
    // A coding history separates its fields by commas, and its lines by CR LF.
    for (char& c : text)
        if (c == ',') c = ';';
        else if (c == '\r' || c == '\n') c = ' ';
    return text;
}

MetadataCopy copyMetadata(const std::string& input, const std::string& output, int inputFormat, int outputFormat,
                          const std::string& declick)
{
    MetadataCopy result;
    SF_INFO info{};
    if (SNDFILE* written = sf_open(output.c_str(), SFM_READ, &info)) sf_close(written);
    const std::string line = historyLine(outputFormat, info, declick);
    Losses losses;
    const Carried carried = readInput(input, inputFormat, losses, result.warnings);
    bool written = true;
    switch (containerOf(outputFormat)) {
    case Container::riff: written = writeRiff(output, carried, line, losses, result.warnings, result.error); break;
    case Container::flac: written = writeFlac(output, carried, line, losses, result.warnings, result.error); break;
    case Container::ogg: written = writeOgg(output, isOpus(outputFormat), carried, line, losses, result.error); break;
    case Container::other: countOtherLosses(carried, output, losses); break;
    }
    if (!written) {
        result.error = "its metadata could not be written: " + result.error;
        return result;
    }
    const std::string lost = losses.warning(outputFormat);
    if (!lost.empty()) result.warnings.push_back(lost);
    return result;
}

}  // namespace varnoskel::cli
