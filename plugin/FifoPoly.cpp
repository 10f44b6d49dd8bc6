/*
 * The ring storage of FifoPoly: push copies a source block into the free space and pop copies
 * ready samples out, with the AbstractFifo splitting each transfer into at most two contiguous
 * pieces when it wraps past the end. Both sides go through the cached channel pointers, and each
 * moves its index only after every channel is copied.
 */
#include "FifoPoly.h"

FifoPoly::FifoPoly(int num_channels, int capacity)
    : fifo(capacity), buffer(num_channels, capacity), channels(buffer.getArrayOfWritePointers())
{
}

void FifoPoly::push(const juce::AudioBuffer<float>& source)
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    // With capacity 10, write index 8 and read index 3, five samples are ready and four are free,
    // so a 4-sample push gives start1 8, size1 2, start2 0, size2 2.
    fifo.prepareToWrite(source.getNumSamples(), start1, size1, start2, size2);

    // A source flagged as cleared counts as silence whatever its memory holds, as in the buffer's own copies.
    const bool silent = source.hasBeenCleared();

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const float* samples = source.getReadPointer(channel);

        if (size1 > 0)
        {
            if (silent)
                juce::FloatVectorOperations::clear(channels[channel] + start1, size1);
            else
                juce::FloatVectorOperations::copy(channels[channel] + start1, samples, size1);
        }

        if (size2 > 0)
        {
            if (silent)
                juce::FloatVectorOperations::clear(channels[channel] + start2, size2);
            else
                juce::FloatVectorOperations::copy(channels[channel] + start2, samples + size1, size2);
        }
    }

    // Committed after the loop so the reader sees a new sample in every channel at once.
    fifo.finishedWrite(size1 + size2);
}

int FifoPoly::get_num_ready() const
{
    return fifo.getNumReady();
}

void FifoPoly::pop(juce::AudioBuffer<float>& destination, int num_samples)
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    fifo.prepareToRead(num_samples, start1, size1, start2, size2);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        if (size1 > 0)
            destination.copyFrom(channel, 0, channels[channel] + start1, size1);
        if (size2 > 0)
            destination.copyFrom(channel, size1, channels[channel] + start2, size2);
    }

    fifo.finishedRead(size1 + size2);
}
