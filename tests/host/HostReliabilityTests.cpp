// The bundle under conditions hosts create: every common sample rate and block size with
// re-preparation in between, and wild automation.

#include "HostedPlugin.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace
{
const int BLOCK_SIZES[] = {1, 32, 64, 480, 512, 1024};

struct OutputCheck
{
    int non_finite = 0;
    int subnormal = 0;

    void scan(const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const auto v = buffer.getSample(ch, i);

                if (!std::isfinite(v))
                    ++non_finite;
                else if (std::fpclassify(v) == FP_SUBNORMAL)
                    ++subnormal;
            }
    }
};

// Longest stretch after which a silent input must give a silent output: the HRIRs at the rate
// (128 taps at 48 kHz, scaled with the rate, rounded up to a multiple of four), twice over for a
// cross-fade's two filter sets, plus the cross-fade itself and a margin for block alignment.
int silence_settling_samples(double sample_rate)
{
    const auto taps = static_cast<int>(std::ceil(128.0 * sample_rate / 48000.0 / 4.0)) * 4;
    const auto crossfade = static_cast<int>(std::ceil(2.6666666667e-3 * sample_rate));
    return 2 * taps + crossfade + 64;
}

class HostRatesAndBlocks : public ::testing::TestWithParam<double>
{
};

TEST_P(HostRatesAndBlocks, ReprepareForEveryBlockSizeWithCleanOutput)
{
    const double sample_rate = GetParam();
    auto instance = hosted::scoped(hosted::create_prepared_instance(sample_rate, 512));
    ASSERT_NE(instance, nullptr);

    std::mt19937 random(static_cast<unsigned>(sample_rate));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto settle = silence_settling_samples(sample_rate);

    for (const int block_size : BLOCK_SIZES)
    {
        SCOPED_TRACE("block size " + std::to_string(block_size));
        instance->prepareToPlay(sample_rate, block_size);

        for (int p = 0; p < 4; ++p)
            hosted::set_parameter(*instance, p, unit(random));

        const int sound_samples = std::max(4 * block_size, 1024);
        const int silence_samples = settle + std::max(2 * block_size, 256);
        OutputCheck check;
        juce::AudioBuffer<float> buffer(2, block_size);
        float loudest = 0.0f;
        float loudest_after_settling = 0.0f;
        int position = 0;

        while (position < sound_samples + silence_samples)
        {
            for (int i = 0; i < block_size; ++i)
            {
                const bool sounding = position + i < sound_samples;
                const auto t = static_cast<double>(position + i) / sample_rate;
                buffer.setSample(0, i,
                                 sounding
                                     ? static_cast<float>(
                                           0.8 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t))
                                     : 0.0f);
                buffer.setSample(1, i,
                                 sounding
                                     ? static_cast<float>(
                                           0.6 * std::sin(2.0 * juce::MathConstants<double>::pi * 1230.0 * t))
                                     : 0.0f);
            }

            hosted::process(*instance, buffer);
            check.scan(buffer);

            for (int i = 0; i < block_size; ++i)
            {
                const auto magnitude =
                    std::max(std::abs(buffer.getSample(0, i)), std::abs(buffer.getSample(1, i)));
                loudest = std::max(loudest, magnitude);

                if (position + i >= sound_samples + settle)
                    loudest_after_settling = std::max(loudest_after_settling, magnitude);
            }

            position += block_size;
        }

        EXPECT_EQ(check.non_finite, 0);
        EXPECT_EQ(check.subnormal, 0);
        EXPECT_GT(loudest, 0.01f) << "the tone must come through";
        EXPECT_EQ(loudest_after_settling, 0.0f) << "silence in, silence out once the filters have drained";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, HostRatesAndBlocks,
                         ::testing::Values(22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0),
                         [](const ::testing::TestParamInfo<double>& info)
                         { return std::to_string(static_cast<int>(info.param)); });

// Largest sum of absolute tap values over every HRIR of the embedded 48 kHz set, read straight
// from the .npy bytes (NumPy 1.0 header, little-endian doubles).
double largest_hrir_l1_norm()
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(BinaryData::ir_data_16020_2_128_npy);
    const auto header_length = static_cast<size_t>(bytes[8]) | (static_cast<size_t>(bytes[9]) << 8);
    const auto* data = bytes + 10 + header_length;
    constexpr size_t taps = 128;
    const size_t count =
        (static_cast<size_t>(BinaryData::ir_data_16020_2_128_npySize) - 10 - header_length) / 8;
    double largest = 0.0;

    for (size_t start = 0; start + taps <= count; start += taps)
    {
        double sum = 0.0;

        for (size_t t = 0; t < taps; ++t)
        {
            double v = 0.0;
            std::memcpy(&v, data + 8 * (start + t), 8);
            sum += std::abs(v);
        }

        largest = std::max(largest, sum);
    }

    return largest;
}

TEST(HostAutomation, RandomJumpsEveryThirtyTwoSamplesStayFiniteAndBounded)
{
    constexpr double sample_rate = 48000.0;
    constexpr int block_size = 32;
    constexpr float amplitude = 0.9f;
    auto instance = hosted::scoped(hosted::create_prepared_instance(sample_rate, block_size));
    ASSERT_NE(instance, nullptr);

    // Each ear sums two sources, each through at most two filter sets whose inputs add up to the
    // dry input; the pan part is at most the sum of both inputs; spatialization blends the two.
    const auto l1 = largest_hrir_l1_norm();
    ASSERT_GT(l1, 0.0);
    const auto bound = static_cast<float>(amplitude * std::max(2.0, 4.0 * l1));

    std::mt19937 random(2024u);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    OutputCheck check;
    float loudest = 0.0f;
    juce::AudioBuffer<float> buffer(2, block_size);

    for (int block = 0; block < 3000; ++block)
    {
        for (int p = 0; p < 4; ++p)
            hosted::set_parameter(*instance, p, unit(random));

        for (int i = 0; i < block_size; ++i)
        {
            const auto t = static_cast<float>(block * block_size + i) / static_cast<float>(sample_rate);
            buffer.setSample(0, i, amplitude * std::sin(2.0f * juce::MathConstants<float>::pi * 300.0f * t));
            buffer.setSample(1, i,
                             amplitude * std::sin(2.0f * juce::MathConstants<float>::pi * 300.0f * t + 0.5f));
        }

        hosted::process(*instance, buffer);
        check.scan(buffer);
        loudest = std::max(loudest, buffer.getMagnitude(0, block_size));
    }

    EXPECT_EQ(check.non_finite, 0);
    EXPECT_EQ(check.subnormal, 0);
    EXPECT_GT(loudest, 0.05f);
    EXPECT_LE(loudest, bound) << "largest HRIR L1 norm " << l1;
}
} // namespace
