/*
 * Helpers for the plugin tests that make, cut and compare float audio buffers. noise gives the
 * same samples for the same seed and shape, slice copies a window of samples into a new buffer,
 * identical compares raw bits, and all_finite looks for NaN or infinity.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>
#include <random>

namespace test_signals
{
// Reproducible white noise in [-1, 1) on every channel.
inline juce::AudioBuffer<float> noise(int num_channels, int num_samples, unsigned seed)
{
    juce::AudioBuffer<float> buffer(num_channels, num_samples);
    // A seeded Mersenne Twister is drawn in channel-major order, so the same seed, channel count
    // and length give the same samples.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    for (int channel = 0; channel < num_channels; ++channel)
        for (int i = 0; i < num_samples; ++i)
            buffer.setSample(channel, i, distribution(generator));
    return buffer;
}

// Samples [start, start + length) of every channel of source, as a buffer of its own.
inline juce::AudioBuffer<float> slice(const juce::AudioBuffer<float>& source, int start, int length)
{
    // start + length must not pass the end of source; the new buffer has as many channels as
    // source.
    juce::AudioBuffer<float> piece(source.getNumChannels(), length);
    for (int channel = 0; channel < source.getNumChannels(); ++channel)
        piece.copyFrom(channel, 0, source, channel, start, length);
    return piece;
}

inline bool identical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    // Compares bytes, not values: 0.0 and -0.0 count as different, and a NaN matches only an
    // identically encoded NaN.
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        if (std::memcmp(a.getReadPointer(channel), b.getReadPointer(channel),
                        sizeof(float) * static_cast<size_t>(a.getNumSamples())) != 0)
            return false;
    return true;
}

inline bool all_finite(const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(channel, i)))
                return false;
    return true;
}
} // namespace test_signals
