/*
 * Tests the plug-in processor as a host drives it: its fixed answers, which bus layouts it takes,
 * how parameter values reach the binaural engine, how blocks of unexpected size or channel count
 * are handled, and the FIFO that feeds the editor. Audio checks compare the processor's output
 * sample for sample with a separately built BinauralPanFFT driven with the converted values, on
 * noise seeded differently per block. prepareToPlay must come before processing for the engine and
 * FIFO to exist, and every call replaces both. AudioFifoReader pins the current FIFO, so a
 * replacement waits until readers let go.
 */
#include "BinauralPanFFT.h"
#include "PluginProcessor.h"
#include "PollingWait.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <thread>

using test_signals::identical;
using test_signals::noise;
using test_signals::slice;

namespace
{
using Set = juce::AudioChannelSet;

// An empty optional adds no bus at all, which lets a case describe a layout with no output bus.
juce::AudioProcessor::BusesLayout layout_of(std::optional<Set> input, std::optional<Set> output)
{
    juce::AudioProcessor::BusesLayout layout;
    if (input)
        layout.inputBuses.add(*input);
    if (output)
        layout.outputBuses.add(*output);
    return layout;
}

TEST(ProcessorConfiguration, FixedAnswers)
{
    PluginProcessor processor;
    EXPECT_EQ(processor.getName(), "YRNA_KVESP");
    EXPECT_EQ(processor.getTailLengthSeconds(), 10.0);
    EXPECT_FALSE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "");
    EXPECT_EQ(processor.getLatencySamples(), 0);
    EXPECT_EQ(processor.getBypassParameter(), nullptr);
    EXPECT_FALSE(processor.supportsDoublePrecisionProcessing());

    // Asserted so the getBus calls below never dereference a missing bus.
    ASSERT_EQ(processor.getBusCount(true), 1);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getBus(true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ(processor.getBus(false, 0)->getCurrentLayout(), Set::stereo());
}

struct LayoutCase
{
    // Used both to print a failing case and as the generated test name, so it must be a valid
    // identifier.
    const char* name;
    std::optional<Set> input;
    std::optional<Set> output;
    bool accepted;
};

std::ostream& operator<<(std::ostream& out, const LayoutCase& c)
{
    return out << c.name;
}

class BusLayouts : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(BusLayouts, OnlyStereoToStereoIsAccepted)
{
    PluginProcessor processor;
    const auto& c = GetParam();
    const auto layout = layout_of(c.input, c.output);
    // The framework's setBusesLayout must give the same answer. Either way the output stays at two
    // channels, because a refused layout leaves the stereo one in place.
    EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted);
    // The framework's negotiation follows the answer: a refused layout leaves stereo in place.
    EXPECT_EQ(processor.setBusesLayout(layout), c.accepted);
    EXPECT_EQ(processor.getTotalNumOutputChannels(), 2);
}

// The last argument names each instantiation after its case instead of a running number.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, BusLayouts,
    ::testing::Values(LayoutCase{"StereoToStereo", Set::stereo(), Set::stereo(), true},
                      LayoutCase{"MonoToStereo", Set::mono(), Set::stereo(), false},
                      LayoutCase{"StereoToMono", Set::stereo(), Set::mono(), false},
                      LayoutCase{"MonoToMono", Set::mono(), Set::mono(), false},
                      LayoutCase{"DisabledInput", Set::disabled(), Set::stereo(), false},
                      LayoutCase{"TwoDiscreteChannels", Set::discreteChannels(2), Set::discreteChannels(2),
                                 false},
                      LayoutCase{"StereoToDiscrete", Set::stereo(), Set::discreteChannels(2), false},
                      LayoutCase{"StereoToSurround", Set::stereo(), Set::create5point1(), false},
                      LayoutCase{"NoOutputBus", Set::stereo(), std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Sets a parameter to a plain value the way a host or the editor does.
void set_plain(PluginProcessor& processor, int index, float value)
{
    // setValueNotifyingHost takes a normalised value; azimuth 90, for example, becomes (90 + 180)
    // / 360 = 0.75.
    auto* parameter = processor.state_manager->get_parameter(index);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// What the engine must receive for a set of plain parameter values.
struct EngineInput
{
    // Engine units, traced through the table below. Azimuth is turned to counter-clockwise degrees
    // in 0..360: plain 90 becomes 270, -90 becomes 90, and -180 and 180 both become 180.
    // Percentages become fractions, so 25 becomes 0.25.
    float azimuth, elevation, spatialization, width;
};

// Sets all four values before processing, so one call renders a block exactly as the processor's
// engine should see it.
void render(BinauralPanFFT& engine, const EngineInput& input, juce::AudioBuffer<float>& buffer)
{
    engine.set_azimuth(input.azimuth);
    engine.set_elevation(input.elevation);
    engine.set_spatialization(input.spatialization);
    engine.set_width(input.width);
    engine.process(buffer);
}

struct ConversionCase
{
    float azimuth, elevation, spatialization, width; // plain parameter values
    EngineInput expected;
};

std::ostream& operator<<(std::ostream& out, const ConversionCase& c)
{
    return out << "azimuth " << c.azimuth << ", elevation " << c.elevation << ", spatialization "
               << c.spatialization << ", width " << c.width;
}

class ParameterConversion : public ::testing::TestWithParam<ConversionCase>
{
};

// The processor's output equals the bare engine's, driven with the values the parameters must reach it
// as: azimuth turned to counter-clockwise degrees, percentages as fractions.
TEST_P(ParameterConversion, ProcessorRendersLikeTheEngineWithConvertedValues)
{
    const auto& c = GetParam();
    PluginProcessor processor;
    // Same rate and block size as the reference engine below, so the two start from identical
    // state.
    processor.prepareToPlay(48000.0, 512);
    set_plain(processor, 0, c.azimuth);
    set_plain(processor, 1, c.elevation);
    set_plain(processor, 2, c.spatialization);
    set_plain(processor, 3, c.width);
    // Confirms the plain value survives the trip through its normalised form exactly before any
    // audio is compared.
    ASSERT_EQ(processor.state_manager->get_parameter_value(0), c.azimuth);

    BinauralPanFFT reference(48000.0, 512, 2);
    juce::MidiBuffer midi;
    // Three blocks show the match holds as filter history carries over from block to block, not
    // just for a fresh engine's first.
    for (int block = 0; block < 3; ++block)
    {
        // The seeds differ per block (10, 11, 12), so each block gets different noise.
        auto processed = noise(2, 512, 10u + static_cast<unsigned>(block));
        // A copy of the input, which the reference engine then processes in place.
        auto expected = processed;
        processor.processBlock(processed, midi);
        render(reference, c.expected, expected);
        ASSERT_TRUE(identical(processed, expected)) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParameterConversion,
    ::testing::Values(ConversionCase{0.0f, 0.0f, 100.0f, 0.0f, {0.0f, 0.0f, 1.0f, 0.0f}},
                      ConversionCase{90.0f, 0.0f, 100.0f, 0.0f, {270.0f, 0.0f, 1.0f, 0.0f}},
                      ConversionCase{-90.0f, 45.0f, 50.0f, 0.0f, {90.0f, 45.0f, 0.5f, 0.0f}},
                      ConversionCase{180.0f, -45.0f, 0.0f, 50.0f, {180.0f, -45.0f, 0.0f, 0.5f}},
                      ConversionCase{-180.0f, 90.0f, 25.0f, 100.0f, {180.0f, 90.0f, 0.25f, 1.0f}},
                      ConversionCase{45.0f, -90.0f, 75.0f, 25.0f, {315.0f, -90.0f, 0.75f, 0.25f}}));

class PreparedProcessor : public ::testing::Test
{
protected:
    // Every test in this fixture starts with the engine and FIFO already built for 512-sample
    // blocks at 48 kHz.
    void SetUp() override { processor.prepareToPlay(48000.0, 512); }

    PluginProcessor processor;
    juce::MidiBuffer midi;
};

TEST_F(PreparedProcessor, ParameterChangeReachesTheVeryNextBlock)
{
    BinauralPanFFT reference(48000.0, 512, 2);

    auto first = noise(2, 512, 1);
    auto first_expected = first;
    processor.processBlock(first, midi);
    // No parameter was touched yet, so the defaults (azimuth 0, spatialization 1) apply.
    render(reference, {0.0f, 0.0f, 1.0f, 0.0f}, first_expected);
    ASSERT_TRUE(identical(first, first_expected));

    // Set between blocks: the reference below uses 270 for the very block that follows, so any
    // delay in passing the value on fails the comparison.
    set_plain(processor, 0, 90.0f);
    auto second = noise(2, 512, 2);
    auto second_expected = second;
    processor.processBlock(second, midi);
    render(reference, {270.0f, 0.0f, 1.0f, 0.0f}, second_expected);
    EXPECT_TRUE(identical(second, second_expected));
}

TEST_F(PreparedProcessor, NonFiniteParameterValuesReachTheEngineAsDefaults)
{
    // Host automation can write NaN straight into the parameters; the framework passes it through.
    for (int index = 0; index < 4; ++index)
        processor.state_manager->get_parameter(index)->setValueNotifyingHost(
            std::numeric_limits<float>::quiet_NaN());
    // Makes sure NaN really was stored, otherwise the rest of the test would not exercise the
    // non-finite path.
    ASSERT_TRUE(std::isnan(processor.state_manager->get_parameter_value(0)));

    BinauralPanFFT reference(48000.0, 512, 2);
    for (int block = 0; block < 3; ++block)
    {
        auto processed = noise(2, 512, 20u + static_cast<unsigned>(block));
        auto expected = processed;
        processor.processBlock(processed, midi);
        // Each NaN must reach the engine as its parameter's default, the same values a fresh
        // processor renders with.
        render(reference, {0.0f, 0.0f, 1.0f, 0.0f}, expected);
        ASSERT_TRUE(test_signals::all_finite(processed));
        ASSERT_TRUE(identical(processed, expected)) << "block " << block;
    }

    // Once the automation is finite again, it takes effect at once.
    set_plain(processor, 0, 90.0f);
    auto processed = noise(2, 512, 30);
    auto expected = processed;
    processor.processBlock(processed, midi);
    render(reference, {270.0f, 0.0f, 1.0f, 0.0f}, expected);
    EXPECT_TRUE(identical(processed, expected));
}

TEST_F(PreparedProcessor, StereoBlockClearsMidi)
{
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 10);
    auto block = noise(2, 512, 3);
    processor.processBlock(block, midi);
    // A stereo block empties the MIDI buffer; the processor neither reads nor passes on MIDI.
    EXPECT_TRUE(midi.isEmpty());
}

TEST_F(PreparedProcessor, BuffersWithOtherChannelCountsPassUntouched)
{
    // With the editor open, any FIFO write would show up in get_num_ready below.
    processor.editor_open = true;
    for (const int channels : {1, 3})
    {
        SCOPED_TRACE(channels);
        midi.clear();
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 10);
        auto block = noise(channels, 512, 4);
        const auto original = block;
        processor.processBlock(block, midi);
        EXPECT_TRUE(identical(block, original));
        // Unlike the stereo path, other channel counts leave MIDI as it came as well as the audio.
        EXPECT_EQ(midi.getNumEvents(), 1);
        EXPECT_EQ(processor.audio_fifo->get_num_ready(), 0);
    }
}

TEST_F(PreparedProcessor, BlockLongerThanPreparedEqualsItsPieces)
{
    // A host that breaks its promise gets the same output as if it had sent prepared-size blocks.
    PluginProcessor pieces;
    pieces.prepareToPlay(48000.0, 512);
    set_plain(processor, 0, 30.0f);
    set_plain(pieces, 0, 30.0f);

    // 1800 samples is three 512-sample pieces and one of 264.
    const auto input = noise(2, 1800, 5);
    auto whole = input;
    processor.processBlock(whole, midi);

    juce::AudioBuffer<float> joined(2, 1800);
    for (int start = 0; start < 1800; start += 512)
    {
        // std::min shortens the last piece to 1800 - 1536 = 264 samples.
        const int length = std::min(512, 1800 - start);
        auto piece = slice(input, start, length);
        pieces.processBlock(piece, midi);
        for (int channel = 0; channel < 2; ++channel)
            joined.copyFrom(channel, start, piece, channel, 0, length);
    }
    // The one long block must give exactly the concatenated output of its prepared-size pieces.
    EXPECT_TRUE(identical(whole, joined));
}

TEST_F(PreparedProcessor, HugeBlockFillsTheFifoOnlyAsFarAsItFits)
{
    processor.editor_open = true;
    auto block = noise(2, 30000, 6);
    processor.processBlock(block, midi);
    // The whole 30000-sample block is still processed, even though the FIFO takes only its start.
    EXPECT_TRUE(test_signals::all_finite(block));

    // 20 blocks of 512, one slot always free: the first 10239 processed samples are queued.
    auto& fifo = *processor.audio_fifo;
    // The FIFO has 20 × 512 = 10240 slots; one stays empty, so 10239 samples are queued and the
    // rest of the block is dropped.
    ASSERT_EQ(fifo.get_num_ready(), 10239);
    juce::AudioBuffer<float> popped(2, 10239);
    fifo.pop(popped, 10239);
    // The queued samples are the first ones of the processed block, in order.
    EXPECT_TRUE(identical(popped, slice(block, 0, 10239)));
}

TEST_F(PreparedProcessor, FifoIsFedOnlyWhileAnEditorIsOpen)
{
    auto closed = noise(2, 512, 7);
    processor.processBlock(closed, midi);
    // With the editor closed nothing is queued, so no samples pile up that no one reads.
    EXPECT_EQ(processor.audio_fifo->get_num_ready(), 0);

    processor.editor_open = true;
    auto open = noise(2, 512, 8);
    processor.processBlock(open, midi);
    ASSERT_EQ(processor.audio_fifo->get_num_ready(), 512);

    // The FIFO receives the processed block, not the input.
    juce::AudioBuffer<float> popped(2, 512);
    processor.audio_fifo->pop(popped, 512);
    EXPECT_TRUE(identical(popped, open));
}

// Without prepareToPlay there is no engine or FIFO, so audio passes through untouched while MIDI
// is still cleared.
TEST(ProcessorLifecycle, BlockBeforePrepareToPlayPassesUntouched)
{
    PluginProcessor processor;
    processor.editor_open = true;
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);

    auto block = noise(2, 4096, 9);
    const auto original = block;
    processor.processBlock(block, midi);

    EXPECT_TRUE(identical(block, original));
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_EQ(processor.audio_fifo, nullptr);
    EXPECT_EQ(processor.binaural_pan, nullptr);
    EXPECT_EQ(processor.audio_fifo_num_channels.load(), 0);
    // A reader built before any preparation sees no FIFO and must cope with null.
    EXPECT_EQ(PluginProcessor::AudioFifoReader(processor).get(), nullptr);
}

TEST(ProcessorLifecycle, PrepareToPlayReplacesFifoAndEngine)
{
    PluginProcessor processor;
    processor.prepareToPlay(44100.0, 512);
    ASSERT_NE(processor.audio_fifo, nullptr);
    ASSERT_NE(processor.binaural_pan, nullptr);
    EXPECT_EQ(processor.audio_fifo->get_num_channels(), 2);
    // The capacity is 20 blocks: 20 × 512 = 10240 here, and it depends on the block size alone
    // (44100 Hz gives the same as 48000 Hz below).
    EXPECT_EQ(processor.audio_fifo->get_capacity(), 10240);
    EXPECT_EQ(processor.audio_fifo_num_channels.load(), 2);
    EXPECT_EQ(PluginProcessor::AudioFifoReader(processor).get(), processor.audio_fifo.get());

    processor.editor_open = true;
    juce::MidiBuffer midi;
    auto block = noise(2, 512, 11);
    processor.processBlock(block, midi);
    ASSERT_EQ(processor.audio_fifo->get_num_ready(), 512);

    const auto* old_engine = processor.binaural_pan.get();
    // Re-preparing builds a new FIFO, so the 512 queued samples are gone, and 20 × 256 = 5120
    // slots remain.
    processor.prepareToPlay(44100.0, 256);
    EXPECT_EQ(processor.audio_fifo->get_capacity(), 5120);
    EXPECT_EQ(processor.audio_fifo->get_num_ready(), 0);
    // The engine object is replaced too, not reset in place.
    EXPECT_NE(processor.binaural_pan.get(), old_engine);
    EXPECT_EQ(PluginProcessor::AudioFifoReader(processor).get(), processor.audio_fifo.get());

    // 480-sample blocks at 48 kHz: 9600 slots, of which 9599 can hold samples.
    processor.prepareToPlay(48000.0, 480);
    EXPECT_EQ(processor.audio_fifo->get_capacity(), 9600);
    // 25 × 480 = 12000 samples, more than the 9599 the FIFO can hold, so it ends full.
    for (int i = 0; i < 25; ++i)
    {
        auto filler = noise(2, 480, 12);
        processor.processBlock(filler, midi);
    }
    EXPECT_EQ(processor.audio_fifo->get_num_ready(), 9599);
}

TEST(ProcessorLifecycle, FreshEngineAfterPrepareRendersLikeANewEngine)
{
    // Re-preparing drops filter histories and cross-fades: the next block is a fresh engine's first.
    PluginProcessor processor;
    processor.prepareToPlay(48000.0, 256);
    juce::MidiBuffer midi;
    auto warm_up = noise(2, 256, 13);
    // Leaves filter history in the engine that a re-prepare must discard.
    processor.processBlock(warm_up, midi);

    processor.prepareToPlay(48000.0, 256);
    BinauralPanFFT reference(48000.0, 256, 2);
    auto processed = noise(2, 256, 14);
    auto expected = processed;
    processor.processBlock(processed, midi);
    render(reference, {0.0f, 0.0f, 1.0f, 0.0f}, expected);
    EXPECT_TRUE(identical(processed, expected));
}

TEST(AudioFifoReaderTest, ReplacementWaitsWhileAReaderHoldsTheOldFifo)
{
    PluginProcessor processor;
    // 64-sample blocks give a FIFO of 20 × 64 = 1280 slots.
    processor.prepareToPlay(48000.0, 64);
    processor.editor_open = true;
    juce::MidiBuffer midi;
    auto block = noise(2, 64, 15);
    processor.processBlock(block, midi);

    // Held in an optional so the reader can be released at a chosen point with reset().
    std::optional<PluginProcessor::AudioFifoReader> reader;
    reader.emplace(processor);
    FifoPoly* old_fifo = reader->get();
    ASSERT_NE(old_fifo, nullptr);

    std::atomic<bool> replaced{false};
    // Replacing the FIFO blocks this thread while the reader above is alive, so it must run apart
    // from the test thread.
    std::thread preparer(
        [&]
        {
            processor.prepareToPlay(48000.0, 128);
            replaced = true;
        });

    // Readers that start once the replacement is published get the new FIFO without waiting.
    FifoPoly* new_fifo = nullptr;
    // Polls until a newly built reader sees a FIFO other than the old one, which shows the new
    // FIFO is published before the preparer starts waiting.
    polling_wait::until(
        [&]
        {
            PluginProcessor::AudioFifoReader later(processor);
            new_fifo = later.get();
            return new_fifo != nullptr && new_fifo != old_fifo;
        });

    // The replacement cannot complete while the first reader still holds the old FIFO, which stays
    // intact and drainable meanwhile.
    EXPECT_FALSE(replaced.load());
    // The old FIFO still holds the 64 samples queued before the replacement began.
    ASSERT_EQ(old_fifo->get_num_ready(), 64);
    juce::AudioBuffer<float> popped(2, 64);
    old_fifo->pop(popped, 64);
    EXPECT_TRUE(identical(popped, block));
    EXPECT_FALSE(replaced.load());

    // Releasing the last reader of the old FIFO lets prepareToPlay finish and the preparer thread
    // end.
    reader.reset();
    preparer.join();
    EXPECT_TRUE(replaced.load());
    EXPECT_EQ(processor.audio_fifo.get(), new_fifo);
    // The published FIFO is the one built for 128-sample blocks: 20 × 128 = 2560 slots.
    EXPECT_EQ(new_fifo->get_capacity(), 2560);
}
} // namespace
