#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// Single-producer, single-consumer FIFO of multichannel float samples, carrying the processed output
// from the audio thread (push) to the editor's render thread (get_num_ready, pop). One index pair
// serves every channel. Neither side locks or allocates; a push that does not fit is cut to the free
// space (the newest samples are dropped), and one slot always stays free.
class FifoPoly
{
public:
    // May throw std::bad_alloc. The sample storage is allocated, not cleared: only written samples are
    // ever read.
    FifoPoly(int num_channels, int capacity);

    // Producer. The source must have at least get_num_channels() channels.
    void push(const juce::AudioBuffer<float>& source);

    // Consumer: samples that can be popped now.
    int get_num_ready() const;

    // Consumer: moves min(num_samples, ready) samples of every channel to the destination, from its
    // sample 0. The destination must have the channels and the room.
    void pop(juce::AudioBuffer<float>& destination, int num_samples);

    int get_num_channels() const { return buffer.getNumChannels(); }
    int get_capacity() const { return fifo.getTotalSize(); }

private:
    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> buffer;
    // The storage is reached only through these pointers, taken once here. The buffer's own accessors
    // and copies read or write its "is clear" flag, which both threads would then share unsynchronised.
    float* const* channels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FifoPoly)
};
