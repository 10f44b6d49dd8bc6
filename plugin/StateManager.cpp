/*
 * Builds the plug-in's four float parameters and the trees around them, and turns every change
 * notification into two raised flags. The constructor makes each parameter, hands them to an
 * AudioProcessorValueTreeState tied to the undo manager, then listens to the property tree and to
 * each parameter; the destructor removes those same registrations. Both callbacks only set
 * preset_modified_pending and repaint_pending.
 */
#include "StateManager.h"

#include "ParameterText.h"
#include "Parameters.h"
#include "PluginProcessor.h"

const juce::Identifier StateManager::STATE_ID{"STATE"};
const juce::Identifier StateManager::PARAMETERS_ID{"PARAMETERS"};
const juce::Identifier StateManager::PROPERTIES_ID{"PROPERTIES"};
const juce::Identifier StateManager::PRESET_ID{"PRESET"};
const juce::Identifier StateManager::PRESET_NAME_ID{"PRESET_NAME"};
const juce::Identifier StateManager::PRESET_MODIFIED_ID{"PRESET_MODIFIED"};

namespace
{
// The index is captured by value, so each parameter's text conversions keep their index after this
// returns; it indexes the name, range and default arrays unchecked, so it must lie in
// 0..NUM_PARAMETERS-1.
std::unique_ptr<juce::AudioParameterFloat> make_parameter(int index)
{
    const auto attributes =
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction([index](float value, int maximum_length)
                                         { return parameter_value_to_text(index, value, maximum_length); })
            .withValueFromStringFunction([index](const juce::String& text)
                                         { return parameter_text_to_value(index, text); });

    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{PARAMETER_NAMES[index], PARAMETER_VERSION_HINT}, PARAMETER_NICKNAMES[index],
        PARAMETER_RANGES[index], PARAMETER_DEFAULTS[index], attributes);
}
} // namespace

StateManager::StateManager(PluginProcessor* processor)
{
    property_tree = juce::ValueTree(PROPERTIES_ID);

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    for (int index = 0; index < NUM_PARAMETERS; ++index)
        parameters.push_back(make_parameter(index));

    apvts = std::make_unique<juce::AudioProcessorValueTreeState>(
        *processor, &undo_manager, PARAMETERS_ID,
        juce::AudioProcessorValueTreeState::ParameterLayout(parameters.begin(), parameters.end()));

    // Listening starts only once apvts exists, since addParameterListener goes through it.
    property_tree.addListener(this);
    for (int index = 0; index < NUM_PARAMETERS; ++index)
        apvts->addParameterListener(PARAMETER_NAMES[index], this);

    // Only property_tree is listened to, so changes to preset_tree raise no flags.
    preset_tree = juce::ValueTree(PRESET_ID);
    preset_tree.setProperty(PRESET_NAME_ID, preset_name, nullptr);
}

StateManager::~StateManager()
{
    property_tree.removeListener(this);
    for (int index = 0; index < NUM_PARAMETERS; ++index)
        apvts->removeParameterListener(PARAMETER_NAMES[index], this);
}

void StateManager::valueTreePropertyChanged(juce::ValueTree&, const juce::Identifier&)
{
    // exchange serves as a store here; the old value is discarded, and any property of any
    // listened tree raises both flags.
    preset_modified_pending.exchange(true);
    repaint_pending.exchange(true);
}

void StateManager::parameterChanged(const juce::String&, float)
{
    preset_modified_pending.exchange(true);
    repaint_pending.exchange(true);
}

juce::RangedAudioParameter* StateManager::get_parameter(int index) const
{
    return apvts->getParameter(PARAMETER_NAMES[index]);
}

float StateManager::get_parameter_value(int index) const
{
    // Reads the atomic value the tree keeps for the parameter, so no lock is taken on the audio
    // thread.
    return apvts->getRawParameterValue(PARAMETER_NAMES[index])->load();
}
