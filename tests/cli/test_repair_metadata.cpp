// `varnoskel repair` keeps what a transfer engineer put beside the audio: a
// FLAC's tags (keys in their own case), pictures and other blocks, a WAV's
// chunks on their side of the samples, carries what the other format can hold
// between the two, records the declick once, and warns once for the rest.
// The fixtures are built byte by byte around audio libsndfile wrote, and the
// outputs are read with parsers of the formats written here, not the command's.
#include <taglib/flacpicture.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <cstring>

#include "cli_test_support.h"

namespace varnoskel::cli::test {
namespace {

using namespace std::string_literals;

std::string little32(std::uint32_t value)
{
    std::string out;
    for (int k = 0; k < 4; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFFu);
    return out;
}

std::uint32_t readLittle32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    return value;
}

struct Chunk {
    std::string id;
    std::string payload;
    bool afterData = false;
};

std::string chunkBytes(const std::string& id, const std::string& payload)
{
    return id + little32(static_cast<std::uint32_t>(payload.size())) + payload + (payload.size() % 2 ? "\0"s : ""s);
}

/// The chunks of a RIFF WAVE or RF64 file; the data chunk's payload is the samples.
std::vector<Chunk> riffChunks(const std::string& bytes)
{
    std::vector<Chunk> chunks;
    const bool rf64 = bytes.substr(0, 4) == "RF64";
    EXPECT_TRUE(rf64 || bytes.substr(0, 4) == "RIFF");
    // An RF64 file states its sizes in its first chunk, ds64: the file's, then the data's.
    EXPECT_EQ(rf64 ? readLittle32(bytes, 20) : readLittle32(bytes, 4), bytes.size() - 8) << "the RIFF size";
    if (rf64) EXPECT_EQ(bytes.substr(12, 4), "ds64");
    bool after = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = readLittle32(bytes, at + 4);
        if (rf64 && bytes.substr(at, 4) == "data") size = readLittle32(bytes, 28);
        chunks.push_back({bytes.substr(at, 4), bytes.substr(at + 8, size), after});
        after = after || chunks.back().id == "data";
        at += 8 + size + size % 2;
        EXPECT_LE(at, bytes.size()) << chunks.back().id << " runs past the end";
    }
    return chunks;
}

const Chunk* findChunk(const std::vector<Chunk>& chunks, const std::string& id, const std::string& list = {})
{
    for (const Chunk& chunk : chunks)
        if (chunk.id == id && (list.empty() || chunk.payload.substr(0, 4) == list)) return &chunk;
    return nullptr;
}

struct Block {
    int type;
    std::string payload;
};

/// The metadata blocks of a FLAC file.
std::vector<Block> flacBlocks(const std::string& bytes, std::size_t* audioAt = nullptr)
{
    std::vector<Block> blocks;
    EXPECT_EQ(bytes.substr(0, 4), "fLaC");
    std::size_t at = 4;
    for (bool last = false; !last && at + 4 <= bytes.size();) {
        const unsigned char* header = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        last = (header[0] & 0x80u) != 0;
        const std::size_t length = (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) | header[3];
        blocks.push_back({header[0] & 0x7F, bytes.substr(at + 4, length)});
        at += 4 + length;
    }
    if (audioAt != nullptr) *audioAt = at;
    return blocks;
}

std::string flacFile(const std::vector<Block>& blocks, const std::string& frames)
{
    std::string out = "fLaC";
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const std::size_t length = blocks[k].payload.size();
        out += static_cast<char>(blocks[k].type | (k + 1 == blocks.size() ? 0x80 : 0));
        out += static_cast<char>(length >> 16);
        out += static_cast<char>((length >> 8) & 0xFF);
        out += static_cast<char>(length & 0xFF);
        out += blocks[k].payload;
    }
    return out + frames;
}

std::string vorbisComment(const std::vector<std::string>& entries)
{
    std::string out = little32(6) + "tagger" + little32(static_cast<std::uint32_t>(entries.size()));
    for (const std::string& entry : entries) out += little32(static_cast<std::uint32_t>(entry.size())) + entry;
    return out;
}

std::vector<std::string> vorbisEntries(const std::string& payload)
{
    std::vector<std::string> entries;
    std::size_t at = 4 + readLittle32(payload, 0);
    const std::uint32_t count = readLittle32(payload, at);
    at += 4;
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t length = readLittle32(payload, at);
        entries.push_back(payload.substr(at + 4, length));
        at += 4 + length;
    }
    return entries;
}

std::vector<std::string> entriesOf(const std::string& flacPath)
{
    for (const Block& block : flacBlocks(readText(flacPath)))
        if (block.type == 4) return vorbisEntries(block.payload);
    return {};
}

int countStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                           [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

/// A FLAC picture payload: a front cover, PNG, of 1 x 1 pixel.
std::string picturePayload()
{
    auto big32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
                           static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
    };
    const std::string png = "\x89PNG\r\n\x1a\n fake image data";
    return big32(3) + big32(9) + "image/png" + big32(5) + "front" + big32(1) + big32(1) + big32(24) + big32(0) +
           big32(static_cast<std::uint32_t>(png.size())) + png;
}

/// The coding history of a broadcast extension payload, as lines.
std::vector<std::string> historyOf(const std::string& bext)
{
    std::vector<std::string> lines;
    std::istringstream text(bext.size() > 602 ? bext.substr(602) : std::string());
    for (std::string line; std::getline(text, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

const std::vector<std::string> kTags = {
    "TITLE=Side A",
    "TRANSFER_ENGINEER=Jo Smith",
    "Stylus=3.5 mil truncated elliptical",
    "REPLAYGAIN_TRACK_GAIN=-3.20 dB",
    "REPLAYGAIN_TRACK_PEAK=0.891",
    "COMMENT=78 rpm shellac, one crack",
};

class RepairMetadata : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        rows = clickSignal(2, 12001, {{3000, 0, 0.5f}, {6000, 1, -0.5f}});
        std::ofstream(file("runs.csv")) << "start,end,channel\n3000,3001,1\n6000,6001,2\n";
    }

    /// A 16-bit FLAC with kTags, a cover picture and an application block.
    std::string taggedFlac()
    {
        const std::string plain = readText(audio("plain.flac", rows, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
        std::size_t audioAt = 0;
        const std::vector<Block> own = flacBlocks(plain, &audioAt);
        const std::vector<Block> blocks = {own[0], {4, vorbisComment(kTags)}, {6, picturePayload()},
                                           {2, "Vrnk" + std::string("application data")}, {1, std::string(100, '\0')}};
        std::ofstream(file("tagged.flac"), std::ios::binary) << flacFile(blocks, plain.substr(audioAt));
        return file("tagged.flac");
    }

    /// A 16-bit WAV with a broadcast extension (before the format chunk, as
    /// some recorders place it), iXML, a filler and INFO before the samples;
    /// cue points, labels and a chunk no program knows (of odd length, so
    /// with a pad byte) after them.
    std::string taggedWav()
    {
        const std::vector<Chunk> own = riffChunks(readText(audio("plain.wav", rows, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16)));
        std::string bext(602, '\0');
        std::memcpy(bext.data(), "transfer from shellac", 21);
        std::memcpy(bext.data() + 256, "archive", 7);
        bext[338] = 0x40;  // time reference 0x1E240 = 123456 samples
        bext[339] = static_cast<char>(0xE2);
        bext[340] = 0x01;
        bext[346] = 1;
        bext += "A=ANALOGUE,M=mono,T=Garrard 301; Shure M44\r\nA=PCM,F=44100,W=16,M=stereo,T=Prism ADC\r\n";
        const std::string info = "INFO" + chunkBytes("INAM", "Side A"s + '\0') + chunkBytes("IKEY", "shellac"s + '\0');
        std::string cue = little32(1) + little32(1) + little32(3000) + "data" + little32(0) + little32(0) + little32(3000);
        const std::string adtl = "adtl" + chunkBytes("labl", little32(1) + "crackle" + '\0');
        std::string body = chunkBytes("bext", bext) + chunkBytes("fmt ", findChunk(own, "fmt ")->payload) +
                           chunkBytes("iXML", "<BWFXML><PROJECT>side</PROJECT></BWFXML>") + chunkBytes("JUNK", std::string(28, '\0')) +
                           chunkBytes("LIST", info) + chunkBytes("data", findChunk(own, "data")->payload) +
                           chunkBytes("cue ", cue) + chunkBytes("LIST", adtl) + chunkBytes("abcd", "odd");
        std::ofstream(file("tagged.wav"), std::ios::binary) << "RIFF" << little32(static_cast<std::uint32_t>(4 + body.size())) << "WAVE" << body;
        return file("tagged.wav");
    }

    CommandResult repairTo(const std::string& input, const std::string& output, const std::string& format)
    {
        return run({"repair", input, "--runs", file("runs.csv"), "--output-format", format, "--output", output});
    }

    /// The number of "metadata not kept" warnings and the one's text.
    static int notKeptWarnings(const CommandResult& result, const std::string& input, std::string& line)
    {
        const std::string prefix = "varnoskel: " + input + ": warning: metadata not kept";
        const std::size_t at = result.err.find(prefix);
        line = at == std::string::npos ? std::string() : result.err.substr(at, result.err.find('\n', at) - at);
        return linesStartingWith(result.err, prefix);
    }

    Rows rows;
};

TEST_F(RepairMetadata, FlacKeepsEveryTagInItsCaseItsPictureAndItsBlocks)
{
    const std::string input = taggedFlac();
    const std::string output = file("repaired.flac");
    const CommandResult result = repairTo(input, output, "flac:pcm16");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;

    const std::vector<Block> blocks = flacBlocks(readText(output));
    std::vector<std::string> entries;
    int pictures = 0;
    int applications = 0;
    for (const Block& block : blocks) {
        if (block.type == 4) entries = vorbisEntries(block.payload);
        if (block.type == 6) pictures += block.payload == picturePayload();
        if (block.type == 2) applications += block.payload == "Vrnkapplication data";
    }
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(applications, 1);
    // Every tag as written, in its order and case, then one line of history.
    ASSERT_EQ(entries.size(), kTags.size() + 1);
    EXPECT_TRUE(std::equal(kTags.begin(), kTags.end(), entries.begin()));
    EXPECT_EQ(entries.back().rfind("CODING_HISTORY=A=PCM,F=44100,W=16,M=stereo,T=varnoskel ", 0), 0u) << entries.back();
    EXPECT_NE(entries.back().find("declick of the runs listed in runs.csv"), std::string::npos) << entries.back();

    // The audio is the repair's: libsndfile reads the file whole.
    SF_INFO info{};
    SNDFILE* handle = sf_open(output.c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<std::size_t>(info.frames * 2));
    EXPECT_EQ(sf_readf_float(handle, samples.data(), info.frames), 12001);
    sf_close(handle);
    EXPECT_NEAR(samples[3000 * 2], rows[0][3000] - 0.5f, 0.01);

    // Repaired again, it keeps the first line and adds its own.
    ASSERT_EQ(repairTo(output, file("again.flac"), "flac:pcm16").status, 0);
    EXPECT_EQ(countStartingWith(entriesOf(file("again.flac")), "CODING_HISTORY="), 2);
}

TEST_F(RepairMetadata, WavKeepsEveryChunkOnItsSideAndOneHistoryLine)
{
    const std::string input = taggedWav();
    const std::vector<Chunk> before = riffChunks(readText(input));
    for (const char* format : {"wav:pcm16", "wav:float", "rf64:pcm16"}) {
        SCOPED_TRACE(format);
        const std::string output = file(std::string("repaired.") + (format[0] == 'r' ? "rf64" : "wav"));
        const CommandResult result = repairTo(input, output, format);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
        const std::vector<Chunk> after = riffChunks(readText(output));
        // Every chunk but the samples' own and the filler, byte for byte, on its side of the samples.
        for (const Chunk& chunk : before) {
            if (chunk.id == "fmt " || chunk.id == "data" || chunk.id == "JUNK" || chunk.id == "bext") continue;
            const auto same = std::find_if(after.begin(), after.end(), [&](const Chunk& c) {
                return c.id == chunk.id && c.payload == chunk.payload && c.afterData == chunk.afterData;
            });
            EXPECT_NE(same, after.end()) << "'" << chunk.id << "' " << chunk.payload.substr(0, 4);
        }
        const Chunk* bext = findChunk(after, "bext");
        ASSERT_NE(bext, nullptr);
        EXPECT_FALSE(bext->afterData);
        EXPECT_EQ(bext->payload.substr(0, 602), findChunk(before, "bext")->payload.substr(0, 602));
        // The history as it was, then one line naming the declick, and none naming libsndfile.
        const std::vector<std::string> history = historyOf(bext->payload);
        ASSERT_EQ(history.size(), 3u) << bext->payload.substr(602);
        EXPECT_EQ(history[0], "A=ANALOGUE,M=mono,T=Garrard 301; Shure M44");
        EXPECT_EQ(history[1], "A=PCM,F=44100,W=16,M=stereo,T=Prism ADC");
        EXPECT_EQ(history[2].rfind(std::string("A=PCM,F=44100,W=") + (std::strstr(format, "float") ? "32" : "16") +
                                       ",M=stereo,T=varnoskel ", 0),
                  0u)
            << history[2];
        EXPECT_NE(history[2].find("declick of the runs listed in runs.csv"), std::string::npos) << history[2];
        // libsndfile reads the broadcast extension and the samples.
        SF_INFO info{};
        SNDFILE* handle = sf_open(output.c_str(), SFM_READ, &info);
        ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, 12001);
        SF_BROADCAST_INFO broadcast{};
        ASSERT_EQ(sf_command(handle, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast), SF_TRUE);
        EXPECT_STREQ(broadcast.description, "transfer from shellac");
        EXPECT_EQ(broadcast.time_reference_low, 123456u);
        std::vector<float> samples(12001 * 2);
        EXPECT_EQ(sf_readf_float(handle, samples.data(), 12001), 12001);
        sf_close(handle);
        EXPECT_NEAR(samples[12000 * 2 + 1], rows[1][12000], 1e-4);
    }

    // Read back from RF64, the chunks are there to copy again.
    ASSERT_EQ(repairTo(file("repaired.rf64"), file("back.wav"), "wav:pcm16").status, 0);
    const std::vector<Chunk> back = riffChunks(readText(file("back.wav")));
    EXPECT_NE(findChunk(back, "cue "), nullptr);
    EXPECT_NE(findChunk(back, "iXML"), nullptr);
    ASSERT_NE(findChunk(back, "bext"), nullptr);
    EXPECT_EQ(historyOf(findChunk(back, "bext")->payload).size(), 4u);

    // A WAV without a broadcast extension gets one holding the line.
    const std::string plain = file("plain.wav");
    ASSERT_EQ(repairTo(plain, file("plain-repaired.wav"), "wav:pcm16").status, 0);
    const std::vector<Chunk> plainChunks = riffChunks(readText(file("plain-repaired.wav")));
    const Chunk* bext = findChunk(plainChunks, "bext");
    ASSERT_NE(bext, nullptr);
    EXPECT_EQ(historyOf(bext->payload).size(), 1u);
}

TEST_F(RepairMetadata, BetweenFormatsCarriesWhatTheOtherHoldsAndWarnsOnceForTheRest)
{
    const std::string wav = taggedWav();
    const std::string flac = taggedFlac();

    // WAV to FLAC: INFO entries and the broadcast extension become tags.
    {
        const CommandResult result = repairTo(wav, file("from-wav.flac"), "flac:pcm16");
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<std::string> entries = entriesOf(file("from-wav.flac"));
        for (const char* expected : {"TITLE=Side A", "DESCRIPTION=transfer from shellac", "ORIGINATOR=archive",
                                     "TIME_REFERENCE=123456", "CODING_HISTORY=A=ANALOGUE,M=mono,T=Garrard 301; Shure M44",
                                     "CODING_HISTORY=A=PCM,F=44100,W=16,M=stereo,T=Prism ADC"})
            EXPECT_EQ(std::count(entries.begin(), entries.end(), expected), 1) << expected;
        EXPECT_EQ(countStartingWith(entries, "CODING_HISTORY="), 3);
        std::string line;
        EXPECT_EQ(notKeptWarnings(result, wav, line), 1) << result.err;
        for (const char* lost : {"'cue '", "'LIST' (adtl)", "'iXML'", "'abcd'", "IKEY"})
            EXPECT_NE(line.find(lost), std::string::npos) << lost << " in " << line;
        EXPECT_EQ(line.find("INAM"), std::string::npos) << line;
    }
    // FLAC to WAV: the tags with an INFO entry of their meaning go there; the history to a new broadcast extension.
    {
        const CommandResult result = repairTo(flac, file("from-flac.wav"), "wav:pcm16");
        ASSERT_EQ(result.status, 0) << result.err;
        SF_INFO info{};
        SNDFILE* handle = sf_open(file("from-flac.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(handle, nullptr);
        EXPECT_STREQ(sf_get_string(handle, SF_STR_TITLE), "Side A");
        EXPECT_STREQ(sf_get_string(handle, SF_STR_COMMENT), "78 rpm shellac, one crack");
        sf_close(handle);
        const std::vector<Chunk> chunks = riffChunks(readText(file("from-flac.wav")));
        const Chunk* bext = findChunk(chunks, "bext");
        ASSERT_NE(bext, nullptr);
        EXPECT_EQ(historyOf(bext->payload).size(), 1u);
        std::string line;
        EXPECT_EQ(notKeptWarnings(result, flac, line), 1) << result.err;
        for (const char* lost : {"TRANSFER_ENGINEER", "Stylus", "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "pictures",
                                 "application"})
            EXPECT_NE(line.find(lost), std::string::npos) << lost << " in " << line;
        EXPECT_EQ(line.find("TITLE"), std::string::npos) << line;
    }
    // FLAC to Ogg Vorbis: every tag (under the format's capital keys) and the picture; the application block is lost.
    {
        const CommandResult result = repairTo(flac, file("from-flac.ogg"), "ogg:vorbis");
        ASSERT_EQ(result.status, 0) << result.err;
        TagLib::Ogg::Vorbis::File ogg(file("from-flac.ogg").c_str());
        ASSERT_TRUE(ogg.isValid());
        const TagLib::Ogg::FieldListMap& fields = ogg.tag()->fieldListMap();
        for (const std::string& tag : kTags) {
            const auto equals = tag.find('=');
            const TagLib::String key = TagLib::String(tag.substr(0, equals)).upper();
            ASSERT_TRUE(fields.contains(key)) << tag;
            EXPECT_EQ(fields[key].front().to8Bit(true), tag.substr(equals + 1));
        }
        ASSERT_TRUE(fields.contains("CODING_HISTORY"));
        EXPECT_EQ(fields["CODING_HISTORY"].size(), 1u);
        EXPECT_EQ(ogg.tag()->pictureList().size(), 1u);
        std::string line;
        EXPECT_EQ(notKeptWarnings(result, flac, line), 1) << result.err;
        EXPECT_NE(line.find("application"), std::string::npos) << line;
    }
    // Other formats keep the strings libsndfile carries and warn for the rest.
    {
        const CommandResult result = repairTo(wav, file("from-wav.aiff"), "aiff:pcm16");
        ASSERT_EQ(result.status, 0) << result.err;
        std::string line;
        EXPECT_EQ(notKeptWarnings(result, wav, line), 1) << result.err;
        for (const char* lost : {"'cue '", "'bext'", "'iXML'", "IKEY"})
            EXPECT_NE(line.find(lost), std::string::npos) << lost << " in " << line;
        EXPECT_EQ(line.find("INAM"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace varnoskel::cli::test
