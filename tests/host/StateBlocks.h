#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

// The plug-in's own state block as it travels through a JUCE host: inside the host's saved state
// (an XML document with the component's chunk in base64), and inside that chunk followed by the
// private data that JUCE's VST3 client appends.
namespace state_blocks
{
// The component chunk held in a host state, empty if there is none.
juce::MemoryBlock component_chunk(const juce::MemoryBlock& host_state);

// A host state whose component chunk is exactly the given bytes.
juce::MemoryBlock host_state_with_chunk(const juce::MemoryBlock& chunk);

// The plug-in's block at the start of a chunk: the chunk less the client's private trailer
// ([8 zero bytes][private data][8-byte size]"JUCEPrivateData"). Empty if the trailer is malformed.
juce::MemoryBlock plugin_block(const juce::MemoryBlock& chunk);
juce::MemoryBlock private_trailer(const juce::MemoryBlock& chunk);

// The plug-in's block as the instance saves it through the host.
juce::MemoryBlock save_plugin_block(juce::AudioPluginInstance& instance);

// Restores a plug-in block through the host, as a host restoring a project would, with no trailer.
void restore_plugin_block(juce::AudioPluginInstance& instance, const juce::MemoryBlock& block);

// Builds a block in the framework's binary XML format around arbitrary text: "VC2!", the text's
// length as 32-bit little-endian, the text and a zero byte.
juce::MemoryBlock wrap_text(const std::string& text);

// The XML of one of our own saved blocks (never used on untrusted blocks).
std::unique_ptr<juce::XmlElement> parse_saved_block(const juce::MemoryBlock& block);

juce::MemoryBlock read_file(const juce::File& file);
} // namespace state_blocks
