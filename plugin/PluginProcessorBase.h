#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The fixed face of the plug-in towards the host: one stereo input bus "Input", one stereo output bus
// "Output", no MIDI, one program, a 10 s tail, and only stereo in to stereo out accepted. The audio work
// and the state are the derived processor's.
class PluginProcessorBase : public juce::AudioProcessor
{
public:
    PluginProcessorBase();
    ~PluginProcessorBase() override;

    const juce::String getName() const override;
    void releaseResources() override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& new_name) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessorBase)
};
