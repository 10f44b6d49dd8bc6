/*
 * Turns a window of samples per channel into display levels for the spectrum. The constructor
 * builds one transform and one matching flat-top window for each order from min_order to max_order
 * (1024 to 16384 points). compute picks a transform for the analysed length, windows each channel
 * in work_buffer, takes magnitudes, maps them to 0..1 on a decibel scale in levels, and resamples
 * those onto the log-frequency bins of the output. Only work_buffer and levels change between
 * calls, and both are resized to follow the input's channel count.
 */
#include "FFTCompute.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int MAX_FFT_SIZE = 16384;
constexpr int MIN_FFT_SIZE = 1024;

// Pitch of MIDI note 0 (8.1757989 Hz): 12 * log2 of it, and log2 of it.
constexpr float NOTE_ZERO_SEMITONES = 36.376316f;
constexpr float NOTE_ZERO_LOG2 = 3.0313597f;
constexpr float ONE_TWELFTH = 0.083333336f;

constexpr float FLOOR_DB = -100.0f;

// Doubling while p <= n / 2 never overflows, e.g. 12800 gives 8192 and 1 gives 1.
int largest_power_of_two_at_most(int n)
{
    if (n <= 0)
        return 0;
    int p = 1;
    while (p <= n / 2)
        p *= 2;
    return p;
}
} // namespace

// The rate is truncated to whole hertz.
FFTCompute::FFTCompute(float sample_rate_, int num_channels_)
    : sample_rate((int)sample_rate_), num_channels(std::max(0, num_channels_))
{
    for (int order = min_order; order <= max_order; ++order)
    {
        ffts.push_back(std::make_unique<juce::dsp::FFT>(order));
        windows.push_back(make_window(1 << order));
    }
    // The frequency-only transform works in place on twice its size, so every channel has room for
    // the largest transform.
    work_buffer.setSize(num_channels, 2 * MAX_FFT_SIZE);
    work_buffer.clear();
}

FFTCompute::~FFTCompute() = default;

std::vector<float> FFTCompute::make_window(int size)
{
    // A negative size gives an empty window.
    std::vector<float> window((size_t)std::max(0, size));
    const float two_pi = juce::MathConstants<float>::twoPi;
    for (int n = 0; n < size; ++n)
    {
        // Dividing by size rather than size - 1 gives the periodic form.
        const float x = (float)n / (float)size;
        window[(size_t)n] =
            0.21557894f - 0.41663158f * std::cos(two_pi * x) + 0.27726316f * std::cos(2.0f * two_pi * x) -
            0.083578944f * std::cos(3.0f * two_pi * x) + 0.006947368f * std::cos(4.0f * two_pi * x);
    }
    return window;
}

// Examples: 12800 gives 8192, 40000 is capped at 16384, and 700 (whose power of two, 512, is below
// the minimum) comes back unchanged as 700.
int FFTCompute::fft_length_for(int num_samples)
{
    const int p = largest_power_of_two_at_most(num_samples);
    if (p < MIN_FFT_SIZE)
        return num_samples;
    if (p > MAX_FFT_SIZE)
        return MAX_FFT_SIZE;
    return p;
}

void FFTCompute::compute(const juce::AudioBuffer<float>& input, int num_samples,
                         juce::AudioBuffer<float>& output)
{
    // Nothing to analyse: the display keeps what it shows.
    if (num_samples <= 0 || input.getNumChannels() <= 0)
        return;

    // The length can never exceed what the input actually holds, and it is 0 for an input buffer
    // with no samples.
    const int fft_len = std::min(fft_length_for(num_samples), input.getNumSamples());
    if (fft_len <= 0)
        return;

    if (work_buffer.getNumChannels() != input.getNumChannels())
        work_buffer.setSize(input.getNumChannels(), 2 * MAX_FFT_SIZE, false, false, true);
    // Clearing first leaves zeros after fft_len, which pads short input.
    work_buffer.clear();

    // The transform of the largest power of two that fits, or the smallest transform for short input
    // (padded with zeros).
    const int q = largest_power_of_two_at_most(fft_len);
    size_t transform_index = 0;
    // This takes the first transform at least q points long: that is the one of exactly q points
    // when q >= 1024, and otherwise the 1024-point one.
    while (transform_index + 1 < ffts.size() && ffts[transform_index]->getSize() < q)
        ++transform_index;
    const auto& transform = *ffts[transform_index];
    const float* window = windows[transform_index].data();

    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        float* data = work_buffer.getWritePointer(c);
        juce::FloatVectorOperations::copy(data, input.getReadPointer(c), fft_len);
        juce::FloatVectorOperations::multiply(data, window, fft_len);
        transform.performFrequencyOnlyForwardTransform(data, true);
    }

    // A transform of 8192 points gives half = 4096, so cnt = 4097 bins, from DC to Nyquist.
    const int half = fft_len / 2;
    const int cnt = half + 1;
    const int channels = work_buffer.getNumChannels();
    levels.setSize(channels, cnt, true, false, true);

    const float nyquist = (float)sample_rate * 0.5f;
    // This is the width of the display axis in semitones, from note 0 up to Nyquist: about 138 at
    // 48 kHz.
    const float semis = 12.0f * std::log2(nyquist) - NOTE_ZERO_SEMITONES;
    const int bins = output.getNumSamples();
    const int output_channels = std::min(channels, output.getNumChannels());

    for (int c = 0; c < channels; ++c)
    {
        float* level = levels.getWritePointer(c);
        juce::FloatVectorOperations::copy(level, work_buffer.getReadPointer(c), cnt);
        juce::FloatVectorOperations::multiply(level, (float)(1.0 / cnt), cnt);
        for (int k = 0; k < cnt; ++k)
        {
            const float m = level[k];
            const float db = m <= 0.0f ? FLOOR_DB : std::max(FLOOR_DB, 20.0f * std::log10(m));
            // The mapping sends -100 dB to 0 and +6 dB to 1; anything louder is clamped to 1.
            const double scaled = ((double)db - 6.0) / 106.0 + 1.0;
            level[k] = (float)std::clamp(scaled, 0.0, 1.0);
        }

        // Levels are still computed for channels the output lacks, but only the first
        // output_channels channels are written.
        if (c >= output_channels)
            continue;

        // Bins outside 0..half read as 0, so the cubic at the edges runs down to silence.
        const auto at = [&](int k) -> double { return k >= 0 && k <= half ? (double)level[k] : 0.0; };
        float* out = output.getWritePointer(c);
        double prev = 0.0;
        for (int i = 0; i < bins; ++i)
        {
            // Bin 0 lies at note 0's pitch, and the last bin falls just short of Nyquist.
            const float f = std::exp2(((float)i / (float)bins) * semis * ONE_TWELFTH + NOTE_ZERO_LOG2);
            // For example, 1000 Hz with cnt 4097 at 48 kHz gives pos ≈ 170.7, so k = 170 and t ≈
            // 0.7.
            const float pos = f * (float)cnt / nyquist;
            const int k = (int)pos;
            const double t = (double)(pos - (float)k);

            const double y0 = at(k - 1);
            const double y1 = at(k);
            const double y2 = at(k + 1);
            const double y3 = at(k + 2);
            // The cubic through y0..y3 is evaluated at t between y1 and y2.
            double v = 0.5 * (2.0 * y1 + (y2 - y0) * t + (2.0 * y0 - 5.0 * y1 + 4.0 * y2 - y3) * t * t +
                              (3.0 * y1 - y0 - 3.0 * y2 + y3) * t * t * t);

            // Where display bins lie more than one level apart, the peak between them still shows.
            for (double b = prev + 1.0; b < (double)pos; b += 1.0)
                v = std::max(v, at((int)b));

            out[i] = (float)v;
            prev = (double)pos;
        }
    }
}
