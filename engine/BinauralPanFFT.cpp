#include "BinauralPanFFT.h"

#include "HrirBankCache.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace
{
constexpr int NUM_SOURCES = 2;
constexpr int NUM_DIRECTIONS = hrir_grid::NUM_DIRECTIONS;
constexpr double CROSSFADE_MILLISECONDS = 2.6666666667;
constexpr float SMOOTHING_SECONDS = 0.2f;

// Truncation towards zero, as a float-to-int cast does, but defined for every input: NaN and
// values beyond the int range give the lowest int, so the index limits below catch them.
int truncate_to_int(double value)
{
    if (!(value > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
          value < static_cast<double>(std::numeric_limits<int>::max()) + 1.0))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// One step of the one-pole smoother towards target.
inline float smooth(float value, float target, float coefficient)
{
    return target + coefficient * (value - target);
}

inline bool same_bits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Weight of the incoming filter set at cross-fade position p.
float fade(float p)
{
    const float u = (2.0f - p) * p;
    const float v = (u * 0.225f + 0.775f) * u;
    return v * v;
}
} // namespace

BinauralPanFFT::BinauralPanFFT(double sample_rate, int max_block_size, int num_channels_)
    : smoothing_coefficient(std::exp(-1.0f / (static_cast<float>(sample_rate) * SMOOTHING_SECONDS))),
      num_channels(num_channels_),
      crossfade_step(static_cast<float>(1000.0 / (CROSSFADE_MILLISECONDS * sample_rate)))
{
    if (!(sample_rate > 0.0) || !std::isfinite(sample_rate))
        throw std::invalid_argument("sample rate must be a positive finite number");
    if (num_channels < NUM_SOURCES)
        throw std::invalid_argument("the engine renders two channels");

    const int hrir_length = load_hrir_bank(sample_rate);

    // A host that announces no block size still gets one-sample pieces rather than no output.
    const int block_capacity = std::max(1, max_block_size);
    for (size_t i = 0; i < active_firs.size(); ++i)
    {
        active_firs[i] = std::make_unique<FIR>(hrir_length, block_capacity);
        pending_firs[i] = std::make_unique<FIR>(hrir_length, block_capacity);
    }

    compute_hrir_index();

    for (auto* buffer : {&active_output, &pending_output, &pending_input, &active_input})
        buffer->setSize(num_channels, block_capacity);
    for (auto* buffer : {&active_output, &pending_output, &pending_input, &active_input})
        buffer->clear();
}

int BinauralPanFFT::load_hrir_bank(double sample_rate)
{
    HrirBankCache::Bank bank = HrirBankCache::acquire(sample_rate, interpolator);
    ir_data = std::move(bank.data_set);
    hrirs = std::move(bank.hrirs);
    return static_cast<int>((*hrirs)[0][0].size());
}

void BinauralPanFFT::set_azimuth(float degrees)
{
    azimuth = degrees;
}

void BinauralPanFFT::set_elevation(float degrees)
{
    elevation = degrees;
}

void BinauralPanFFT::set_spatialization(float amount)
{
    spatialization = amount;
}

void BinauralPanFFT::set_width(float amount)
{
    width = amount;
}

void BinauralPanFFT::compute_hrir_index()
{
    // A cross-fade under way keeps its directions and gains until it has ended.
    if (crossfading && crossfade_position > 0.0f)
        return;

    const float fraction = (elevation + 90.0f) / -180.0f;
    const int row =
        std::min(truncate_to_int(static_cast<double>(num_elevations) * (static_cast<double>(fraction) + 1.0)),
                 num_elevations - 1);

    const float source_azimuth[NUM_SOURCES] = {
        std::fmod(std::fmod(90.0f * width + azimuth, 360.0f) + 360.0f, 360.0f),
        std::fmod(std::fmod(width * -90.0f + azimuth, 360.0f) + 360.0f, 360.0f)};

    bool changed = false;
    for (int s = 0; s < NUM_SOURCES; ++s)
    {
        const float az = source_azimuth[s];
        const int column = truncate_to_int(az / 360.0f * static_cast<float>(num_azimuths));
        const int64_t direction = static_cast<int64_t>(column) * num_elevations + row;
        const int d = static_cast<int>(std::clamp<int64_t>(direction, 0, NUM_DIRECTIONS - 1));
        changed = changed || d != hrir_index[s];
        hrir_index[s] = d;

        const float g = std::sin((az - 90.0f) * 3.1415927f / 360.0f);
        pan_gain[s] = g * g;
    }

    if (!changed)
        return;

    const HrirTable& bank = *hrirs;
    const size_t length = bank[0][0].size();
    pending_firs[0]->set_kernel(bank[hrir_index[0]][0].data(), length);
    pending_firs[1]->set_kernel(bank[hrir_index[0]][1].data(), length);
    pending_firs[2]->set_kernel(bank[hrir_index[1]][0].data(), length);
    pending_firs[3]->set_kernel(bank[hrir_index[1]][1].data(), length);
    crossfade_position = 0.0f;
    crossfading = true;
}

void BinauralPanFFT::process(juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() != NUM_SOURCES)
        return;

    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    const int num_samples = buffer.getNumSamples();
    const int capacity = active_output.getNumSamples();

    if (num_samples <= capacity)
    {
        process_span(left, right, num_samples);
        return;
    }
    for (int start = 0; start < num_samples; start += capacity)
        process_span(left + start, right + start, std::min(capacity, num_samples - start));
}

// Filters both sources through one set: channel e of output = filter e on source 0 plus filter
// 2 + e on source 1. FIR::process overwrites its output, so the source-1 results go to two
// scratch channels first; these may alias source_0, which filters 0 and 1 have consumed by then,
// and source_1, which filter 3 may filter in place.
void BinauralPanFFT::run_filter_set(std::array<std::unique_ptr<FIR>, 4>& firs, const float* source_0,
                                    const float* source_1, juce::AudioBuffer<float>& output, float* scratch_0,
                                    float* scratch_1, int num_samples)
{
    float* ear_0 = output.getWritePointer(0);
    float* ear_1 = output.getWritePointer(1);
    firs[0]->process(source_0, ear_0, num_samples);
    firs[1]->process(source_0, ear_1, num_samples);
    firs[2]->process(source_1, scratch_0, num_samples);
    firs[3]->process(source_1, scratch_1, num_samples);
    for (int i = 0; i < num_samples; ++i)
    {
        ear_0[i] += scratch_0[i];
        ear_1[i] += scratch_1[i];
    }
}

void BinauralPanFFT::process_span(float* left, float* right, int num_samples)
{
    compute_hrir_index();

    if (first_block)
    {
        // The first block renders the loaded set at full weight, with no fade or smoothing ramp.
        crossfade_position = 1.0f;
        first_block = false;
        smoothed_spatialization = spatialization;
        smoothed_pan_gain[0] = pan_gain[0];
        smoothed_pan_gain[1] = pan_gain[1];
    }

    float* const source[NUM_SOURCES] = {left, right};

    if (crossfading)
    {
        float* pending_in[NUM_SOURCES] = {pending_input.getWritePointer(0), pending_input.getWritePointer(1)};
        float* active_in[NUM_SOURCES] = {active_input.getWritePointer(0), active_input.getWritePointer(1)};
        float position = crossfade_position;
        int i = 0;
        for (; i < num_samples && position < 1.0f; ++i)
        {
            position = std::min(1.0f, position + crossfade_step);
            const float w = fade(position);
            for (int s = 0; s < NUM_SOURCES; ++s)
            {
                pending_in[s][i] = source[s][i] * w;
                active_in[s][i] = source[s][i] * (1.0f - w);
            }
        }
        if (i < num_samples)
        {
            // The position has reached 1 and stays there: one weight for the rest of the block.
            position = 1.0f;
            const float w = fade(position);
            for (int s = 0; s < NUM_SOURCES; ++s)
                for (int j = i; j < num_samples; ++j)
                {
                    pending_in[s][j] = source[s][j] * w;
                    active_in[s][j] = source[s][j] * (1.0f - w);
                }
        }
        crossfade_position = position;

        // Each set filters its own faded input, so their outputs need only be summed.
        run_filter_set(pending_firs, pending_in[0], pending_in[1], pending_output, pending_in[0],
                       pending_in[1], num_samples);
        run_filter_set(active_firs, active_in[0], active_in[1], active_output, active_in[0], active_in[1],
                       num_samples);
    }
    else
    {
        // The sources must survive for the pan part, so the idle input buffers serve as scratch.
        run_filter_set(active_firs, left, right, active_output, active_input.getWritePointer(0),
                       active_input.getWritePointer(1), num_samples);
    }

    // The smoothed values live in locals for the loop: the output stores could otherwise alias them.
    const bool xf = crossfading;
    const float k = smoothing_coefficient;
    const float target_gain_0 = pan_gain[0];
    const float target_gain_1 = pan_gain[1];
    const float target_spatialization = spatialization;
    float g_0 = smoothed_pan_gain[0];
    float g_1 = smoothed_pan_gain[1];
    float q = smoothed_spatialization;
    const float* active_0 = active_output.getReadPointer(0);
    const float* active_1 = active_output.getReadPointer(1);
    const float* pending_0 = pending_output.getReadPointer(0);
    const float* pending_1 = pending_output.getReadPointer(1);

    const auto blend = [&](int i)
    {
        const float l = left[i];
        const float r = right[i];
        const float pan_left = static_cast<float>((1.0 - static_cast<double>(g_0)) * static_cast<double>(l) +
                                                  (1.0 - static_cast<double>(g_1)) * static_cast<double>(r));
        const float pan_right = g_0 * l + g_1 * r;

        float bin_left = active_0[i];
        float bin_right = active_1[i];
        if (xf)
        {
            bin_left += pending_0[i];
            bin_right += pending_1[i];
        }

        left[i] = pan_left + q * (bin_left - pan_left);
        right[i] = pan_right + q * (bin_right - pan_right);
    };

    // Once a smoothing step leaves all three values exactly where they are, every further step
    // does too; the block then needs no per-sample recurrence (same results, no serial chain).
    const bool settled = same_bits(smooth(g_0, target_gain_0, k), g_0) &&
                         same_bits(smooth(g_1, target_gain_1, k), g_1) &&
                         same_bits(smooth(q, target_spatialization, k), q);
    if (settled)
    {
        for (int i = 0; i < num_samples; ++i)
            blend(i);
    }
    else
    {
        for (int i = 0; i < num_samples; ++i)
        {
            g_0 = smooth(g_0, target_gain_0, k);
            g_1 = smooth(g_1, target_gain_1, k);
            q = smooth(q, target_spatialization, k);
            blend(i);
        }
        smoothed_pan_gain[0] = g_0;
        smoothed_pan_gain[1] = g_1;
        smoothed_spatialization = q;
    }

    if (xf && crossfade_position >= 1.0f)
    {
        std::swap(active_firs, pending_firs);
        crossfade_position = 0.0f;
        crossfading = false;
    }
}
