// The live output spectrum: the processor's FIFO drained into a history ring on the render thread,
// analysed, and uploaded into the two one-dimensional spectrum textures.
#include "GLComponent.h"

#include "../plugin/PluginProcessor.h"

using namespace juce::gl;

void GLComponent::set_processor(PluginProcessor& processor)
{
    plugin_processor = &processor;
    const double sample_rate = processor.getSampleRate();
    const int num_channels = processor.audio_fifo_num_channels.load();

    const int frame_length = (int)(sample_rate / target_fps);
    history_length = 8 * frame_length;
    history = std::make_unique<CircularBuffer>(num_channels, history_length);
    history_window.setSize(num_channels, history_length);
    input_buffer.setSize(num_channels, 5 * frame_length);
    spectrum_bins.setSize(num_channels,
                          max_texture_size > 0 ? std::min(history_length, max_texture_size) : history_length);
    fft = std::make_unique<FFTCompute>((float)sample_rate, num_channels);
}

void GLComponent::update_spectrum()
{
    if (plugin_processor == nullptr || plugin_processor->audio_fifo_num_channels.load() <= 0)
        return;

    int num_samples = 0;
    {
        // prepareToPlay does not destroy the FIFO this reader returned before the reader is gone.
        PluginProcessor::AudioFifoReader reader(*plugin_processor);
        auto* fifo = reader.get();
        if (fifo == nullptr)
            return;
        num_samples = fifo->get_num_ready();
        if (num_samples <= 0)
            return;
        const int fifo_channels = fifo->get_num_channels();
        if (input_buffer.getNumSamples() < num_samples || input_buffer.getNumChannels() < fifo_channels)
            input_buffer.setSize(fifo_channels, 2 * num_samples);
        fifo->pop(input_buffer, num_samples);
    }

    history->push(input_buffer, num_samples);
    history->read_latest(history_window, history_length);
    fft->compute(history_window, history_length, spectrum_bins);

    upload_spectrum(fft_left_uniform_name, 0);
    upload_spectrum(fft_right_uniform_name, 1);
}

void GLComponent::upload_spectrum(const juce::String& name, int channel)
{
    // Only a texture that some pass samples, and only from a channel the analysis has.
    const bool declared = std::any_of(uniforms.begin(), uniforms.end(),
                                      [&name](const auto& records) { return records.count(name) > 0; });
    const auto texture = textures.find(name);
    if (!declared || texture == textures.end() || texture->second.target != GL_TEXTURE_1D ||
        channel >= spectrum_bins.getNumChannels())
        return;

    glBindTexture(GL_TEXTURE_1D, texture->second.id);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_R32F, spectrum_bins.getNumSamples(), 0, GL_RED, GL_FLOAT,
                 spectrum_bins.getReadPointer(channel));
    glBindTexture(GL_TEXTURE_1D, 0);
}
