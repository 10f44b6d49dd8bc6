#pragma once

#include "SavedStateScreen.h"

#include <juce_audio_processors/juce_audio_processors.h>

class StateManager;

// Repairing what a restore leaves behind. The block itself is screened before it is parsed (see
// SavedStateScreen.h, included here so that a restore needs one header); what the framework still
// accepts from a screened block, and what its tree does after a restore, is mended here. And what a
// restore would leave behind is foreseen here, so that a block whose next save could not be restored
// is refused before it changes anything.

// The number of "<" in the save that would follow restoring this STATE tree (the parsed XML of a
// screened block), without a restore: the declaration, STATE, PARAMETERS, PROPERTIES and PRESET (which
// take no children), and the children of PARAMETERS as restore_parameter_nodes leaves them: the last
// PARAM node of each parameter kept with its children, the other PARAM nodes of that parameter
// dropped, one leaf PARAM node added for each parameter that has none, every other child kept whole.
// In the save's single-line XML a node without children takes one "<" ("<X .../>"), one with children
// two ("<X>...</X>"); attribute values escape theirs.
int markup_of_next_save(const juce::ValueTree& saved);

// In a PARAMETERS tree about to be restored: a parameter's "value" that does not read as a finite
// number becomes the parameter's default, as if it were missing. Such a value would otherwise pass the
// framework's range limit as NaN and reach the engine. So does a value with an exponent too long for
// the framework to read safely.
void replace_non_finite_values(juce::ValueTree& parameters);

// After the parameter tree has been replaced: each of the four parameters has exactly one PARAM node
// again, holding its current value. The framework's tree keeps writing a parameter whose node the
// restore removed into the detached node, and every later save would silently drop it.
void restore_parameter_nodes(StateManager& state_manager);
