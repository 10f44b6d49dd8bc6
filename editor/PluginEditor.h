#pragma once

#include "GLComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

class PluginProcessor;
class StateManager;

// The plug-in's window: a resizable editor of fixed aspect ratio covered by the OpenGL view. Its
// 60 Hz timer turns what other threads flag into work on the message thread.
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit AudioPluginAudioProcessorEditor(PluginProcessor& processor);
    ~AudioPluginAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Builds the shader tree and a new view from the embedded shader texts, replacing the current view.
    void make_shader();

    int refresh_rate_hz = 60;
    int undo_transactions_per_second = 1;
    int default_width = 900;
    int default_height = 500;
    std::uint32_t tick_count = 0;
    PluginProcessor& plugin_processor;
    StateManager* state_manager = nullptr;
    std::unique_ptr<GLComponent> gl_component;
    juce::ValueTree shader_state;
    double last_render_scale = -1.0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioPluginAudioProcessorEditor)
};
