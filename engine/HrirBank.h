#pragma once

#include "HrirGrid.h"
#include "NpyArray.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// A bank of head-related impulse responses at one sample rate, indexed [direction][ear][tap].
using HrirTable = std::vector<std::vector<std::vector<float>>>;

// Throws std::invalid_argument, naming what differs, unless data_set holds little-endian float64
// values in C order with the grid's shape (directions, ears, taps): any other array would be read
// as the wrong directions without a sign.
void check_hrir_data_set(const NpyArray& data_set);

// The checked 48 kHz data set brought to sample_rate: copied where the response length stays the
// same, otherwise scaled by the rate ratio and resampled with interpolator, which is left reset.
// Every response is padded with zeros to a multiple of four taps.
HrirTable build_hrir_table(const NpyArray& data_set, double sample_rate,
                           juce::CatmullRomInterpolator& interpolator);
