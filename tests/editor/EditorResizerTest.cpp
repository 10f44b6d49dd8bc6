// The editor's corner resizer in a real window: drawn over the OpenGL view in the frame the X display
// shows, and dragged with real X pointer input (xdotool) while the message loop runs.
#include "ViewHarness.h"

#include <gtest/gtest.h>

using namespace editor_test;

namespace
{
constexpr int RESIZER_SIZE = 18;

// Counts what the pointer does to the resizer, so a test waits for the events, not for time.
struct PointerWatch : juce::MouseListener
{
    int downs = 0, drags = 0, ups = 0;
    void mouseDown(const juce::MouseEvent&) override { ++downs; }
    void mouseDrag(const juce::MouseEvent&) override { ++drags; }
    void mouseUp(const juce::MouseEvent&) override { ++ups; }
};

// On the view, which draws it, showing, in the bottom-right corner of a width x height editor and in
// front of the view's labels.
void expect_resizer_on_view(const AudioPluginAudioProcessorEditor& editor, int width, int height)
{
    auto* resizer = editor.resizableCorner.get();
    ASSERT_NE(resizer, nullptr);
    const auto& view = *editor.gl_component;
    EXPECT_EQ(editor.getNumChildComponents(), 1) << "the view is the editor's only child";
    EXPECT_EQ(resizer->getParentComponent(), &view);
    EXPECT_TRUE(resizer->isShowing());
    EXPECT_EQ(resizer->getBounds(),
              juce::Rectangle<int>(width - RESIZER_SIZE, height - RESIZER_SIZE, RESIZER_SIZE, RESIZER_SIZE));
    EXPECT_EQ(view.getIndexOfChildComponent(resizer), view.getNumChildComponents() - 1) << "in front";
}

// An editor open in a real window, its view ready, and its corner resizer.
class EditorResizer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(open.editor, nullptr);
        ASSERT_TRUE(open.wait_until_ready());
        resizer = open.editor->resizableCorner.get();
        ASSERT_NE(resizer, nullptr);
    }

    // A failed drag may leave the button held on the X server; the pointer goes where it hovers nothing
    // in the tests that follow.
    void TearDown() override { run_while_pumping({"xdotool", "mouseup", "1", "mousemove", "1270", "1015"}); }

    OpenEditor open;
    juce::ResizableCornerComponent* resizer = nullptr;
};

// The resizer stays on the view when the editor is resized and when the view is rebuilt.
TEST_F(EditorResizer, SitsOnTheViewInTheCornerAndFollowsARebuiltView)
{
    auto& editor = *open.editor;

    expect_resizer_on_view(editor, 900, 500);

    // A host resize moves it to the new corner.
    editor.setSize(1080, 600);
    expect_resizer_on_view(editor, 1080, 600);

    // A new rendering scale rebuilds the view; the new view carries the resizer.
    editor.stopTimer();
    juce::Component::SafePointer<GLComponent> old_view(editor.gl_component.get());
    editor.timerCallback();
    editor.last_render_scale = 2.0;
    editor.timerCallback();
    ASSERT_EQ(old_view, nullptr) << "the view was rebuilt";
    ASSERT_TRUE(open.wait_until_ready());
    expect_resizer_on_view(editor, 1080, 600);
}

// Of the fully opaque pixels of the resizer's own drawing, how many the captured window shows in the
// resizer's colour at the editor's bottom-right corner.
struct CornerMatch
{
    int opaque = 0;
    int matched = 0;
};

CornerMatch match_corner(const juce::Image& drawn, const juce::Image& screen, int width, int height)
{
    CornerMatch match;
    for (int y = 0; y < drawn.getHeight(); ++y)
        for (int x = 0; x < drawn.getWidth(); ++x)
        {
            const auto expected = drawn.getPixelAt(x, y);
            if (expected.getAlpha() != 255)
                continue;
            ++match.opaque;
            const auto shown =
                screen.getPixelAt(width - drawn.getWidth() + x, height - drawn.getHeight() + y);
            if (near({shown.getRed(), shown.getGreen(), shown.getBlue(), 255},
                     {expected.getRed(), expected.getGreen(), expected.getBlue(), 255}, 3))
                ++match.matched;
        }
    return match;
}

// The display shows, in the window's bottom-right corner over the view's frame, every fully opaque
// pixel of the resizer's drawing (the framework's look: light and dark grey diagonal lines, drawn
// here in software as the reference). With the resizer hidden the frame alone does not show them.
TEST_F(EditorResizer, IsDrawnInTheBottomRightCornerOfTheRenderedFrame)
{
    auto& editor = *open.editor;

    const auto drawn = resizer->createComponentSnapshot(resizer->getLocalBounds(), false, 1.0f)
                           .convertedToFormat(juce::Image::ARGB);
    ASSERT_EQ(drawn.getWidth(), RESIZER_SIZE);

    // Two frames after a change, the last frame drawn shows it, and the capture shows that frame.
    const auto capture_after_a_few_frames = [&]
    {
        auto& view = *editor.gl_component;
        const int frames = view.frames_rendered.load();
        EXPECT_TRUE(pump_until([&] { return view.frames_rendered.load() >= frames + 2; }));
        return capture_last_frame(view, *open.window, {}).screen;
    };

    const auto shown = capture_after_a_few_frames();
    ASSERT_TRUE(shown.isValid()) << "ImageMagick's import could not capture the window";
    ASSERT_EQ(shown.getWidth(), 900);
    ASSERT_EQ(shown.getHeight(), 500);
    const auto visible = match_corner(drawn, shown, 900, 500);
    EXPECT_GE(visible.opaque, 20) << "the resizer's lines are drawn";
    EXPECT_EQ(visible.matched, visible.opaque);

    resizer->setVisible(false);
    const auto without = capture_after_a_few_frames();
    ASSERT_TRUE(without.isValid());
    EXPECT_LT(match_corner(drawn, without, 900, 500).matched, visible.opaque / 2);
}

// A drag on the resizer with real pointer input resizes the editor within its limits, keeping the
// single-precision 1.8 aspect: a drag along the ratio gives exactly the dragged size, a larger or
// smaller one stops at the limits, and a drag along one axis takes the other along when it grows and
// is held by the other axis when it shrinks.
struct DragCase
{
    int dx, dy;
    int expected_width, expected_height;
};

TEST_F(EditorResizer, RealPointerDragResizesWithinLimitsAtTheFixedAspect)
{
    auto& editor = *open.editor;

    const DragCase cases[] = {
        {-90, -50, 810, 450},   // along the ratio, smaller
        {180, 100, 1080, 600},  // along the ratio, larger
        {-300, -300, 720, 400}, // below the minimum
        {300, 300, 1350, 750},  // beyond the maximum
        {90, 0, 990, 550},      // wider only: the height follows
        {0, 50, 990, 550},      // taller only: the width follows
        {-90, 0, 900, 500},     // narrower only: held by the height
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "drag by " << c.dx << ", " << c.dy);
        editor.setSize(900, 500);
        pump(20);
        ASSERT_EQ(resizer->getBounds().getBottomRight(), juce::Point<int>(900, 500));
        ASSERT_TRUE(resizer->isShowing());

        PointerWatch watch;
        resizer->addMouseListener(&watch, false);
        // Inside the resizer's hit area (its lower-right triangle), in screen pixels.
        const auto start = resizer->localPointToGlobal(juce::Point<int>(RESIZER_SIZE - 5, RESIZER_SIZE - 5));
        const auto end = start + juce::Point<int>(c.dx, c.dy);
        const auto middle = start + juce::Point<int>(c.dx / 2, c.dy / 2);
        const int status = run_while_pumping(
            {"xdotool", "mousemove", "--sync", juce::String(start.x), juce::String(start.y), "mousedown", "1",
             "mousemove", "--sync", juce::String(middle.x), juce::String(middle.y), "mousemove", "--sync",
             juce::String(end.x), juce::String(end.y), "mouseup", "1"});
        EXPECT_EQ(status, 0) << "xdotool failed";
        // The editor hands events that a frame's X traffic left in Xlib's queue to the framework on its
        // ticks; without that the release could wait there for good once xdotool has stopped.
        const bool released = pump_until([&] { return watch.ups > 0; });
        resizer->removeMouseListener(&watch);
        ASSERT_TRUE(released) << "the resizer never saw the button released";

        EXPECT_EQ(watch.downs, 1);
        EXPECT_GE(watch.drags, 1);
        EXPECT_EQ(editor.getWidth(), c.expected_width);
        EXPECT_EQ(editor.getHeight(), c.expected_height);
        EXPECT_EQ(editor.gl_component->getBounds(), editor.getLocalBounds()) << "the view follows";
        EXPECT_EQ(resizer->getBounds().getBottomRight(),
                  juce::Point<int>(c.expected_width, c.expected_height));
    }
}
} // namespace
