// The editor in a real top-level window: its size and limits, its flag on the processor, and the
// jobs of its 60 Hz timer.
#include "ViewHarness.h"

#include "Parameters.h"
#include "StateManager.h"

#include <gtest/gtest.h>

using namespace editor_test;

namespace
{
TEST(EditorWindow, OpensAt900By500WithItsLimitsAndSinglePrecisionAspect)
{
    OpenEditor open;
    ASSERT_NE(open.editor, nullptr) << "createEditor must build the plug-in's own editor";
    auto& editor = *open.editor;
    ASSERT_TRUE(open.wait_until_ready());

    EXPECT_EQ(editor.getWidth(), 900);
    EXPECT_EQ(editor.getHeight(), 500);
    EXPECT_TRUE(editor.isResizable());
    EXPECT_TRUE(editor.isOpaque());
    EXPECT_EQ(editor.gl_component->getBounds(), editor.getLocalBounds());
    EXPECT_EQ(editor.getNumChildComponents(), 1) << "the view; the corner resizer sits on it";

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_EQ(constrainer->getMinimumWidth(), 720);
    EXPECT_EQ(constrainer->getMinimumHeight(), 400);
    EXPECT_EQ(constrainer->getMaximumWidth(), 1350);
    EXPECT_EQ(constrainer->getMaximumHeight(), 750);
    EXPECT_EQ(constrainer->getFixedAspectRatio(), 1.7999999523162842);
    EXPECT_NE(constrainer->getFixedAspectRatio(), 1.8);

    // What a host's resize request becomes: clamped to the limits, the view following the editor.
    struct Request
    {
        int width, height, expected_width, expected_height;
    };
    for (const auto& r : {Request{2000, 2000, 1350, 750}, Request{100, 100, 720, 400},
                          Request{1080, 600, 1080, 600}, Request{720, 400, 720, 400}})
    {
        constrainer->setBoundsForComponent(&editor, {0, 0, r.width, r.height}, false, false, true, true);
        EXPECT_EQ(editor.getWidth(), r.expected_width) << r.width << " x " << r.height;
        EXPECT_EQ(editor.getHeight(), r.expected_height) << r.width << " x " << r.height;
        EXPECT_EQ(editor.gl_component->getBounds(), editor.getLocalBounds());
    }
}

// The audio thread must stop feeding the FIFO before the view that drains it goes away.
TEST(EditorWindow, EditorOpenIsRaisedWhileOpenAndClearedBeforeTheViewDies)
{
    struct ViewDeathWatch : juce::ComponentListener
    {
        PluginProcessor* processor = nullptr;
        int deaths = 0;
        bool editor_open_at_death = true;
        void componentBeingDeleted(juce::Component&) override
        {
            ++deaths;
            editor_open_at_death = processor->editor_open.load();
        }
    };

    ViewDeathWatch watch;
    {
        OpenEditor open;
        ASSERT_NE(open.editor, nullptr);
        EXPECT_TRUE(open.processor->editor_open.load());
        ASSERT_TRUE(open.wait_until_ready());
        watch.processor = open.processor.get();
        open.editor->gl_component->addComponentListener(&watch);

        open.window->get_holder().removeChildComponent(open.editor);
        open.processor->editorBeingDeleted(open.editor);
        delete open.editor;
        open.editor = nullptr;
        EXPECT_FALSE(open.processor->editor_open.load());
        open.window.reset();
    }
    EXPECT_EQ(watch.deaths, 1);
    EXPECT_FALSE(watch.editor_open_at_death);
}

TEST(EditorWindow, FirstTickMarksAFreshInstancesPresetAsModified)
{
    OpenEditor open;
    ASSERT_NE(open.editor, nullptr);
    auto& state = *open.processor->state_manager;
    ASSERT_TRUE(pump_until([&] { return open.editor->tick_count >= 2; }));
    EXPECT_TRUE(state.preset_tree.getProperty(StateManager::PRESET_MODIFIED_ID).equals(juce::var(true)));
    EXPECT_FALSE(state.preset_modified_pending.load());
}

TEST(EditorWindow, RestoredStateIsNotMarkedModifiedUntilAParameterChanges)
{
    juce::MemoryBlock saved;
    {
        PluginProcessor original;
        set_parameter(*original.state_manager, 0, 45.0f);
        original.getStateInformation(saved);
    }

    // The host restores the project's state before it opens the editor.
    OpenEditor open(48000.0, 512, true,
                    [&saved](PluginProcessor& processor)
                    { processor.setStateInformation(saved.getData(), (int)saved.getSize()); });
    ASSERT_NE(open.editor, nullptr);
    auto& state = *open.processor->state_manager;
    ASSERT_NEAR(state.get_parameter_value(0), 45.0f, 1e-3);

    ASSERT_TRUE(pump_until([&] { return open.editor->tick_count >= 3; }));
    open.editor->stopTimer();
    EXPECT_FALSE(state.preset_tree.hasProperty(StateManager::PRESET_MODIFIED_ID));

    set_parameter(state, 1, 30.0f);
    EXPECT_TRUE(state.repaint_pending.load());
    open.editor->timerCallback();
    EXPECT_TRUE(state.preset_tree.getProperty(StateManager::PRESET_MODIFIED_ID).equals(juce::var(true)));
    EXPECT_FALSE(state.repaint_pending.load()) << "the tick consumes the repaint request";
}

// Undo transactions begin on ticks 0, 60, 120, ... while no mouse button is down; a tick that falls on
// a multiple of 60 with a button held is skipped, not postponed.
TEST(EditorWindow, UndoTransactionsBeginEverySixtiethTickWithNoButtonDown)
{
    OpenEditor open;
    ASSERT_NE(open.editor, nullptr);
    auto& editor = *open.editor;
    editor.stopTimer();

    auto& undo = open.processor->state_manager->undo_manager;
    juce::ValueTree scratch("SCRATCH");
    const auto saved_modifiers = juce::ModifierKeys::currentModifiers;

    const auto first_tick = editor.tick_count;
    ASSERT_LT(first_tick, 60u) << "the window opens within the first second";
    for (int i = 0; i <= 200; ++i)
    {
        const auto tick = editor.tick_count;
        scratch.setProperty("value", i, &undo);
        const bool button_held = tick == 120 || tick == 121;
        juce::ModifierKeys::currentModifiers =
            button_held ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : saved_modifiers;
        editor.timerCallback();
        const bool began = undo.getNumActionsInCurrentTransaction() == 0;
        EXPECT_EQ(began, tick % 60 == 0 && !button_held) << "tick " << tick;
    }
    juce::ModifierKeys::currentModifiers = saved_modifiers;
    EXPECT_EQ(editor.tick_count, first_tick + 201u);
}

// The view is rebuilt when the rendering scale changes between known values; the first known scale
// is only recorded.
TEST(EditorWindow, RenderingScaleChangeRebuildsTheView)
{
    OpenEditor open;
    ASSERT_NE(open.editor, nullptr);
    auto& editor = *open.editor;
    editor.stopTimer();
    ASSERT_TRUE(open.wait_until_ready());

    auto* first_view = editor.gl_component.get();
    editor.timerCallback();
    EXPECT_EQ(editor.last_render_scale, 1.0) << "Xvfb's one display has scale 1";
    EXPECT_EQ(editor.gl_component.get(), first_view) << "a first known scale is only recorded";

    editor.last_render_scale = 2.0; // as if the window had been on a display of another density
    editor.timerCallback();
    auto* second_view = editor.gl_component.get();
    EXPECT_NE(second_view, first_view);
    EXPECT_EQ(second_view->getBounds(), editor.getLocalBounds());
    EXPECT_EQ(second_view->getParentComponent(), &editor);
    EXPECT_EQ(editor.getIndexOfChildComponent(second_view) >= 0, true);

    // The new view starts afresh; once its context is ready its scale is recorded without a rebuild.
    ASSERT_TRUE(pump_until([&] { return editor.gl_component->context_ready.load(); }));
    auto* ready_view = editor.gl_component.get();
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ(editor.gl_component.get(), ready_view);
    EXPECT_EQ(editor.last_render_scale, 1.0);
    EXPECT_EQ(editor.gl_component->quality.load(), 2);
}
} // namespace

namespace
{
// A real change of the rendering scale (the desktop's scale factor, as when the window moves to a
// display of another density) replaces the view with one built for the new scale. The first new view
// is replaced again before its first frame; in a sanitizer build the leak check shows that nothing of
// its context is left behind.
TEST(EditorWindow, DesktopScaleChangeRebuildsTheViewForTheNewScale)
{
    struct ScaleGuard
    {
        ~ScaleGuard() { juce::Desktop::getInstance().setGlobalScaleFactor(1.0f); }
    } restore_scale;

    OpenEditor open;
    ASSERT_NE(open.editor, nullptr);
    ASSERT_TRUE(open.wait_until_ready());
    auto& editor = *open.editor;
    ASSERT_TRUE(pump_until([&] { return editor.last_render_scale == 1.0; }));
    // The first view's death is watched, not its address: a replacement may well be allocated where
    // a deleted view was (ThreadSanitizer's allocator hands the same block back at once).
    juce::Component::SafePointer<GLComponent> first_view(editor.gl_component.get());

    juce::Desktop::getInstance().setGlobalScaleFactor(1.5f);
    ASSERT_TRUE(pump_until(
        [&]
        {
            return first_view == nullptr && editor.gl_component->context_ready.load() &&
                   editor.last_render_scale == 1.5;
        }));
    auto& view = *editor.gl_component;
    EXPECT_EQ(view.getBounds(), editor.getLocalBounds());
    ASSERT_TRUE(open.wait_until_ready());
    EXPECT_EQ(view.texture_width.load(), 1350);
    EXPECT_EQ(view.texture_height.load(), 750);
}
} // namespace
