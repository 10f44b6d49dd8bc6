#pragma once

#include "SavedStateScreen.h"

#include <juce_audio_processors/juce_audio_processors.h>

class StateManager;

// Repairing what a restore leaves behind. The block itself is screened before it is parsed (see
// SavedStateScreen.h, included here so that a restore needs one header); what the framework still
// accepts from a screened block, and what its tree does after a restore, is mended here.

// In a PARAMETERS tree about to be restored: a parameter's "value" that does not read as a finite
// number becomes the parameter's default, as if it were missing. Such a value would otherwise pass the
// framework's range limit as NaN and reach the engine. So does a value with an exponent too long for
// the framework to read safely.
void replace_non_finite_values(juce::ValueTree& parameters);

// After the parameter tree has been replaced: each of the four parameters has exactly one PARAM node
// again, holding its current value. The framework's tree keeps writing a parameter whose node the
// restore removed into the detached node, and every later save would silently drop it.
void restore_parameter_nodes(StateManager& state_manager);
