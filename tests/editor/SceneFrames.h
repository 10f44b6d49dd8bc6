#pragma once

// Frames of the shipped scene drawn at a known time and quality, read back on the render thread.
#include "ScenePort.h"
#include "ViewHarness.h"

#include <functional>
#include <vector>

namespace editor_test
{
// The shader tree the editor builds from its embedded sources, showing the composite.
juce::ValueTree shipped_scene_tree();

// Sets the four parameters from normalised values, as a host does.
void set_scene_parameters(StateManager& state, float azimuth, float elevation, float width, float focus);

// What the view hands the scene now, with the given time: the parameters normalised as the view does.
scene_port::SceneInputs scene_inputs(StateManager& state, float time);

// Draws one frame whose passes see `time` seconds and `quality`, runs `before` on the render thread
// just before it (e.g. to upload spectra), and returns the images of the passes asked for, as that
// frame drew them. The view's own frame-rate measure is kept from lowering the quality meanwhile.
std::vector<PassImage> draw_pinned_frame(ProbeView& view, float time, int quality,
                                         const std::vector<int>& passes,
                                         const std::function<void()>& before = {});

// The object ID and glow bytes the model gives for every pixel of a w x h pass-0 image.
struct IdAgreement
{
    int agreeing = 0;
    int total = 0;
    double fraction() const { return total > 0 ? (double)agreeing / total : 0.0; }
};
int glow_byte(float glow);
IdAgreement compare_ids(const PassImage& image, const std::vector<scene_port::IdHit>& model);
} // namespace editor_test
