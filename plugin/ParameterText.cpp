#include "ParameterText.h"

#include "Parameters.h"

#include <cmath>
#include <cstdio>
#include <limits>

juce::String parameter_value_to_text(int index, float value, int maximum_length)
{
    // %.0f rounds halves to even and keeps the sign of a negative value that rounds to zero ("-0").
    char number[64];
    std::snprintf(number, sizeof(number), "%.0f", static_cast<double>(value));

    auto text = juce::String(number) + " " + PARAMETER_SUFFIXES[index];

    if (maximum_length > 0 && text.length() > maximum_length)
        return text.substring(0, maximum_length);

    return text;
}

float parameter_text_to_value(int index, const juce::String& text)
{
    const auto marker = " " + PARAMETER_SUFFIXES[index];
    const auto number = text.upToFirstOccurrenceOf(marker, false, true).getDoubleValue();

    // "nan" and "inf" parse as numbers, but a non-finite value would pass the range limit unharmed
    // and poison the engine's smoothing: treat it like text without a number.
    if (!std::isfinite(number))
        return 0.0f;

    // A finite number beyond the float range stays finite, so the range limit can still apply to it.
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(juce::jlimit(-largest, largest, number));
}
