#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Screening a saved-state block before the framework parses it. A host hands back whatever its project
// file holds, damaged or hostile, and the framework's XML parser and tree conversion trust their input:
// everything a save of this plug-in never holds is refused here, before it reaches them.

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

// Most "<" a block's text may hold, and most the save that follows its restore may hold (see
// markup_of_next_save in SavedState.h): a block is refused when either is larger, so every save restores
// again. A saved state holds a dozen; this bounds the nesting depth far below anything that could
// exhaust a host thread's stack.
//
// Why 263: the plug-in once accepted any block of up to 256 "<", and a save of it can hold 7 more than
// the block did: the XML declaration, PROPERTIES, PRESET and a PARAM node for each of the four
// parameters, when the block had none of them (its children of PARAMETERS save with at most as many as
// they came with). Those saves must stay readable.
constexpr int MAX_STATE_MARKUP = 256 + 7;

// True when a number's text carries an exponent longer than the framework's number reader can gather
// without overflowing. Such a text cannot be read safely as a number, whatever it says.
bool has_oversized_exponent(const juce::String& text);
