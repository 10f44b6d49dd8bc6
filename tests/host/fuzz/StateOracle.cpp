#include "StateOracle.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <regex>
#include <string>

namespace state_oracle
{
const char* const PARAMETER_IDS[NUM_PARAMETERS] = {"AZIMUTH", "ELEVATION", "SPATIALIZATION", "WIDTH"};
const float PARAMETER_MINIMUM[NUM_PARAMETERS] = {-180.0f, -90.0f, 0.0f, 0.0f};
const float PARAMETER_MAXIMUM[NUM_PARAMETERS] = {180.0f, 90.0f, 100.0f, 100.0f};

namespace
{
const juce::Identifier STATE_TYPE("STATE");
const juce::Identifier PARAMETERS_TYPE("PARAMETERS");
const juce::Identifier PROPERTIES_TYPE("PROPERTIES");
const juce::Identifier PRESET_TYPE("PRESET");
const juce::Identifier PARAM_TYPE("PARAM");
const juce::Identifier ID_PROPERTY("id");
const juce::Identifier VALUE_PROPERTY("value");

bool contains_bytes_ignoring_case(const char* data, size_t size, const char* needle)
{
    const auto length = std::strlen(needle);
    const auto same = [](char a, char b)
    { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); };
    return std::search(data, data + size, needle, needle + length, same) != data + size;
}

// Every lead byte followed by as many continuation bytes as it announces, all inside the text.
// JUCE's UTF-8 reader skips the announced bytes without looking at them, so a text that breaks
// this rule makes it read past the end of its buffer (and past the terminating zero).
bool is_well_formed_utf8(const char* text, size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);

    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i++];
        size_t extra = 0;

        if (lead < 0x80)
            continue;

        // Strict UTF-8 (RFC 3629): overlong forms, surrogates and code points above U+10FFFF are
        // malformed too; the framework decodes overlong forms into text that saves differently.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;

        if (extra > size - i)
            return false;

        if (bytes[i] < low || bytes[i] > high)
            return false;

        for (; extra > 0; --extra)
            if ((bytes[i++] & 0xC0) != 0x80)
                return false;
    }

    return true;
}

uint32_t read_le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The text that the framework's reader hands to its XML parser, or false if it parses nothing.
bool stored_text(const void* data, size_t size, const char*& text, size_t& text_size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);

    if (size < 9 || std::memcmp(bytes, "VC2!", 4) != 0)
        return false;

    const auto stored_length = static_cast<int32_t>(read_le32(bytes + 4));

    if (stored_length <= 0)
        return false;

    text = reinterpret_cast<const char*>(bytes + 8);
    text_size = std::min(size - 8, static_cast<size_t>(stored_length));
    return true;
}

// The parameter node that JUCE's parameter tree ends up attached to after a restore: children are
// added one by one and each PARAM child with a matching id takes over, so the last one wins.
juce::ValueTree effective_parameter_node(const juce::ValueTree& parameters, const char* id)
{
    juce::ValueTree found;

    for (const auto& child : parameters)
        if (child.hasType(PARAM_TYPE) && child.getProperty(ID_PROPERTY).toString() == id)
            found = child;

    return found;
}

// Every '&' that starts something other than a predefined entity or a reference to a character
// XML allows. JUCE's parser treats an unresolvable name as text to insert, and as markup to
// parse in place when that text starts with '<' (reading past its end); references to no
// character put malformed UTF-8 into its strings.
bool has_questionable_reference(const char* text, size_t size)
{
    const std::string whole(text, size);

    for (auto amp = whole.find('&'); amp != std::string::npos; amp = whole.find('&', amp + 1))
    {
        const auto semicolon = whole.find(';', amp);

        if (semicolon == std::string::npos)
            return true;

        std::string name = whole.substr(amp + 1, semicolon - amp - 1);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });

        if (name == "amp" || name == "quot" || name == "apos" || name == "lt" || name == "gt")
            continue;

        if (name.empty() || name[0] != '#')
            return true;

        const bool hex = name.rfind("#x", 0) == 0;
        const auto digits = name.substr(hex ? 2 : 1);

        if (digits.empty() || digits.size() > (hex ? 6u : 7u))
            return true;

        const auto is_digit = [hex](char c)
        { return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9'); };

        if (!std::all_of(digits.begin(), digits.end(), is_digit))
            return true;

        const auto code = std::stol(digits, nullptr, hex ? 16 : 10);

        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return true;
    }

    return false;
}

bool has_processing_instruction_after_declaration(const juce::String& text)
{
    const auto trimmed = text.trimStart();
    auto rest = trimmed;

    if (trimmed.startsWith("<?"))
        rest = trimmed.fromFirstOccurrenceOf("?>", false, false);

    return rest.contains("<?");
}

bool has_repeated_or_binary_attribute(const juce::XmlElement& element)
{
    juce::StringArray names;

    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        // JUCE's tree reads an attribute "base64:x" as binary data "x", allocating as much as the
        // text's leading number says: refusing such a block is sound, and so is reading it safely.
        const auto name = element.getAttributeName(i);
        if (name.startsWith("base64:"))
            return true;

        if (names.contains(name))
            return true;

        names.add(name);
    }

    for (const auto* child : element.getChildIterator())
        if (has_repeated_or_binary_attribute(*child))
            return true;

    return false;
}

int markup_of(const juce::String& text)
{
    return text.retainCharacters("<").length();
}

// The STATE tree that the plug-in saves after restoring this one, as far as its markup goes (values
// are not modelled): its parameter tree receives the children of the first PARAMETERS, keeps of the
// PARAM nodes of each parameter only the effective one, and gains a PARAM node for each parameter
// that has none; PROPERTIES and PRESET take properties only, other children of STATE are dropped.
juce::ValueTree save_after_restore(const juce::ValueTree& restored)
{
    const auto source = restored.getChildWithName(PARAMETERS_TYPE);
    juce::ValueTree parameters(PARAMETERS_TYPE);

    for (const auto& child : source)
    {
        const auto superseded = [&child, &source](const char* id)
        {
            return child.hasType(PARAM_TYPE) && child.getProperty(ID_PROPERTY).toString() == id &&
                   effective_parameter_node(source, id) != child;
        };

        if (std::none_of(std::begin(PARAMETER_IDS), std::end(PARAMETER_IDS), superseded))
            parameters.appendChild(child.createCopy(), nullptr);
    }

    for (const auto* id : PARAMETER_IDS)
        if (!effective_parameter_node(source, id).isValid())
            parameters.appendChild(juce::ValueTree(PARAM_TYPE, {{ID_PROPERTY, id}, {VALUE_PROPERTY, 0.0f}}),
                                   nullptr);

    juce::ValueTree state(STATE_TYPE);
    state.appendChild(parameters, nullptr);
    state.appendChild(juce::ValueTree(PROPERTIES_TYPE), nullptr);
    state.appendChild(juce::ValueTree(PRESET_TYPE), nullptr);
    return state;
}

// The "<" of that save, written as the framework writes a plug-in's block.
int markup_of_save_after_restore(const juce::XmlElement& xml)
{
    const auto save = save_after_restore(juce::ValueTree::fromXml(xml)).createXml();
    return markup_of(save->toString(juce::XmlElement::TextFormat().singleLine()));
}

std::string describe(const juce::NamedValueSet& set)
{
    std::string text = "{";

    for (const auto& entry : set)
        text += " " + entry.name.toString().toStdString() + "=" + entry.value.toString().toStdString();

    return text + " }";
}

// The same names with the same values; their order carries no meaning (a restore keeps the places of
// properties the tree already had).
bool same_properties(const juce::NamedValueSet& a, const juce::NamedValueSet& b)
{
    if (a.size() != b.size())
        return false;

    for (int i = 0; i < a.size(); ++i)
        if (!b.contains(a.getName(i)) || a.getValueAt(i).toString() != b[a.getName(i)].toString())
            return false;

    return true;
}

juce::NamedValueSet properties_of(const juce::ValueTree& tree)
{
    juce::NamedValueSet result;

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName(i);
        result.set(name, tree.getProperty(name));
    }

    return result;
}
} // namespace

const char* to_string(Verdict verdict)
{
    switch (verdict)
    {
    case Verdict::rejected:
        return "rejected";
    case Verdict::accepted:
        return "accepted";
    case Verdict::undecided:
        break;
    }

    return "undecided";
}

Verdict expected_verdict(const void* data, size_t size)
{
    const char* text = nullptr;
    size_t text_size = 0;

    if (!stored_text(data, size, text, text_size))
        return Verdict::rejected;

    // Text that is not well-formed UTF-8 is not safe to decode with JUCE at all; refusing it and
    // repairing it are both sound, and this oracle must not touch it either.
    if (!is_well_formed_utf8(text, text_size))
        return Verdict::undecided;

    // Whatever reaches the parser must be free of a document type definition: JUCE's reader
    // expands the entities it defines recursively, without limit.
    const auto decoded = juce::String::fromUTF8(text, static_cast<int>(text_size));

    if (decoded.contains("<!DOCTYPE") || decoded.contains("<!ENTITY"))
        return Verdict::rejected;

    // A complete document ends with a tag. JUCE's parser takes some truncated texts for whole
    // documents (one cut inside the root's start tag reads as an empty root), and a truncated block
    // must change nothing.
    if (!decoded.trimEnd().endsWithChar('>'))
        return Verdict::rejected;

    // A screen may look at more than the parser sees (the whole block, any letter case).
    const auto* whole = static_cast<const char*>(data);

    if (contains_bytes_ignoring_case(whole, size, "<!DOCTYPE") ||
        contains_bytes_ignoring_case(whole, size, "<!ENTITY") || decoded.containsIgnoreCase("<!DOCTYPE") ||
        decoded.containsIgnoreCase("<!ENTITY"))
        return Verdict::undecided;

    // Refusing such references and resolving them safely are both sound.
    if (has_questionable_reference(text, text_size))
        return Verdict::undecided;

    // JUCE's parser loops forever on a processing instruction inside an element that is followed
    // by text ("<STATE><?pi?>x"): it rolls back to the instruction and skips it again. Refusing such
    // a block and removing the instruction are both sound; this oracle must not parse it.
    if (has_processing_instruction_after_declaration(decoded))
        return Verdict::undecided;

    // More markup than any save holds. JUCE's parser recurses once per nesting level: neither the
    // plug-in nor this oracle may parse a block deep enough to exhaust the stack, and this bounds it.
    if (markup_of(decoded) > MAXIMUM_MARKUP)
        return Verdict::rejected;

    auto xml = juce::parseXML(decoded);

    if (xml == nullptr || !xml->hasTagName("STATE"))
        return Verdict::rejected;

    // An attribute named twice in one tag makes the document ill-formed; JUCE keeps both (its tree
    // reads the first, its writer keeps the last). Refusing and repairing are both sound.
    if (has_repeated_or_binary_attribute(*xml))
        return Verdict::undecided;

    // The save that would follow could not be restored: the block is refused as a whole.
    if (markup_of_save_after_restore(*xml) > MAXIMUM_MARKUP)
        return Verdict::rejected;

    return Verdict::accepted;
}

std::string read_saved_block(const void* data, size_t size, SavedState& saved)
{
    const auto* bytes = static_cast<const unsigned char*>(data);

    if (size < 10 || std::memcmp(bytes, "VC2!", 4) != 0)
        return "saved block lacks the VC2! header";

    if (read_le32(bytes + 4) != size - 9)
        return "saved block's length field is not its size less 9";

    if (bytes[size - 1] != 0)
        return "saved block does not end with a zero byte";

    if (!is_well_formed_utf8(reinterpret_cast<const char*>(bytes + 8), size - 9))
        return "saved text is not well-formed UTF-8";

    auto xml = juce::parseXML(
        juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + 8), static_cast<int>(size - 9)));

    if (xml == nullptr)
        return "saved block does not parse";

    if (xml->getTagName() != "STATE")
        return "saved root is <" + xml->getTagName().toStdString() + ">, not <STATE>";

    const auto markup = markup_of(
        juce::String::fromUTF8(reinterpret_cast<const char*>(bytes + 8), static_cast<int>(size - 9)));
    if (markup > MAXIMUM_MARKUP)
        return "saved block holds " + std::to_string(markup) + " '<', more than a restore accepts";

    const auto state = juce::ValueTree::fromXml(*xml);

    if (state.getNumChildren() < 3 || !state.getChild(0).hasType(PARAMETERS_TYPE) ||
        !state.getChild(1).hasType(PROPERTIES_TYPE) || !state.getChild(2).hasType(PRESET_TYPE))
        return "saved STATE does not begin with PARAMETERS, PROPERTIES, PRESET";

    const auto parameters = state.getChild(0);

    for (int i = 0; i < NUM_PARAMETERS; ++i)
    {
        const auto node = effective_parameter_node(parameters, PARAMETER_IDS[i]);

        if (!node.isValid() || !node.hasProperty(VALUE_PROPERTY))
            return std::string("saved state lacks the value of ") + PARAMETER_IDS[i];

        const auto value = static_cast<float>(node.getProperty(VALUE_PROPERTY));

        if (!std::isfinite(value) || value < PARAMETER_MINIMUM[i] || value > PARAMETER_MAXIMUM[i])
            return std::string("saved ") + PARAMETER_IDS[i] + " is " + std::to_string(value) +
                   ", not a finite value in range";

        saved.values[static_cast<size_t>(i)] = value;
    }

    saved.properties = properties_of(state.getChild(1));
    saved.preset = properties_of(state.getChild(2));
    return {};
}

std::string check_restore(const void* block, size_t size, const SavedState& saved)
{
    const char* text = nullptr;
    size_t text_size = 0;

    if (!stored_text(block, size, text, text_size))
        return "not an accepted block";

    auto xml = juce::parseXML(juce::String::fromUTF8(text, static_cast<int>(text_size)));

    if (xml == nullptr)
        return "not an accepted block";

    const auto restored = juce::ValueTree::fromXml(*xml);

    // A missing PROPERTIES or PRESET child empties the target; otherwise its properties replace
    // the target's.
    const auto properties = properties_of(restored.getChildWithName(PROPERTIES_TYPE));
    const auto preset = properties_of(restored.getChildWithName(PRESET_TYPE));

    if (!same_properties(properties, saved.properties))
        return "PROPERTIES restored as " + describe(saved.properties) + ", block holds " +
               describe(properties);

    if (!same_properties(preset, saved.preset))
        return "PRESET restored as " + describe(saved.preset) + ", block holds " + describe(preset);

    const auto parameters = restored.getChildWithName(PARAMETERS_TYPE);

    for (int i = 0; i < NUM_PARAMETERS; ++i)
    {
        const auto node = effective_parameter_node(parameters, PARAMETER_IDS[i]);

        if (!node.hasProperty(VALUE_PROPERTY))
            continue; // what the parameter keeps then is the plug-in's choice

        // JUCE's number reader overflows an int on a long exponent: what such a value becomes is the
        // plug-in's choice, and the oracle must not read it either.
        static const std::regex long_exponent("[eE][+-]?0*[0-9]{5,}");
        if (std::regex_search(node.getProperty(VALUE_PROPERTY).toString().toStdString(), long_exponent))
            continue;

        const auto requested = static_cast<float>(node.getProperty(VALUE_PROPERTY));

        if (!std::isfinite(requested))
            continue; // replaced by a finite value of the plug-in's choice

        const auto expected = juce::jlimit(PARAMETER_MINIMUM[i], PARAMETER_MAXIMUM[i], requested);
        const auto tolerance = VALUE_TOLERANCE * (PARAMETER_MAXIMUM[i] - PARAMETER_MINIMUM[i]);
        const auto actual = saved.values[static_cast<size_t>(i)];

        if (std::abs(actual - expected) > tolerance)
            return std::string(PARAMETER_IDS[i]) + " restored as " + std::to_string(actual) +
                   ", block asks for " + std::to_string(requested);
    }

    return {};
}
} // namespace state_oracle
