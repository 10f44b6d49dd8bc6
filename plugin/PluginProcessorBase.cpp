#include "PluginProcessorBase.h"

PluginProcessorBase::PluginProcessorBase()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
}

PluginProcessorBase::~PluginProcessorBase() {}

const juce::String PluginProcessorBase::getName() const
{
    return "YRNA_KVESP";
}

// Nothing is freed between playbacks: the next prepareToPlay replaces what it needs.
void PluginProcessorBase::releaseResources() {}

double PluginProcessorBase::getTailLengthSeconds() const
{
    return 10.0;
}

bool PluginProcessorBase::acceptsMidi() const
{
    return false;
}

bool PluginProcessorBase::producesMidi() const
{
    return false;
}

bool PluginProcessorBase::isMidiEffect() const
{
    return false;
}

bool PluginProcessorBase::hasEditor() const
{
    return true;
}

// One program, so the VST3 client adds no program-change parameter.
int PluginProcessorBase::getNumPrograms()
{
    return 1;
}

int PluginProcessorBase::getCurrentProgram()
{
    return 0;
}

void PluginProcessorBase::setCurrentProgram(int) {}

const juce::String PluginProcessorBase::getProgramName(int)
{
    return {};
}

void PluginProcessorBase::changeProgramName(int, const juce::String&) {}

bool PluginProcessorBase::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Channel sets compare by channel types: two discrete channels are not stereo.
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}
