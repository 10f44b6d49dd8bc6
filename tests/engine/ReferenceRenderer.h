#pragma once

#include <cstddef>
#include <vector>

// A plain model of the binaural engine, written from its rules rather than its code: double
// precision convolution of the bank's responses with the faded inputs, the fade curve, the plain
// pan and the blend. The one-pole smoothing follows its single-precision formula, since with a
// pole this close to 1 the rounding of each step adds up to more than the filters' error.
class ReferenceRenderer
{
public:
    using Bank = std::vector<std::vector<std::vector<float>>>;

    struct Parameters
    {
        float azimuth = 0.0f;
        float elevation = 0.0f;
        float spatialization = 1.0f;
        float width = 0.0f;
    };

    ReferenceRenderer(const Bank& bank, double sample_rate);

    // Renders one block; left and right hold the input and receive the output.
    void render(const Parameters& parameters, std::vector<double>& left, std::vector<double>& right);

    int direction(int source) const { return directions[source]; }
    bool is_crossfading() const { return crossfading; }

    // The grid direction and the pan gain of a source at a given azimuth, elevation and width.
    static int direction_for(float azimuth, float elevation, float width, int source);
    static float pan_gain_for(float azimuth, float width, int source);
    static double fade(double position);

private:
    struct Slot
    {
        int direction[2] = {-1, -1};
        std::vector<double> fed[2]; // input given to each source's filters, by absolute sample index
    };

    void choose_directions(const Parameters& parameters);
    double convolve(const Slot& slot, int ear, size_t time) const;

    const Bank& bank;
    float smoothing;
    float step;
    Slot slots[2];
    int active = 0;
    int pending = 1;
    int directions[2] = {-1, -1};
    float gains[2] = {0.0f, 0.0f};
    float smoothed_gains[2] = {0.0f, 0.0f};
    float smoothed_spatialization = 0.0f;
    float position = 0.0f;
    bool crossfading = true;
    bool first = true;
    size_t now = 0;
};
