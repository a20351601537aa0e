// The ports of "Varnoskel Declick", shared by the plug-in and the program
// that writes its description, so that the indices in the bundle's Turtle
// are the ones the library reads. The controls come first, at the same
// indices in both layouts; the audio inputs, then the outputs, follow.
#pragma once

#include <cstdint>

namespace varnoskel::lv2 {

enum ControlPort : std::uint32_t {
    kSensitivityPort = 0,  // the method's slot 0
    kMaximumLengthPort = 1,  // slot 1, milliseconds
    kTransientRejectionPort = 2,  // slot 2
    kStrengthPort = 3,
    kLatencyPort = 4,  // output: frames
    kClicksPort = 5,   // output: runs repaired since the stream started
    kControlPorts = 6
};

/// One plug-in per channel layout.
struct Layout {
    const char* uri;
    const char* name;
    std::int32_t channels;
    const char* inputSymbols[2];
    const char* outputSymbols[2];
    const char* channelNames[2];
};

inline constexpr Layout kLayouts[] = {
    {"urn:varnoskel:declick", "Varnoskel Declick (mono)", 1, {"in"}, {"out"}, {""}},
    {"urn:varnoskel:declick-stereo", "Varnoskel Declick (stereo)", 2, {"in_left", "in_right"},
     {"out_left", "out_right"}, {" left", " right"}},
};
inline constexpr std::uint32_t kLayoutCount = 2;

inline constexpr std::uint32_t inputPort(const Layout&, std::int32_t channel)
{
    return kControlPorts + static_cast<std::uint32_t>(channel);
}
inline constexpr std::uint32_t outputPort(const Layout& layout, std::int32_t channel)
{
    return kControlPorts + static_cast<std::uint32_t>(layout.channels + channel);
}

/// The strength's default: the repair library's own settings.
inline constexpr float kDefaultStrength = 1.0f;

}  // namespace varnoskel::lv2
