#pragma once

#include <juce_core/juce_core.h>

// Text forms of the four parameters, as the host shows and reads them. Each parameter object binds its
// own index; the functions read only the constant parameter tables, so any thread may call them (they
// allocate, so the audio thread does not).

// The plain value rounded to a whole number (halves to even), a blank and the unit suffix, cut to
// maximum_length characters when that is positive.
juce::String parameter_value_to_text(int index, float value, int maximum_length);

// The number at the start of text, once everything from the first " <suffix>" on (any letter case) has
// been dropped. Text that does not start with a number, or whose number is not finite, reads as 0; the
// caller limits the result to the parameter's range.
float parameter_text_to_value(int index, const juce::String& text);
