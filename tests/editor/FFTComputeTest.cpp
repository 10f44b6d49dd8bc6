// The spectrum analyser and its history ring, against values computed here independently: a direct
// DFT in double precision, the known gain of the flat-top window, and the semitone axis.
#include "FFTCompute.h"
#include "CircularBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace
{
constexpr double PI = 3.14159265358979323846;
constexpr double NOTE_ZERO_HZ = 8.1757989;
// Coherent gain of the five-term flat-top window: its mean value, the first coefficient.
constexpr double FLAT_TOP_GAIN = 0.21557894;

double flat_top(int n, int size)
{
    const double x = (double)n / size;
    return 0.21557894 - 0.41663158 * std::cos(2 * PI * x) + 0.27726316 * std::cos(4 * PI * x) -
           0.083578944 * std::cos(6 * PI * x) + 0.006947368 * std::cos(8 * PI * x);
}

double level_of_magnitude(double magnitude)
{
    const double db = magnitude <= 0.0 ? -100.0 : std::max(-100.0, 20.0 * std::log10(magnitude));
    return std::clamp((db - 6.0) / 106.0 + 1.0, 0.0, 1.0);
}

// Display bin of a frequency: bins spread evenly in semitones from MIDI note 0 to the Nyquist frequency.
double display_bin_of(double frequency, double sample_rate, int bins)
{
    const double semis = 12.0 * std::log2(sample_rate / 2.0 / NOTE_ZERO_HZ);
    return bins * 12.0 * std::log2(frequency / NOTE_ZERO_HZ) / semis;
}

juce::AudioBuffer<float> sine(int channels, int length, double frequency, double sample_rate, float amplitude)
{
    juce::AudioBuffer<float> buffer(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < length; ++n)
            buffer.setSample(c, n, amplitude * (float)std::sin(2 * PI * frequency * n / sample_rate + c));
    return buffer;
}

struct SizeCase
{
    double sample_rate;
    int history_length;
    int fft_length;
    int levels;
};

// 8 frames of 1/30 s of history; the transform length is the largest power of two in it, at most 16384.
const SizeCase SIZE_CASES[] = {{22050, 5880, 4096, 2049},
                               {44100, 11760, 8192, 4097},
                               {48000, 12800, 8192, 4097},
                               {96000, 25600, 16384, 8193},
                               {192000, 51200, 16384, 8193}};

class AnalyserSizes : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(AnalyserSizes, TransformAndLevelCountsFollowTheHistoryLength)
{
    const auto& c = GetParam();
    const int history_length = 8 * (int)(c.sample_rate / 30);
    ASSERT_EQ(history_length, c.history_length);
    EXPECT_EQ(FFTCompute::fft_length_for(history_length), c.fft_length);

    FFTCompute analyser((float)c.sample_rate, 2);
    auto input = sine(2, history_length, 1000.0, c.sample_rate, 0.5f);
    juce::AudioBuffer<float> display(2, history_length);
    analyser.compute(input, history_length, display);
    EXPECT_EQ(analyser.levels.getNumChannels(), 2);
    EXPECT_EQ(analyser.levels.getNumSamples(), c.levels);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < history_length; ++i)
            ASSERT_TRUE(std::isfinite(display.getSample(ch, i))) << "bin " << i;
}

INSTANTIATE_TEST_SUITE_P(Rates, AnalyserSizes, ::testing::ValuesIn(SIZE_CASES));

TEST(Analyser, SilenceGivesZeroEverywhere)
{
    FFTCompute analyser(48000.0f, 2);
    juce::AudioBuffer<float> input(2, 12800);
    input.clear();
    juce::AudioBuffer<float> display(2, 12800);
    display.clear();
    display.setSample(0, 5, 0.7f);
    analyser.compute(input, 12800, display);
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int k = 0; k < analyser.levels.getNumSamples(); ++k)
            ASSERT_EQ(analyser.levels.getSample(ch, k), 0.0f);
        for (int i = 0; i < 12800; ++i)
            ASSERT_EQ(display.getSample(ch, i), 0.0f);
    }
}

// Levels against a direct DFT of the windowed oldest samples: any deviation in the window, the scaling,
// the decibel mapping or the part of the history analysed shows.
TEST(Analyser, LevelsMatchADirectTransformOfTheOldestSamples)
{
    const int length = 3000; // analysed: the oldest 2048
    const int fft_length = 2048;
    const int count = fft_length / 2 + 1;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    juce::AudioBuffer<float> input(1, length);
    for (int n = 0; n < length; ++n)
        input.setSample(0, n,
                        n < fft_length ? 0.3f * noise(random) + 0.2f * (float)std::sin(0.05 * n) : 50.0f);

    FFTCompute analyser(48000.0f, 1);
    juce::AudioBuffer<float> display(1, 100);
    analyser.compute(input, length, display);
    ASSERT_EQ(analyser.levels.getNumSamples(), count);

    for (int k = 0; k < count; ++k)
    {
        std::complex<double> sum = 0.0;
        for (int n = 0; n < fft_length; ++n)
            sum += (double)input.getSample(0, n) * flat_top(n, fft_length) *
                   std::polar(1.0, -2 * PI * (double)k * n / fft_length);
        const double expected = level_of_magnitude(std::abs(sum) / count);
        ASSERT_NEAR(analyser.levels.getSample(0, k), expected, 2e-4) << "level " << k;
    }
}

// A sine's magnitude through the flat-top window is its amplitude times the window's mean, whatever its
// position between transform bins: the peak level is known in advance, and it sits on the display bin
// of its frequency on the semitone axis.
TEST(Analyser, SinePeaksAtItsDisplayBinWithTheFlatTopLevel)
{
    const double sample_rate = 48000.0;
    const int length = 12800;
    const float amplitude = 0.5f;
    const double expected_level = level_of_magnitude(amplitude * FLAT_TOP_GAIN * 8192.0 / 2.0 / 4097.0);
    const double semitones_per_bin = 12.0 * std::log2(sample_rate / 2.0 / NOTE_ZERO_HZ) / length;

    for (double frequency : {440.0, 1000.0, 3333.3, 12000.0, 20000.0})
    {
        SCOPED_TRACE(frequency);
        FFTCompute analyser((float)sample_rate, 1);
        auto input = sine(1, length, frequency, sample_rate, amplitude);
        juce::AudioBuffer<float> display(1, length);
        analyser.compute(input, length, display);

        const float* bins = display.getReadPointer(0);
        const int peak = (int)(std::max_element(bins, bins + length) - bins);
        const double expected_bin = display_bin_of(frequency, sample_rate, length);
        // The flat top spans about three transform bins; at 440 Hz one bin is a fifth of a semitone.
        EXPECT_NEAR(peak, expected_bin, 0.5 / semitones_per_bin);
        EXPECT_NEAR(bins[peak], expected_level, 0.003);
        EXPECT_NEAR(bins[(int)std::lround(expected_bin)], expected_level, 0.003);
        // Two octaves away the window's side lobes leave next to nothing.
        EXPECT_LT(bins[(int)std::lround(expected_bin - 24.0 / semitones_per_bin)], 0.05f);
    }
}

// A level of 0 dB after scaling maps to 0.9434, and 6 dB or more to 1: a DC input of known magnitude.
TEST(Analyser, DecibelMappingOfKnownMagnitudes)
{
    const int length = 1024;
    const int count = length / 2 + 1;
    const double window_sum = FLAT_TOP_GAIN * length; // DC magnitude per unit of input
    for (const auto& [magnitude, expected] :
         {std::pair{1.0, 0.9433962}, {2.5, 1.0}, {1e-6, 0.0}, {0.01, 0.5660377}})
    {
        juce::AudioBuffer<float> input(1, length);
        for (int n = 0; n < length; ++n)
            input.setSample(0, n, (float)(magnitude * count / window_sum));
        FFTCompute analyser(48000.0f, 1);
        juce::AudioBuffer<float> display(1, 10);
        analyser.compute(input, length, display);
        EXPECT_NEAR(analyser.levels.getSample(0, 0), expected, 1e-4) << magnitude;
    }
}

// Fewer than 1024 samples (a history this short needs a rate below 3840 Hz): the whole input goes,
// zero-padded, into the smallest transform, and its first N / 2 + 1 magnitudes become the levels.
TEST(Analyser, ShortInputUsesTheSmallestTransform)
{
    const int length = 600;
    FFTCompute analyser(48000.0f, 2);
    auto input = sine(2, length, 3000.0, 48000.0, 0.5f);
    juce::AudioBuffer<float> display(2, length);
    analyser.compute(input, length, display);
    ASSERT_EQ(analyser.levels.getNumSamples(), length / 2 + 1);
    for (int k = 0; k < length / 2 + 1; ++k)
    {
        std::complex<double> sum = 0.0;
        for (int n = 0; n < length; ++n)
            sum += (double)input.getSample(0, n) * flat_top(n, 1024) *
                   std::polar(1.0, -2 * PI * (double)k * n / 1024);
        ASSERT_NEAR(analyser.levels.getSample(0, k), level_of_magnitude(std::abs(sum) / (length / 2 + 1)),
                    2e-4)
            << "level " << k;
    }
    for (int i = 0; i < length; ++i)
        ASSERT_TRUE(std::isfinite(display.getSample(1, i)));
}

TEST(Analyser, NothingToAnalyseLeavesTheDisplayAlone)
{
    FFTCompute analyser(48000.0f, 2);
    juce::AudioBuffer<float> input(2, 100);
    input.clear();
    juce::AudioBuffer<float> display(2, 50);
    display.clear();
    display.setSample(1, 3, 0.25f);
    analyser.compute(input, 0, display);
    juce::AudioBuffer<float> no_channels(0, 100);
    analyser.compute(no_channels, 100, display);
    EXPECT_EQ(display.getSample(1, 3), 0.25f);
}

// The last display bins at 192 kHz reach past the last level: the missing neighbours count as zero.
TEST(Analyser, TopBinsAt192kHzStayWithinTheLevels)
{
    const int length = 51200;
    FFTCompute analyser(192000.0f, 2);
    auto input = sine(2, length, 95000.0, 192000.0, 0.9f);
    juce::AudioBuffer<float> display(2, 16384);
    analyser.compute(input, length, display);
    EXPECT_EQ(analyser.levels.getNumSamples(), 8193);
    for (int i = 16300; i < 16384; ++i)
        ASSERT_TRUE(std::isfinite(display.getSample(0, i)));
    const float* bins = display.getReadPointer(0);
    const int peak = (int)(std::max_element(bins, bins + 16384) - bins);
    EXPECT_NEAR(peak, display_bin_of(95000.0, 192000.0, 16384), 20.0);
}

// ---------------------------------------------------------------------------------------------

juce::AudioBuffer<float> ramp(int channels, int length, float start)
{
    juce::AudioBuffer<float> buffer(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < length; ++n)
            buffer.setSample(c, n, start + (float)n + 1000.0f * (float)c);
    return buffer;
}

TEST(HistoryRing, KeepsTheLatestSamplesInTimeOrder)
{
    CircularBuffer ring(2, 10);
    float next = 0.0f;
    // Pushes of several sizes, wrapping and overrunning the ring.
    for (int size : {3, 4, 6, 25, 1, 9})
    {
        ring.push(ramp(2, size, next), size);
        next += (float)size;

        juce::AudioBuffer<float> latest(2, 10);
        ring.read_latest(latest, 10);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 10; ++n)
            {
                const float expected = next - 10.0f + (float)n;
                // Positions before the first sample still hold the ring's initial zeros.
                ASSERT_EQ(latest.getSample(c, n), expected < 0.0f ? 0.0f : expected + 1000.0f * (float)c)
                    << "after " << next << " samples, channel " << c << " index " << n;
            }
    }
}

TEST(HistoryRing, PushesOnlyTheGivenCountAndReadsFewerOnRequest)
{
    CircularBuffer ring(1, 8);
    ring.push(ramp(1, 6, 1.0f), 4);
    juce::AudioBuffer<float> latest(1, 3);
    ring.read_latest(latest, 3);
    EXPECT_EQ(latest.getSample(0, 0), 2.0f);
    EXPECT_EQ(latest.getSample(0, 2), 4.0f);
}

TEST(HistoryRing, EmptyRingIgnoresPushes)
{
    CircularBuffer ring(2, 0);
    ring.push(ramp(2, 5, 1.0f), 5);
    juce::AudioBuffer<float> latest(2, 4);
    latest.clear();
    ring.read_latest(latest, 4);
    EXPECT_EQ(latest.getSample(0, 0), 0.0f);

    CircularBuffer no_channels(0, 16);
    no_channels.push(ramp(2, 5, 1.0f), 5);
    EXPECT_EQ(no_channels.write_position, 0);
}
} // namespace
