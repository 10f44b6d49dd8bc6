/*
 * Helpers that pin the shipped scene to known inputs and compare the pass images it draws with the
 * scene model. Parameters are set through the state manager and read back normalised, in the order
 * the model takes them. draw_pinned_frame queues one job before a frame and one after it on the
 * render thread, then pumps the message loop until the second job has read the requested passes.
 */
#include "SceneFrames.h"

#include "Parameters.h"
#include "StateManager.h"

#include <BinaryData.h>

#include <cmath>

namespace editor_test
{
juce::ValueTree shipped_scene_tree()
{
    return make_shader_tree({BinaryData::shader0_glsl, BinaryData::shader2_glsl, BinaryData::shader3_glsl},
                            BinaryData::common_glsl, 2);
}

void set_scene_parameters(StateManager& state, float azimuth, float elevation, float width, float focus)
{
    state.get_parameter(0)->setValueNotifyingHost(azimuth);
    state.get_parameter(1)->setValueNotifyingHost(elevation);
    // Parameter 2 is focus and 3 is width, so the arguments are applied out of order.
    state.get_parameter(2)->setValueNotifyingHost(focus);
    state.get_parameter(3)->setValueNotifyingHost(width);
}

scene_port::SceneInputs scene_inputs(StateManager& state, float time)
{
    const auto normalised = [&state](int index)
    { return PARAMETER_RANGES[index].convertTo0to1(state.get_parameter_value(index)); };
    // SceneInputs takes width before focus, hence indices 3 then 2.
    return {normalised(0), normalised(1), normalised(3), normalised(2), time};
}

std::vector<PassImage> draw_pinned_frame(ProbeView& view, float time, int quality,
                                         const std::vector<int>& passes, const std::function<void()>& before)
{
    std::vector<PassImage> images;
    std::atomic<bool> done{false};
    // Captured by value, since the job runs later on the render thread.
    view.before_next_frame(
        [&view, time, quality, before]
        {
            // The view's clock origin moved so that this frame's passes see `time`.
            view.start_time = juce::Time::getMillisecondCounterHiRes() / 1000.0 - (double)time;
            view.quality = quality;
            view.measured_fps = 1.0e9f;
            if (before)
                before();
        });
    view.after_next_frame(
        [&]
        {
            for (const int pass : passes)
                images.push_back(read_pass_image_here(view, pass));
            done = true;
        });
    // On a timeout the queued jobs still reference locals of this function, so they are cleared
    // first.
    if (!pump_until([&done] { return done.load(); }))
    {
        // Nothing may run the jobs after this function returns.
        view.before_next_frame({});
        view.after_next_frame({});
        return {};
    }
    return images;
}

int glow_byte(float glow)
{
    // Maps glow 0..1 to a byte with rounding; 0.5 gives 127.5, which rounds to 128.
    return (int)std::lround(glow * 255.0f);
}

IdAgreement compare_ids(const PassImage& image, const std::vector<scene_port::IdHit>& model)
{
    IdAgreement agreement;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
        {
            const auto drawn = image.at(x, y);
            const auto& expected = model[(size_t)(y * image.width + x)];
            ++agreement.total;
            // The ID must match exactly; glow may be off by one byte to allow for GPU rounding.
            if (drawn.r == expected.id && std::abs(drawn.g - glow_byte(expected.glow)) <= 1)
                ++agreement.agreeing;
        }
    return agreement;
}
} // namespace editor_test
