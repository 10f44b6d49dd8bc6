// The mouse on the view's controls: which control is under the pointer (read back from the object-ID
// image), dragging a control's parameter, and resetting it with a double-click.
#include "GLComponent.h"
#include "PickPixel.h"

#include "../plugin/Parameters.h"
#include "../plugin/StateManager.h"

#include <cmath>

using namespace juce::gl;

namespace
{
constexpr double COARSE_DRAG_SCALE = 1.0 / 300.0;
constexpr double FINE_DRAG_SCALE = 0.0005;

// Parameter index of each control's object ID, in the order of the view's object_ids: knob, ring,
// width fader (and its markers), focus fader. The last two are not in parameter order.
constexpr int PARAMETER_OF_OBJECT[4] = {0, 1, 3, 2};

bool is_left_button(const juce::MouseEvent& e)
{
    return e.mods.isLeftButtonDown();
}
} // namespace

void GLComponent::pick_under_pointer()
{
    const auto screen_position = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    // Outside the view the last control hovered inside it stays the hovered one.
    const auto pixel_under_pointer = pick_pixel(getLocalPoint(nullptr, screen_position), getWidth(),
                                                getHeight(), open_gl_context.getRenderingScale());
    if (!pixel_under_pointer)
        return;

    GLubyte pixel[4] = {};
    glReadPixels(pixel_under_pointer->column, pixel_under_pointer->row, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixel);

    int parameter = -1;
    for (int i = 0; i < 4; ++i)
        if (object_ids[i] == (int)pixel[0])
            parameter = PARAMETER_OF_OBJECT[i];
    hovered_parameter = parameter;
}

void GLComponent::mouseDown(const juce::MouseEvent& e)
{
    if (!is_left_button(e))
        return;
    // A press while a gesture is still open (its release never reached this view) closes that gesture
    // first, so that every gesture begun is ended.
    end_open_gesture();
    dragged_parameter = hovered_parameter.load();
    if (dragged_parameter == -1)
        return;
    e.source.enableUnboundedMouseMovement(true);
    last_drag_position = e.position;
    handle_xy_slider(e, true, false);
}

void GLComponent::mouseDrag(const juce::MouseEvent& e)
{
    if (is_left_button(e) && e.mouseWasDraggedSinceMouseDown())
        handle_xy_slider(e, false, false);
}

void GLComponent::mouseUp(const juce::MouseEvent& e)
{
    if (!is_left_button(e))
        return;
    handle_xy_slider(e, false, true);
    dragged_parameter = -1;
}

void GLComponent::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!is_left_button(e))
        return;
    end_open_gesture();
    const int index = dragged_parameter = hovered_parameter.load();
    if (index == -1)
        return;

    auto* parameter = state_manager->get_parameter(index);
    parameter->beginChangeGesture();
    const auto& range = PARAMETER_RANGES[index];
    const float value = range.convertTo0to1(range.snapToLegalValue(PARAMETER_DEFAULTS[index]));
    parameter->setValue(value);
    parameter->sendValueChangedMessageToListeners(value);
    parameter->endChangeGesture();
    dragged_parameter = -1;
}

void GLComponent::handle_xy_slider(const juce::MouseEvent& e, bool start, bool end)
{
    const int index = dragged_parameter;
    if (index == -1)
        return;

    auto* parameter = state_manager->get_parameter(index);
    if (start)
        parameter->beginChangeGesture();

    // Screen y grows downwards: moving right or up raises the value.
    const float movement = (e.position.x - last_drag_position.x) - (e.position.y - last_drag_position.y);
    const bool fine = e.mods.isShiftDown() || e.mods.isCommandDown();
    const double delta = (double)movement * (fine ? FINE_DRAG_SCALE : COARSE_DRAG_SCALE);
    const float current = PARAMETER_RANGES[index].convertTo0to1(state_manager->get_parameter_value(index));
    double value = delta + (double)current;
    if (index == 0)
        value -= std::floor(value); // the azimuth goes round: +180 degrees is -180
    else
        value = juce::jlimit(0.0, 1.0, value);

    parameter->setValue((float)value);
    parameter->sendValueChangedMessageToListeners((float)value);
    if (end)
        parameter->endChangeGesture();
    last_drag_position = e.position;
}

void GLComponent::end_open_gesture()
{
    if (dragged_parameter == -1)
        return;
    state_manager->get_parameter(dragged_parameter)->endChangeGesture();
    dragged_parameter = -1;
}
