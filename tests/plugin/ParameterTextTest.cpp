/*
 * Checks how parameter values and their display text convert into each other, both through the
 * free functions and through the parameter objects a PluginProcessor hands to a host. Table-driven
 * suites feed index, value and length rows to parameter_value_to_text, and index and text rows to
 * parameter_text_to_value. Fixtures build a fresh processor per test to check two things: that its
 * four float parameters match the shared name, suffix, default and range tables, and that the
 * framework's getText and getValueForText go through those functions. Results beyond a range are
 * limited to the normalised 0..1 range.
 */
#include "ParameterText.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace
{
// Expected result for infinities and for numbers beyond float range, so parsing never hands back
// an infinity.
constexpr float LARGEST = std::numeric_limits<float>::max();

// One row of the value-to-text table, with text as the expected output.
struct ValueCase
{
    int index;
    float value;
    int maximum_length;
    const char* text;
};

// Lets gtest name a failing row readably; the expected text is left out because the failure
// message already shows it.
std::ostream& operator<<(std::ostream& out, const ValueCase& c)
{
    return out << "index " << c.index << ", value " << c.value << ", maximum length " << c.maximum_length;
}

class ValueToText : public ::testing::TestWithParam<ValueCase>
{
};

// The rows show halves rounding to the even neighbour (44.5 gives 44, 45.5 gives 46, 99.5 gives
// 100) and a small negative keeping its sign (-0.3 gives "-0").
TEST_P(ValueToText, WritesTheRoundedValueAndSuffix)
{
    const auto& c = GetParam();
    EXPECT_EQ(parameter_value_to_text(c.index, c.value, c.maximum_length), juce::String(c.text));
}

// For index 2, a maximum length of 0, -1 or at least the full text's 10 characters keeps all of
// "100 % HRTF". A length of 5 cuts it to "100 %", and a length of 1 cuts it to "1".
INSTANTIATE_TEST_SUITE_P(
    Table, ValueToText,
    ::testing::Values(ValueCase{0, 45.0f, 0, "45 deg"}, ValueCase{0, 44.5f, 0, "44 deg"},
                      ValueCase{0, 45.5f, 0, "46 deg"}, ValueCase{0, -0.3f, 0, "-0 deg"},
                      ValueCase{0, -0.6f, 0, "-1 deg"}, ValueCase{0, -179.6f, 20, "-180 deg"},
                      ValueCase{1, 0.0f, 0, "0 deg"}, ValueCase{2, 100.0f, 0, "100 % HRTF"},
                      ValueCase{2, 100.0f, 5, "100 %"}, ValueCase{2, 100.0f, -1, "100 % HRTF"},
                      ValueCase{2, 100.0f, 10, "100 % HRTF"}, ValueCase{2, 100.0f, 1, "1"},
                      ValueCase{3, 12.4f, 0, "12 %"}, ValueCase{3, 99.5f, 0, "100 %"}));

// One row of the text-to-value table, with value as the expected result compared exactly.
struct TextCase
{
    int index;
    const char* text;
    float value;
};

std::ostream& operator<<(std::ostream& out, const TextCase& c)
{
    return out << "index " << c.index << ", text \"" << c.text << "\"";
}

class TextToValue : public ::testing::TestWithParam<TextCase>
{
};

// The suffix is matched in any letter case, leading spaces are skipped and text without a number
// reads as 0. Values are not limited here ("500 deg" gives 500), because limiting is left to the
// framework.
TEST_P(TextToValue, ReadsTheNumberBeforeTheSuffix)
{
    const auto& c = GetParam();
    EXPECT_EQ(parameter_text_to_value(c.index, c.text), c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, TextToValue,
                         ::testing::Values(TextCase{0, "45 deg", 45.0f}, TextCase{0, "-30 DEG", -30.0f},
                                           TextCase{0, "12.5", 12.5f}, TextCase{1, "abc", 0.0f},
                                           TextCase{2, "80 % HRTF", 80.0f}, TextCase{2, "80 % hrtf", 80.0f},
                                           TextCase{2, "80 %", 80.0f}, TextCase{3, "50%", 50.0f},
                                           TextCase{0, "500 deg", 500.0f}, TextCase{0, "  7 Deg", 7.0f},
                                           TextCase{0, "1e2 deg", 100.0f}, TextCase{3, "", 0.0f},
                                           // NaN counts as no number; an infinity as the largest float.
                                           TextCase{0, "nan", 0.0f}, TextCase{0, "NaN deg", 0.0f},
                                           TextCase{1, "-nan", 0.0f}, TextCase{2, "inf", LARGEST},
                                           TextCase{3, "-inf %", -LARGEST}, TextCase{0, "+Inf deg", LARGEST},
                                           TextCase{0, "1e999", LARGEST},
                                           TextCase{1, "-1e999 deg", -LARGEST}));

// 1e300 fits a double but not a float; the result must become the largest float rather than an
// infinity.
TEST(TextToValue, FiniteNumberBeyondFloatRangeStaysFinite)
{
    const float value = parameter_text_to_value(0, "1e300 deg");
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_EQ(value, std::numeric_limits<float>::max());
}

// The parameter objects a host talks to: their ranges, defaults and text in both directions.
class ParameterObjects : public ::testing::Test
{
protected:
    // Each TEST_F gets its own processor, so parameter changes never carry from one test to the
    // next.
    PluginProcessor processor;
};

TEST_F(ParameterObjects, HostSeesTheFourParametersInIndexOrder)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float start, end, default_value;
        const char* suffix;
    };
    // Rows in host index order; suffix is only checked against the shared table, since the objects
    // report an empty label.
    const Expected expected[] = {{"AZIMUTH", "Azimuth", -180.0f, 180.0f, 0.0f, "deg"},
                                 {"ELEVATION", "Elevation", -90.0f, 90.0f, 0.0f, "deg"},
                                 {"SPATIALIZATION", "Spatialization", 0.0f, 100.0f, 100.0f, "% HRTF"},
                                 {"WIDTH", "Width", 0.0f, 100.0f, 0.0f, "%"}};

    const auto& parameters = processor.getParameters();
    // Asserted so the loop below never indexes past the parameter list.
    ASSERT_EQ(parameters.size(), 4);

    for (int index = 0; index < 4; ++index)
    {
        SCOPED_TRACE(index);
        // A null result means the parameter at this index is not an AudioParameterFloat, and the
        // assertion stops before the null is used.
        auto* parameter = dynamic_cast<juce::AudioParameterFloat*>(parameters[index]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getParameterID(), expected[index].id);
        EXPECT_EQ(parameter->getVersionHint(), 0x105);
        EXPECT_EQ(parameter->getName(100), expected[index].name);
        EXPECT_EQ(parameter->getLabel(), "");
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_FALSE(parameter->isMetaParameter());
        EXPECT_EQ(parameter->range.start, expected[index].start);
        EXPECT_EQ(parameter->range.end, expected[index].end);
        // An interval of 0 makes the range continuous, and a skew of 1 makes it linear, so
        // normalising is plain division.
        EXPECT_EQ(parameter->range.interval, 0.0f);
        EXPECT_EQ(parameter->range.skew, 1.0f);
        EXPECT_EQ(parameter->get(), expected[index].default_value);
        // The default is normalised: azimuth gives (0 + 180) / 360 = 0.5, and spatialization gives
        // (100 - 0) / 100 = 1.
        EXPECT_FLOAT_EQ(static_cast<juce::AudioProcessorParameter*>(parameter)->getDefaultValue(),
                        (expected[index].default_value - expected[index].start) /
                            (expected[index].end - expected[index].start));

        // Every copy of the tables in the program agrees with the parameter objects.
        EXPECT_EQ(PARAMETER_NAMES[index], expected[index].id);
        EXPECT_EQ(PARAMETER_NICKNAMES[index], expected[index].name);
        EXPECT_EQ(PARAMETER_SUFFIXES[index], expected[index].suffix);
        EXPECT_EQ(PARAMETER_DEFAULTS[index], expected[index].default_value);
        EXPECT_EQ(PARAMETER_RANGES[index].start, expected[index].start);
        EXPECT_EQ(PARAMETER_RANGES[index].end, expected[index].end);
    }
}

// Text passes through the framework's normalised-value interface, as a host would use it.
TEST_F(ParameterObjects, TextRoundTripsThroughTheFramework)
{
    auto* azimuth = processor.state_manager->get_parameter(0);
    auto* spatialization = processor.state_manager->get_parameter(2);

    // convertTo0to1(45) is (45 + 180) / 360 = 0.625, and getText maps that back to 45 before
    // formatting.
    EXPECT_EQ(azimuth->getText(azimuth->convertTo0to1(45.0f), 0), "45 deg");
    EXPECT_EQ(spatialization->getText(1.0f, 5), "100 %");
    // A normalised 0 is the range start, -180, and a maximum length of 20 leaves the text whole.
    EXPECT_EQ(azimuth->getText(0.0f, 20), "-180 deg");

    // Out-of-range text is limited by the framework; text without a number is the range's zero.
    EXPECT_EQ(azimuth->getValueForText("500 deg"), 1.0f);
    // The suffix match ignores case here as well, so "-30 DEG" lands exactly where -30 does.
    EXPECT_EQ(azimuth->getValueForText("-30 DEG"), azimuth->convertTo0to1(-30.0f));
    // "abc" reads as plain 0, which is the middle of azimuth's -180..180 range, so it normalises
    // to 0.5.
    EXPECT_EQ(azimuth->getValueForText("abc"), 0.5f);

    // "nan" must come back as a number the host can use, not as NaN.
    EXPECT_EQ(azimuth->getValueForText("nan"), 0.5f);
    // NaN reads as plain 0, which for spatialization's 0..100 range is the normalised 0.
    EXPECT_EQ(spatialization->getValueForText("nan % HRTF"), 0.0f);
}

// Typed numbers beyond the range land at the end any huge number of their sign reaches, infinities
// and numbers too large for a double included.
struct OutOfRangeCase
{
    // Expected normalised results are exactly 0 or 1, the two ends of the range.
    int index;
    const char* text;
    float normalised;
};

std::ostream& operator<<(std::ostream& out, const OutOfRangeCase& c)
{
    return out << "index " << c.index << ", text \"" << c.text << "\"";
}

class OutOfRangeText : public ::testing::TestWithParam<OutOfRangeCase>
{
protected:
    PluginProcessor processor;
};

TEST_P(OutOfRangeText, LandsAtTheRangesEnd)
{
    const auto& c = GetParam();
    // The text is parsed to a float first (infinities and 1e999 become the largest float in either
    // sign); the framework then limits that value to the parameter's range.
    EXPECT_EQ(processor.state_manager->get_parameter(c.index)->getValueForText(c.text), c.normalised);
}

// Every row uses a value far beyond its range, so with a positive sign it lands at 1 and with a
// negative sign at 0, whatever the suffix or letter case.
INSTANTIATE_TEST_SUITE_P(
    Table, OutOfRangeText,
    ::testing::Values(OutOfRangeCase{0, "1e300", 1.0f}, OutOfRangeCase{0, "inf", 1.0f},
                      OutOfRangeCase{0, "INF deg", 1.0f}, OutOfRangeCase{0, "1e999", 1.0f},
                      OutOfRangeCase{0, "-1e300 deg", 0.0f}, OutOfRangeCase{0, "-inf", 0.0f},
                      OutOfRangeCase{0, "-1e999", 0.0f}, OutOfRangeCase{1, "+inf deg", 1.0f},
                      OutOfRangeCase{2, "inf % HRTF", 1.0f}, OutOfRangeCase{2, "-inf %", 0.0f},
                      OutOfRangeCase{3, "1e999 %", 1.0f}, OutOfRangeCase{3, "-Inf", 0.0f}));
} // namespace
