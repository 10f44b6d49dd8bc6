/*
 * Loads the built VST3 bundle through JUCE's own VST3 host and hands tests instances of it,
 * prepared for stereo or not, along with helpers to run blocks, reach parameters and run the
 * message loop. The scanned description list and the format manager are each built once and kept
 * for the whole process, so every instance comes from the same loaded module. A ScopedInstance's
 * deleter goes through destroy_instance, so scoped instances and explicit teardown end the same
 * way: release, delete, then pump messages.
 */
#include "HostedPlugin.h"

#include <gtest/gtest.h>

namespace hosted
{
namespace
{
// Held for the whole process (never destroyed, so nothing of the host outlives JUCE's shutdown in
// a static destructor); the module stays loaded between instances as in a real host.
const juce::PluginDescription* find_description()
{
    // The bundle is scanned only on the first call, and every later call searches that same list.
    static const auto* descriptions = []
    {
        auto* found = new juce::OwnedArray<juce::PluginDescription>();
        juce::VST3PluginFormat format;
        format.findAllTypesForFile(*found, bundle_directory().getFullPathName());
        return found;
    }();

    // The first description named YRNA_KVESP is returned; if the scan found none, the result is
    // null and create_instance turns that into a test failure.
    for (auto* description : *descriptions)
        if (description->name == "YRNA_KVESP")
            return description;

    return nullptr;
}

juce::AudioPluginFormatManager& format_manager()
{
    // Built once with the VST3 format as its only format, and never deleted, for the same reason
    // as the description list.
    static auto* manager = []
    {
        auto* m = new juce::AudioPluginFormatManager();
        m->addFormat(new juce::VST3PluginFormat());
        return m;
    }();
    return *manager;
}
} // namespace

juce::File bundle_directory()
{
    // <bundle>.vst3/Contents/x86_64-linux/<name>.so
    return juce::File(YRNA_VST3_SO).getParentDirectory().getParentDirectory().getParentDirectory();
}

std::unique_ptr<juce::AudioPluginInstance> create_instance(double sample_rate, int block_size)
{
    const auto* description = find_description();

    if (description == nullptr)
    {
        ADD_FAILURE() << "no YRNA_KVESP plug-in found in " << bundle_directory().getFullPathName();
        return nullptr;
    }

    juce::String error;
    // The error text is reported only when no instance comes back.
    auto instance = format_manager().createPluginInstance(*description, sample_rate, block_size, error);

    if (instance == nullptr)
        ADD_FAILURE() << "createPluginInstance failed: " << error;

    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> create_prepared_instance(double sample_rate, int block_size)
{
    auto instance = create_instance(sample_rate, block_size);

    if (instance == nullptr)
        return nullptr;

    // The layout has to be set before prepareToPlay, so the instance is prepared for two input and
    // two output channels.
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add(juce::AudioChannelSet::stereo());
    stereo.outputBuses.add(juce::AudioChannelSet::stereo());

    if (!instance->setBusesLayout(stereo))
    {
        ADD_FAILURE() << "stereo layout refused";
        return nullptr;
    }

    instance->prepareToPlay(sample_rate, block_size);
    return instance;
}

void destroy_instance(std::unique_ptr<juce::AudioPluginInstance>& instance)
{
    if (instance == nullptr)
        return;

    // This pairs with the prepareToPlay in create_prepared_instance. The instance is deleted
    // before the loop runs, so message work left queued by the deletion gets a chance to run
    // before the next test.
    instance->releaseResources();
    instance.reset();
    pump_messages(10);
}

void InstanceDeleter::operator()(juce::AudioPluginInstance* instance) const
{
    // Puts the raw pointer back into a unique_ptr, so a ScopedInstance goes through the same
    // teardown as destroy_instance.
    std::unique_ptr<juce::AudioPluginInstance> owned(instance);
    destroy_instance(owned);
}

ScopedInstance scoped(std::unique_ptr<juce::AudioPluginInstance> instance)
{
    // release hands ownership over without deleting. A null input gives a null ScopedInstance, and
    // unique_ptr never calls its deleter for null.
    return ScopedInstance(instance.release());
}

juce::AudioProcessorParameter& parameter(juce::AudioProcessor& instance, int index)
{
    auto& parameters = instance.getParameters();
    // The index follows ParameterIndex, and it is checked only where jassert is active.
    jassert(juce::isPositiveAndBelow(index, parameters.size()));
    return *parameters[index];
}

void set_parameter(juce::AudioProcessor& instance, int index, float normalised_value)
{
    // JUCE's VST3 host queues the value and hands it to the plug-in with the next block.
    parameter(instance, index).setValue(normalised_value);
}

void process(juce::AudioProcessor& instance, juce::AudioBuffer<float>& buffer)
{
    // A new, empty MIDI buffer on each call, so the plug-in receives no events.
    juce::MidiBuffer midi;
    instance.processBlock(buffer, midi);
}

void pump_messages(int milliseconds)
{
    // The dispatch loop runs on the calling thread, which is why the thread test calls this from
    // its main thread, the one acting as the message thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}
} // namespace hosted
