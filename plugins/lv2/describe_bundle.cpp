// Writes the Turtle of the bundle varnoskel.lv2 (manifest.ttl and
// varnoskel.ttl) at build time, from the method's own descriptor and
// ranges and the port table the plug-in reads, so that hosts show the
// defaults and limits the detector checks.
//
//   describe_bundle BUNDLE_FOLDER LIBRARY_FILE_NAME
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "declick_ports.h"
#include "declick_stream.h"
#include "predictive_method.h"

namespace {

using namespace varnoskel::lv2;

// Nine significant digits are enough for a 32-bit float to read back as the same value, so the
// limits a host reads equal those the code uses: 0.25 gives "0.25", 0.1f gives "0.100000001".
std::string number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string out = text;
    // Turtle reads bare digits as an integer, so 1 becomes "1.0". A text that already has a point
    // or an exponent, such as "1e+09", is left alone, since adding ".0" would break it.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// Turtle's long string: the text may not hold three quotes in a row.
std::string quoted(const std::string& text) { return "\"\"\"" + text + "\"\"\""; }

// Writes one whole lv2:port statement and ends it with a semicolon, so the caller must already
// have opened the subject and must write another predicate after it. Symbol and name go between
// plain quotes without escaping, so neither may hold a quote, a backslash or a line break.
void controlPort(std::ostream& out, std::uint32_t index, const char* symbol, const std::string& name,
                 const std::string& comment, float fallback, float low, float high, const char* unit)
{
    out << "    lv2:port [\n"
        << "        a lv2:InputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol \"" << symbol << "\" ;\n"
        << "        lv2:name \"" << name << "\" ;\n"
        << "        rdfs:comment " << quoted(comment) << " ;\n"
        << "        lv2:default " << number(fallback) << " ;\n"
        << "        lv2:minimum " << number(low) << " ;\n"
        << "        lv2:maximum " << number(high);
    // The unit comes last because it is optional: the line before it ends without a separator, and
    // the semicolon is written only when a unit follows. Null leaves the port without one.
    if (unit != nullptr) out << " ;\n        units:unit " << unit;
    out << "\n    ] ;\n";
}

// Writes a single Turtle subject. Every statement up to the port list ends in a semicolon, the
// ports from latency onwards are joined by commas, and one full stop closes it all, so a new
// statement has to go in before that list.
void describe(std::ostream& out, const Layout& layout)
{
    const MethodDescriptor method = predictive::methodDescriptor();
    out << "<" << layout.uri << ">\n"
        << "    a lv2:Plugin , lv2:UtilityPlugin , doap:Project ;\n"
        << "    doap:name \"" << layout.name << "\" ;\n"
        << "    doap:maintainer [ foaf:name \"Varnoskel\" ] ;\n"
        << "    lv2:minorVersion 1 ;\n"
        << "    lv2:microVersion 0 ;\n"
        << "    rdfs:comment " << quoted(std::string("Finds clicks with \"") + method.name +
                                    "\" and replaces them by autoregressive interpolation, as "
                                    "`varnoskel repair` does. A control changed while it runs "
                                    "takes effect once a new detector, built on the host's worker, has "
                                    "settled (twice the latency), or at the next activation.") << " ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable , opts:options , urid:map , work:schedule ;\n"
        << "    lv2:extensionData work:interface ;\n"
        << "    opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n";
    // Both tables follow the method's slot order. Hosts connect ports by the index written here,
    // so reordering them would put a symbol or unit on the wrong control.
    const char* symbols[3] = {"sensitivity", "maximum_click_length", "transient_rejection"};
    const char* units[3] = {nullptr, "units:ms", nullptr};
    for (std::int32_t slot = 0; slot < 3; ++slot) {
        const ParameterDescriptor& parameter = method.parameters[slot];
        float low = 0.0f;
        float high = 0.0f;
        predictive::parameterRange(method.methodId, parameter.id, &low, &high);
        // The slot number doubles as the port index, which holds because ControlPort gives the
        // three method parameters the values 0, 1 and 2.
        controlPort(out, static_cast<std::uint32_t>(slot), symbols[slot], parameter.name, parameter.description,
                    parameter.defaultValue, low, high, units[slot]);
    }
    // Strength is not a parameter of the method, so its limits come from the constants that
    // DeclickStream::create checks and the plug-in clamps to.
    controlPort(out, kStrengthPort, "strength", "Strength",
                "How little evidence a repair needs: the repair's guard (how much interpolation must lower "
                "the prediction error) divided by it; 1 is the repair's own default",
                kDefaultStrength, kLeastStrength, kGreatestStrength, nullptr);
    // This last lv2:port predicate stays open after the clicks port, with no semicolon, because
    // the audio ports below continue the same list.
    out << "    lv2:port [\n"
        << "        a lv2:OutputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << kLatencyPort << " ;\n"
        << "        lv2:symbol \"latency\" ;\n"
        << "        lv2:name \"Latency\" ;\n"
        << "        rdfs:comment \"Frames by which the output trails the input\" ;\n"
        << "        lv2:designation lv2:latency ;\n"
        << "        lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
        << "        lv2:minimum 0 ;\n"
        << "        lv2:maximum 16777216 ;\n"
        << "        units:unit units:frame\n"
        << "    ] , [\n"
        << "        a lv2:OutputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << kClicksPort << " ;\n"
        << "        lv2:symbol \"clicks\" ;\n"
        << "        lv2:name \"Clicks Repaired\" ;\n"
        << "        rdfs:comment \"Clicks repaired since the effect started\" ;\n"
        << "        lv2:portProperty lv2:integer ;\n"
        << "        lv2:minimum 0 ;\n"
        << "        lv2:maximum 1000000000\n"
        << "    ]";
    // Looping to layout.channels keeps the null second symbol of the mono layout from being
    // streamed. Inputs start at index 6: mono has 6, stereo 6 and 7.
    for (std::int32_t c = 0; c < layout.channels; ++c)
        out << " , [\n"
            << "        a lv2:InputPort , lv2:AudioPort ;\n"
            << "        lv2:index " << inputPort(layout, c) << " ;\n"
            << "        lv2:symbol \"" << layout.inputSymbols[c] << "\" ;\n"
            << "        lv2:name \"In" << layout.channelNames[c] << "\"\n"
            << "    ]";
    // Outputs follow the inputs, so their first index depends on the layout: 7 for mono, 8 and 9
    // for stereo.
    for (std::int32_t c = 0; c < layout.channels; ++c)
        out << " , [\n"
            << "        a lv2:OutputPort , lv2:AudioPort ;\n"
            << "        lv2:index " << outputPort(layout, c) << " ;\n"
            << "        lv2:symbol \"" << layout.outputSymbols[c] << "\" ;\n"
            << "        lv2:name \"Out" << layout.channelNames[c] << "\"\n"
            << "    ]";
    out << " .\n";
}

// A prefix must be declared before its first use, so this text precedes every describe() call, and
// a new vocabulary used there needs a line here.
const char* kPrefixes =
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

bool write(const std::string& path, const std::string& text)
{
    // Binary mode keeps line ends as written on Windows too.
    std::ofstream file(path, std::ios::binary);
    file << text;
    // Closing first flushes the buffer, so the test below also catches a failure that shows only
    // then, such as a full disk. A failed open is caught by the same test.
    file.close();
    if (!file) std::cerr << "describe_bundle: cannot write " << path << "\n";
    return static_cast<bool>(file);
}

}  // namespace

// Exits with 0 when both files are written, 1 when a write fails and 2 on a wrong argument count,
// so a build step can stop on failure.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: describe_bundle BUNDLE_FOLDER LIBRARY_FILE_NAME\n";
        return 2;
    }
    const std::string folder = argv[1];
    const std::string library = argv[2];
    std::ostringstream manifest;
    manifest << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
             << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    // Both layouts name the same binary; the host tells them apart by the URI in the descriptors
    // that lv2_descriptor returns.
    for (const Layout& layout : kLayouts)
        manifest << "<" << layout.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << library
                 << "> ;\n    rdfs:seeAlso <varnoskel.ttl> .\n\n";
    std::ostringstream description;
    description << kPrefixes;
    for (const Layout& layout : kLayouts) {
        describe(description, layout);
        description << "\n";
    }
    // If the manifest fails, the second file is not attempted.
    return write(folder + "/manifest.ttl", manifest.str()) && write(folder + "/varnoskel.ttl", description.str()) ? 0
                                                                                                                : 1;
}
