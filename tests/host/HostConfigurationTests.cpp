// What a JUCE-based host sees of the loaded bundle: bus layouts, the parameter list with its text
// forms, latency, tail, MIDI and the host bypass.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using hosted::ParameterIndex;

namespace
{
// ---------------------------------------------------------------------------------------------
// Bus layouts

struct LayoutCase
{
    // Used as the test name.
    const char* label;
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
    // The result checkBusesLayoutSupported is expected to give for this input and output pair.
    bool supported;
};

// Two channels, like stereo, but with surround channel types, so the channel count alone cannot
// pass it.
juce::AudioChannelSet surround_pair()
{
    return juce::AudioChannelSet::channelSetWithChannels(
        {juce::AudioChannelSet::leftSurround, juce::AudioChannelSet::rightSurround});
}

// Of these cases, only StereoToStereo is marked as supported.
std::vector<LayoutCase> layout_cases()
{
    using Set = juce::AudioChannelSet;
    return {
        {"StereoToStereo", Set::stereo(), Set::stereo(), true},
        {"MonoToStereo", Set::mono(), Set::stereo(), false},
        {"StereoToMono", Set::stereo(), Set::mono(), false},
        {"MonoToMono", Set::mono(), Set::mono(), false},
        {"DiscretePairs", Set::discreteChannels(2), Set::discreteChannels(2), false},
        {"SurroundPairs", surround_pair(), surround_pair(), false},
    };
}

class HostLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(HostLayout, OnlyStereoInAndOutIsSupported)
{
    auto instance = hosted::scoped(hosted::create_instance());
    ASSERT_NE(instance, nullptr);

    // One bus each way, matching the plug-in's single input and output bus.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(GetParam().input);
    layout.outputBuses.add(GetParam().output);

    // Only queries support; the layout the instance runs on is checked on the next lines.
    EXPECT_EQ(instance->checkBusesLayoutSupported(layout), GetParam().supported);

    // Whatever was asked, the plug-in stays on a layout it can run.
    EXPECT_EQ(instance->getChannelLayoutOfBus(true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ(instance->getChannelLayoutOfBus(false, 0), juce::AudioChannelSet::stereo());
}

INSTANTIATE_TEST_SUITE_P(Layouts, HostLayout, ::testing::ValuesIn(layout_cases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& info)
                         { return std::string(info.param.label); });

TEST(HostBuses, DeclaresOneStereoBusEachWay)
{
    auto instance = hosted::scoped(hosted::create_instance());
    ASSERT_NE(instance, nullptr);

    // ASSERT is used so that getBus(…, 0) below is only reached when bus 0 exists.
    ASSERT_EQ(instance->getBusCount(true), 1);
    ASSERT_EQ(instance->getBusCount(false), 1);
    EXPECT_EQ(instance->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(instance->getBus(false, 0)->getName(), "Output");
    // One stereo bus each way gives two channels in total on each side.
    EXPECT_EQ(instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);
}

TEST(HostBuses, ADisabledInputIsFedSilence)
{
    // VST3 gives a plug-in no way to refuse a host that switches a bus off (the processor's own
    // refusal of a disabled input cannot reach the host): JUCE's client keeps the processor on its
    // stereo layout and feeds it silence, so nothing of the host buffer's input is used.
    auto instance = hosted::scoped(hosted::create_instance());
    ASSERT_NE(instance, nullptr);

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::disabled());
    layout.outputBuses.add(juce::AudioChannelSet::stereo());

    // The request is accepted even though checkBusesLayoutSupported rejects a mono input.
    ASSERT_TRUE(instance->setBusesLayout(layout));

    // The instance is prepared directly, after the layout change, rather than through
    // create_prepared_instance.
    instance->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);

    // Four blocks of the same continuous sine on both channels, with amplitude 0.5.
    for (int block = 0; block < 4; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample(ch, i, 0.5f * std::sin(0.05f * static_cast<float>(block * 256 + i)));

        hosted::process(*instance, buffer);
    }

    // After the last block, channel 0 must be exactly silent.
    EXPECT_EQ(buffer.getMagnitude(0, 256), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Parameters

TEST(HostParameters, ListsTheFourParametersThenBypass)
{
    auto instance = hosted::scoped(hosted::create_instance());
    ASSERT_NE(instance, nullptr);

    const auto& parameters = instance->getParameters();
    // The test's name list has five entries, so this count is expected to be 5.
    ASSERT_EQ(parameters.size(), hosted::NUM_HOST_PARAMETERS);

    const char* names[] = {"Azimuth", "Elevation", "Spatialization", "Width", "Bypass"};

    for (int i = 0; i < hosted::NUM_HOST_PARAMETERS; ++i)
        EXPECT_EQ(parameters[i]->getName(100), names[i]) << "parameter " << i;

    // The host's bypass parameter is the last one in the list, at index BYPASS.
    EXPECT_EQ(instance->getBypassParameter(), parameters[ParameterIndex::BYPASS]);

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(parameters[i]->isAutomatable()) << names[i];
        EXPECT_FALSE(parameters[i]->isDiscrete()) << names[i];
        // The label is empty; each unit is part of the value text instead (see the value-text
        // tables).
        EXPECT_EQ(parameters[i]->getLabel(), "") << names[i];
    }

    // One program only: the client adds no program-change parameter.
    EXPECT_LE(instance->getNumPrograms(), 1);
}

TEST(HostParameters, StartAtTheirDefaults)
{
    auto instance = hosted::scoped(hosted::create_instance());
    ASSERT_NE(instance, nullptr);

    // Normalised: azimuth 0 and elevation 0 are mid-range, spatialization 100 % is the top.
    const float defaults[] = {0.5f, 0.5f, 1.0f, 0.0f, 0.0f};

    for (int i = 0; i < hosted::NUM_HOST_PARAMETERS; ++i)
    {
        auto& p = hosted::parameter(*instance, i);
        EXPECT_FLOAT_EQ(p.getDefaultValue(), defaults[i]) << p.getName(100);
        // Before any value is set, each parameter's current value equals its default. The fifth
        // entry, bypass at 0, is off.
        EXPECT_FLOAT_EQ(p.getValue(), defaults[i]) << p.getName(100);
    }
}

struct ValueTextCase
{
    // Index of the parameter to format.
    int index;
    float normalised;
    const char* text;
};

// Normalised values chosen so that the plain value is exact in single precision.
const ValueTextCase VALUE_TEXT_CASES[] = {
    {ParameterIndex::AZIMUTH, 0.0f, "-180 deg"},
    {ParameterIndex::AZIMUTH, 1.0f, "180 deg"},
    {ParameterIndex::AZIMUTH, 0.5f, "0 deg"},
    {ParameterIndex::AZIMUTH, 0.625f, "45 deg"},
    {ParameterIndex::AZIMUTH, 0.25f, "-90 deg"},
    {ParameterIndex::ELEVATION, 0.0f, "-90 deg"},
    {ParameterIndex::ELEVATION, 1.0f, "90 deg"},
    {ParameterIndex::ELEVATION, 0.5f, "0 deg"},
    {ParameterIndex::SPATIALIZATION, 0.0f, "0 % HRTF"},
    {ParameterIndex::SPATIALIZATION, 1.0f, "100 % HRTF"},
    {ParameterIndex::SPATIALIZATION, 0.625f, "62 % HRTF"}, // 62.5: a half goes to the even neighbour
    {ParameterIndex::WIDTH, 0.0f, "0 %"},
    {ParameterIndex::WIDTH, 1.0f, "100 %"},
    {ParameterIndex::WIDTH, 0.125f, "12 %"}, // 12.5
    {ParameterIndex::WIDTH, 0.375f, "38 %"}, // 37.5
};

class HostValueText : public ::testing::TestWithParam<ValueTextCase>
{
};

TEST_P(HostValueText, ShowsTheRoundedValueAndSuffix)
{
    auto instance = hosted::scoped(hosted::create_instance());
    ASSERT_NE(instance, nullptr);

    auto& p = hosted::parameter(*instance, GetParam().index);
    // A maximum length of 1024 keeps the text from being shortened.
    EXPECT_EQ(p.getText(GetParam().normalised, 1024), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, HostValueText, ::testing::ValuesIn(VALUE_TEXT_CASES));

TEST(HostValueTextNearZero, ASmallNegativeAzimuthKeepsItsSign)
{
    auto instance = hosted::scoped(hosted::create_instance());
    ASSERT_NE(instance, nullptr);

    auto& azimuth = hosted::parameter(*instance, ParameterIndex::AZIMUTH);
    // The plain value is about -0.3, which rounds to zero while keeping its minus sign. About
    // -179.6 rounds to -180.
    EXPECT_EQ(azimuth.getText((180.0f - 0.3f) / 360.0f, 1024), "-0 deg");
    EXPECT_EQ(azimuth.getText((180.0f - 0.6f) / 360.0f, 1024), "-1 deg");
    EXPECT_EQ(azimuth.getText((180.0f - 179.6f) / 360.0f, 1024), "-180 deg");
}

struct TextValueCase
{
    int index;
    const char* text;
    float normalised;
};

// Normalised values are (plain + 180) / 360 for azimuth. For example, "-30 DEG" gives 150 / 360,
// and "12.5", with no suffix, gives 192.5 / 360. For elevation "-45 deg", (-45 + 90) / 180 = 0.25.
// A NaN spatialization reads as plain 0, which is normalised 0.
const TextValueCase TEXT_VALUE_CASES[] = {
    {ParameterIndex::AZIMUTH, "45 deg", 0.625f},
    {ParameterIndex::AZIMUTH, "-30 DEG", 150.0f / 360.0f},
    {ParameterIndex::AZIMUTH, "12.5", 192.5f / 360.0f},
    {ParameterIndex::AZIMUTH, "500 deg", 1.0f}, // limited to the range
    {ParameterIndex::AZIMUTH, "-1e9", 0.0f},
    {ParameterIndex::AZIMUTH, "abc", 0.5f}, // no number reads as 0
    {ParameterIndex::ELEVATION, "abc", 0.5f},
    {ParameterIndex::ELEVATION, "-45 deg", 0.25f},
    {ParameterIndex::SPATIALIZATION, "80 % HRTF", 0.8f},
    {ParameterIndex::SPATIALIZATION, "80 %", 0.8f}, // reading stops at the blank
    {ParameterIndex::WIDTH, "50%", 0.5f},
    {ParameterIndex::WIDTH, "25 %", 0.25f},
    // NaN counts as text without a number; infinities and numbers too large for a double land where
    // any huge number of their sign does.
    {ParameterIndex::AZIMUTH, "nan", 0.5f},
    {ParameterIndex::AZIMUTH, "NaN deg", 0.5f},
    {ParameterIndex::SPATIALIZATION, "nan % HRTF", 0.0f},
    {ParameterIndex::AZIMUTH, "1e300", 1.0f},
    {ParameterIndex::AZIMUTH, "inf", 1.0f},
    {ParameterIndex::AZIMUTH, "-inf", 0.0f},
    {ParameterIndex::AZIMUTH, "1e999", 1.0f},
    {ParameterIndex::ELEVATION, "inf deg", 1.0f},
    {ParameterIndex::ELEVATION, "-1e999 deg", 0.0f},
    {ParameterIndex::SPATIALIZATION, "inf % HRTF", 1.0f},
    {ParameterIndex::WIDTH, "-inf", 0.0f},
    {ParameterIndex::WIDTH, "+inf %", 1.0f},
};

class HostTextValue : public ::testing::TestWithParam<TextValueCase>
{
};

TEST_P(HostTextValue, ReadsTheNumberBeforeTheSuffix)
{
    auto instance = hosted::scoped(hosted::create_instance());
    ASSERT_NE(instance, nullptr);

    auto& p = hosted::parameter(*instance, GetParam().index);
    const auto normalised = p.getValueForText(GetParam().text);

    // A NaN or infinite result would make the EXPECT_NEAR below meaningless, so this check fails
    // first.
    ASSERT_TRUE(std::isfinite(normalised)) << GetParam().text;
    EXPECT_NEAR(normalised, GetParam().normalised, 1.0e-6f) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, HostTextValue, ::testing::ValuesIn(TEXT_VALUE_CASES));

TEST(HostTextValueRoundTrip, EveryWholeValueReadsBackAsItself)
{
    auto instance = hosted::scoped(hosted::create_instance());
    ASSERT_NE(instance, nullptr);

    // Plain ranges in whole units, with both ends included.
    const struct
    {
        int index;
        int start;
        int end;
    } ranges[] = {{ParameterIndex::AZIMUTH, -180, 180},
                  {ParameterIndex::ELEVATION, -90, 90},
                  {ParameterIndex::SPATIALIZATION, 0, 100},
                  {ParameterIndex::WIDTH, 0, 100}};

    for (const auto& range : ranges)
    {
        auto& p = hosted::parameter(*instance, range.index);
        // The span is 360 for azimuth, 180 for elevation and 100 for the two percentages.
        const auto span = static_cast<float>(range.end - range.start);

        for (int value = range.start; value <= range.end; ++value)
        {
            // For azimuth, -180 gives 0, 0 gives 0.5 and 180 gives 1.
            const auto normalised = static_cast<float>(value - range.start) / span;
            const auto text = p.getText(normalised, 1024);
            // Formatting a whole value and then parsing the text must land within 1e-6 of where it
            // started.
            EXPECT_NEAR(p.getValueForText(text), normalised, 1.0e-6f) << text;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Latency, tail, MIDI

class HostTiming : public ::testing::TestWithParam<double>
{
};

TEST_P(HostTiming, ReportsNoLatencyAndATenSecondTail)
{
    // Latency and tail are checked after preparation at each sample rate, with a block size of
    // 512.
    auto instance = hosted::scoped(hosted::create_prepared_instance(GetParam(), 512));
    ASSERT_NE(instance, nullptr);

    EXPECT_EQ(instance->getLatencySamples(), 0);
    EXPECT_DOUBLE_EQ(instance->getTailLengthSeconds(), 10.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, HostTiming, ::testing::Values(44100.0, 48000.0, 96000.0));

TEST(HostMidi, NeitherTakesNorGivesMidi)
{
    auto instance = hosted::scoped(hosted::create_prepared_instance(48000.0, 256));
    ASSERT_NE(instance, nullptr);

    EXPECT_FALSE(instance->acceptsMidi());
    EXPECT_FALSE(instance->producesMidi());

    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    // A note-on at sample 0 and a controller change at sample 10 are offered as input.
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
    midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 10);
    instance->processBlock(buffer, midi);

    // processBlock is expected to leave the MIDI buffer empty, so no events come back out.
    EXPECT_TRUE(midi.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Host bypass

TEST(HostBypass, PassesAudioThroughUntouchedWhileOn)
{
    constexpr int block_size = 256;
    auto instance = hosted::scoped(hosted::create_prepared_instance(48000.0, block_size));
    ASSERT_NE(instance, nullptr);

    // The two channels differ (a sine and a cosine), so a pan has something to change on each.
    juce::AudioBuffer<float> input(2, block_size);

    for (int i = 0; i < block_size; ++i)
    {
        input.setSample(0, i, 0.5f * std::sin(0.031f * static_cast<float>(i)));
        input.setSample(1, i, 0.25f * std::cos(0.077f * static_cast<float>(i)));
    }

    // Off the middle of the head, so processing visibly changes both channels.
    hosted::set_parameter(*instance, ParameterIndex::AZIMUTH, 0.75f);
    hosted::set_parameter(*instance, ParameterIndex::BYPASS, 1.0f);

    for (int block = 0; block < 3; ++block)
    {
        // Each block starts from a fresh copy of the input, so a pass-through equals input
        // exactly.
        juce::AudioBuffer<float> buffer(input);
        hosted::process(*instance, buffer);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block_size; ++i)
                ASSERT_EQ(buffer.getSample(ch, i), input.getSample(ch, i))
                    << "channel " << ch << " sample " << i;
    }

    // Turning bypass off must take effect on the very next block.
    hosted::set_parameter(*instance, ParameterIndex::BYPASS, 0.0f);
    juce::AudioBuffer<float> buffer(input);
    hosted::process(*instance, buffer);

    float difference = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block_size; ++i)
            difference = std::max(difference, std::abs(buffer.getSample(ch, i) - input.getSample(ch, i)));

    EXPECT_GT(difference, 0.01f) << "bypass off: the block is processed again";
}
} // namespace
