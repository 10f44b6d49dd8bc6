// Audio through the host: the bundle renders what the engine renders for the same input and
// parameter values, and values that are not numbers never reach the audio.

#include "HostedPlugin.h"

#include "BinauralPanFFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

using hosted::ParameterIndex;

namespace
{
// Both the hosted instance and the reference engine run at this rate, so their outputs can be
// compared sample by sample.
constexpr double SAMPLE_RATE = 48000.0;

// Plain parameter values from normalised ones, by the parameter ranges (all linear).
const float RANGE_START[] = {-180.0f, -90.0f, 0.0f, 0.0f};
// Paired with RANGE_START by index; for example, index 0 spans 360 degrees and index 2 spans 100.
const float RANGE_END[] = {180.0f, 90.0f, 100.0f, 100.0f};
// Normalised defaults: azimuth 0, elevation 0, spatialization 100 and width 0. The NaN test feeds
// these to the engine as its expected result.
const float DEFAULT_NORMALISED[] = {0.5f, 0.5f, 1.0f, 0.0f};

// Linear map from normalised to plain. For example, index 0 at 0.75 gives -180 + 360 * 0.75 = 90,
// and index 3 at 0.125 gives 12.5.
float plain_value(int index, float normalised)
{
    return RANGE_START[index] + (RANGE_END[index] - RANGE_START[index]) * normalised;
}

// Element i goes to host parameter i in apply_setting, and configure_engine reads the elements in
// the same order.
struct Setting
{
    float normalised[4];
};

// What the processor hands the engine for plain parameter values: the azimuth turned from
// clockwise degrees (positive to the right) into the engine's counter-clockwise degrees, the
// percentages as fractions.
void configure_engine(BinauralPanFFT& engine, const Setting& setting)
{
    const auto azimuth = plain_value(ParameterIndex::AZIMUTH, setting.normalised[0]);
    // The conversion traced: normalised 0.75 gives 90, which becomes 270. Normalised 0.25 gives
    // -90, which becomes 90. Zero stays 0 rather than becoming 360. Normalised 0 gives -180, which
    // becomes 180.
    engine.set_azimuth(azimuth > 0.0f ? 360.0f - azimuth : -azimuth);
    engine.set_elevation(plain_value(ParameterIndex::ELEVATION, setting.normalised[1]));
    // Normalised 0.75 gives plain 75, and the engine receives 0.75.
    engine.set_spatialization(plain_value(ParameterIndex::SPATIALIZATION, setting.normalised[2]) / 100.0f);
    engine.set_width(plain_value(ParameterIndex::WIDTH, setting.normalised[3]) / 100.0f);
}

// Sets only the first four parameters, so bypass is left as it is.
void apply_setting(juce::AudioProcessor& instance, const Setting& setting)
{
    for (int i = 0; i < 4; ++i)
        hosted::set_parameter(instance, i, setting.normalised[i]);
}

// Different, broadband material on the two inputs.
juce::AudioBuffer<float> make_input(int num_samples, unsigned seed)
{
    juce::AudioBuffer<float> input(2, num_samples);
    // A fixed seed makes the input the same on every run and the same for both renderings.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.25f, 0.25f);

    for (int i = 0; i < num_samples; ++i)
    {
        const auto t = static_cast<float>(i);
        // The peak magnitude is at most 0.75 on the left and 0.65 on the right, with a different
        // sine frequency on each channel.
        input.setSample(0, i, 0.5f * std::sin(0.0131f * t) + noise(random));
        input.setSample(1, i, 0.4f * std::sin(0.0917f * t + 1.0f) + noise(random));
    }

    return input;
}

// The block size controls how often parameters are re-sent and the buffer size the instance is
// prepared for.
struct RenderCase
{
    const char* label;
    int block_size;
    Setting first;  // from the first block
    Setting second; // from the block in the middle on
};

// Normalised values whose plain values are exact in single precision.
const RenderCase RENDER_CASES[] = {
    {"Defaults", 512, {{0.5f, 0.5f, 1.0f, 0.0f}}, {{0.5f, 0.5f, 1.0f, 0.0f}}},
    {"RightThenLeftAbove", 256, {{0.75f, 0.5f, 1.0f, 0.0f}}, {{0.25f, 0.625f, 0.75f, 0.5f}}},
    {"BehindThenWideBelow", 64, {{1.0f, 0.25f, 0.5f, 1.0f}}, {{0.0f, 0.125f, 0.25f, 0.75f}}},
    {"TopPanOnlyThenFront", 480, {{0.0f, 1.0f, 0.0f, 0.25f}}, {{0.5f, 0.5f, 1.0f, 0.0f}}},
    // A small positive azimuth reaches the engine just below 360.
    {"JustRightOfCentre",
     32,
     {{0.5f + 1.0f / 1024.0f, 0.5f, 1.0f, 0.125f}},
     {{0.5f - 1.0f / 1024.0f, 0.5f, 1.0f, 0.0f}}},
    {"SingleSampleBlocks", 1, {{0.625f, 0.375f, 0.875f, 0.5f}}, {{0.375f, 0.625f, 0.5f, 0.25f}}},
};

class HostRendering : public ::testing::TestWithParam<RenderCase>
{
};

TEST_P(HostRendering, EqualsTheEngineForTheSameInputAndParameters)
{
    const auto& c = GetParam();
    // Gives at least 8 blocks and at least 4096 samples. For example, 512 gives 8 blocks, 480
    // gives 8 (4096 / 480 truncates to 8), 32 gives 128 and 1 gives 4096.
    const int num_blocks = std::max(8, 4096 / c.block_size);
    const auto input = make_input(num_blocks * c.block_size, 7u);

    // The instance is prepared with the same block size that the engine is constructed with, so no
    // block is larger than either expects.
    auto instance = hosted::scoped(hosted::create_prepared_instance(SAMPLE_RATE, c.block_size));
    ASSERT_NE(instance, nullptr);
    BinauralPanFFT engine(SAMPLE_RATE, c.block_size, 2);

    juce::AudioBuffer<float> hosted_block(2, c.block_size);
    juce::AudioBuffer<float> engine_block(2, c.block_size);
    float largest_error = 0.0f;
    float largest_output = 0.0f;

    for (int block = 0; block < num_blocks; ++block)
    {
        // With 8 blocks, blocks 0 to 3 use the first setting and blocks 4 to 7 use the second.
        const auto& setting = block < num_blocks / 2 ? c.first : c.second;
        const int start = block * c.block_size;

        for (int ch = 0; ch < 2; ++ch)
        {
            // Both sides start each block from identical copies of the same slice of the input.
            hosted_block.copyFrom(ch, 0, input, ch, start, c.block_size);
            engine_block.copyFrom(ch, 0, input, ch, start, c.block_size);
        }

        // The setting is re-sent before every block, even when it has not changed, as host
        // automation would be.
        apply_setting(*instance, setting);
        hosted::process(*instance, hosted_block);

        {
            // The denormal flushing lasts only for the engine's block; the scope closes before the
            // comparison.
            juce::ScopedNoDenormals no_denormals;
            configure_engine(engine, setting);
            engine.process(engine_block);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.block_size; ++i)
            {
                const auto expected = engine_block.getSample(ch, i);
                // Records the largest absolute difference over every channel and sample of every
                // block.
                largest_error = std::max(largest_error, std::abs(hosted_block.getSample(ch, i) - expected));
                largest_output = std::max(largest_output, std::abs(expected));
            }
    }

    // Without audible output, a tiny error would be meaningless.
    EXPECT_GT(largest_output, 0.05f) << "the comparison needs audible output";
    EXPECT_LE(largest_error, 1.0e-6f);
}

// Each test instance is named after its case label.
INSTANTIATE_TEST_SUITE_P(Cases, HostRendering, ::testing::ValuesIn(RENDER_CASES),
                         [](const ::testing::TestParamInfo<RenderCase>& info)
                         { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// Values that are not numbers

bool all_finite(const juce::AudioBuffer<float>& buffer)
{
    // Stops at the first NaN or infinity found in any channel.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(ch, i)))
                return false;

    return true;
}

// The parameter is the index (0 to 3) of the parameter that receives NaN.
class HostNonFiniteAutomation : public ::testing::TestWithParam<int>
{
};

TEST_P(HostNonFiniteAutomation, RendersAsIfTheParameterWereAtItsDefault)
{
    constexpr int block_size = 256;
    constexpr int num_blocks = 12;
    const int index = GetParam();
    const auto input = make_input(num_blocks * block_size, 11u);

    // Every parameter away from its default, so that the default is a visible change.
    Setting setting{{0.75f, 0.625f, 0.5f, 0.5f}};
    Setting with_default = setting;
    // Identical to setting except that the parameter under test is at its default. From the moment
    // NaN arrives, the engine is given this instead.
    with_default.normalised[index] = DEFAULT_NORMALISED[index];

    auto instance = hosted::scoped(hosted::create_prepared_instance(SAMPLE_RATE, block_size));
    ASSERT_NE(instance, nullptr);
    BinauralPanFFT engine(SAMPLE_RATE, block_size, 2);

    juce::AudioBuffer<float> hosted_block(2, block_size);
    juce::AudioBuffer<float> engine_block(2, block_size);
    float largest_error = 0.0f;

    for (int block = 0; block < num_blocks; ++block)
    {
        // NaN arrives as host automation from the fourth block on.
        const bool nan_now = block >= 3;
        // The finite values go in before the NaN on every block, so the NaN is always the last
        // value the parameter received.
        apply_setting(*instance, setting);

        if (nan_now)
            hosted::set_parameter(*instance, index, std::numeric_limits<float>::quiet_NaN());

        for (int ch = 0; ch < 2; ++ch)
        {
            hosted_block.copyFrom(ch, 0, input, ch, block * block_size, block_size);
            engine_block.copyFrom(ch, 0, input, ch, block * block_size, block_size);
        }

        hosted::process(*instance, hosted_block);
        // Stops at the first block whose output holds a non-finite sample.
        ASSERT_TRUE(all_finite(hosted_block)) << "block " << block;

        // This scope lasts to the end of the loop body, so it also covers the comparison.
        juce::ScopedNoDenormals no_denormals;
        // Blocks 0 to 2 expect the finite setting; from block 3 on, the parameter under test is
        // expected to be at its default.
        configure_engine(engine, nan_now ? with_default : setting);
        engine.process(engine_block);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block_size; ++i)
                largest_error = std::max(
                    largest_error, std::abs(hosted_block.getSample(ch, i) - engine_block.getSample(ch, i)));
    }

    EXPECT_LE(largest_error, 1.0e-6f);

    // A finite value afterwards is taken up again.
    hosted::set_parameter(*instance, index, setting.normalised[index]);
    // setSize with its content kept trims the copy to the first 256 samples of each input channel.
    // Only finiteness is checked for this block.
    juce::AudioBuffer<float> block(input);
    block.setSize(2, block_size, true);
    hosted::process(*instance, block);
    EXPECT_TRUE(all_finite(block));
}

// Runs the NaN test once for each of the four audio parameters.
INSTANTIATE_TEST_SUITE_P(Parameters, HostNonFiniteAutomation, ::testing::Values(0, 1, 2, 3));

TEST(HostNonFiniteText, TypedNanLeavesTheOutputFinite)
{
    constexpr int block_size = 128;
    auto instance = hosted::scoped(hosted::create_prepared_instance(SAMPLE_RATE, block_size));
    ASSERT_NE(instance, nullptr);

    // Each text carries its parameter's own suffix, so only the number is NaN.
    const char* texts[] = {"nan", "nan deg", "nan % HRTF", "nan %"};

    for (int index = 0; index < 4; ++index)
    {
        auto& p = hosted::parameter(*instance, index);
        // Parsing must turn the text into a finite normalised value before it is set directly on
        // the parameter.
        const auto value = p.getValueForText(texts[index]);
        ASSERT_TRUE(std::isfinite(value)) << texts[index];
        p.setValue(value);
    }

    // The input is 20 blocks long, from seed 3.
    const auto input = make_input(block_size * 20, 3u);

    for (int block = 0; block < 20; ++block)
    {
        juce::AudioBuffer<float> buffer(2, block_size);

        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, input, ch, block * block_size, block_size);

        hosted::process(*instance, buffer);
        ASSERT_TRUE(all_finite(buffer)) << "block " << block;
        // A non-zero magnitude on channel 0 shows the output was not simply silenced.
        ASSERT_GT(buffer.getMagnitude(0, block_size), 0.0f) << "block " << block;
    }
}
} // namespace
