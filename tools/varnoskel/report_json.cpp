/*
 * Writes a whole run as one json document, streamed piece by piece rather than built in memory.
 * The opening, each file object and the closing come from separate calls, so begin, writeFile for
 * each file and end must run in that order. Separators are written before an element instead of
 * after it, because no call knows whether another element follows. Text passes through an escaper
 * that checks UTF-8, and floats pass through a helper that handles non-finite values.
 */
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "report.h"
#include "text_format.h"

namespace varnoskel::cli {

namespace {

/// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8SequenceLength(std::string_view text)
{
    // Reads through unsigned char, since a plain char may be signed and would make bytes from 0x80
    // up compare as negative. The text must not be empty, as the first byte is read unchecked.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) return 1;
    // The lead byte gives the length and the top bits of the code point. 0xC0 and 0xC1 could only
    // begin overlong forms, and leads above 0xF4 only code points past U+10FFFF, so both fall
    // through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; code = lead & 0x1Fu; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; code = lead & 0x0Fu; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; code = lead & 0x07u; }
    else return 0;
    // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
    // within bounds.
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // 0xE9.
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    // Overlong forms, UTF-16 surrogates and code points above U+10FFFF are invalid.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

/// A json string literal. Bytes that are not valid UTF-8 (a file name in
/// another encoding) become U+FFFD, so the document stays valid json.
std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text[0]);
        const std::size_t length = utf8SequenceLength(text);
        if (length == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        if (length > 1) {
            out.append(text.substr(0, length));
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
        text.remove_prefix(length);
    }
    return out + "\"";
}

// Json has no literal for NaN or infinity, so those become null.
std::string jsonNumber(float value) { return std::isfinite(value) ? floatText(value) : "null"; }

/// One document: {"files": [ {...}, ... ]}, each file with its audio shape,
/// the method, the parameter values and the events.
class JsonWriter final : public ReportWriter {
public:
    JsonWriter(std::ostream& out, const DetectionSettings& settings) : out_(out), settings_(settings)
    {
    }

    void begin() override { out_ << "{\n  \"files\": ["; }

    void writeFile(const FileResult& result) override
    {
        // The previous file object was left without a trailing newline, so this either continues
        // its line with a comma or breaks the line after the opening bracket.
        out_ << (filesWritten_++ > 0 ? ",\n" : "\n") << "    {\n      \"file\": "
             << jsonString(result.path) << ",\n";
        if (!result.succeeded()) {
            // A failed file takes one of two forms. Without analysis the object holds just its
            // path and error and closes here; with partial analysis it is marked incomplete and
            // goes on with the full set of fields, so its events are still reported.
            out_ << "      \"error\": " << jsonString(result.error) << (result.analysed ? ",\n" : "\n    }");
            if (!result.analysed) return;
            out_ << "      \"incomplete\": true,\n";
        }
        const MethodDescriptor& method = settings_.method;
        out_ << "      \"sample_rate\": " << result.sampleRate << ",\n"
             << "      \"channels\": " << result.channelCount << ",\n"
             << "      \"frames\": " << result.frames << ",\n"
             << "      \"duration_seconds\": " << secondsText(result.durationSeconds()) << ",\n"
             << "      \"method\": {\"id\": " << jsonString(methodIdText(method.methodId))
             << ", \"name\": " << jsonString(method.name ? method.name : "") << "},\n"
             << "      \"parameters\": [";
        const int slots = parameterSlotCount(method);
        for (int slot = 0; slot < slots; ++slot) {
            const ParameterDescriptor& parameter = method.parameters[slot];
            // The descriptor and the value share the slot index, so parameterValues must follow
            // the order of the method's parameters.
            out_ << (slot > 0 ? ", " : "") << "{\"id\": " << jsonString(methodIdText(parameter.id))
                 << ", \"name\": " << jsonString(parameter.name ? parameter.name : "")
                 << ", \"value\": " << jsonNumber(settings_.parameterValues[slot]) << "}";
        }
        out_ << "],\n"
             << "      \"block\": " << settings_.blockLength << ",\n"
             << "      \"start\": " << settings_.startPosition << ",\n"
             << "      \"non_finite_samples\": " << result.nonFinite.count << ",\n"
             << "      \"warnings\": [";
        for (std::size_t i = 0; i < result.warnings.size(); ++i)
            out_ << (i > 0 ? ", " : "") << jsonString(result.warnings[i]);
        out_ << "],\n"
             << "      \"clicks\": " << result.events.size() << ",\n"
             << "      \"events\": [";
        std::size_t written = 0;
        for (const ReportedClick& click : result.events) {
            const DetectionEvent& event = click.event;
            out_ << (written++ > 0 ? ",\n" : "\n") << "        {\"start\": " << event.start
                 << ", \"end\": " << event.end << ", \"length\": " << event.length
                 << ", \"channel_mask\": " << event.channelMask << ", \"channels\": ["
                 << channelListText(result.channelsOf(click), ", ") << "], \"start_seconds\": "
                 << secondsText(positionSeconds(event.start, result.sampleRate))
                 << ", \"end_seconds\": " << secondsText(positionSeconds(event.end, result.sampleRate))
                 << ", \"score\": " << jsonNumber(event.score) << "}";
        }
        // With no events the array closes on the same line as []. No newline follows the brace,
        // which leaves the choice of separator to the next writeFile or to end.
        out_ << (written > 0 ? "\n      ]\n    }" : "]\n    }");
    }

    // A run without files still ends as a complete document, with an empty files array.
    void end() override { out_ << (filesWritten_ > 0 ? "\n  ]\n}\n" : "]\n}\n"); }

private:
    std::ostream& out_;
    const DetectionSettings& settings_;
    std::size_t filesWritten_ = 0;
};

}  // namespace

std::unique_ptr<ReportWriter> makeJsonWriter(std::ostream& out, const DetectionSettings& settings)
{
    return std::make_unique<JsonWriter>(out, settings);
}

}  // namespace varnoskel::cli
