#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

// The most recent `size` samples of every channel, for the spectrum's analysis window. Only the
// render thread touches it once the view is set up.
class CircularBuffer
{
public:
    CircularBuffer(int num_channels_, int size_)
        : num_channels(std::max(0, num_channels_)), size(std::max(0, size_)), buffer(num_channels, size)
    {
        buffer.clear();
    }

    // Appends the first num_samples of every channel; more than the ring holds simply passes through,
    // leaving the last `size` of them.
    void push(const juce::AudioBuffer<float>& source, int num_samples)
    {
        if (size <= 0 || num_channels <= 0)
            return;

        const int channels = std::min(num_channels, source.getNumChannels());
        int remaining = num_samples;
        while (remaining > 0)
        {
            const int chunk = std::min(remaining, size - write_position);
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom(c, write_position, source, c, num_samples - remaining, chunk);
            write_position = (write_position + chunk) % size;
            remaining -= chunk;
        }
    }

    // Writes the latest num_samples into the destination, oldest first. Asking for more than the
    // ring holds repeats the ring's contents, as a ring read backwards would.
    void read_latest(juce::AudioBuffer<float>& destination, int num_samples) const
    {
        if (num_samples <= 0 || size <= 0 || num_channels <= 0)
            return;

        const int channels = std::min(num_channels, destination.getNumChannels());
        int remaining = num_samples;
        while (remaining > 0)
        {
            const int start = ((write_position - remaining) % size + size) % size;
            const int chunk = std::min(size - start, remaining);
            for (int c = 0; c < channels; ++c)
                destination.copyFrom(c, num_samples - remaining, buffer, c, start, chunk);
            remaining -= chunk;
        }
    }

    int num_channels;
    int size;
    int write_position = 0;
    juce::AudioBuffer<float> buffer;
};
