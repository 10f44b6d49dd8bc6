#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

// Output spectrum analyser: a flat-top windowed magnitude spectrum per channel, mapped to levels
// 0..1 on a decibel scale and resampled onto a semitone (log-frequency) axis of display bins.
class FFTCompute
{
public:
    FFTCompute(float sample_rate, int num_channels);
    ~FFTCompute();

    // Analyses the first num_samples of `input` (oldest first) and writes one display level per
    // sample of `output`, per channel; `output` keeps its size, which sets the number of display bins.
    void compute(const juce::AudioBuffer<float>& input, int num_samples, juce::AudioBuffer<float>& output);

    // The transform length used for an analysed length of num_samples.
    static int fft_length_for(int num_samples);

    // The five-term flat-top window of the given size (periodic form).
    static std::vector<float> make_window(int size);

    int sample_rate;
    int num_channels;
    std::vector<std::unique_ptr<juce::dsp::FFT>> ffts;
    int min_order = 10;
    int max_order = 14;
    std::vector<std::vector<float>> windows;
    juce::AudioBuffer<float> work_buffer;
    juce::AudioBuffer<float> levels;
};
