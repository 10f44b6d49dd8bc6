#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class StateManager;

// Reading a saved-state block and repairing what a restore leaves behind. A host hands back whatever
// its project file holds, damaged or hostile, so nothing here trusts the block.

// The XML of a block written by juce::AudioProcessor::copyXmlToBinary ("VC2!", length, text, zero), or
// null when the block is unusable: too short, wrong magic, non-positive length, no parseable XML, text
// that stops short of a complete document (a truncated block the framework's lenient parser would
// accept), malformed UTF-8. Also null for what no save of this plug-in holds and the framework handles
// unsafely: a DTD or entity declaration (expanded recursively without limit, external ones read from
// files), references to entities other than the five predefined ones or to no character (the parser
// reads past the end of what it inserts), processing instructions after the XML declaration (the
// parser can loop on them for ever), repeated or binary ("base64:") attributes (the tree and the next
// save disagree; binary data is allocated at whatever size its text names), and more markup than any
// saved state holds (the parser, the tree conversion and the copies recurse once per nesting level).
std::unique_ptr<juce::XmlElement> read_state_block(const void* data, int size_in_bytes);

// Most "<" a block's text may hold. A saved state holds a dozen; this bounds the nesting depth far
// below anything that could exhaust a host thread's stack.
constexpr int MAX_STATE_MARKUP = 256;

// In a PARAMETERS tree about to be restored: a parameter's "value" that does not read as a finite
// number becomes the parameter's default, as if it were missing. Such a value would otherwise pass the
// framework's range limit as NaN and reach the engine. So does a value with an exponent too long for
// the framework to read safely.
void replace_non_finite_values(juce::ValueTree& parameters);

// After the parameter tree has been replaced: each of the four parameters has exactly one PARAM node
// again, holding its current value. The framework's tree keeps writing a parameter whose node the
// restore removed into the detached node, and every later save would silently drop it.
void restore_parameter_nodes(StateManager& state_manager);
