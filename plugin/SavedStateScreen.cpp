#include "SavedStateScreen.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr juce::uint32 STATE_MAGIC = 0x21324356; // "VC2!"

bool declares_entities(const juce::String& text)
{
    return text.containsIgnoreCase("<!DOCTYPE") || text.containsIgnoreCase("<!ENTITY");
}

// The parser stops for good on a processing instruction followed by text inside an element; a saved
// state holds none but the XML declaration at its start (where the parser skips any instruction).
bool has_processing_instruction(const juce::String& text)
{
    auto body = text.trimStart();
    if (body.startsWith("<?"))
        body = body.fromFirstOccurrenceOf("?>", false, false);
    return body.contains("<?");
}

// A saved state only ever holds the five predefined entities and character references to real
// characters. The parser takes any other name it cannot resolve as text to insert, and parses that
// text as markup when it begins with '<', reading past its end; a reference to no character (zero, a
// surrogate, beyond U+10FFFF) puts malformed UTF-8 into the strings it builds.
bool has_unsafe_entity_reference(const juce::String& text)
{
    static const char* const PREDEFINED[] = {"amp;", "quot;", "apos;", "lt;", "gt;"};

    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p != '&')
            continue;

        auto reference = p + 1;
        bool known = false;
        for (const auto* name : PREDEFINED)
            known = known || reference.compareIgnoreCaseUpTo(juce::CharPointer_ASCII(name),
                                                             static_cast<int>(std::strlen(name))) == 0;
        if (known)
            continue;

        if (*reference != '#')
            return true;
        ++reference;

        const bool hex = *reference == 'x' || *reference == 'X';
        if (hex)
            ++reference;

        juce::int64 code = 0;
        int digits = 0;
        for (; *reference != ';'; ++reference, ++digits)
        {
            const int digit = hex ? juce::CharacterFunctions::getHexDigitValue(*reference)
                                  : (juce::CharacterFunctions::isDigit(*reference) ? *reference - '0' : -1);
            if (digit < 0 || digits >= (hex ? 8 : 12))
                return true;
            code = code * (hex ? 16 : 10) + digit;
        }

        if (digits == 0 || code < 1 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return true;
    }

    return false;
}

// Repeated attributes are not well-formed XML, and the parser keeps the first where the tree keeps the
// last: the restored value and the next save would disagree. An attribute named "base64:..." is read
// by the tree as binary data whose size is the text's leading number: a few bytes can demand
// gigabytes, and "base64:value" next to "value" names one property twice. Saves hold no binary data.
bool has_repeated_or_binary_attributes(const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        if (element.getAttributeName(i).startsWith("base64:"))
            return true;
        for (int j = i + 1; j < element.getNumAttributes(); ++j)
            if (element.getAttributeName(i) == element.getAttributeName(j))
                return true;
    }

    for (const auto* child : element.getChildIterator())
        if (has_repeated_or_binary_attributes(*child))
            return true;

    return false;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. The framework's decoder
// trusts each lead byte (and would step over the end of the text) and decodes overlong forms, which
// then save differently from how they were read.
bool is_well_formed_utf8(const unsigned char* text, int length)
{
    for (int i = 0; i < length;)
    {
        const unsigned lead = text[i];
        int extra = 0;
        // Bounds of the first continuation byte; the others lie in 0x80..0xbf.
        unsigned low = 0x80, high = 0xbf;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        if (i + extra >= length)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned byte = text[i + k];
            if (byte < (k == 1 ? low : 0x80u) || byte > (k == 1 ? high : 0xbfu))
                return false;
        }
        i += extra + 1;
    }
    return true;
}
} // namespace

// The framework's number reader gathers an exponent's digits in an int without a limit, so a long run
// of them overflows it. No float has an exponent of more than three digits: such a text is unreadable.
bool has_oversized_exponent(const juce::String& text)
{
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p != 'e' && *p != 'E')
            continue;

        auto digit = p + 1;
        if (*digit == '+' || *digit == '-')
            ++digit;
        while (*digit == '0')
            ++digit;

        int significant = 0;
        for (; juce::CharacterFunctions::isDigit(*digit); ++digit)
            if (++significant > 4)
                return true;
    }
    return false;
}

std::unique_ptr<juce::XmlElement> read_state_block(const void* data, int size_in_bytes)
{
    // The same framing as juce::AudioProcessor::getXmlFromBinary, which cannot be told to refuse a DTD.
    if (data == nullptr || size_in_bytes <= 8 || juce::ByteOrder::littleEndianInt(data) != STATE_MAGIC)
        return {};

    const auto stored_length =
        static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (stored_length <= 0)
        return {};

    // The text ends at its first zero byte. The framework's UTF-8 decoder trusts each lead byte and would
    // step over the end of malformed text, so only well-formed text is decoded.
    const auto* bytes = static_cast<const char*>(data) + 8;
    const int text_length = static_cast<int>(
        std::find(bytes, bytes + juce::jmin(size_in_bytes - 8, stored_length), '\0') - bytes);
    if (!is_well_formed_utf8(reinterpret_cast<const unsigned char*>(bytes), text_length))
        return {};

    // The text is checked exactly as the parser will see it, after decoding.
    const auto text = juce::String::fromUTF8(bytes, text_length);

    if (declares_entities(text) || has_processing_instruction(text) || has_unsafe_entity_reference(text) ||
        text.retainCharacters("<").length() > MAX_STATE_MARKUP)
        return {};

    // The parser takes a document cut off inside its root's start tag ("<STATE") for a whole, empty
    // element, which would wipe the state. Every complete document ends with a '>'.
    if (!text.trimEnd().endsWithChar('>'))
        return {};

    auto xml = juce::parseXML(text);
    if (xml != nullptr && has_repeated_or_binary_attributes(*xml))
        return {};

    return xml;
}
