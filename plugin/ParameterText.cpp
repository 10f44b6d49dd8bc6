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

    // "nan" parses as a number, but NaN would pass the range limit unharmed and poison the engine's
    // smoothing: treat it like text without a number.
    if (std::isnan(number))
        return 0.0f;

    // Anything beyond the float range, infinities and overflowing exponents ("1e999") included, stays
    // finite at the float range's end, so the range limit puts it at the end a huge number reaches.
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(juce::jlimit(-largest, largest, number));
}
