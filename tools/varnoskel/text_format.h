// Small text conversions shared by the output formats.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnoskel::cli {

/// A method or parameter id as the project writes it: "0x102".
std::string methodIdText(std::int32_t id);

/// The shortest decimal text that reads back as the same 32-bit float ("0.2").
std::string floatText(float value);

/// Seconds with six decimals (microseconds), the precision label tracks use.
std::string secondsText(double seconds);

/// A time as h:mm:ss.mmm, rounded to the millisecond; negative times get a "-".
std::string clockText(double seconds);

/// Timeline position in samples to seconds at `sampleRate` samples per second.
double positionSeconds(std::int64_t position, std::int32_t sampleRate);

/// The 1-based numbers of the channels whose bits are set in `channelMask`.
std::vector<std::int32_t> channelNumbers(std::uint32_t channelMask);

/// Channel numbers joined by `separator`: "1, 2" or "1;40".
std::string channelListText(std::span<const std::int32_t> channels, std::string_view separator);

}  // namespace varnoskel::cli
