#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The four automatable parameters, as parallel tables in index order. The index order is the order in
// which they are registered with the processor, so it is also the host's parameter order.
//
// Every table has internal linkage: each source file that includes this header holds its own identical
// copy, built by static initialisation before any plug-in entry point runs.

static constexpr int NUM_PARAMETERS = 4;

// Parameter IDs: keys of the parameter tree and of the saved state, and the label the editor shows.
static const juce::String PARAMETER_NAMES[NUM_PARAMETERS] = {"AZIMUTH", "ELEVATION", "SPATIALIZATION",
                                                             "WIDTH"};

// Display names a host shows.
static const juce::String PARAMETER_NICKNAMES[NUM_PARAMETERS] = {"Azimuth", "Elevation", "Spatialization",
                                                                 "Width"};

// Continuous, linear ranges in plain units (degrees or percent): the one source for normalising.
static const juce::NormalisableRange<float> PARAMETER_RANGES[NUM_PARAMETERS] = {
    juce::NormalisableRange<float>(-180.0f, 180.0f, 0.0f, 1.0f, false),
    juce::NormalisableRange<float>(-90.0f, 90.0f, 0.0f, 1.0f, false),
    juce::NormalisableRange<float>(0.0f, 100.0f, 0.0f, 1.0f, false),
    juce::NormalisableRange<float>(0.0f, 100.0f, 0.0f, 1.0f, false)};

// Defaults in plain units.
static constexpr float PARAMETER_DEFAULTS[NUM_PARAMETERS] = {0.0f, 0.0f, 100.0f, 0.0f};

// Unit text written after a value and stripped from typed text.
static const juce::String PARAMETER_SUFFIXES[NUM_PARAMETERS] = {"deg", "deg", "% HRTF", "%"};

// Version hint of every parameter ID: the plug-in version 0.1.5 written one byte per component.
static constexpr int PARAMETER_VERSION_HINT = 0x105;
