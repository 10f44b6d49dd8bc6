#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
#include <string>

// What a state block may do to the plug-in, decided from the block alone, and the checks that every
// block saved afterwards must pass. Shared by the libFuzzer harness (in process) and the corpus
// replay through the VST3 host.
namespace state_oracle
{
constexpr int NUM_PARAMETERS = 4;
extern const char* const PARAMETER_IDS[NUM_PARAMETERS];
extern const float PARAMETER_MINIMUM[NUM_PARAMETERS];
extern const float PARAMETER_MAXIMUM[NUM_PARAMETERS];

enum class Verdict
{
    rejected,  // must leave the state exactly as it was
    accepted,  // must be applied
    undecided, // either is sound (the plug-in's DTD screen may look wider than the parser does)
};

const char* to_string(Verdict verdict);

Verdict expected_verdict(const void* data, size_t size);

struct SavedState
{
    std::array<float, NUM_PARAMETERS> values{};
    juce::NamedValueSet properties;
    juce::NamedValueSet preset;
};

// Reads a block the plug-in saved. Returns an empty string if it has the framework's binary XML
// format and a complete STATE: each of the four parameters present with a finite value in range.
std::string read_saved_block(const void* data, size_t size, SavedState& saved);

// For a block whose verdict is accepted: compares what the restore rules make of it with the
// state saved afterwards. Returns an empty string when they agree.
std::string check_restore(const void* block, size_t size, const SavedState& saved);

// Most "<" in a block the plug-in accepts, and in every save it makes. The plug-in once accepted any
// block of up to 256 "<", and its save of such a block may hold 7 more (the XML declaration,
// PROPERTIES, PRESET and a PARAM node for each of the four parameters): those saves must restore. A
// block with more "<" is refused (and never parsed here), and so is one whose save after the restore
// would hold more.
constexpr int MAXIMUM_MARKUP = 256 + 7;

// Values compare equal within this fraction of the parameter's range (normalisation round trips).
constexpr float VALUE_TOLERANCE = 1.0e-5f;
} // namespace state_oracle
