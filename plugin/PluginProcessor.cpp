#include "PluginProcessor.h"

#include "BinauralPanFFT.h"
#include "Parameters.h"
#include "PluginEditor.h"
#include "SavedState.h"

#include <cmath>

PluginProcessor::PluginProcessor()
{
    state_manager = std::make_unique<StateManager>(this);
    undo_transaction_timer = std::make_unique<UndoTransactionTimer>(*state_manager, editor_open);
    setLatencySamples(0);
}

// Members go in reverse order: the undo timer first, then the engine, the FIFO and the StateManager
// (each may be absent).
PluginProcessor::~PluginProcessor() = default;

void PluginProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // A block size the engine could not be built for would make it split blocks into empty pieces.
    const int block_size = juce::jmax(1, samplesPerBlock);
    const int num_channels = getTotalNumOutputChannels();

    auto fifo = std::make_unique<FifoPoly>(num_channels, 20 * block_size);

    // Readers that start from here on pick up the new FIFO; the old one goes only once no reader that
    // might hold it is left.
    published_audio_fifo.store(fifo.get());
    audio_fifo_readers.wait_for_readers();
    audio_fifo = std::move(fifo);
    audio_fifo_num_channels.store(num_channels);

    auto engine = std::make_unique<BinauralPanFFT>(sampleRate, block_size, num_channels);
    binaural_pan = std::move(engine);
}

void PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (buffer.getNumChannels() != 2)
        return;

    for (int channel = 0; channel < getTotalNumOutputChannels(); ++channel)
        if (buffer.getReadPointer(channel) == nullptr)
            return;

    juce::ScopedNoDenormals no_denormals;

    // Before the first prepareToPlay there is nothing to render with: the audio passes untouched.
    if (binaural_pan != nullptr)
    {
        float values[NUM_PARAMETERS];
        for (int index = 0; index < NUM_PARAMETERS; ++index)
        {
            // A NaN from host automation would keep the engine's smoothed values NaN until the next
            // prepareToPlay: the default stands in for it.
            const float value = state_manager->get_parameter_value(index);
            values[index] = std::isfinite(value) ? value : PARAMETER_DEFAULTS[index];
        }

        const float azimuth = values[0];
        binaural_pan->set_azimuth(azimuth > 0.0f ? 360.0f - azimuth : -azimuth);
        binaural_pan->set_elevation(values[1]);
        binaural_pan->set_spatialization(values[2] / 100.0f);
        binaural_pan->set_width(values[3] / 100.0f);
        binaural_pan->process(buffer);
    }

    midi.clear();

    if (editor_open.load() && audio_fifo != nullptr)
        audio_fifo->push(buffer);
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new AudioPluginAudioProcessorEditor(*this);
}

void PluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto& state = *state_manager;
    const juce::MessageManagerLock message_thread_lock;

    state.state_tree = juce::ValueTree(StateManager::STATE_ID);
    state.state_tree.appendChild(state.apvts->copyState(), nullptr);
    state.state_tree.appendChild(state.property_tree.createCopy(), nullptr);
    state.state_tree.appendChild(state.preset_tree.createCopy(), nullptr);

    if (auto xml = state.state_tree.createXml())
        copyXmlToBinary(*xml, destData);
}

void PluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = read_state_block(data, sizeInBytes);
    // The root's tag is compared without regard to case, as the framework's hasTagName does.
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(StateManager::STATE_ID.toString()))
        return;

    auto& state = *state_manager;
    const juce::MessageManagerLock message_thread_lock;
    const auto saved = juce::ValueTree::fromXml(*xml);

    // A block whose restore would lead to a save that no restore accepts is refused as a whole.
    if (markup_of_next_save(saved) > MAX_STATE_MARKUP)
        return;

    auto parameters = saved.getChildWithName(StateManager::PARAMETERS_ID);
    replace_non_finite_values(parameters);
    state.apvts->state.copyPropertiesAndChildrenFrom(parameters, &state.undo_manager);
    restore_parameter_nodes(state);

    state.property_tree.copyPropertiesFrom(saved.getChildWithName(StateManager::PROPERTIES_ID),
                                           &state.undo_manager);
    state.preset_tree.copyPropertiesFrom(saved.getChildWithName(StateManager::PRESET_ID),
                                         &state.undo_manager);

    state.preset_modified_pending.store(false);
}

PluginProcessor::AudioFifoReader::AudioFifoReader(PluginProcessor& processor) noexcept
    : epochs(processor.audio_fifo_readers), ticket(epochs.enter()),
      fifo(processor.published_audio_fifo.load())
{
}

PluginProcessor::AudioFifoReader::~AudioFifoReader()
{
    epochs.leave(ticket);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}
