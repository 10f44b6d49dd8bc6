// Saving and restoring through the host: what one instance saves, a fresh instance restores, and
// blocks from damaged or hostile project files change nothing.

#include "HostedPlugin.h"
#include "StateBlocks.h"
#include "fuzz/StateOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using hosted::ParameterIndex;

namespace
{
// Tests that plug-in state survives a save and restore through the hosted bundle, and that damaged
// or hostile blocks change nothing. The state_blocks helpers pull the plug-in's block out of the
// host's state, wrap text as a block and restore or save a block directly. state_oracle reads a
// save into a SavedState and predicts whether a block must be accepted or refused.
// check_restore_through_host is the shared property check: the table-driven hostile cases and the
// fuzz corpus replay both go through it. The markup-limit cases check that whatever the plug-in
// accepts, it saves in a form that a fresh instance accepts again. saved_text returns the XML text
// of a saved block.
std::string saved_text(const juce::MemoryBlock& block)
{
    // The text starts after an 8-byte header: a four-byte magic and, at offset 4, the four-byte
    // length that with_length_field overwrites. The final byte is the zero that copyXmlToBinary
    // writes after the text, hence size minus 9. Callers must pass a block longer than 9 bytes, or
    // the length goes negative.
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8,
                                  static_cast<int>(block.getSize()) - 9)
        .toStdString();
}

// Parameter values as the host sees them, normalised.
std::array<float, hosted::NUM_HOST_PARAMETERS> host_values(juce::AudioProcessor& instance)
{
    // Zero-initialised so that every slot is set even before the loop fills it.
    std::array<float, hosted::NUM_HOST_PARAMETERS> values{};

    // getValue is the normalised 0..1 value, so two instances compare without knowing each
    // parameter's range.
    for (int i = 0; i < hosted::NUM_HOST_PARAMETERS; ++i)
        values[static_cast<size_t>(i)] = hosted::parameter(instance, i).getValue();

    return values;
}

// Returns an empty block when the saved block does not parse, which callers detect by its size. A
// block with no PRESET child comes back re-encoded but with its name unchanged.
juce::MemoryBlock with_preset_name(const juce::MemoryBlock& block, const juce::String& name)
{
    auto xml = state_blocks::parse_saved_block(block);

    if (xml == nullptr)
        return {};

    if (auto* preset = xml->getChildByName("PRESET"))
        preset->setAttribute("PRESET_NAME", name);

    juce::MemoryBlock changed;
    // Re-encoding writes a fresh header, so the length field matches the new, longer escaped text.
    juce::AudioProcessor::copyXmlToBinary(*xml, changed);
    return changed;
}

// Default plain values are azimuth 0, elevation 0, spatialization 100 and width 0. A fresh save
// has an empty PROPERTIES node, and its PRESET node carries only the name INIT.
TEST(HostState, AFreshInstanceSavesTheDefaultsInTheFrameworkFormat)
{
    auto instance = hosted::scoped(hosted::create_instance());
    ASSERT_NE(instance, nullptr);

    const auto block = state_blocks::save_plugin_block(*instance);
    // More than 9 bytes, because saved_text reads from offset 8 and drops the last byte.
    ASSERT_GT(block.getSize(), 9u);

    state_oracle::SavedState saved;
    ASSERT_EQ(state_oracle::read_saved_block(block.getData(), block.getSize(), saved), "");

    EXPECT_EQ(saved.values, (std::array<float, 4>{0.0f, 0.0f, 100.0f, 0.0f}));
    EXPECT_EQ(saved.properties.size(), 0);
    EXPECT_EQ(saved.preset.size(), 1);
    EXPECT_EQ(saved.preset["PRESET_NAME"].toString(), "INIT");

    const auto text = saved_text(block);
    // rfind with position 0 only matches at the start, so this is a starts-with check on the
    // declaration, one space and the root tag.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <STATE>", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
}

TEST(HostState, ClientAppendsItsPrivateDataAfterTheBlock)
{
    auto instance = hosted::scoped(hosted::create_instance());
    ASSERT_NE(instance, nullptr);

    juce::MemoryBlock host_state;
    instance->getStateInformation(host_state);
    // The host's state holds a component chunk, made of the plug-in's own block followed by the
    // client's private trailer.
    const auto chunk = state_blocks::component_chunk(host_state);
    const auto trailer = state_blocks::private_trailer(chunk);

    ASSERT_GT(trailer.getSize(), 31u);
    const auto* end = static_cast<const char*>(trailer.getData()) + trailer.getSize();
    // The trailer's last 15 bytes are the literal marker JUCEPrivateData.
    EXPECT_EQ(std::string(end - 15, end), "JUCEPrivateData");
    // Nothing lies between or after the two parts: the chunk is exactly the block followed by the
    // trailer.
    EXPECT_EQ(state_blocks::plugin_block(chunk).getSize() + trailer.getSize(), chunk.getSize());
}

TEST(HostState, RestoresIntoAFreshInstanceAndSavesTheSameBytes)
{
    auto first = hosted::scoped(hosted::create_prepared_instance(48000.0, 256));
    ASSERT_NE(first, nullptr);

    // Normalised to plain, as traced from the ranges: azimuth -180 + 360 × 0.625 = 45, elevation
    // -90 + 180 × 0.375 = -22.5, and spatialization and width are 0..100, giving 75 and 25.
    const float values[] = {0.625f, 0.375f, 0.75f, 0.25f}; // 45 deg, -22.5 deg, 75 %, 25 %

    for (int i = 0; i < 4; ++i)
        hosted::set_parameter(*first, i, values[i]);

    juce::AudioBuffer<float> buffer(2, 256);
    buffer.clear();
    // The save is taken only after one silent block has been processed. This checks that
    // processing does not disturb what is saved.
    hosted::process(*first, buffer);

    juce::MemoryBlock first_state;
    first->getStateInformation(first_state);
    const auto first_block = state_blocks::plugin_block(state_blocks::component_chunk(first_state));

    state_oracle::SavedState saved;
    ASSERT_EQ(state_oracle::read_saved_block(first_block.getData(), first_block.getSize(), saved), "");
    // The saved block holds plain values, not the normalised ones the host set.
    EXPECT_EQ(saved.values, (std::array<float, 4>{45.0f, -22.5f, 75.0f, 25.0f}));

    auto second = hosted::scoped(hosted::create_instance());
    ASSERT_NE(second, nullptr);
    second->setStateInformation(first_state.getData(), static_cast<int>(first_state.getSize()));

    // The second instance receives the host's whole state, private trailer included, and must end
    // up with the same normalised values.
    EXPECT_EQ(host_values(*second), host_values(*first));

    juce::MemoryBlock second_state;
    second->getStateInformation(second_state);
    EXPECT_EQ(state_blocks::plugin_block(state_blocks::component_chunk(second_state)), first_block);
    // Beyond the plug-in block, the whole host state must match byte for byte, trailer included.
    EXPECT_EQ(second_state, first_state);

    juce::MemoryBlock third_state;
    second->getStateInformation(third_state);
    // Saving must be repeatable: a second save with no change in between gives identical bytes.
    EXPECT_EQ(third_state, second_state) << "saving twice without a change";
}

TEST(HostState, KeepsThePresetNameAcrossInstances)
{
    auto first = hosted::scoped(hosted::create_instance());
    ASSERT_NE(first, nullptr);

    juce::MemoryBlock host_state;
    first->getStateInformation(host_state);
    const auto chunk = state_blocks::component_chunk(host_state);
    // The name holds '<', '&' and '>', so it only survives if the XML writer escapes it and the
    // parser unescapes it.
    const auto renamed = with_preset_name(state_blocks::plugin_block(chunk), "Foo <&> bar");
    ASSERT_GT(renamed.getSize(), 0u);

    // A host project whose chunk holds the renamed block and the client's private data.
    auto renamed_chunk = renamed;
    // The project is rebuilt as the host would store it: the renamed block, then the original
    // private trailer, wrapped into a host state by host_state_with_chunk.
    renamed_chunk.append(state_blocks::private_trailer(chunk).getData(),
                         state_blocks::private_trailer(chunk).getSize());
    const auto project = state_blocks::host_state_with_chunk(renamed_chunk);

    auto second = hosted::scoped(hosted::create_instance());
    ASSERT_NE(second, nullptr);
    second->setStateInformation(project.getData(), static_cast<int>(project.getSize()));

    juce::MemoryBlock second_state;
    second->getStateInformation(second_state);

    auto third = hosted::scoped(hosted::create_instance());
    ASSERT_NE(third, nullptr);
    // The third instance restores what the second saved. The name must therefore survive a
    // restore, a save and another restore.
    third->setStateInformation(second_state.getData(), static_cast<int>(second_state.getSize()));

    for (auto* instance : {second.get(), third.get()})
    {
        const auto block = state_blocks::save_plugin_block(*instance);
        state_oracle::SavedState saved;
        ASSERT_EQ(state_oracle::read_saved_block(block.getData(), block.getSize(), saved), "");
        EXPECT_EQ(saved.preset["PRESET_NAME"].toString(), "Foo <&> bar");
    }
}

TEST(HostState, KeepsTheHostBypassInTheClientsPrivateData)
{
    auto first = hosted::scoped(hosted::create_prepared_instance(48000.0, 128));
    ASSERT_NE(first, nullptr);
    // Bypass is a host parameter. The test requires its value to reach a fresh instance through
    // the saved host state.
    hosted::set_parameter(*first, ParameterIndex::BYPASS, 1.0f);
    juce::AudioBuffer<float> buffer(2, 128);
    buffer.clear();
    hosted::process(*first, buffer);

    juce::MemoryBlock state;
    first->getStateInformation(state);

    auto second = hosted::scoped(hosted::create_instance());
    ASSERT_NE(second, nullptr);
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    EXPECT_EQ(hosted::parameter(*second, ParameterIndex::BYPASS).getValue(), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Blocks from damaged or hostile projects

// An instance whose state differs from every default, to see whether a restore touched it.
hosted::ScopedInstance instance_with_distinct_state()
{
    // A null instance is returned as it is, so each caller must ASSERT_NE before using it.
    auto instance = hosted::scoped(hosted::create_prepared_instance(48000.0, 256));

    if (instance == nullptr)
        return instance;

    // Every value differs from the defaults: azimuth 37, elevation -12, spatialization 61 and
    // width 23, a PROPERTIES attribute and the preset name Before. This way a restore that touches
    // anything shows up in the next save.
    const auto block = state_blocks::wrap_text(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <STATE><PARAMETERS>"
        "<PARAM id=\"AZIMUTH\" value=\"37.0\"/><PARAM id=\"ELEVATION\" value=\"-12.0\"/>"
        "<PARAM id=\"SPATIALIZATION\" value=\"61.0\"/><PARAM id=\"WIDTH\" value=\"23.0\"/>"
        "</PARAMETERS><PROPERTIES keep=\"1\"/><PRESET PRESET_NAME=\"Before\"/></STATE>");
    // Callers confirm that this restore took effect by checking the preset name Before, as
    // check_restore_through_host does.
    state_blocks::restore_plugin_block(*instance, block);
    return instance;
}

// Feeds a block of two sines at different rates and requires every output sample to be finite. An
// ASSERT here ends only this helper, at the first bad sample, but the test is still marked failed.
void expect_still_processes(juce::AudioProcessor& instance)
{
    juce::AudioBuffer<float> buffer(2, 256);

    for (int i = 0; i < 256; ++i)
    {
        buffer.setSample(0, i, std::sin(0.05f * static_cast<float>(i)));
        buffer.setSample(1, i, std::sin(0.07f * static_cast<float>(i)));
    }

    hosted::process(instance, buffer);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
}

// Restores one block through the host into an instance with a distinct state and checks the
// properties that hold for every block: a refusal changes nothing, an accepted block is applied,
// and whatever happened, the next save is complete and the audio stays finite.
void check_restore_through_host(const juce::MemoryBlock& block)
{
    auto instance = instance_with_distinct_state();
    ASSERT_NE(instance, nullptr);

    const auto before = state_blocks::save_plugin_block(*instance);
    state_oracle::SavedState saved_before;
    // Reading the save before the restore gives a baseline. A refused block must leave these exact
    // bytes unchanged.
    ASSERT_EQ(state_oracle::read_saved_block(before.getData(), before.getSize(), saved_before), "");
    ASSERT_EQ(saved_before.preset["PRESET_NAME"].toString(), "Before") << "the distinct state did not load";

    // This restore is the step under test. Whatever the block holds, everything that follows must
    // still hold.
    state_blocks::restore_plugin_block(*instance, block);

    const auto after = state_blocks::save_plugin_block(*instance);
    state_oracle::SavedState saved;
    ASSERT_EQ(state_oracle::read_saved_block(after.getData(), after.getSize(), saved), "");

    // The host's view of the parameters agrees with the save.
    for (int i = 0; i < state_oracle::NUM_PARAMETERS; ++i)
    {
        const auto& range_minimum = state_oracle::PARAMETER_MINIMUM[i];
        const auto span = state_oracle::PARAMETER_MAXIMUM[i] - range_minimum;
        // Converts the host's normalised value to plain. For azimuth, with span 360, a normalised
        // 0.5 gives -180 + 180 = 0. The tolerance of 1e-4 of the span is 0.036 degrees there.
        const auto host_plain = range_minimum + span * hosted::parameter(*instance, i).getValue();
        EXPECT_NEAR(host_plain, saved.values[static_cast<size_t>(i)], 1.0e-4f * span)
            << state_oracle::PARAMETER_IDS[i];
    }

    // An undecided verdict matches neither branch. Such blocks are held only to the checks that
    // apply to every block: the host agrees with the save, the audio stays finite, and the save
    // restores to itself.
    const auto verdict = state_oracle::expected_verdict(block.getData(), block.getSize());

    if (verdict == state_oracle::Verdict::rejected)
    {
        // Compared as whole blocks, so a refused block may not change even the preset name or the
        // properties.
        EXPECT_EQ(after, before) << "a refused block changed the state";
    }
    else if (verdict == state_oracle::Verdict::accepted)
    {
        // check_restore compares what the block asked for with what was saved, and returns an
        // empty text when they agree.
        EXPECT_EQ(state_oracle::check_restore(block.getData(), block.getSize(), saved), "");
    }

    expect_still_processes(*instance);

    // What was saved restores into a fresh instance as the same state.
    auto fresh = hosted::scoped(hosted::create_instance());
    ASSERT_NE(fresh, nullptr);
    // The save after any restore, accepted or not, must load into a fresh instance and save back
    // as the same bytes.
    state_blocks::restore_plugin_block(*fresh, after);
    EXPECT_EQ(state_blocks::save_plugin_block(*fresh), after) << "the saved state does not restore to itself";
}

using state_oracle::Verdict;

// One hostile input. label becomes the test instance's name, and verdict is what the oracle must
// predict for block.
struct HostileCase
{
    const char* label;
    juce::MemoryBlock block;
    Verdict verdict;
};

// Wraps the bytes as they are, with no magic or length header, for inputs that must fail before
// any XML is read.
juce::MemoryBlock raw(const std::string& bytes)
{
    return juce::MemoryBlock(bytes.data(), bytes.size());
}

// Cuts to at most size bytes. A size beyond the block keeps the whole block.
juce::MemoryBlock truncated(const juce::MemoryBlock& block, size_t size)
{
    return juce::MemoryBlock(block.getData(), std::min(size, block.getSize()));
}

// The block is taken by value, so the caller's copy, such as the shared state in hostile_cases,
// stays intact.
juce::MemoryBlock with_bytes_at(juce::MemoryBlock block, size_t offset, const void* bytes, size_t size)
{
    block.copyFrom(bytes, static_cast<int>(offset), size);
    return block;
}

// Writes the length little-endian over the header's length field at offset 4, leaving the text
// unchanged. For example, -5 becomes the bytes FB FF FF FF, and 1 << 30 becomes 00 00 00 40.
juce::MemoryBlock with_length_field(const std::string& text, int32_t length)
{
    const unsigned char field[] = {
        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    return with_bytes_at(state_blocks::wrap_text(text), 4, field, 4);
}

// Builds depth opening tags and then depth closing tags inside PROPERTIES. The reserve counts 7
// bytes per level, three for "<a>" and four for "</a>", plus 64 for the surrounding text.
std::string deeply_nested_state(int depth)
{
    std::string text = "<?xml version=\"1.0\"?> <STATE><PROPERTIES>";
    text.reserve(static_cast<size_t>(depth) * 7 + 64);

    for (int i = 0; i < depth; ++i)
        text += "<a>";

    for (int i = 0; i < depth; ++i)
        text += "</a>";

    return text + "</PROPERTIES></STATE>";
}

// The trailing space matches the space between the declaration and the root in the plug-in's own
// saves, which the default-save test checks.
const std::string XML_HEADER = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
// Only AZIMUTH is set, which is what makes the SomeParametersMissing case.
const std::string STATE_BODY = "<STATE><PARAMETERS><PARAM id=\"AZIMUTH\" value=\"45.0\"/></PARAMETERS>"
                               "<PROPERTIES/><PRESET PRESET_NAME=\"Loaded\"/></STATE>";

std::vector<HostileCase> hostile_cases()
{
    // A valid block of declaration and STATE_BODY. The truncation, magic and whole-block cases are
    // cut from it or altered.
    const auto state = state_blocks::wrap_text(XML_HEADER + STATE_BODY);

    // Rejected cases must leave the distinct state byte for byte, and accepted cases must be
    // applied as the oracle predicts. Every case, whatever its verdict, must then still save,
    // process and restore cleanly.
    return {
        {"DtdEntityRecursion",
         state_blocks::wrap_text(
             "<?xml version=\"1.0\"?> <!DOCTYPE STATE [<!ENTITY a \"x&a;\">]><STATE v=\"&a;\"/>"),
         Verdict::rejected},
        // The same with each '<' of the definitions written as an overlong UTF-8 sequence, which
        // JUCE's decoder turns back into '<' before its parser sees the text. Overlong forms are
        // malformed UTF-8: refusing the block and decoding it safely are both sound.
        {"DtdEntityRecursionInOverlongUtf8",
         state_blocks::wrap_text(
             "<?xml version=\"1.0\"?> \xC0\xBC!DOCTYPE STATE [\xC0\xBC!ENTITY a \"x&a;\">]>"
             "<STATE v=\"&a;\"/>"),
         Verdict::undecided},
        {"DtdEntityExpansion",
         state_blocks::wrap_text("<?xml version=\"1.0\"?> <!DOCTYPE STATE [<!ENTITY a \"aaaaaaaaaaaaaaaa\">"
                                 "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                 "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                                 "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                                 "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
                                 "<STATE><PRESET PRESET_NAME=\"&e;&e;&e;&e;\"/></STATE>"),
         Verdict::rejected},
        {"DoctypeNamingAFile",
         state_blocks::wrap_text("<?xml version=\"1.0\"?> <!DOCTYPE STATE SYSTEM \"/etc/passwd\">" +
                                 STATE_BODY),
         Verdict::rejected},
        // Nesting deep enough to exhaust the stack of a recursive parser (and far more markup than any
        // save holds).
        {"DeeplyNested", state_blocks::wrap_text(deeply_nested_state(200000)), Verdict::rejected},
        {"Empty", raw(""), Verdict::rejected},
        {"EightBytes", truncated(state, 8), Verdict::rejected},
        {"WrongMagic", with_bytes_at(state, 0, "VC3!", 4), Verdict::rejected},
        {"ZeroLength", with_length_field(XML_HEADER + STATE_BODY, 0), Verdict::rejected},
        {"NegativeLength", with_length_field(XML_HEADER + STATE_BODY, -5), Verdict::rejected},
        {"LengthBeyondTheData", with_length_field(XML_HEADER + STATE_BODY, 1 << 30), Verdict::accepted},
        {"TruncatedInsideAnElement", truncated(state, 100), Verdict::rejected},
        {"TruncatedBeforeTheEnd", truncated(state, state.getSize() - 10), Verdict::rejected},
        // JUCE's parser reads a text cut inside the root's start tag as an empty root element.
        {"CutInsideTheRootTag", state_blocks::wrap_text(XML_HEADER + "<STATE"), Verdict::rejected},
        {"LengthFieldCutsTheRootTag",
         with_length_field(XML_HEADER + STATE_BODY, static_cast<int32_t>(XML_HEADER.size()) + 6),
         Verdict::rejected},
        {"OtherRoot",
         state_blocks::wrap_text(XML_HEADER + "<NOTSTATE><PRESET PRESET_NAME=\"x\"/></NOTSTATE>"),
         Verdict::rejected},
        {"NotXml", state_blocks::wrap_text("this is not xml at all"), Verdict::rejected},
        {"BinaryGarbage", raw(std::string("\x00\xff\x13\x37VC2!\xde\xad\xbe\xef", 13)), Verdict::rejected},
        {"NonFiniteValues",
         state_blocks::wrap_text(XML_HEADER +
                                 "<STATE><PARAMETERS><PARAM id=\"AZIMUTH\" value=\"nan\"/>"
                                 "<PARAM id=\"ELEVATION\" value=\"inf\"/><PARAM id=\"SPATIALIZATION\" "
                                 "value=\"-inf\"/><PARAM id=\"WIDTH\" value=\"1e999\"/></PARAMETERS>"
                                 "<PROPERTIES/><PRESET/></STATE>"),
         Verdict::accepted},
        {"OutOfRangeValues",
         state_blocks::wrap_text(XML_HEADER +
                                 "<STATE><PARAMETERS><PARAM id=\"AZIMUTH\" value=\"500\"/>"
                                 "<PARAM id=\"ELEVATION\" value=\"-1e30\"/><PARAM id=\"SPATIALIZATION\" "
                                 "value=\"101\"/><PARAM id=\"WIDTH\" value=\"-3\"/></PARAMETERS>"
                                 "<PROPERTIES/><PRESET/></STATE>"),
         Verdict::accepted},
        {"EmptyState", state_blocks::wrap_text(XML_HEADER + "<STATE/>"), Verdict::accepted},
        {"SomeParametersMissing", state, Verdict::accepted},
        {"LowerCaseRoot",
         state_blocks::wrap_text(XML_HEADER +
                                 "<state><PARAMETERS><PARAM id=\"WIDTH\" value=\"80\"/></PARAMETERS>"
                                 "<PROPERTIES/><PRESET PRESET_NAME=\"lower\"/></state>"),
         Verdict::accepted},
        // A lead byte announcing more bytes than follow: JUCE's reader skips them unchecked and
        // runs past the end of the text.
        {"InvalidUtf8BeforeTheEnd", state_blocks::wrap_text(XML_HEADER + "<STATE a=\"\xEF>"),
         Verdict::undecided},
        // A processing instruction followed by text inside an element: JUCE's parser never returns.
        {"ProcessingInstructionBeforeText",
         state_blocks::wrap_text(XML_HEADER + "<STATE><PRESET PRESET_NAME=\"x\"/><?pi?>text</STATE>"),
         Verdict::undecided},
        // Two "value" attributes: the parameter tree reads the first, the XML writer keeps the last.
        {"DuplicateValueAttribute",
         state_blocks::wrap_text(XML_HEADER +
                                 "<STATE><PARAMETERS><PARAM id=\"ELEVATION\" value=\"5\" value=\"99\"/>"
                                 "</PARAMETERS><PROPERTIES/><PRESET/></STATE>"),
         Verdict::undecided},
        // An unknown entity name starting with '<' is parsed as markup in place, past the end of its text.
        {"UnknownEntityParsedAsMarkup",
         state_blocks::wrap_text(XML_HEADER + "<STATE><PRESET>&<a><a><a>;</PRESET></STATE>"),
         Verdict::undecided},
        {"ReferenceToNoCharacter",
         state_blocks::wrap_text(XML_HEADER + "<STATE><PRESET PRESET_NAME=\"&#xD800;&#x110000;\"/></STATE>"),
         Verdict::undecided},
        {"DuplicateAndForeignChildren",
         state_blocks::wrap_text(XML_HEADER +
                                 "<STATE><PARAMETERS><PARAM id=\"AZIMUTH\" value=\"10\"/>"
                                 "<PARAM id=\"AZIMUTH\" value=\"nan\"/><PARAM id=\"UNKNOWN\" value=\"3\"/>"
                                 "<OTHER id=\"WIDTH\" value=\"50\"/></PARAMETERS><PARAMETERS/><JUNK/>"
                                 "<PROPERTIES a=\"1\"><child/></PROPERTIES><PRESET PRESET_NAME=\"dup\"/>"
                                 "</STATE>"),
         Verdict::accepted},
    };
}

class HostHostileState : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(HostHostileState, ChangesNothingUnlessUsableAndNeverCrashes)
{
    const auto& block = GetParam().block;
    // The case's own verdict is first checked against the oracle. A change in the oracle's rules
    // therefore fails here, before the plug-in is exercised.
    ASSERT_EQ(state_oracle::expected_verdict(block.getData(), block.getSize()), GetParam().verdict);
    check_restore_through_host(block);
}

INSTANTIATE_TEST_SUITE_P(Blocks, HostHostileState, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info)
                         { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// The markup limit through the host: the plug-in refuses a block whose text, or whose save after the
// restore, holds more than state_oracle::MAXIMUM_MARKUP "<", so what it saves it restores.

int markup_of(const std::string& text)
{
    // Every '<' counts, including the declaration's "<?xml" and every closing tag. For example,
    // "<a></a>" counts 2.
    return static_cast<int>(std::count(text.begin(), text.end(), '<'));
}

std::string repeated(const std::string& text, int count)
{
    std::string result;

    for (int i = 0; i < count; ++i)
        result += text;

    return result;
}

// Holds four '<', one for each parameter node.
const std::string FOUR_PARAMETERS =
    "<PARAM id=\"AZIMUTH\" value=\"45\"/><PARAM id=\"ELEVATION\" value=\"-10\"/>"
    "<PARAM id=\"SPATIALIZATION\" value=\"70\"/><PARAM id=\"WIDTH\" value=\"20\"/>";

// STATE with PARAMETERS holding `parameters` and `extra` children of another type (which the restore
// keeps), then `rest`.
std::string state_with_extra_children(bool declaration, const std::string& parameters, int extra,
                                      const std::string& rest)
{
    // The count is the declaration (1), STATE (1), PARAMETERS (1), the parameters' own, one per
    // extra, the closing PARAMETERS (1), rest's own, and the closing STATE (1). With the
    // declaration, FOUR_PARAMETERS and 247 extras this gives 1+1+1+4+247+1+1 = 256.
    return (declaration ? XML_HEADER : std::string()) + "<STATE><PARAMETERS>" + parameters +
           repeated("<EXTRA n=\"1\"/>", extra) + "</PARAMETERS>" + rest + "</STATE>";
}

struct MarkupCase
{
    const char* label;
    std::string text;
    int markup;      // "<" in the text
    int save_markup; // "<" in the save after the restore; 0 where the block must be refused
    float azimuth;   // in a fresh instance restoring that save (of an accepted block)
};

// Gives Google Test a printable name for a case in failure messages, instead of a dump of the
// struct's bytes.
void PrintTo(const MarkupCase& markup_case, std::ostream* out)
{
    *out << markup_case.label;
}

std::vector<MarkupCase> markup_cases()
{
    constexpr int LIMIT = state_oracle::MAXIMUM_MARKUP;
    const std::string properties_and_preset = "<PROPERTIES/><PRESET PRESET_NAME=\"Big\"/>";

    return {
        // The reported state: at the former limit of 256, without PROPERTIES and PRESET, which its
        // save adds (258). A fresh instance refused that save and kept azimuth 0.
        {"FormerLimitWithoutPropertiesAndPreset", state_with_extra_children(true, FOUR_PARAMETERS, 247, ""),
         256, 258, 45.0f},
        // Each thing a save adds, absent: no declaration, PROPERTIES, PRESET or PARAM node. The
        // instance's azimuth of 37 stays.
        {"FormerLimitGrowingTheMost", state_with_extra_children(false, "", 252, ""), 256, LIMIT, 37.0f},
        {"LargestSave", state_with_extra_children(true, FOUR_PARAMETERS, 252, properties_and_preset), LIMIT,
         LIMIT, 45.0f},
        {"TextOneOverTheLimit", state_with_extra_children(true, FOUR_PARAMETERS, 253, properties_and_preset),
         LIMIT + 1, 0, 0.0f},
        // Within the limit, but the save would add WIDTH's node, PROPERTIES and PRESET: one over.
        {"SaveOneOverTheLimit",
         state_with_extra_children(
             true,
             "<PARAM id=\"AZIMUTH\" value=\"45\"/><PARAM id=\"ELEVATION\" value=\"-10\"/>"
             "<PARAM id=\"SPATIALIZATION\" value=\"70\"/>",
             253, ""),
         LIMIT - 2, 0, 0.0f},
    };
}

// Each case asserts its own count of '<' before the text is wrapped and restored.
class HostMarkupLimit : public ::testing::TestWithParam<MarkupCase>
{
};

TEST_P(HostMarkupLimit, WhatIsAcceptedSavesWhatAFreshInstanceRestores)
{
    const auto& param = GetParam();
    ASSERT_EQ(markup_of(param.text), param.markup);
    const auto block = state_blocks::wrap_text(param.text);
    // save_markup 0 marks a block that must be refused. Any other value means it must be accepted.
    const auto expected = param.save_markup == 0 ? Verdict::rejected : Verdict::accepted;
    ASSERT_EQ(state_oracle::expected_verdict(block.getData(), block.getSize()), expected);

    auto instance = instance_with_distinct_state();
    ASSERT_NE(instance, nullptr);
    const auto before = state_blocks::save_plugin_block(*instance);

    state_blocks::restore_plugin_block(*instance, block);
    const auto after = state_blocks::save_plugin_block(*instance);

    if (expected == Verdict::rejected)
    {
        EXPECT_EQ(after, before) << "a refused block changed the state";
        // A refused block stops the test here. There is no save of its own to carry into a fresh
        // instance.
        return;
    }

    // The save's count is checked against the case. For FormerLimitWithoutPropertiesAndPreset the
    // save adds PROPERTIES and PRESET, giving 256 + 2 = 258.
    EXPECT_EQ(markup_of(saved_text(after)), param.save_markup);
    state_oracle::SavedState saved;
    ASSERT_EQ(state_oracle::read_saved_block(after.getData(), after.getSize(), saved), "");
    EXPECT_EQ(state_oracle::check_restore(block.getData(), block.getSize(), saved), "");

    // The save goes into a fresh instance, whose azimuth is 0 until it accepts it, and back out as the
    // same bytes; and so once more.
    auto fresh = hosted::scoped(hosted::create_instance());
    ASSERT_NE(fresh, nullptr);
    state_blocks::restore_plugin_block(*fresh, after);
    // Azimuth spans -180..180. A fresh instance sits at normalised 0.5, which is 0, until it
    // accepts the save. A refused save therefore shows as 0, not the case's expected value.
    const auto azimuth = -180.0f + 360.0f * hosted::parameter(*fresh, ParameterIndex::AZIMUTH).getValue();
    EXPECT_NEAR(azimuth, param.azimuth, 1.0e-3f);
    // The fresh instance must match the instance that made the save, in every normalised host
    // value.
    EXPECT_EQ(host_values(*fresh), host_values(*instance));

    const auto fresh_save = state_blocks::save_plugin_block(*fresh);
    EXPECT_EQ(fresh_save, after);

    auto third = hosted::scoped(hosted::create_instance());
    ASSERT_NE(third, nullptr);
    state_blocks::restore_plugin_block(*third, fresh_save);
    // A third generation checks that the fresh instance's save is a fixed point too, not only the
    // first restore.
    EXPECT_EQ(state_blocks::save_plugin_block(*third), after);
}

INSTANTIATE_TEST_SUITE_P(Blocks, HostMarkupLimit, ::testing::ValuesIn(markup_cases()),
                         [](const ::testing::TestParamInfo<MarkupCase>& info)
                         { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------------
// The fuzzer's seed corpus, replayed through the real bundle.

std::vector<std::string> corpus_files()
{
    // Collects only file names, from the top level of the directory and not its subdirectories.
    // Each test later reads its file by name from the same directory.
    std::vector<std::string> names;

    for (const auto& entry :
         juce::RangedDirectoryIterator(juce::File(YRNA_FUZZ_CORPUS_DIR), false, "*", juce::File::findFiles))
        names.push_back(entry.getFile().getFileName().toStdString());

    // Sorted because the directory iterator's order is not specified. The sort keeps the instances
    // and their names in a stable order between runs.
    std::sort(names.begin(), names.end());
    return names;
}

class HostCorpusReplay : public ::testing::TestWithParam<std::string>
{
};

TEST_P(HostCorpusReplay, RestoresSafely)
{
    // Each corpus file is restored as a bare plug-in block and held to the same properties as the
    // hostile cases.
    const auto block = state_blocks::read_file(juce::File(YRNA_FUZZ_CORPUS_DIR).getChildFile(GetParam()));
    check_restore_through_host(block);
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostCorpusReplay, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<std::string>& info)
                         {
                             // Google Test names allow only letters, digits and underscores. '.'
                             // and '-' become '_', and any other character is dropped.
                             return juce::String(info.param)
                                 .replaceCharacters(".-", "__")
                                 .retainCharacters(
                                     "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")
                                 .toStdString();
                         });

TEST(HostCorpus, HoldsRealSavesAndHostileBlocks)
{
    // A missing or empty corpus directory would give the replay suite no instances at all. This
    // count fails instead of letting that pass silently.
    EXPECT_GE(corpus_files().size(), 8u);
}
} // namespace
