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
} // namespace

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
            if (!node.hasType(PARAM_TYPE) ||
                node.getProperty(ID_PROPERTY).toString() != PARAMETER_NAMES[index])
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
