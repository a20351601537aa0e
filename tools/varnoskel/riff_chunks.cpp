/*
 * Reads the chunks around a WAVE file's audio and turns chunks back into bytes. readRiff walks the
 * file once, loading every chunk into the layout except the first data chunk, of which it notes
 * only the offset and length. infoEntries splits a LIST/INFO payload into id and text pairs, and
 * infoChunk does the reverse. Reading and writing share one rule: an odd payload is followed by a
 * pad byte that its size field does not count.
 */
#include "riff_chunks.h"

#include <fstream>

namespace varnoskel::cli {

std::string RiffChunk::listType() const
{
    return id == "LIST" && payload.size() >= 4 ? payload.substr(0, 4) : std::string();
}

std::string RiffChunk::bytes() const
{
    std::string out = id;
    putLittle32(out, static_cast<std::uint32_t>(payload.size()));
    out += payload;
    if (payload.size() % 2 != 0) out += '\0';
    return out;
}

void putLittle32(std::string& out, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFFu);
}

std::uint32_t littleAt(const std::string& bytes, std::size_t at, int width)
{
    std::uint32_t value = 0;
    // Goes from the highest byte down, so 10 01 00 00 (hex) gives 0x110, or 272. The caller must
    // make sure that `width` bytes exist at `at`.
    for (int k = width - 1; k >= 0; --k)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    return value;
}

bool readRiff(const std::string& path, RiffLayout& layout, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read it";
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::uint64_t fileSize = static_cast<std::uint64_t>(file.tellg());
    file.seekg(0);
    std::string header(12, '\0');
    if (!file.read(header.data(), 12) || (header.compare(0, 4, "RIFF") != 0 && header.compare(0, 4, "RF64") != 0) ||
        header.compare(8, 4, "WAVE") != 0) {
        error = "not a RIFF WAVE file";
        return false;
    }
    layout.rf64 = header.compare(0, 4, "RF64") == 0;
    // A recorder that stopped early may leave the RIFF size at 0 or past the
    // file: then the chunks run to the end of the file.
    const std::uint64_t declared = 8 + static_cast<std::uint64_t>(littleAt(header, 4, 4));
    // The size field leaves out the first 8 bytes: 36 means the chunks end at 44. A field of 0
    // gives 8, which fails the > 12 test.
    std::uint64_t end = declared > 12 && declared <= fileSize ? declared : fileSize;
    std::uint64_t dataSize64 = 0;  // an RF64's data size, from its ds64 chunk
    bool afterAudio = false;
    for (std::uint64_t at = 12; at + 8 <= end;) {
        std::string chunkHeader(8, '\0');
        file.seekg(static_cast<std::streamoff>(at));
        if (!file.read(chunkHeader.data(), 8)) break;
        const std::string id = chunkHeader.substr(0, 4);
        std::uint64_t size = littleAt(chunkHeader, 4, 4);
        if (id == "data" && !afterAudio) {
            // The real size comes from ds64, which has to precede data; without it dataSize64 is
            // still 0 and the next test takes the rest of the file.
            if (layout.rf64 && size == 0xFFFFFFFFu) size = dataSize64;
            // A data size of 0 or past the end (an unfinished recording): the samples run to the end.
            if (size == 0 || at + 8 + size > end) size = end - (at + 8);
            layout.audioOffset = at + 8;
            layout.audioBytes = size;
            afterAudio = true;
        } else {
            // Tested before the payload is allocated, so a damaged size field cannot demand a huge
            // buffer.
            if (at + 8 + size > end) {
                layout.truncated = true;
                break;
            }
            RiffChunk chunk{id, std::string(static_cast<std::size_t>(size), '\0'), afterAudio};
            if (!file.read(chunk.payload.data(), static_cast<std::streamsize>(size))) {
                error = "reading its chunks failed";
                return false;
            }
            // ds64 opens with two 64-bit sizes, RIFF then data, each with its low half first. The
            // walk's end is corrected here, before later chunks are measured against it.
            if (layout.rf64 && id == "ds64" && size >= 16) {
                const std::uint64_t riff64 = (std::uint64_t{littleAt(chunk.payload, 4, 4)} << 32) | littleAt(chunk.payload, 0, 4);
                dataSize64 = (std::uint64_t{littleAt(chunk.payload, 12, 4)} << 32) | littleAt(chunk.payload, 8, 4);
                end = riff64 > 12 && riff64 + 8 <= fileSize ? riff64 + 8 : fileSize;
            }
            layout.chunks.push_back(std::move(chunk));
        }
        // Chunks start at even offsets: a size of 5 advances 14 bytes.
        at += 8 + size + (size % 2);
    }
    if (!afterAudio) {
        error = "it has no data chunk";
        return false;
    }
    return true;
}

std::vector<InfoEntry> infoEntries(const std::string& payload)
{
    std::vector<InfoEntry> entries;
    // Starts past the four-character list type.
    for (std::size_t at = 4; at + 8 <= payload.size();) {
        const std::size_t size = littleAt(payload, at + 4, 4);
        // An entry that overruns the payload ends the list; those before it are kept.
        if (at + 8 + size > payload.size()) break;
        std::string text = payload.substr(at + 8, size);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        entries.emplace_back(payload.substr(at, 4), std::move(text));
        at += 8 + size + (size % 2);
    }
    return entries;
}

RiffChunk infoChunk(const std::vector<InfoEntry>& entries)
{
    RiffChunk chunk{"LIST", "INFO", false};
    for (const auto& [id, text] : entries) {
        // The NUL counts towards the entry's size, so "abcd" is stored with size 5 and a pad byte.
        RiffChunk entry{id, text + '\0', false};
        chunk.payload += entry.bytes();
    }
    return chunk;
}

}  // namespace varnoskel::cli
