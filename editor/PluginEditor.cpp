#include "PluginEditor.h"

#include "QueuedWindowEvents.h"

#include "../plugin/PluginProcessor.h"
#include "../plugin/StateManager.h"

#include <BinaryData.h>

namespace
{
const juce::Identifier SHADER_STATE_TYPE{"SHADER_STATE"};
const juce::Identifier SHADER_NODE_TYPE{"SHADER_NODE"};
constexpr int VIEWED_UNIT = 2;

// The OpenGL view renders into a native window above the editor's own painting, so the corner
// resizer the framework puts on the editor would never be seen. On the view it is painted by the
// view's context; it keeps resizing the editor, and stays in front of the view's labels (the
// framework makes it always-on-top).
void show_resizer_on_view(juce::AudioProcessorEditor& editor, juce::Component* view)
{
    auto* resizer = editor.resizableCorner.get();
    if (resizer != nullptr && view != nullptr && resizer->getParentComponent() != view)
        view->addChildComponent(resizer);
}
} // namespace

AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor(PluginProcessor& processor)
    : juce::AudioProcessorEditor(processor), plugin_processor(processor)
{
    plugin_processor.editor_open = true;
    state_manager = plugin_processor.state_manager.get();
    startTimerHz(refresh_rate_hz);
    make_shader();
    setOpaque(true);
    setSize(default_width, default_height);
    setResizable(true, true);
    setResizeLimits(default_width * 4 / 5, default_height * 4 / 5, default_width * 3 / 2,
                    default_height * 3 / 2);
    // The single-precision ratio, as the window has always been constrained.
    getConstrainer()->setFixedAspectRatio((double)((float)default_width / (float)default_height));
    show_resizer_on_view(*this, gl_component.get());
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    // The audio thread stops feeding the FIFO before the view goes.
    plugin_processor.editor_open = false;
    shader_state = juce::ValueTree();
    gl_component.reset();
}

void AudioPluginAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff949494));
}

void AudioPluginAudioProcessorEditor::resized()
{
    if (gl_component != nullptr)
        gl_component->setBounds(0, 0, getWidth(), getHeight());
    show_resizer_on_view(*this, gl_component.get());
}

void AudioPluginAudioProcessorEditor::timerCallback()
{
    if (state_manager->repaint_pending.load())
    {
        repaint();
        state_manager->repaint_pending = false;
    }

    // The scale the view rendered its last frame at; a view that has not drawn yet tells nothing (the
    // context answers 1 until its first frame), and must not count as a change.
    const double scale = gl_component != nullptr ? gl_component->rendering_scale.load() : -1.0;
    if (scale > 0.0 && scale != last_render_scale)
    {
        // A first known scale is only recorded; any other change needs a view built for it.
        if (last_render_scale != -1.0)
        {
            make_shader();
            resized();
        }
        last_render_scale = scale;
    }

    if (state_manager->preset_modified_pending.load())
    {
        state_manager->preset_tree.setProperty(StateManager::PRESET_MODIFIED_ID, true, nullptr);
        state_manager->preset_modified_pending = false;
    }

    const auto period = (std::uint32_t)(refresh_rate_hz / undo_transactions_per_second);
    if (tick_count % period == 0 && !juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        state_manager->undo_manager.beginNewTransaction();

    ++tick_count;

    // Last: a queued event may lead to anything, this editor's deletion included.
    handle_queued_window_events();
}

void AudioPluginAudioProcessorEditor::make_shader()
{
    shader_state = juce::ValueTree(SHADER_STATE_TYPE);
    juce::ValueTree editor_node(GLComponent::SHADER_EDITOR_ID);
    shader_state.appendChild(editor_node, nullptr);

    const juce::String shader0(BinaryData::shader0_glsl);
    const juce::String shader2(BinaryData::shader2_glsl);
    const juce::String shader3(BinaryData::shader3_glsl);
    const juce::String common(BinaryData::common_glsl);

    editor_node.setProperty(GLComponent::SHADER_BEING_VIEWED_ID, VIEWED_UNIT, nullptr);
    editor_node.setProperty(GLComponent::SHADER_COMMON_CODE_ID, common, nullptr);
    const std::pair<const juce::String*, int> passes[] = {{&shader0, 0}, {&shader2, 1}, {&shader3, 2}};
    for (const auto& [text, unit] : passes)
    {
        juce::ValueTree node(SHADER_NODE_TYPE);
        node.setProperty(GLComponent::SHADER_TEXT_ID, *text, nullptr);
        node.setProperty(GLComponent::SHADER_UNIT_ID, unit, nullptr);
        editor_node.appendChild(node, nullptr);
    }

    auto view = std::make_unique<GLComponent>(state_manager, editor_node);
    // The old view goes only once the new one is stored.
    std::swap(gl_component, view);
    view.reset();
    gl_component->set_processor(plugin_processor);
    addAndMakeVisible(*gl_component);
    // Deleting the old view left the resizer without a parent.
    show_resizer_on_view(*this, gl_component.get());
}
