/*
 * Renders a double-precision model of the binaural engine one block at a time. Each render first
 * lets choose_directions map azimuth, elevation and width to one grid direction and one pan gain
 * per source. A new direction pair goes into the pending slot with empty history and fades in
 * against the active slot. Inputs, weighted by the fade, are stored per source in each slot's
 * history. Each output sample convolves the active slot, plus the pending one during a fade, and
 * blends the result with the plain pan by the smoothed spatialization.
 */
#include "ReferenceRenderer.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double PI = 3.14159265358979323846;

double source_azimuth(float azimuth, float width, int source)
{
    // Width spreads the two sources symmetrically: azimuth 350 with width 0.5 puts source 0 at 35
    // and source 1 at 305.
    const double offset = (source == 0 ? 90.0 : -90.0) * static_cast<double>(width);
    const double wrapped = std::fmod(static_cast<double>(azimuth) + offset, 360.0);
    return wrapped < 0.0 ? wrapped + 360.0 : wrapped;
}
} // namespace

// smoothing is a one-pole coefficient with a 0.2 s time constant, computed in float. step makes
// the fade last about 2.667 ms, which is 1/128 per sample at 48 kHz. choose_directions loads the
// default pair into the pending slot, so the first render has a fade to finish.
ReferenceRenderer::ReferenceRenderer(const Bank& bank_, double sample_rate)
    : bank(bank_), smoothing(std::exp(-1.0f / (static_cast<float>(sample_rate) * 0.2f))),
      step(static_cast<float>(1000.0 / (2.6666666667 * sample_rate)))
{
    choose_directions(Parameters{});
}

int ReferenceRenderer::direction_for(float azimuth, float elevation, float width, int source)
{
    // Columns are 2° of azimuth and rows run in 89 steps down from elevation 90: azimuth 90 at
    // elevation 0 gives 45 × 89 + 44 = 4049.
    const int column = static_cast<int>(std::floor(source_azimuth(azimuth, width, source) / 2.0));
    // Elevation −90 would give row 89, so the row is capped at 88.
    const int row = std::min(88, static_cast<int>(89.0 * (90.0 - static_cast<double>(elevation)) / 180.0));
    return std::clamp(column * 89 + row, 0, 16019);
}

float ReferenceRenderer::pan_gain_for(float azimuth, float width, int source)
{
    // This is sin² of half the angle from 90°: azimuth 90 gives 0, 0 gives 0.5 and 270 gives 1.
    // The gain is the share of the source sent to the right.
    const double s = std::sin((source_azimuth(azimuth, width, source) - 90.0) * PI / 360.0);
    return static_cast<float>(s * s);
}

double ReferenceRenderer::fade(double p)
{
    // The curve rises from 0 at p 0 to 1 at p 1; p 0.5 gives about 0.501.
    const double u = p * (2.0 - p);
    const double v = u * (0.225 * u + 0.775);
    return v * v;
}

void ReferenceRenderer::choose_directions(const Parameters& parameters)
{
    // Once a fade has started, its directions and gains stay fixed; a fade still at position 0 can
    // be retargeted.
    if (crossfading && position > 0.0f)
        return;
    bool changed = false;
    for (int s = 0; s < 2; ++s)
    {
        const int d = direction_for(parameters.azimuth, parameters.elevation, parameters.width, s);
        changed = changed || d != directions[s];
        directions[s] = d;
        gains[s] = pan_gain_for(parameters.azimuth, parameters.width, s);
    }
    if (!changed)
        return;
    // Loading a set silences what its filters had heard.
    Slot& slot = slots[pending];
    for (int s = 0; s < 2; ++s)
    {
        slot.direction[s] = directions[s];
        std::fill(slot.fed[s].begin(), slot.fed[s].end(), 0.0);
    }
    position = 0.0f;
    crossfading = true;
}

double ReferenceRenderer::convolve(const Slot& slot, int ear, size_t time) const
{
    double sum = 0.0;
    for (int s = 0; s < 2; ++s)
    {
        if (slot.direction[s] < 0)
            continue;
        const std::vector<float>& h = bank[static_cast<size_t>(slot.direction[s])][static_cast<size_t>(ear)];
        // History starts at sample 0, so early outputs use only the taps that reach back that far.
        // A slot source with direction −1 adds nothing.
        for (size_t tap = 0; tap < h.size() && tap <= time; ++tap)
            sum += static_cast<double>(h[tap]) * slot.fed[s][time - tap];
    }
    return sum;
}

void ReferenceRenderer::render(const Parameters& parameters, std::vector<double>& left,
                               std::vector<double>& right)
{
    choose_directions(parameters);
    const size_t n = left.size();
    // On the first block the fade starts complete and the smoothed values start at their targets,
    // so the first set is heard at once: fade(1) is 1, and the empty active slot is skipped.
    if (first)
    {
        position = 1.0f;
        first = false;
        smoothed_spatialization = parameters.spatialization;
        smoothed_gains[0] = gains[0];
        smoothed_gains[1] = gains[1];
    }

    for (Slot& slot : slots)
        for (auto& fed : slot.fed)
            fed.resize(now + n, 0.0);

    const std::vector<double>* input[2] = {&left, &right};
    // The fade state is taken at block start, so a fade that reaches 1 mid-block keeps feeding and
    // convolving both slots until the block ends.
    const bool fading = crossfading;
    for (size_t i = 0; i < n; ++i)
        for (int s = 0; s < 2; ++s)
        {
            const double x = (*input[s])[i];
            if (fading)
            {
                // The position advances in the engine's own single-precision steps.
                if (s == 0)
                    position = std::min(1.0f, position + step);
                // Position advances only on source 0, so both sources of a frame share one weight.
                const double w = fade(position);
                slots[pending].fed[s][now + i] = x * w;
                slots[active].fed[s][now + i] = x * (1.0 - w);
            }
            else
            {
                slots[active].fed[s][now + i] = x;
            }
        }

    for (size_t i = 0; i < n; ++i)
    {
        for (int s = 0; s < 2; ++s)
            smoothed_gains[s] = gains[s] + smoothing * (smoothed_gains[s] - gains[s]);
        smoothed_spatialization =
            parameters.spatialization + smoothing * (smoothed_spatialization - parameters.spatialization);

        const double l = left[i];
        const double r = right[i];
        const double g_0 = smoothed_gains[0];
        const double g_1 = smoothed_gains[1];
        // Plain pan: gain g sends that share of a source right and 1 − g left.
        const double pan[2] = {(1.0 - g_0) * l + (1.0 - g_1) * r, g_0 * l + g_1 * r};
        double* out[2] = {&left[i], &right[i]};
        for (int e = 0; e < 2; ++e)
        {
            // The input was read into l and r before this write, and convolution reads only the
            // fed histories.
            double binaural = convolve(slots[active], e, now + i);
            if (fading)
                binaural += convolve(slots[pending], e, now + i);
            *out[e] = pan[e] + smoothed_spatialization * (binaural - pan[e]);
        }
    }
    now += n;

    // A fade can span several blocks; the slots swap only once the position has reached 1.
    if (fading && position >= 1.0f)
    {
        std::swap(active, pending);
        position = 0.0f;
        crossfading = false;
    }
}
