#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The built bundle loaded through JUCE's VST3 host, as a DAW built on JUCE loads it.
namespace hosted
{
// The host's parameter list: the plug-in's four parameters in index order, then JUCE's bypass.
enum ParameterIndex
{
    AZIMUTH = 0,
    ELEVATION = 1,
    SPATIALIZATION = 2,
    WIDTH = 3,
    BYPASS = 4,
    NUM_HOST_PARAMETERS = 5
};

juce::File bundle_directory();

// A new instance from the bundle, not prepared; fails the current test (and returns null) if the
// bundle cannot be loaded.
std::unique_ptr<juce::AudioPluginInstance> create_instance(double sample_rate = 48000.0,
                                                           int block_size = 512);

// A new instance prepared for stereo processing at the given rate and block size.
std::unique_ptr<juce::AudioPluginInstance> create_prepared_instance(double sample_rate, int block_size);

// Host-side teardown: release, delete, then let the message loop run briefly.
void destroy_instance(std::unique_ptr<juce::AudioPluginInstance>& instance);

struct InstanceDeleter
{
    void operator()(juce::AudioPluginInstance* instance) const;
};
using ScopedInstance = std::unique_ptr<juce::AudioPluginInstance, InstanceDeleter>;

ScopedInstance scoped(std::unique_ptr<juce::AudioPluginInstance> instance);

juce::AudioProcessorParameter& parameter(juce::AudioProcessor& instance, int index);

// Sets a parameter as host automation does and lets the change reach the plug-in's processor.
void set_parameter(juce::AudioProcessor& instance, int index, float normalised_value);

// One block through the instance, in place.
void process(juce::AudioProcessor& instance, juce::AudioBuffer<float>& buffer);

// Runs the message loop for a short while (lets JUCE's host and the plug-in deliver messages).
void pump_messages(int milliseconds = 20);
} // namespace hosted
