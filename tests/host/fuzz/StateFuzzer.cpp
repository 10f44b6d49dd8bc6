// libFuzzer target: arbitrary bytes as the saved state handed to the processor's restore.
//
// For every input, in a fresh processor that first restored a distinct known state:
// - nothing crashes and no sanitizer reports;
// - a block that must be refused leaves the saved state byte for byte as it was;
// - a block that must be accepted is applied as the restore rules say;
// - whatever the block, the next save is complete: all four parameters present, finite and in
//   range, and equal to the live parameter values, and it restores into a fresh processor as the
//   same state.

#include "StateOracle.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
const char* const DISTINCT_STATE =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <STATE><PARAMETERS>"
    "<PARAM id=\"AZIMUTH\" value=\"37.0\"/><PARAM id=\"ELEVATION\" value=\"-12.0\"/>"
    "<PARAM id=\"SPATIALIZATION\" value=\"61.0\"/><PARAM id=\"WIDTH\" value=\"23.0\"/>"
    "</PARAMETERS><PROPERTIES keep=\"1\"/><PRESET PRESET_NAME=\"Before\"/></STATE>";

juce::MemoryBlock distinct_block()
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML(juce::String(DISTINCT_STATE)), block);
    return block;
}

[[noreturn]] void fail(const std::string& problem, const uint8_t* data, size_t size)
{
    std::fprintf(stderr, "state fuzzer: %s (input of %zu bytes, verdict %s)\n", problem.c_str(), size,
                 state_oracle::to_string(state_oracle::expected_verdict(data, size)));
    std::abort();
}

float live_value(juce::AudioProcessor& processor, int index)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index]);
    return parameter != nullptr ? parameter->convertFrom0to1(parameter->getValue())
                                : std::numeric_limits<float>::quiet_NaN();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The processor's parameter tree needs JUCE's message manager for the whole run. libFuzzer ends
    // with exit(), and JUCE's own statics, made after this one, would be gone before its destructor
    // ran: it is never destroyed.
    static const auto* juce_initialiser = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused(juce_initialiser);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()))
        return 0;

    static const auto distinct = distinct_block();
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    processor->setStateInformation(distinct.getData(), static_cast<int>(distinct.getSize()));

    juce::MemoryBlock before;
    processor->getStateInformation(before);

    processor->setStateInformation(data, static_cast<int>(size));

    juce::MemoryBlock after;
    processor->getStateInformation(after);

    state_oracle::SavedState saved;
    const auto problem = state_oracle::read_saved_block(after.getData(), after.getSize(), saved);

    if (!problem.empty())
        fail(problem, data, size);

    for (int i = 0; i < state_oracle::NUM_PARAMETERS; ++i)
    {
        const auto live = live_value(*processor, i);
        const auto span = state_oracle::PARAMETER_MAXIMUM[i] - state_oracle::PARAMETER_MINIMUM[i];

        if (!std::isfinite(live) || std::abs(live - saved.values[static_cast<size_t>(i)]) > 1.0e-4f * span)
            fail(std::string(state_oracle::PARAMETER_IDS[i]) + " is " + std::to_string(live) +
                     " but saved as " + std::to_string(saved.values[static_cast<size_t>(i)]),
                 data, size);
    }

    // What was saved restores into a fresh instance as the same state.
    {
        std::unique_ptr<juce::AudioProcessor> fresh(createPluginFilter());
        fresh->setStateInformation(after.getData(), static_cast<int>(after.getSize()));
        juce::MemoryBlock again;
        fresh->getStateInformation(again);

        if (again != after)
            fail("the saved state does not restore to itself", data, size);
    }

    switch (state_oracle::expected_verdict(data, size))
    {
    case state_oracle::Verdict::rejected:
        if (after != before)
            fail("a block that must be refused changed the state", data, size);
        break;

    case state_oracle::Verdict::accepted:
        if (const auto mismatch = state_oracle::check_restore(data, size, saved); !mismatch.empty())
            fail(mismatch, data, size);
        break;

    case state_oracle::Verdict::undecided:
        break;
    }

    return 0;
}
