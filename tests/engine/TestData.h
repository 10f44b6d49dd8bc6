#pragma once

#include "HrirGrid.h"

#include <BinaryData.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace test_data
{
constexpr int NUM_DIRECTIONS = hrir_grid::NUM_DIRECTIONS;
constexpr int NUM_EARS = hrir_grid::NUM_EARS;
constexpr int NUM_TAPS = hrir_grid::NUM_TAPS;
constexpr int VALUES_OFFSET = 128;

// Tap k of ear e of direction d of the embedded 48 kHz data set, read straight from the resource
// bytes (little-endian float64 from byte 128, C order).
inline double raw_value(int d, int e, int k)
{
    double value = 0.0;
    const size_t offset =
        VALUES_OFFSET + ((static_cast<size_t>(d) * NUM_EARS + e) * NUM_TAPS + k) * sizeof(double);
    std::memcpy(&value, BinaryData::ir_data_16020_2_128_npy + offset, sizeof(double));
    return value;
}

inline std::vector<double> raw_response(int d, int e)
{
    std::vector<double> response(NUM_TAPS);
    for (int k = 0; k < NUM_TAPS; ++k)
        response[k] = raw_value(d, e, k);
    return response;
}

// Reproducible white noise in [-1, 1).
inline std::vector<float> noise(size_t length, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> samples(length);
    for (float& sample : samples)
        sample = distribution(generator);
    return samples;
}
} // namespace test_data
