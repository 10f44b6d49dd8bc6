// The view's construction and destruction, its labels and its frame timer.
#include "GLComponent.h"

#include "../plugin/Parameters.h"
#include "../plugin/StateManager.h"

#include <cmath>

// These are property names read from the shader tree: each child holds a unit and its text, and
// the tree itself holds the viewed unit and the common code.
const juce::Identifier GLComponent::SHADER_UNIT_ID{"SHADER_UNIT"};
const juce::Identifier GLComponent::SHADER_TEXT_ID{"SHADER_TEXT"};
const juce::Identifier GLComponent::SHADER_BEING_VIEWED_ID{"SHADER_BEING_VIEWED"};
const juce::Identifier GLComponent::SHADER_EDITOR_ID{"SHADER_EDITOR"};
const juce::Identifier GLComponent::SHADER_COMMON_CODE_ID{"SHADER_COMMON_CODE"};

// Positions pass straight through to clip space, and UV is forwarded to every fragment pass.
const char* const GLComponent::VERTEX_SOURCE = "#version 330 core\n"
                                               "layout (location = 0) in vec3 position;\n"
                                               "layout (location = 1) in vec2 vertexUV;\n"
                                               "out vec2 UV;\n"
                                               "void main()\n"
                                               "{\n"
                                               "\tgl_Position = vec4(position, 1.0);\n"
                                               "\tUV = vertexUV;\n"
                                               "}\n";

namespace
{
// Wherever this marker appears in a pass's text, the constructor pastes in the common code.
const juce::String INCLUDE_LINE{"#include common.glsl"};
const juce::String TITLE{"YRNA KVESP BY TAVREL MORSK"};
constexpr int TEXT_LENGTH = 20;

// Nearest integer, halves to even (the default rounding mode).
int round_even(float value)
{
    // For example, 2.5 rounds to 2 and 3.5 rounds to 4.
    return (int)std::nearbyint(value);
}
} // namespace

GLComponent::GLComponent(StateManager* state_manager_, juce::ValueTree shader_tree_)
    : state_manager(state_manager_), shader_tree(shader_tree_)
{
    const auto common_code = shader_tree.getProperty(SHADER_COMMON_CODE_ID).toString();
    for (int i = 0; i < shader_tree.getNumChildren(); ++i)
    {
        // Every occurrence is replaced; the pasted code itself is not searched again.
        fragment_sources.add(shader_tree.getChild(i)
                                 .getProperty(SHADER_TEXT_ID)
                                 .toString()
                                 .replace(INCLUDE_LINE, common_code));
    }

    // There is one uniform table and one framebuffer slot per pass, in the same order as
    // fragment_sources; the framebuffer slots start at 0.
    uniforms.resize((size_t)fragment_sources.size());
    framebuffers.resize((size_t)fragment_sources.size(), 0);

    open_gl_context.setOpenGLVersionRequired(juce::OpenGLContext::openGL3_2);
    // The renderer is set before attaching so that the context's callbacks reach this view.
    open_gl_context.setRenderer(this);
    open_gl_context.attachTo(*this);

    addChildComponent(error_label);
    error_label.setColour(juce::Label::backgroundColourId, juce::Colours::red);
    error_label.setColour(juce::Label::textColourId, juce::Colours::white);

    // With continuous repainting off, frames come from the timer's repaint at target_fps.
    // measured_fps starts at that target and quality starts at 2.
    open_gl_context.setContinuousRepainting(false);
    startTimerHz(target_fps);
    measured_fps = (float)target_fps;
    quality = 2;

    const juce::var viewed_unit{(int)shader_tree.getProperty(SHADER_BEING_VIEWED_ID)};
    int viewed = -1;
    // The first child whose unit matches is the one viewed; viewed_pass stays -1 if none matches.
    for (int i = 0; i < shader_tree.getNumChildren() && viewed < 0; ++i)
        if (shader_tree.getChild(i).getProperty(SHADER_UNIT_ID) == viewed_unit)
            viewed = i;
    viewed_pass = viewed;

    start_time = juce::Time::getMillisecondCounterHiRes() / 1000.0;

    addAndMakeVisible(info_label);
    info_label.setColour(juce::Label::backgroundColourId, juce::Colours::black);
    info_label.setColour(juce::Label::textColourId, juce::Colours::green);
    info_label.setColour(juce::Label::outlineColourId, juce::Colours::green);
    info_label.setJustificationType(juce::Justification::centred);
}

GLComponent::~GLComponent()
{
    // A view closed or rebuilt while a control is held gets no release: without this the host would
    // keep the parameter touched for good.
    end_open_gesture();
    // Detaching closes the native context; the programs go in openGLContextClosing, while it is
    // still current. No render callback runs after this.
    open_gl_context.detach();
    // The records are raw pointers owned here; they are deleted only after detach, when no render
    // callback can reach them any more.
    for (auto& records : uniforms)
    {
        for (auto& [name, record] : records)
            delete record;
        records.clear();
    }
}

void GLComponent::visibilityChanged() {}

void GLComponent::timerCallback()
{
    repaint();
}

void GLComponent::paint(juce::Graphics&)
{
    const bool compiled = shaders_compiled.load();
    if (!compiled)
        error_label.setText(compile_error, juce::dontSendNotification);
    // A failed compile covers the whole view with the error text.
    error_label.setVisible(!compiled);

    const int hovered = hovered_parameter.load();
    if (hovered == -1 && dragged_parameter == -1)
    {
        info_label.setText(TITLE, juce::dontSendNotification);
        setMouseCursor(juce::MouseCursor());
        return;
    }

    // A drag takes precedence over a hover, so the dragged parameter stays shown even after the
    // pointer leaves its control.
    const int index = dragged_parameter != -1 ? dragged_parameter : hovered;
    // getText takes a normalised value, so the plain value is mapped to 0..1 first.
    const float value = PARAMETER_RANGES[index].convertTo0to1(state_manager->get_parameter_value(index));
    const auto text = state_manager->get_parameter(index)->getText(value, TEXT_LENGTH);
    info_label.setText(PARAMETER_NAMES[index] + ": " + text, juce::dontSendNotification);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void GLComponent::resized()
{
    needs_resize = true;
    const float width = (float)getWidth();
    const float height = (float)getHeight();
    error_label.setBounds(0, 0, getWidth(), getHeight());
    // At 900 x 500 the info label lands at (18, 465) and is 225 x 25.
    info_label.setBounds(round_even(0.02f * width), round_even(0.93f * height), round_even(0.25f * width),
                         round_even(0.05f * height));
}
