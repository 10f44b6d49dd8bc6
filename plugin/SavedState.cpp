#include "SavedState.h"

#include "Parameters.h"
#include "StateManager.h"

#include <cmath>

namespace
{
const juce::Identifier PARAM_TYPE{"PARAM"};
const juce::Identifier ID_PROPERTY{"id"};
const juce::Identifier VALUE_PROPERTY{"value"};

int index_of_parameter(const juce::var& id)
{
    for (int index = 0; index < NUM_PARAMETERS; ++index)
        if (id.toString() == PARAMETER_NAMES[index])
            return index;

    return -1;
}

// The parameter whose PARAM node this is, or -1 for any other node.
int parameter_of_node(const juce::ValueTree& node)
{
    return node.hasType(PARAM_TYPE) ? index_of_parameter(node.getProperty(ID_PROPERTY)) : -1;
}

// "<" of a node and its children in a single-line save. The depth is that of a screened block.
int markup_of_node(const juce::ValueTree& node)
{
    int markup = node.getNumChildren() == 0 ? 1 : 2;
    for (const auto& child : node)
        markup += markup_of_node(child);
    return markup;
}
} // namespace

int markup_of_next_save(const juce::ValueTree& saved)
{
    // "<?xml ...?>", "<STATE>...</STATE>", "<PARAMETERS>...</PARAMETERS>" (it holds at least the four
    // PARAM nodes), "<PROPERTIES .../>" and "<PRESET .../>".
    int markup = 1 + 2 + 2 + 1 + 1;

    // As restore_parameter_nodes does: from the end, the first PARAM node of a parameter is the kept one.
    const auto parameters = saved.getChildWithName(StateManager::PARAMETERS_ID);
    bool kept[NUM_PARAMETERS] = {};
    for (int child = parameters.getNumChildren(); --child >= 0;)
    {
        const auto node = parameters.getChild(child);
        const auto index = parameter_of_node(node);
        if (index >= 0)
        {
            if (kept[index])
                continue;
            kept[index] = true;
        }
        markup += markup_of_node(node);
    }

    for (const bool has_node : kept)
        if (!has_node)
            ++markup;

    return markup;
}

void replace_non_finite_values(juce::ValueTree& parameters)
{
    for (auto node : parameters)
    {
        const auto index = index_of_parameter(node.getProperty(ID_PROPERTY));
        if (index < 0 || !node.hasProperty(VALUE_PROPERTY))
            continue;

        // Read as the framework's tree reads it when it sets the parameter, once it is safe to read.
        const auto& value = node.getProperty(VALUE_PROPERTY);
        if (has_oversized_exponent(value.toString()) || !std::isfinite(static_cast<float>(value)))
            node.setProperty(VALUE_PROPERTY, PARAMETER_DEFAULTS[index], nullptr);
    }
}

void restore_parameter_nodes(StateManager& state_manager)
{
    auto& tree = state_manager.apvts->state;
    auto* undo_manager = &state_manager.undo_manager;

    for (int index = 0; index < NUM_PARAMETERS; ++index)
    {
        // The framework's tree follows the last PARAM node of an ID that was added: keep that one.
        juce::ValueTree kept;
        for (int child = tree.getNumChildren(); --child >= 0;)
        {
            auto node = tree.getChild(child);
            if (parameter_of_node(node) != index)
                continue;

            if (kept.isValid())
                tree.removeChild(child, undo_manager);
            else
                kept = node;
        }

        const auto value = state_manager.get_parameter_value(index);

        if (!kept.isValid())
        {
            // Adding the node makes the framework's tree follow it again; the value is unchanged.
            juce::ValueTree node(PARAM_TYPE);
            node.setProperty(ID_PROPERTY, PARAMETER_NAMES[index], nullptr);
            node.setProperty(VALUE_PROPERTY, value, nullptr);
            tree.appendChild(node, undo_manager);
        }
        else if (kept.getProperty(VALUE_PROPERTY) != juce::var(value))
        {
            // Missing, out of range or unreadable: the node takes the value the parameter holds.
            kept.setProperty(VALUE_PROPERTY, value, undo_manager);
        }
    }
}
