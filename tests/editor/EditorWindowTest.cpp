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
        make_editor_small(open);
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
    make_editor_small(open);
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
    make_editor_small(open);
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
    make_editor_small(open);
    auto& editor = *open.editor;
    editor.stopTimer();

    auto& undo = open.processor->state_manager->undo_manager;
    juce::ValueTree scratch("SCRATCH");
    const auto saved_modifiers = juce::ModifierKeys::currentModifiers;

    // However many ticks the window took to open (a busy machine takes longer), the button is held on
    // the second multiple of 60 from here and the tick after it; the 201 ticks below pass two more.
    const auto first_tick = editor.tick_count;
    const auto held_tick = (first_tick / 60u + 2u) * 60u;
    for (int i = 0; i <= 200; ++i)
    {
        const auto tick = editor.tick_count;
        scratch.setProperty("value", i, &undo);
        const bool button_held = tick == held_tick || tick == held_tick + 1u;
        juce::ModifierKeys::currentModifiers =
            button_held ? juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier) : saved_modifiers;
        editor.timerCallback();
        const bool began = undo.getNumActionsInCurrentTransaction() == 0;
        EXPECT_EQ(began, tick % 60 == 0 && !button_held) << "tick " << tick;
    }
    juce::ModifierKeys::currentModifiers = saved_modifiers;
    EXPECT_EQ(editor.tick_count, first_tick + 201u);
}

// Counts the views the editor builds after it is watched: every rebuild adds a new view to the editor.
struct RebuildCounter : juce::ComponentListener
{
    explicit RebuildCounter(AudioPluginAudioProcessorEditor& editor_) : editor(editor_)
    {
        editor.addComponentListener(this);
    }
    ~RebuildCounter() override { editor.removeComponentListener(this); }

    void componentChildrenChanged(juce::Component&) override
    {
        // The new view is made while the old one still lives, so their addresses differ here.
        if (editor.gl_component.get() != last_view)
        {
            ++rebuilds;
            last_view = editor.gl_component.get();
        }
    }

    AudioPluginAudioProcessorEditor& editor;
    GLComponent* last_view = editor.gl_component.get();
    int rebuilds = 0;
};

// The view is rebuilt when the rendering scale changes between known values; the first known scale
// is only recorded, and a view that has not drawn a frame yet tells no scale.
TEST(EditorWindow, RenderingScaleChangeRebuildsTheView)
{
    OpenEditor open;
    ASSERT_NE(open.editor, nullptr);
    make_editor_small(open);
    auto& editor = *open.editor;
    editor.stopTimer();
    ASSERT_TRUE(open.wait_until_ready());
    ASSERT_TRUE(pump_until([&] { return editor.gl_component->rendering_scale.load() > 0.0; }));
    RebuildCounter counter(editor);

    auto* first_view = editor.gl_component.get();
    editor.timerCallback();
    EXPECT_EQ(editor.last_render_scale, 1.0) << "Xvfb's one display has scale 1";
    EXPECT_EQ(editor.gl_component.get(), first_view) << "a first known scale is only recorded";

    editor.last_render_scale = 2.0; // as if the window had been on a display of another density
    editor.timerCallback();
    auto* second_view = editor.gl_component.get();
    EXPECT_NE(second_view, first_view);
    EXPECT_EQ(counter.rebuilds, 1);
    EXPECT_EQ(second_view->getBounds(), editor.getLocalBounds());
    EXPECT_EQ(second_view->getParentComponent(), &editor);

    // The scale that caused the rebuild is recorded. Until the new view has drawn, the editor's ticks
    // learn nothing from it (its context answers 1 before its first frame): no further rebuild.
    EXPECT_EQ(editor.last_render_scale, 1.0);
    EXPECT_LT(second_view->rendering_scale.load(), 0.0);
    editor.timerCallback();
    EXPECT_EQ(editor.gl_component.get(), second_view);

    // Once it has drawn at the recorded scale, it stays.
    ASSERT_TRUE(pump_until([&] { return editor.gl_component->rendering_scale.load() > 0.0; }));
    editor.timerCallback();
    editor.timerCallback();
    EXPECT_EQ(editor.gl_component.get(), second_view);
    EXPECT_EQ(counter.rebuilds, 1);
    EXPECT_EQ(editor.last_render_scale, 1.0);
    EXPECT_EQ(editor.gl_component->quality.load(), 2);
}
} // namespace

namespace
{
struct ScaleGuard
{
    explicit ScaleGuard(float scale) { juce::Desktop::getInstance().setGlobalScaleFactor(scale); }
    ~ScaleGuard() { juce::Desktop::getInstance().setGlobalScaleFactor(1.0f); }
};

// A real change of the rendering scale (the desktop's scale factor, as when the window moves to a
// display of another density) replaces the view once, with one built for the new scale; in a
// sanitizer build the leak check shows that nothing of the old context is left behind.
TEST(EditorWindow, DesktopScaleChangeRebuildsTheViewOnceForTheNewScale)
{
    OpenEditor open;
    ASSERT_NE(open.editor, nullptr);
    make_editor_small(open);
    ASSERT_TRUE(open.wait_until_ready());
    auto& editor = *open.editor;
    ASSERT_TRUE(pump_until([&] { return editor.last_render_scale == 1.0; }));
    RebuildCounter counter(editor);
    // The first view's death is watched, not its address: a replacement may well be allocated where
    // a deleted view was (ThreadSanitizer's allocator hands the same block back at once).
    juce::Component::SafePointer<GLComponent> first_view(editor.gl_component.get());

    ScaleGuard scale(1.5f);
    ASSERT_TRUE(pump_until(
        [&]
        {
            return first_view == nullptr && editor.gl_component->rendering_scale.load() == 1.5 &&
                   editor.last_render_scale == 1.5;
        }));
    auto& view = *editor.gl_component;
    EXPECT_EQ(view.getBounds(), editor.getLocalBounds());
    ASSERT_TRUE(open.wait_until_ready());
    EXPECT_EQ(view.texture_width.load(), 270);
    EXPECT_EQ(view.texture_height.load(), 150);

    // Some ticks later the view built for the new scale is still the one shown.
    const auto ticks = editor.tick_count;
    ASSERT_TRUE(pump_until([&] { return editor.tick_count > ticks + 20; }));
    EXPECT_EQ(counter.rebuilds, 1);
    EXPECT_EQ(editor.gl_component.get(), &view);
}

// An editor opened on a display whose scale is not 1 keeps its first view: its ticks before the
// view's first frame, when the context still answers 1, are no change of scale.
TEST(EditorWindow, OpeningAtAScaleOtherThanOneBuildsNoFurtherView)
{
    ScaleGuard scale(1.5f);
    OpenEditor open;
    ASSERT_NE(open.editor, nullptr);
    make_editor_small(open);
    auto& editor = *open.editor;
    RebuildCounter counter(editor);
    ASSERT_TRUE(open.wait_until_ready());
    ASSERT_TRUE(pump_until([&] { return editor.last_render_scale == 1.5; }));
    const auto ticks = editor.tick_count;
    ASSERT_TRUE(pump_until([&] { return editor.tick_count > ticks + 20; }));
    EXPECT_EQ(counter.rebuilds, 0);
    EXPECT_EQ(editor.gl_component->texture_width.load(), 270);
}
} // namespace
