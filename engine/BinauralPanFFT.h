#pragma once

#include "FIR.h"
#include "HrirBank.h"
#include "NpyArray.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <vector>

// Renders a stereo block binaurally, in place: each input channel is a virtual source filtered
// with the head-related impulse responses of its grid direction, blended with a plain pan.
// Direction changes cross-fade the filter input from the active to the pending filter set.
// Filtering is direct time-domain convolution; no FFT is involved.
class BinauralPanFFT
{
public:
    // The first engine of the process at a sample rate is heavy: it reads the embedded HRIR data
    // set and resamples it; further engines at that rate share its bank. Throws
    // std::invalid_argument for a sample rate that is not a positive finite number or a data set
    // of the wrong type or shape.
    BinauralPanFFT(double sample_rate, int max_block_size, int num_channels);

    void set_azimuth(float degrees);
    void set_elevation(float degrees);
    void set_spatialization(float amount);
    void set_width(float amount);

    // Chooses the grid direction and pan gain of each source and, on a change of direction,
    // loads the pending filters and starts a cross-fade.
    void compute_hrir_index();

    // Renders channels 0 and 1 of buffer in place. A block longer than the engine was built for
    // is rendered in pieces of at most that length; a buffer without exactly two channels is
    // left untouched.
    void process(juce::AudioBuffer<float>& buffer);

    // Read-only views of the engine's state.
    const HrirTable& get_hrirs() const { return *hrirs; }
    int get_hrir_index(int source) const { return hrir_index[source]; }
    float get_pan_gain(int source) const { return pan_gain[source]; }
    bool is_crossfading() const { return crossfading; }
    float get_crossfade_position() const { return crossfade_position; }

private:
    // Takes the process's HRIR bank at sample_rate (building it if no engine holds it); returns
    // the response length.
    int load_hrir_bank(double sample_rate);
    void process_span(float* left, float* right, int num_samples);
    void run_filter_set(std::array<std::unique_ptr<FIR>, 4>& firs, const float* source_0,
                        const float* source_1, juce::AudioBuffer<float>& output, float* scratch_0,
                        float* scratch_1, int num_samples);

    // Shared with every engine of the process (at the same sample rate, for the bank); immutable.
    std::shared_ptr<const NpyArray> ir_data;
    std::shared_ptr<const HrirTable> hrirs;
    juce::CatmullRomInterpolator interpolator;
    int hrir_index[2] = {-1, -1};
    float pan_gain[2] = {0.0f, 0.0f};
    float smoothed_pan_gain[2] = {0.0f, 0.0f};
    float azimuth = 0.0f;
    float elevation = 0.0f;
    float spatialization = 1.0f;
    float smoothed_spatialization = 0.0f;
    float width = 0.0f;
    float smoothing_coefficient;
    int num_elevations = hrir_grid::NUM_ELEVATIONS;
    int num_azimuths = hrir_grid::NUM_AZIMUTHS;
    int num_channels;
    std::array<std::unique_ptr<FIR>, 4> active_firs;
    std::array<std::unique_ptr<FIR>, 4> pending_firs;
    float crossfade_position = 0.0f;
    float crossfade_step;
    bool first_block = true;
    bool crossfading = true;
    juce::AudioBuffer<float> active_output;
    juce::AudioBuffer<float> pending_output;
    juce::AudioBuffer<float> pending_input;
    juce::AudioBuffer<float> active_input;
};
