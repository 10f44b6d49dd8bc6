#include "SavedState.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
const char* const DEFAULT_STATE_TEXT =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <STATE><PARAMETERS>"
    "<PARAM id=\"AZIMUTH\" value=\"0.0\"/><PARAM id=\"ELEVATION\" value=\"0.0\"/>"
    "<PARAM id=\"SPATIALIZATION\" value=\"100.0\"/><PARAM id=\"WIDTH\" value=\"0.0\"/>"
    "</PARAMETERS><PROPERTIES/><PRESET PRESET_NAME=\"INIT\"/></STATE>";

juce::MemoryBlock save(PluginProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

// A block framed by hand: "VC2!", the text's length (little-endian), the text, a zero byte.
juce::MemoryBlock block_of(const std::string& text)
{
    juce::MemoryBlock block;
    block.append("VC2!", 4);
    const auto length = static_cast<uint32_t>(text.size());
    const unsigned char length_bytes[4] = {
        static_cast<unsigned char>(length & 0xff), static_cast<unsigned char>((length >> 8) & 0xff),
        static_cast<unsigned char>((length >> 16) & 0xff), static_cast<unsigned char>((length >> 24) & 0xff)};
    block.append(length_bytes, 4);
    block.append(text.data(), text.size());
    block.append("", 1);
    return block;
}

std::string state_text(const std::string& parameters,
                       const std::string& rest = "<PROPERTIES/><PRESET PRESET_NAME=\"INIT\"/>")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <STATE>" + parameters + rest + "</STATE>";
}

std::string text_of(const juce::MemoryBlock& block)
{
    return std::string(static_cast<const char*>(block.getData()) + 8, block.getSize() - 9);
}

void restore(PluginProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

void set_plain(PluginProcessor& processor, int index, float value)
{
    auto* parameter = processor.state_manager->get_parameter(index);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// The PARAM nodes of a saved block, read back with an XML parser: id -> value text, and how many nodes
// each id has.
struct SavedParameters
{
    std::map<std::string, std::string> values;
    std::map<std::string, int> occurrences;
};

SavedParameters saved_parameters(const juce::MemoryBlock& block)
{
    SavedParameters result;
    auto xml = juce::parseXML(juce::String(text_of(block)));
    if (xml == nullptr)
        return result;
    if (auto* parameters = xml->getChildByName("PARAMETERS"))
        for (auto* node : parameters->getChildWithTagNameIterator("PARAM"))
        {
            const auto id = node->getStringAttribute("id").toStdString();
            result.values[id] = node->getStringAttribute("value").toStdString();
            ++result.occurrences[id];
        }
    return result;
}

class SavedStateTest : public ::testing::Test
{
protected:
    PluginProcessor processor;
    StateManager& state = *processor.state_manager;

    float value(int index) const { return state.get_parameter_value(index); }
};

TEST_F(SavedStateTest, FreshSaveHasTheFrameworkBlockFormat)
{
    const auto block = save(processor);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    ASSERT_GT(block.getSize(), 9u);

    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    const uint32_t length =
        bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
    EXPECT_EQ(text_of(block), DEFAULT_STATE_TEXT);

    // The save also leaves its tree in the StateManager.
    EXPECT_TRUE(state.state_tree.hasType("STATE"));
    EXPECT_EQ(state.state_tree.getNumChildren(), 3);
}

TEST_F(SavedStateTest, SavingTwiceGivesIdenticalBlocksAndNothingToUndo)
{
    set_plain(processor, 0, 45.0f);
    state.undo_manager.clearUndoHistory();
    const auto first = save(processor);
    const auto second = save(processor);
    EXPECT_EQ(first, second);
    EXPECT_EQ(saved_parameters(first).values.at("AZIMUTH"), "45.0");
}

TEST_F(SavedStateTest, SaveReplacesTheDestinationContent)
{
    juce::MemoryBlock block("previous content that is much longer than nothing at all", 57);
    block.setSize(100000, true);
    processor.getStateInformation(block);
    EXPECT_EQ(text_of(block), DEFAULT_STATE_TEXT);
}

TEST_F(SavedStateTest, RestoreBringsBackParametersAndPreset)
{
    PluginProcessor source;
    set_plain(source, 0, 45.0f);
    set_plain(source, 1, -30.0f);
    set_plain(source, 2, 25.0f);
    set_plain(source, 3, 80.0f);
    source.state_manager->preset_tree.setProperty(StateManager::PRESET_NAME_ID, "Foo", nullptr);
    const auto block = save(source);

    restore(processor, block);
    EXPECT_EQ(value(0), 45.0f);
    EXPECT_EQ(value(1), -30.0f);
    EXPECT_EQ(value(2), 25.0f);
    EXPECT_EQ(value(3), 80.0f);
    EXPECT_EQ(state.preset_tree.getProperty(StateManager::PRESET_NAME_ID).toString(), "Foo");
    EXPECT_FALSE(state.preset_modified_pending.load());
    // The restore is recorded as undoable changes.
    EXPECT_TRUE(state.undo_manager.canUndo());

    EXPECT_EQ(save(processor), block);
}

TEST_F(SavedStateTest, RestoredPresetReplacesAllPresetProperties)
{
    state.preset_tree.setProperty(StateManager::PRESET_MODIFIED_ID, true, nullptr);
    restore(processor, block_of(state_text("", "<PROPERTIES A=\"1\"/><PRESET PRESET_NAME=\"Bar\"/>")));
    EXPECT_EQ(state.preset_tree.getProperty(StateManager::PRESET_NAME_ID).toString(), "Bar");
    EXPECT_FALSE(state.preset_tree.hasProperty(StateManager::PRESET_MODIFIED_ID));
    EXPECT_EQ(state.property_tree.getProperty("A").toString(), "1");
    // The restore lowers the flag after the property copy has raised it.
    EXPECT_FALSE(state.preset_modified_pending.load());
}

TEST_F(SavedStateTest, LowerCaseRootAndForeignChildrenAreAccepted)
{
    const std::string text = "<?xml version=\"1.0\"?><state><OTHER x=\"1\"/>"
                             "<PARAMETERS><PARAM id=\"WIDTH\" value=\"40\"/></PARAMETERS>"
                             "<PRESET PRESET_NAME=\"Lower\"/><PRESET PRESET_NAME=\"Second\"/></state>";
    restore(processor, block_of(text));
    EXPECT_EQ(value(3), 40.0f);
    EXPECT_EQ(state.preset_tree.getProperty(StateManager::PRESET_NAME_ID).toString(), "Lower");
}

// Blocks that must change nothing at all: no parameter, no tree, not the flag.
class UnusableBlocks : public SavedStateTest
{
protected:
    void SetUp() override
    {
        set_plain(processor, 0, 45.0f);
        state.preset_modified_pending = true;
        before = save(processor);
    }

    void expect_unchanged()
    {
        EXPECT_EQ(save(processor), before);
        EXPECT_TRUE(state.preset_modified_pending.load());
        EXPECT_EQ(value(0), 45.0f);
    }

    juce::MemoryBlock before;
};

TEST_F(UnusableBlocks, FramingErrorsAreIgnored)
{
    const auto good = block_of(state_text("<PARAMETERS><PARAM id=\"AZIMUTH\" value=\"10\"/></PARAMETERS>"));

    processor.setStateInformation(nullptr, 0);
    processor.setStateInformation(good.getData(), 8);
    processor.setStateInformation(good.getData(), -5);

    auto wrong_magic = good;
    static_cast<char*>(wrong_magic.getData())[3] = '?';
    restore(processor, wrong_magic);

    for (const uint32_t length : {0u, 0x80000000u, 0xffffffffu})
    {
        auto bad_length = good;
        std::memcpy(static_cast<char*>(bad_length.getData()) + 4, &length, 4);
        restore(processor, bad_length);
    }

    restore(processor, block_of(""));
    restore(processor, block_of("not xml at all"));
    restore(processor, block_of("<?xml version=\"1.0\"?><PRESET PRESET_NAME=\"X\"/>"));
    restore(processor, block_of("<?xml version=\"1.0\"?><STATES/>"));
    expect_unchanged();
}

TEST_F(UnusableBlocks, EveryTruncationOfARealBlockIsIgnored)
{
    PluginProcessor source;
    set_plain(source, 0, -120.0f);
    source.state_manager->preset_tree.setProperty(StateManager::PRESET_NAME_ID, "Cut", nullptr);
    const auto block = save(source);

    // Without its zero byte the text is still whole; anything shorter cuts into the XML.
    for (size_t size = 0; size + 1 < block.getSize(); ++size)
    {
        processor.setStateInformation(block.getData(), static_cast<int>(size));
        ASSERT_EQ(save(processor), before) << "size " << size;
    }
    expect_unchanged();
}

TEST_F(UnusableBlocks, RandomGarbageIsIgnored)
{
    std::mt19937 generator(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    const auto real = save(processor);

    for (int round = 0; round < 500; ++round)
    {
        // Random bytes behind a valid header, and a real block with random bytes overwritten.
        juce::MemoryBlock garbage(static_cast<size_t>(9 + round));
        auto* bytes = static_cast<unsigned char*>(garbage.getData());
        for (size_t i = 0; i < garbage.getSize(); ++i)
            bytes[i] = static_cast<unsigned char>(byte(generator));
        std::memcpy(bytes, "VC2!", 4);
        restore(processor, garbage);

        auto damaged = real;
        auto* damaged_bytes = static_cast<unsigned char*>(damaged.getData());
        for (int hit = 0; hit < 3; ++hit)
            damaged_bytes[8 + byte(generator) % (damaged.getSize() - 9)] =
                static_cast<unsigned char>(byte(generator));
        restore(processor, damaged);

        // Whatever a damaged block was accepted as, the parameters stay usable.
        for (int index = 0; index < 4; ++index)
        {
            const float v = value(index);
            const auto& range = state.get_parameter(index)->getNormalisableRange();
            ASSERT_TRUE(std::isfinite(v) && v >= range.start && v <= range.end) << "round " << round;
        }
        restore(processor, before);
    }
    EXPECT_EQ(save(processor), before);
}

// The framework's XML parser expands entities of a document's own DTD recursively and without limit:
// the first block overflows the stack, the second exhausts memory.
TEST_F(UnusableBlocks, DocumentTypeDeclarationsAreRefused)
{
    restore(processor,
            block_of("<?xml version=\"1.0\"?> <!DOCTYPE STATE [<!ENTITY a \"x&a;\">]><STATE v=\"&a;\"/>"));

    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE STATE [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 30; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"&l" + std::to_string(i - 1) + ";&l" +
                  std::to_string(i - 1) + ";\">";
    laughs += "]><STATE><PRESET PRESET_NAME=\"&l29;\"/></STATE>";
    restore(processor, block_of(laughs));

    // Refused even when the declaration is harmless or in another letter case.
    restore(processor, block_of(state_text("<!DOCTYPE STATE><PARAMETERS/>")));
    restore(processor, block_of("<?xml version=\"1.0\"?><!doctype STATE [<!entity b \"1\">]><STATE/>"));
    expect_unchanged();
}

// Parsing, converting and copying recurse once per nesting level: this block overflows even an 8 MB
// stack, and a twentieth of it a 512 kB host thread's.
TEST_F(UnusableBlocks, DeepNestingIsRefused)
{
    std::string text = "<?xml version=\"1.0\"?><STATE><PARAMETERS>";
    for (int i = 0; i < 100000; ++i)
        text += "<a>";
    for (int i = 0; i < 100000; ++i)
        text += "</a>";
    text += "</PARAMETERS></STATE>";
    restore(processor, block_of(text));
    expect_unchanged();
}

// Each of these made the framework misbehave: malformed UTF-8 is decoded past the end of the text, a
// processing instruction followed by text inside an element loops the parser for ever, and with a
// repeated attribute the restored value and the next save disagree.
TEST_F(UnusableBlocks, MalformedTextIsRefused)
{
    const std::string cases[] = {
        "<?xml version=\"1.0\"?><STATE a=\"\xEF>",
        state_text("<PRESET PRESET_NAME=\"\xC3\"/>"),
        state_text("<PRESET PRESET_NAME=\"\xF0\x9F\x98\"/>"),
        state_text("<PRESET PRESET_NAME=\"\xC0\xBA\"/>"),         // overlong ':'
        state_text("<PRESET PRESET_NAME=\"\xED\xA0\x80\"/>"),     // a surrogate
        state_text("<PRESET PRESET_NAME=\"\xF4\x90\x80\x80\"/>"), // above U+10FFFF
        "<?xml version=\"1.0\"?><STATE><?pi?>text</STATE>",
        state_text("<PRESET><?x?>y</PRESET>"),
        state_text("<PARAMETERS><PARAM id=\"AZIMUTH\" value=\"5\" value=\"99\"/></PARAMETERS>"),
        state_text("<PRESET PRESET_NAME=\"A\" PRESET_NAME=\"B\"/>"),
        // The tree reads "base64:value" as a second property "value"; and binary data as large as
        // the number before the dot says.
        state_text("<PARAMETERS><PARAM id=\"AZIMUTH\" base64:value=\"1.AA\" value=\"99\"/></PARAMETERS>"),
        state_text("<PARAMETERS><PARAM id=\"AZIMUTH\" value=\"99\" base64:value=\"x\"/></PARAMETERS>"),
        state_text("<PRESET PRESET_NAME=\"A\" base64:DATA=\"2000000000.AA\"/>"),
    };
    for (const auto& text : cases)
    {
        restore(processor, block_of(text));
        ASSERT_EQ(save(processor), before) << text;
    }
    expect_unchanged();
}

// An unresolvable entity name is inserted as text, and parsed as markup where it begins with '<': the
// parser then reads past the end of that text. References to no character put malformed UTF-8 into
// the parsed strings.
TEST_F(UnusableBlocks, UnknownEntitiesAndReferencesToNoCharacterAreRefused)
{
    const std::string references[] = {
        "&<a><a>x;", "&name;",   "&amp",     "&",          "&#;",        "&#x;",          "&#0;",
        "&#x0;",     "&#xD800;", "&#57343;", "&#x110000;", "&#1114112;", "&#x000000041;", "&#0000000000065;",
        "&#12a;",    "&#xG;",
    };
    for (const auto& reference : references)
    {
        const auto text = state_text("<PARAMETERS><PARAM id=\"WIDTH\" value=\"30\"/></PARAMETERS>",
                                     "<PRESET PRESET_NAME=\"" + reference + "\"/>");
        restore(processor, block_of(text));
        ASSERT_EQ(save(processor), before) << reference;

        // In element text as well as in an attribute.
        restore(processor, block_of(state_text("<PARAMETERS><PARAM id=\"WIDTH\" value=\"30\"/></PARAMETERS>",
                                               "<PRESET>" + reference + "</PRESET>")));
        ASSERT_EQ(save(processor), before) << reference;
    }
}

TEST_F(SavedStateTest, PredefinedEntitiesAndCharacterReferencesAreAccepted)
{
    restore(processor,
            block_of(state_text(
                "", "<PRESET PRESET_NAME=\"&amp;&LT;&gt;&quot;&apos;&#233;&#x1F3B5;&#x41;&#00000065;\"/>")));
    EXPECT_EQ(state.preset_tree.getProperty(StateManager::PRESET_NAME_ID).toString(),
              juce::String::fromUTF8("&<>\"'\xC3\xA9\xF0\x9F\x8E\xB5"
                                     "AA"));

    // What a save escapes, the next restore reads back unchanged.
    const auto name = juce::String::fromUTF8("a&b<c>d\"e'f\tg\xC3\xA9\xF0\x9F\x8E\xB5\x01");
    state.preset_tree.setProperty(StateManager::PRESET_NAME_ID, name, nullptr);
    const auto saved = save(processor);
    state.preset_tree.setProperty(StateManager::PRESET_NAME_ID, "other", nullptr);
    restore(processor, saved);
    EXPECT_EQ(state.preset_tree.getProperty(StateManager::PRESET_NAME_ID).toString(), name);
}

// Text ends at its first zero byte; what follows is never decoded.
TEST_F(SavedStateTest, WellFormedMultiByteTextIsAccepted)
{
    restore(processor, block_of(state_text(
                           "", "<PRESET PRESET_NAME=\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5\"/>")));
    EXPECT_EQ(state.preset_tree.getProperty(StateManager::PRESET_NAME_ID).toString(),
              juce::String::fromUTF8("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"));
}

TEST_F(SavedStateTest, TextEndsAtItsFirstZeroByte)
{
    std::string text = state_text("<PARAMETERS><PARAM id=\"WIDTH\" value=\"30\"/></PARAMETERS>");
    text += std::string(1, '\0') + "\xEF";
    restore(processor, block_of(text));
    EXPECT_NEAR(value(3), 30.0f, 1e-4f);
}

// ---------------------------------------------------------------------------------------------
// The markup limit: a block is refused when its text, or the save that would follow its restore, holds
// more than MAX_STATE_MARKUP "<". Every save is therefore accepted again, and so is every save of the
// plug-in from before the second check (the restore of an accepted block of up to 256 "<").

int markup_of(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '<'));
}

const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
const std::string ALL_PARAMETERS =
    "<PARAM id=\"AZIMUTH\" value=\"45\"/><PARAM id=\"ELEVATION\" value=\"-10\"/>"
    "<PARAM id=\"SPATIALIZATION\" value=\"70\"/><PARAM id=\"WIDTH\" value=\"20\"/>";

std::string repeated(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// A STATE of the declaration (or none), PARAMETERS holding `parameters` and `extra` leaves of another
// type (which the restore keeps), then `rest`.
std::string padded_state(bool declaration, const std::string& parameters, int extra, const std::string& rest)
{
    return (declaration ? DECLARATION : std::string()) + "<STATE><PARAMETERS>" + parameters +
           repeated("<EXTRA n=\"1\"/>", extra) + "</PARAMETERS>" + rest + "</STATE>";
}

// Restores `block` into `processor` and tells whether it was accepted: an accepted restore lowers the
// flag that the test raises first.
bool restore_accepted(PluginProcessor& processor, const juce::MemoryBlock& block)
{
    processor.state_manager->preset_modified_pending = true;
    restore(processor, block);
    return !processor.state_manager->preset_modified_pending.load();
}

struct MarkupCase
{
    const char* label;
    std::string text;
    int markup;      // "<" in the text
    int save_markup; // "<" in the save that follows, 0 where the block is refused
    float azimuth;   // after the restore
};

void PrintTo(const MarkupCase& markup_case, std::ostream* out)
{
    *out << markup_case.label;
}

// The processor starts with this azimuth; a block without an AZIMUTH node leaves it.
constexpr float AZIMUTH_BEFORE = -30.0f;

std::vector<MarkupCase> markup_cases()
{
    const std::string properties_and_preset = "<PROPERTIES/><PRESET PRESET_NAME=\"Big\"/>";
    return {
        // The issue: accepted at the former limit, and its save (with PROPERTIES and PRESET) was refused.
        {"FormerLimitWithoutPropertiesAndPreset", padded_state(true, ALL_PARAMETERS, 247, ""), 256, 258,
         45.0f},
        // Every growth of the save at once: no declaration, PROPERTIES, PRESET or PARAM node.
        {"FormerLimitGrowingTheMost", padded_state(false, "", 252, ""), 256, MAX_STATE_MARKUP,
         AZIMUTH_BEFORE},
        {"LargestSave", padded_state(true, ALL_PARAMETERS, 252, properties_and_preset), MAX_STATE_MARKUP,
         MAX_STATE_MARKUP, 45.0f},
        // Duplicate PARAM nodes are dropped by the restore: the text may hold more than the save.
        {"DuplicatesDroppedToFitTheLimit",
         padded_state(true, repeated("<PARAM id=\"AZIMUTH\" value=\"5\"/>", 4) + ALL_PARAMETERS, 248,
                      properties_and_preset),
         MAX_STATE_MARKUP, MAX_STATE_MARKUP - 4, 45.0f},
        // Children of STATE other than PARAMETERS, PROPERTIES and PRESET are dropped.
        {"TextAtTheLimitSavingLittle",
         padded_state(true, "<PARAM id=\"AZIMUTH\" value=\"-20\"/>", 0, repeated("<OTHER/>", 257)),
         MAX_STATE_MARKUP, 11, -20.0f},
        {"TextOneOverTheLimit",
         padded_state(true, "<PARAM id=\"AZIMUTH\" value=\"-20\"/>", 0, repeated("<OTHER/>", 258)),
         MAX_STATE_MARKUP + 1, 0, AZIMUTH_BEFORE},
        // The text is within the limit, the save would be one over it: WIDTH's node, PROPERTIES and
        // PRESET are added.
        {"SaveOneOverTheLimit",
         padded_state(true,
                      "<PARAM id=\"AZIMUTH\" value=\"45\"/><PARAM id=\"ELEVATION\" value=\"-10\"/>"
                      "<PARAM id=\"SPATIALIZATION\" value=\"70\"/>",
                      253, ""),
         MAX_STATE_MARKUP - 2, 0, AZIMUTH_BEFORE},
        {"SaveFarOverTheLimit", padded_state(false, "", 259, ""), MAX_STATE_MARKUP, 0, AZIMUTH_BEFORE},
        // Children of PARAMETERS with children of their own, and three "<" to add.
        {"NestedChildrenSaveOverTheLimit",
         padded_state(true,
                      repeated("<GROUP><LEAF/></GROUP>", 85) +
                          "<PARAM id=\"AZIMUTH\" value=\"45\"/>"
                          "<PARAM id=\"ELEVATION\" value=\"-10\"/><PARAM id=\"WIDTH\" value=\"20\"/>",
                      0, ""),
         MAX_STATE_MARKUP, 0, AZIMUTH_BEFORE},
    };
}

class MarkupLimit : public SavedStateTest, public ::testing::WithParamInterface<MarkupCase>
{
};

TEST_P(MarkupLimit, RefusesWhatWouldSaveUnreadableAndRestoresItsOwnSaves)
{
    const auto& param = GetParam();
    ASSERT_EQ(markup_of(param.text), param.markup);
    set_plain(processor, 0, AZIMUTH_BEFORE);
    const auto before = save(processor);

    const bool accepted = restore_accepted(processor, block_of(param.text));
    EXPECT_EQ(value(0), param.azimuth);

    if (param.save_markup == 0)
    {
        EXPECT_FALSE(accepted);
        EXPECT_EQ(save(processor), before) << "a refused block changed the state";
        return;
    }

    ASSERT_TRUE(accepted);
    const auto saved = save(processor);
    EXPECT_EQ(markup_of(text_of(saved)), param.save_markup);

    // The save restores into a fresh instance, and saves there as the same bytes.
    PluginProcessor fresh;
    ASSERT_TRUE(restore_accepted(fresh, saved));
    EXPECT_EQ(fresh.state_manager->get_parameter_value(0), value(0));
    EXPECT_EQ(save(fresh), saved);
}

INSTANTIATE_TEST_SUITE_P(Blocks, MarkupLimit, ::testing::ValuesIn(markup_cases()),
                         [](const ::testing::TestParamInfo<MarkupCase>& info) { return info.param.label; });

// Every block of up to 256 "<" that the plug-in accepted before it checked its saves, at that limit and
// with each combination of what a save adds: the declaration, PROPERTIES, PRESET and the four PARAM
// nodes. Each is still accepted, and its save restores as the same bytes.
TEST(MarkupLimitOfFormerSaves, BlocksAtTheFormerLimitStayReadable)
{
    int largest_save = 0;
    for (int combination = 0; combination < 128; ++combination)
    {
        const bool declaration = (combination & 1) != 0;
        const bool properties = (combination & 2) != 0;
        const bool preset = (combination & 4) != 0;
        std::string parameters;
        for (int index = 0; index < 4; ++index)
            if ((combination >> (3 + index) & 1) != 0)
                parameters += "<PARAM id=\"" + PARAMETER_NAMES[index].toStdString() + "\" value=\"7\"/>";
        const std::string rest = std::string(properties ? "<PROPERTIES a=\"1\"/>" : "") +
                                 (preset ? "<PRESET PRESET_NAME=\"Old\"/>" : "");

        const auto empty = padded_state(declaration, parameters, 0, rest);
        const auto text = padded_state(declaration, parameters, 256 - markup_of(empty), rest);
        ASSERT_EQ(markup_of(text), 256) << combination;

        PluginProcessor processor;
        ASSERT_TRUE(restore_accepted(processor, block_of(text))) << combination;
        const auto saved = save(processor);
        largest_save = std::max(largest_save, markup_of(text_of(saved)));

        PluginProcessor fresh;
        ASSERT_TRUE(restore_accepted(fresh, saved)) << combination;
        ASSERT_EQ(save(fresh), saved) << combination;
    }
    // The limit leaves exactly the room these saves take.
    EXPECT_EQ(largest_save, MAX_STATE_MARKUP);
}

// markup_of_next_save foresees, without restoring, the "<" of the save that follows the restore.
struct ForeseenSave
{
    const char* label;
    std::string text;
};

std::vector<ForeseenSave> foreseen_saves()
{
    return {
        {"DefaultSave", DEFAULT_STATE_TEXT},
        {"EmptyState", DECLARATION + "<STATE/>"},
        {"NoDeclaration", "<STATE><PARAMETERS>" + ALL_PARAMETERS + "</PARAMETERS><PRESET/></STATE>"},
        {"EmptyParameters", state_text("<PARAMETERS/>", "")},
        {"LeavesWrittenOpenAndClosed",
         state_text("<PARAMETERS><PARAM id=\"WIDTH\" value=\"3\"></PARAM><EXTRA></EXTRA></PARAMETERS>",
                    "<PROPERTIES></PROPERTIES><PRESET></PRESET>")},
        {"DuplicatesAndForeignChildren",
         state_text("<PARAMETERS><PARAM id=\"AZIMUTH\" value=\"10\"/><PARAM id=\"AZIMUTH\" value=\"nan\"/>"
                    "<PARAM id=\"UNKNOWN\" value=\"3\"/><OTHER id=\"WIDTH\" value=\"50\"/>"
                    "<param id=\"ELEVATION\" value=\"1\"/><PARAM id=\"azimuth\" value=\"2\"/></PARAMETERS>"
                    "<PARAMETERS><PARAM id=\"WIDTH\" value=\"9\"/></PARAMETERS><JUNK/>",
                    "<PROPERTIES a=\"1\"><child/></PROPERTIES><PRESET PRESET_NAME=\"dup\"><x/></PRESET>")},
        // The kept node is the last of its parameter, with its children; the earlier ones go with theirs.
        {"KeptDuplicateWithChildren",
         state_text("<PARAMETERS><PARAM id=\"AZIMUTH\" value=\"1\"/><PARAM id=\"AZIMUTH\" value=\"2\">"
                    "<a/><b><c/></b></PARAM></PARAMETERS>")},
        {"DroppedDuplicateWithChildren",
         state_text("<PARAMETERS><PARAM id=\"AZIMUTH\" value=\"1\"><a/><b><c/></b></PARAM>"
                    "<PARAM id=\"AZIMUTH\" value=\"2\"/></PARAMETERS>")},
        // Text, comments and CDATA hold "<" or make elements that the tree does not keep.
        {"TextCommentsAndCdata",
         state_text("<PARAMETERS><!-- a < comment --><GROUP>text</GROUP><DATA><![CDATA[<<x>>]]></DATA>"
                    "<PARAM id=\"ELEVATION\" value=\"4\"/></PARAMETERS>",
                    "<PROPERTIES/><!-- end --><PRESET PRESET_NAME=\"a&lt;b\"/>")},
        {"EscapedMarkupInValues",
         state_text(
             "<PARAMETERS><EXTRA v=\"&lt;&lt;&lt;\"/><PARAM id=\"WIDTH\" value=\"&lt;\"/></PARAMETERS>")},
        {"LowerCaseRoot", DECLARATION + "<state><PARAMETERS>" + ALL_PARAMETERS + "</PARAMETERS></state>"},
        {"IndentedOnManyLines",
         DECLARATION + "\n\n<STATE>\n  <PARAMETERS>\n    <PARAM id=\"AZIMUTH\" value=\"12\"/>\n"
                       "    <PARAM id=\"WIDTH\" value=\"30\"/>\n  </PARAMETERS>\n  <PROPERTIES/>\n"
                       "  <PRESET PRESET_NAME=\"INIT\"/>\n</STATE>\n"},
        {"DeepInsideParameters",
         state_text("<PARAMETERS>" + repeated("<a>", 120) + repeated("</a>", 120) + "</PARAMETERS>")},
        {"LargestSave",
         padded_state(true, ALL_PARAMETERS, 252, "<PROPERTIES/><PRESET PRESET_NAME=\"Big\"/>")},
        {"FormerLimitGrowingTheMost", padded_state(false, "", 252, "")},
    };
}

void PrintTo(const ForeseenSave& foreseen, std::ostream* out)
{
    *out << foreseen.label;
}

class NextSaveMarkup : public SavedStateTest, public ::testing::WithParamInterface<ForeseenSave>
{
};

TEST_P(NextSaveMarkup, IsWhatTheSaveAfterTheRestoreHolds)
{
    const auto block = block_of(GetParam().text);
    const auto xml = read_state_block(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    const auto foreseen = markup_of_next_save(juce::ValueTree::fromXml(*xml));
    EXPECT_LE(foreseen, MAX_STATE_MARKUP);

    ASSERT_TRUE(restore_accepted(processor, block));
    const auto saved = save(processor);
    EXPECT_EQ(foreseen, markup_of(text_of(saved))) << text_of(saved);

    // A save is its own fixed point: restoring it foresees the same.
    const auto again = read_state_block(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(markup_of_next_save(juce::ValueTree::fromXml(*again)), foreseen);
}

INSTANTIATE_TEST_SUITE_P(Blocks, NextSaveMarkup, ::testing::ValuesIn(foreseen_saves()),
                         [](const ::testing::TestParamInfo<ForeseenSave>& info) { return info.param.label; });

// A restore that lacks some PARAM nodes would leave those parameters writing into detached nodes, and
// every later save would drop them.
class MissingParameterNodes : public SavedStateTest
{
protected:
    void SetUp() override
    {
        set_plain(processor, 1, 30.0f);
        set_plain(processor, 2, 60.0f);
        set_plain(processor, 3, 10.0f);
    }

    // Each of the four parameters has exactly one PARAM node in the next save, holding its value.
    void expect_complete_save(float azimuth, float elevation, float spatialization, float width)
    {
        const auto saved = saved_parameters(save(processor));
        const std::pair<const char*, float> expected[] = {{"AZIMUTH", azimuth},
                                                          {"ELEVATION", elevation},
                                                          {"SPATIALIZATION", spatialization},
                                                          {"WIDTH", width}};
        for (const auto& [id, v] : expected)
        {
            ASSERT_EQ(saved.occurrences.count(id), 1u) << id;
            EXPECT_EQ(saved.occurrences.at(id), 1) << id;
            // Values pass through the normalised form once, which may move them by a rounding step.
            EXPECT_NEAR(juce::String(saved.values.at(id)).getFloatValue(), v, 1e-4f) << id;
        }
    }
};

TEST_F(MissingParameterNodes, StateWithoutParametersKeepsEveryParameterSaved)
{
    restore(processor, block_of(state_text("")));
    EXPECT_FLOAT_EQ(value(1), 30.0f);
    expect_complete_save(0.0f, 30.0f, 60.0f, 10.0f);

    // Later changes of the repaired parameters reach the next save.
    set_plain(processor, 3, 70.0f);
    expect_complete_save(0.0f, 30.0f, 60.0f, 70.0f);
}

TEST_F(MissingParameterNodes, PartialParametersRestoreWhatTheyHoldAndKeepTheRest)
{
    restore(processor,
            block_of(state_text("<PARAMETERS><PARAM id=\"AZIMUTH\" value=\"45\"/>"
                                "<PARAM id=\"WIDTH\"/><PARAM id=\"UNKNOWN\" value=\"3\"/></PARAMETERS>")));
    // A PARAM node without a value is the default, as the framework reads it.
    EXPECT_EQ(value(0), 45.0f);
    EXPECT_EQ(value(3), 0.0f);
    expect_complete_save(45.0f, 30.0f, 60.0f, 0.0f);
    // Nodes of other parameters are kept as they came.
    EXPECT_EQ(saved_parameters(save(processor)).values.at("UNKNOWN"), "3");

    set_plain(processor, 1, -10.0f);
    set_plain(processor, 3, 5.0f);
    expect_complete_save(45.0f, -10.0f, 60.0f, 5.0f);
}

TEST_F(MissingParameterNodes, DuplicateNodesLeaveOneHoldingTheCurrentValue)
{
    restore(processor,
            block_of(state_text("<PARAMETERS><PARAM id=\"AZIMUTH\" value=\"10\"/>"
                                "<PARAM id=\"AZIMUTH\" value=\"20\"/><PARAM id=\"ELEVATION\" value=\"1\"/>"
                                "<PARAM id=\"SPATIALIZATION\" value=\"2\"/><PARAM id=\"WIDTH\" value=\"3\"/>"
                                "</PARAMETERS>")));
    EXPECT_NEAR(value(0), 20.0f, 1e-4f);
    expect_complete_save(20.0f, 1.0f, 2.0f, 3.0f);
    set_plain(processor, 0, -60.0f);
    expect_complete_save(-60.0f, 1.0f, 2.0f, 3.0f);
}

TEST_F(MissingParameterNodes, OutOfRangeAndUnreadableValuesAreSavedAsWhatTheParameterHolds)
{
    restore(processor, block_of(state_text("<PARAMETERS><PARAM id=\"AZIMUTH\" value=\"500\"/>"
                                           "<PARAM id=\"ELEVATION\" value=\"-1e30\"/>"
                                           "<PARAM id=\"SPATIALIZATION\" value=\"abc\"/></PARAMETERS>")));
    EXPECT_EQ(value(0), 180.0f);
    EXPECT_EQ(value(1), -90.0f);
    EXPECT_EQ(value(2), 0.0f);
    expect_complete_save(180.0f, -90.0f, 0.0f, 10.0f);
    EXPECT_EQ(saved_parameters(save(processor)).values.at("SPATIALIZATION"), "0.0");
}

class NonFiniteValues : public SavedStateTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(NonFiniteValues, BecomeTheDefault)
{
    set_plain(processor, 0, 45.0f);
    set_plain(processor, 2, 40.0f);
    const std::string v = GetParam();
    restore(processor, block_of(state_text("<PARAMETERS><PARAM id=\"AZIMUTH\" value=\"" + v +
                                           "\"/><PARAM id=\"ELEVATION\" value=\"" + v +
                                           "\"/><PARAM id=\"SPATIALIZATION\" value=\"" + v +
                                           "\"/><PARAM id=\"WIDTH\" value=\"" + v + "\"/></PARAMETERS>")));
    const float defaults[] = {0.0f, 0.0f, 100.0f, 0.0f};
    for (int index = 0; index < 4; ++index)
        EXPECT_EQ(value(index), defaults[index]) << index;

    const auto saved = saved_parameters(save(processor));
    EXPECT_EQ(saved.occurrences.size(), 4u);
    EXPECT_EQ(juce::String(saved.values.at("SPATIALIZATION")).getFloatValue(), 100.0f);
}

INSTANTIATE_TEST_SUITE_P(Texts, NonFiniteValues,
                         ::testing::Values("nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e999", "-1e999",
                                           "1e99999999999", "-1e-0000099999999999999"));
} // namespace
