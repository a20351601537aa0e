/*
 * Takes a FLAC file's metadata apart into raw blocks and builds the bytes again. readFlac walks
 * from the stream marker to the block flagged last and notes where the audio begins; flacHead
 * turns a list of blocks back into the bytes that stand before the audio. The Vorbis comment
 * functions do the same one level down, between a block's payload and its text entries.
 */
#include "flac_blocks.h"

#include <fstream>

#include "riff_chunks.h"

namespace varnoskel::cli {

// Blocks are appended, so layout should come in empty; after a failure it may hold the blocks read
// so far.
bool readFlac(const std::string& path, FlacLayout& layout, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read it";
        return false;
    }
    std::uint64_t at = 0;
    std::string magic(10, '\0');
    if (!file.read(magic.data(), 10)) {
        error = "not a FLAC file";
        return false;
    }
    if (magic.compare(0, 3, "ID3") == 0) {
        // ID3v2: a 10-byte header, a size in 7-bit bytes, and a 10-byte footer when flagged.
        std::uint64_t size = 0;
        // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, so the stream is looked for at 267, or at
        // 277 with a footer.
        for (int k = 6; k < 10; ++k) size = (size << 7) | (static_cast<unsigned char>(magic[k]) & 0x7Fu);
        at = 10 + size + ((static_cast<unsigned char>(magic[5]) & 0x10u) ? 10 : 0);
        layout.id3Skipped = true;
        file.seekg(static_cast<std::streamoff>(at));
        // An emptied string fails the marker comparison below, so a tag with nothing behind it is
        // reported as not FLAC.
        if (!file.read(magic.data(), 4)) magic.clear();
    }
    if (magic.compare(0, 4, "fLaC") != 0) {
        error = "not a FLAC file";
        return false;
    }
    at += 4;
    for (bool last = false; !last;) {
        unsigned char header[4];
        // The 10-byte read above can go past the marker, so the position is set again from the
        // running offset.
        file.seekg(static_cast<std::streamoff>(at));
        if (!file.read(reinterpret_cast<char*>(header), 4)) {
            error = "its metadata blocks end early";
            return false;
        }
        last = (header[0] & 0x80u) != 0;
        FlacBlock block;
        block.type = header[0] & 0x7F;
        const std::size_t length = (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) | header[3];
        block.payload.resize(length);
        // The FLAC format forbids type 127, because such a header could be confused with a frame's
        // sync code.
        if (block.type == 127 || !file.read(block.payload.data(), static_cast<std::streamsize>(length))) {
            error = "a metadata block is damaged";
            return false;
        }
        layout.blocks.push_back(std::move(block));
        at += 4 + length;
    }
    layout.audioOffset = at;
    return true;
}

std::string flacHead(const std::vector<FlacBlock>& blocks)
{
    std::string out = "fLaC";
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const std::size_t length = blocks[k].payload.size();
        // A Vorbis comment block (type 4) gets 0x04 here, or 0x84 when it is last.
        out += static_cast<char>(blocks[k].type | (k + 1 == blocks.size() ? 0x80 : 0));
        out += static_cast<char>((length >> 16) & 0xFFu);
        out += static_cast<char>((length >> 8) & 0xFFu);
        out += static_cast<char>(length & 0xFFu);
        out += blocks[k].payload;
    }
    return out;
}

bool parseVorbisComment(const std::string& payload, VorbisComment& comment)
{
    std::size_t at = 0;
    auto text = [&](std::string& into) {
        if (at + 4 > payload.size()) return false;
        const std::size_t length = littleAt(payload, at, 4);
        at += 4;
        // Subtracting keeps a huge length from wrapping a sum; the offset is at most the payload's
        // size here.
        if (length > payload.size() - at) return false;
        into = payload.substr(at, length);
        at += length;
        return true;
    };
    if (!text(comment.vendor) || at + 4 > payload.size()) return false;
    const std::uint32_t count = littleAt(payload, at, 4);
    at += 4;
    comment.entries.clear();
    // Nothing is reserved from count, so an overstated count fails at the first missing entry.
    // Bytes after the last entry are ignored.
    for (std::uint32_t k = 0; k < count; ++k) {
        std::string entry;
        if (!text(entry)) return false;
        comment.entries.push_back(std::move(entry));
    }
    return true;
}

// Lengths are little-endian here, unlike the big-endian ones in the block headers.
std::string vorbisCommentPayload(const VorbisComment& comment)
{
    std::string out;
    putLittle32(out, static_cast<std::uint32_t>(comment.vendor.size()));
    out += comment.vendor;
    putLittle32(out, static_cast<std::uint32_t>(comment.entries.size()));
    for (const std::string& entry : comment.entries) {
        putLittle32(out, static_cast<std::uint32_t>(entry.size()));
        out += entry;
    }
    return out;
}

std::string entryKey(const std::string& entry)
{
    return entry.substr(0, entry.find('='));
}

std::string entryValue(const std::string& entry)
{
    const std::size_t equals = entry.find('=');
    // Only the first '=' splits, so "A=B=C" has the value "B=C".
    return equals == std::string::npos ? std::string() : entry.substr(equals + 1);
}

}  // namespace varnoskel::cli
