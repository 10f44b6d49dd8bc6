#pragma once

// The direction grid and layout of the embedded HRIR data set, shared by the engine that reads
// it, the tool that generates it and the tests that check it.
namespace hrir_grid
{
constexpr int NUM_AZIMUTHS = 180;  // columns, 2 degrees apart
constexpr int NUM_ELEVATIONS = 89; // rows, from the top down
constexpr int NUM_DIRECTIONS = NUM_AZIMUTHS * NUM_ELEVATIONS;
constexpr int NUM_EARS = 2;
constexpr int NUM_TAPS = 128;
constexpr double SAMPLE_RATE = 48000.0;
} // namespace hrir_grid
