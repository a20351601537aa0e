/*
 * Turns ids, numbers, times and channel sets into the text the report writers print. The functions
 * hold no state and return their strings by value.
 */
#include "text_format.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace varnoskel::cli {

std::string methodIdText(std::int32_t id)
{
    char text[16];
    // The unsigned cast prints a negative id as its 32-bit pattern: -1 becomes 0xFFFFFFFF.
    std::snprintf(text, sizeof text, "0x%" PRIX32, static_cast<std::uint32_t>(id));
    return text;
}

std::string floatText(float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminator, so the string's end comes from the returned pointer.
    return std::string(text, result.ptr);
}

std::string secondsText(double seconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

std::string clockText(double seconds)
{
    const bool negative = seconds < 0.0;
    // Rounds once, before splitting into fields, so carries work out: 59.9996 s is 60000 ms and
    // prints as 0:01:00.000, not as 60 seconds.
    const long long totalMilliseconds = std::llround(std::fabs(seconds) * 1000.0);
    const long long milliseconds = totalMilliseconds % 1000;
    const long long totalSeconds = totalMilliseconds / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld.%03lld", negative ? "-" : "",
                  totalSeconds / 3600, totalSeconds / 60 % 60, totalSeconds % 60, milliseconds);
    return text;
}

double positionSeconds(std::int64_t position, std::int32_t sampleRate)
{
    // A rate of zero or less yields 0 instead of a division by zero.
    return sampleRate > 0 ? static_cast<double>(position) / static_cast<double>(sampleRate) : 0.0;
}

std::vector<std::int32_t> channelNumbers(std::uint32_t channelMask)
{
    std::vector<std::int32_t> numbers;
    // Bit 0 is channel 1, so mask 0x5 gives 1 and 3, in ascending order.
    for (int bit = 0; bit < 32; ++bit)
        if ((channelMask >> bit) & 1u) numbers.push_back(bit + 1);
    return numbers;
}

std::string channelListText(std::span<const std::int32_t> channels, std::string_view separator)
{
    std::string text;
    for (std::int32_t number : channels) {
        if (!text.empty()) text += separator;
        text += std::to_string(number);
    }
    return text;
}

}  // namespace varnoskel::cli
