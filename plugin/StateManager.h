#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

class PluginProcessor;

// The one owner of a plug-in instance's persistent state: the parameter tree with the four parameters,
// the PROPERTIES and PRESET trees, the STATE tree of the last save, the undo manager, and two flags
// through which any thread tells the editor that it has work to do.
//
// The processor owns it; the editor and the view hold plain pointers to it. The listener callbacks may
// run on any thread (the audio thread included) and only raise the two flags.
class StateManager : public juce::ValueTree::Listener, public juce::AudioProcessorValueTreeState::Listener
{
public:
    explicit StateManager(PluginProcessor* processor);
    ~StateManager() override;

    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;
    void parameterChanged(const juce::String& parameter_id, float new_value) override;

    // The parameter object of index 0..3 (null only for an ID the tree does not hold). Message thread,
    // or the thread that saves and restores.
    juce::RangedAudioParameter* get_parameter(int index) const;

    // The current plain value of parameter 0..3, read lock-free; safe on any thread. The index is not
    // checked.
    float get_parameter_value(int index) const;

    static const juce::Identifier STATE_ID;
    static const juce::Identifier PARAMETERS_ID;
    static const juce::Identifier PROPERTIES_ID;
    static const juce::Identifier PRESET_ID;
    static const juce::Identifier PRESET_NAME_ID;
    static const juce::Identifier PRESET_MODIFIED_ID;

    juce::String preset_name{"INIT"};
    // Raised by every change notification; lowered by the editor's timer once it has acted on them.
    std::atomic<bool> repaint_pending{false};
    // Starts raised, so a fresh instance's first editor tick marks its preset as modified.
    std::atomic<bool> preset_modified_pending{true};
    juce::ValueTree state_tree;
    std::unique_ptr<juce::AudioProcessorValueTreeState> apvts;
    juce::ValueTree property_tree;
    juce::ValueTree preset_tree;
    juce::UndoManager undo_manager{30000, 30};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(StateManager)
};
