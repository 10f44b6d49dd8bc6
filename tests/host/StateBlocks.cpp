/*
 * Takes apart and rebuilds the layers that a JUCE host wraps around the plug-in's own state.
 * Base64 XML carries the chunk, and the chunk is split at a trailer that plugin_block_size finds
 * by reading from the chunk's end. Saving chains the unwrapping steps against a live instance.
 * Restoring wraps the plug-in block alone as the whole chunk.
 */
#include "StateBlocks.h"

namespace state_blocks
{
namespace
{
// Compared over fifteen bytes, which is the marker's length without its terminating zero.
const char* const PRIVATE_MAGIC = "JUCEPrivateData";
constexpr size_t PRIVATE_MAGIC_SIZE = 15;

uint64_t read_le64(const unsigned char* p)
{
    uint64_t value = 0;

    // Builds from the last byte down, so p[0] ends up lowest. For example, bytes 01 02 followed by
    // six zeros read as 0x0201, which is 513.
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];

    return value;
}

// Size of the plug-in block at the start of the chunk, or the whole chunk without a trailer.
size_t plugin_block_size(const juce::MemoryBlock& chunk, bool& malformed)
{
    malformed = false;
    const auto size = chunk.getSize();
    const auto* bytes = static_cast<const unsigned char*>(chunk.getData());

    // A chunk shorter than the marker plus two 8-byte fields, or one not ending in the marker, has
    // no trailer, and all of it belongs to the plug-in.
    if (size < PRIVATE_MAGIC_SIZE + 16 ||
        std::memcmp(bytes + size - PRIVATE_MAGIC_SIZE, PRIVATE_MAGIC, PRIVATE_MAGIC_SIZE) != 0)
        return size;

    // The size field sits in the 8 bytes just before the marker.
    const auto private_size = read_le64(bytes + size - PRIVATE_MAGIC_SIZE - 8);
    const auto overhead = PRIVATE_MAGIC_SIZE + 16;

    // For example, a 100-byte chunk with private_size 20 gives 100 - 31 - 20 = 49 plug-in bytes.
    // Any private_size above 69 cannot fit, so the chunk counts as malformed.
    if (private_size > size - overhead)
    {
        malformed = true;
        return 0;
    }

    return size - overhead - static_cast<size_t>(private_size);
}
} // namespace

juce::MemoryBlock component_chunk(const juce::MemoryBlock& host_state)
{
    auto xml =
        juce::AudioProcessor::getXmlFromBinary(host_state.getData(), static_cast<int>(host_state.getSize()));

    // Bytes that are not binary XML, a missing IComponent child or bad base64 all yield the same
    // empty block as an empty chunk would.
    if (xml == nullptr)
        return {};

    if (auto* component = xml->getChildByName("IComponent"))
    {
        juce::MemoryBlock chunk;

        if (chunk.fromBase64Encoding(component->getAllSubText()))
            return chunk;
    }

    return {};
}

juce::MemoryBlock host_state_with_chunk(const juce::MemoryBlock& chunk)
{
    // Only the IComponent child is written.
    juce::XmlElement state("VST3PluginState");
    state.createNewChildElement("IComponent")->addTextElement(chunk.toBase64Encoding());

    juce::MemoryBlock host_state;
    juce::AudioProcessor::copyXmlToBinary(state, host_state);
    return host_state;
}

juce::MemoryBlock plugin_block(const juce::MemoryBlock& chunk)
{
    bool malformed = false;
    const auto size = plugin_block_size(chunk, malformed);
    return malformed ? juce::MemoryBlock() : juce::MemoryBlock(chunk.getData(), size);
}

juce::MemoryBlock private_trailer(const juce::MemoryBlock& chunk)
{
    bool malformed = false;
    const auto size = plugin_block_size(chunk, malformed);

    if (malformed)
        return {};

    // Everything after the plug-in block, which is empty when the chunk has no trailer.
    return juce::MemoryBlock(static_cast<const char*>(chunk.getData()) + size, chunk.getSize() - size);
}

juce::MemoryBlock save_plugin_block(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock host_state;
    instance.getStateInformation(host_state);
    // Host state to chunk to plug-in block. A failure at any step ends as an empty block.
    return plugin_block(component_chunk(host_state));
}

void restore_plugin_block(juce::AudioPluginInstance& instance, const juce::MemoryBlock& block)
{
    const auto host_state = host_state_with_chunk(block);
    instance.setStateInformation(host_state.getData(), static_cast<int>(host_state.getSize()));
}

juce::MemoryBlock wrap_text(const std::string& text)
{
    juce::MemoryOutputStream out;
    out.write("VC2!", 4);
    out.writeInt(static_cast<int>(text.size())); // little-endian
    out.write(text.data(), text.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

std::unique_ptr<juce::XmlElement> parse_saved_block(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

juce::MemoryBlock read_file(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return data;
}
} // namespace state_blocks
