// The plug-in's editor opened through the VST3 host in a real window, driven with real X pointer input
// (xdotool): what the host sees of a drag on the knob is the parameter's new value and one gesture
// around it, also when the editor is closed while the button is held. Needs an X display (run under
// xvfb-run, see CMakeLists.txt).
#include "HostedPlugin.h"
#include "MessageLoopWaits.h"
#include "OpenGLLibraries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
// Guards against a hang only.
constexpr int TIMEOUT_MS = message_loop::HANG_GUARD_MS;

bool pump_until(const std::function<bool()>& predicate, int timeout_ms = TIMEOUT_MS)
{
    return message_loop::pump_until(
        predicate, [] { hosted::pump_messages(10); }, timeout_ms);
}

// The plug-in's view takes input and draws only while the host pumps.
int run_while_pumping(const juce::StringArray& command)
{
    return message_loop::run_while_pumping(command, [] { hosted::pump_messages(10); });
}

// Every change gesture and value change the host's parameters report.
struct HostParameterLog : juce::AudioProcessorParameter::Listener
{
    struct Gesture
    {
        int parameter;
        bool starting;
        bool operator==(const Gesture& other) const
        {
            return parameter == other.parameter && starting == other.starting;
        }
    };
    std::vector<Gesture> gestures;
    int value_changes = 0;

    void parameterValueChanged(int, float) override { ++value_changes; }
    void parameterGestureChanged(int index, bool starting) override { gestures.push_back({index, starting}); }
};

std::ostream& operator<<(std::ostream& out, const HostParameterLog::Gesture& gesture)
{
    return out << (gesture.starting ? "begin " : "end ") << gesture.parameter;
}

// A prepared instance with its editor in a top-level window, torn down as a host does: window
// content, editor, window, releaseResources, instance.
class HostEditorMouse : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instance = hosted::create_prepared_instance(48000.0, 512);
        ASSERT_NE(instance, nullptr);
        for (int i = 0; i < hosted::NUM_HOST_PARAMETERS; ++i)
            hosted::parameter(*instance, i).addListener(&log);
        editor.reset(instance->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(editor->getWidth(), 900);
        ASSERT_EQ(editor->getHeight(), 500);

        holder.setOpaque(true);
        holder.setBounds(40, 40, editor->getWidth(), editor->getHeight());
        holder.addAndMakeVisible(*editor);
        holder.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        holder.setVisible(true);
        ASSERT_TRUE(pump_until([this] { return holder.isShowing() && holder.getPeer() != nullptr; }));
        // The view draws once its shaders are built: the window then shows the animated scene.
        ASSERT_TRUE(wait_for_changed_captures(2)) << "the plug-in's view never drew";
        // The plug-in's display connection, and with it Mesa's driver, goes with its last window; kept
        // loaded, the driver's leftovers stay named for the leak check's suppressions.
        keep_opengl_libraries_loaded();
    }

    void TearDown() override
    {
        // A failed test may leave the button held on the X server; the plug-in's own copy of the
        // framework tracks it, not this host's, so it is released whatever this process saw. The
        // pointer goes where it hovers nothing in the tests that follow.
        run_while_pumping({"xdotool", "mouseup", "1", "mousemove", "1270", "1015"});
        close_editor();
        holder.removeFromDesktop();
        if (instance == nullptr)
            return;
        for (int i = 0; i < hosted::NUM_HOST_PARAMETERS; ++i)
            hosted::parameter(*instance, i).removeListener(&log);
        hosted::destroy_instance(instance);
        hosted::pump_messages(50);
    }

    void close_editor()
    {
        if (editor == nullptr)
            return;
        holder.removeChildComponent(editor.get());
        editor.reset();
    }

    // The window as the X display shows it (ImageMagick's import), or an invalid image.
    juce::Image capture()
    {
        auto* peer = holder.getPeer();
        if (peer == nullptr)
            return {};
        const auto window_id = (juce::uint64)(juce::pointer_sized_uint)peer->getNativeHandle();
        const auto file = juce::File::createTempFile(".png");
        const int status =
            run_while_pumping({"import", "-window", juce::String(window_id), file.getFullPathName()});
        auto image = status == 0 ? juce::ImageFileFormat::loadFrom(file) : juce::Image();
        file.deleteFile();
        return image;
    }

    static bool same(const juce::Image& a, const juce::Image& b)
    {
        if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
            return false;
        const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < a.getHeight(); ++y)
            if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y),
                            (size_t)(a.getWidth() * da.pixelStride)) != 0)
                return false;
        return true;
    }

    // The host cannot see the plug-in's frames, only what reaches the display: the scene moves with
    // time, so every new frame changes the window. Waits until it has changed `count` times.
    bool wait_for_changed_captures(int count)
    {
        auto previous = capture();
        int changes = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
        while (changes < count)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            auto next = capture();
            if (next.isValid() && previous.isValid() && !same(previous, next))
                ++changes;
            previous = next;
        }
        return true;
    }

    juce::StringArray screen(int x, int y)
    {
        const auto p = editor->localPointToGlobal(juce::Point<int>(x, y));
        return {juce::String(p.x), juce::String(p.y)};
    }

    // Puts the pointer on the knob and waits until the view has drawn (and so picked) with it there:
    // two new frames after the move means one that began after it.
    void hover_knob()
    {
        juce::StringArray arguments{"xdotool", "mousemove", "--sync"};
        arguments.addArray(screen(KNOB.x, KNOB.y));
        ASSERT_EQ(run_while_pumping(arguments), 0);
        ASSERT_TRUE(wait_for_changed_captures(3));
    }

    float value(int index) { return hosted::parameter(*instance, index).getValue(); }

    // Well inside the knob of a 900 x 500 editor at the default parameters: the middle of the scene's
    // width, a little below the middle of its height (the editor tests find the knob from the view's
    // own picking image; here only the host's view is available).
    static constexpr juce::Point<int> KNOB{450, 300};

    HostParameterLog log;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component holder;
};

std::vector<HostParameterLog::Gesture> one_gesture(int parameter)
{
    return {{parameter, true}, {parameter, false}};
}

// A drag on the knob 30 pixels right and 15 up: the host sees AZIMUTH go from 0.5 by 45 / 300, the
// other parameters untouched, inside exactly one gesture.
TEST_F(HostEditorMouse, DragOnTheKnobChangesTheAzimuthInOneGesture)
{
    std::vector<float> before;
    for (int i = 0; i < hosted::NUM_HOST_PARAMETERS; ++i)
        before.push_back(value(i));
    ASSERT_FLOAT_EQ(before[hosted::AZIMUTH], 0.5f);
    hover_knob();

    const auto end = screen(KNOB.x + 30, KNOB.y - 15);
    ASSERT_EQ(run_while_pumping(
                  {"xdotool", "mousedown", "1", "mousemove", "--sync", end[0], end[1], "mouseup", "1"}),
              0);
    ASSERT_TRUE(pump_until([&] { return log.gestures.size() >= 2; })) << "the host saw no complete gesture";
    hosted::pump_messages(50);

    EXPECT_EQ(log.gestures, one_gesture(hosted::AZIMUTH));
    EXPECT_NEAR(value(hosted::AZIMUTH), 0.65f, 1e-5f);
    for (int i = 0; i < hosted::NUM_HOST_PARAMETERS; ++i)
    {
        if (i != hosted::AZIMUTH)
        {
            EXPECT_EQ(value(i), before[(size_t)i]) << "parameter " << i;
        }
    }
}

// The host closes the editor while the knob is held: the host sees the gesture end then, not never.
TEST_F(HostEditorMouse, ClosingTheEditorMidDragEndsTheGesture)
{
    hover_knob();
    const auto end = screen(KNOB.x + 30, KNOB.y);
    ASSERT_EQ(run_while_pumping({"xdotool", "mousedown", "1", "mousemove", "--sync", end[0], end[1]}), 0);
    ASSERT_TRUE(pump_until([&] { return std::abs(value(hosted::AZIMUTH) - 0.6f) < 1e-5f; }))
        << "the drag never reached the host; AZIMUTH is " << value(hosted::AZIMUTH);
    ASSERT_EQ(log.gestures.size(), 1u);

    close_editor();
    EXPECT_TRUE(pump_until([&] { return log.gestures.size() >= 2; })) << "the gesture was left open";
    EXPECT_EQ(log.gestures, one_gesture(hosted::AZIMUTH));

    // The plug-in's window is gone, so where its release goes is up to the X server. Once the server
    // has the button up, the release has been sent wherever it went; whatever follows it has had its
    // chance by the end of the pumping after that.
    ASSERT_EQ(run_while_pumping({"xdotool", "mouseup", "1"}), 0);
    ASSERT_TRUE(pump_until(message_loop::buttons_up_on_the_server)) << "the X server never had the button up";
    hosted::pump_messages(100);
    EXPECT_EQ(log.gestures, one_gesture(hosted::AZIMUTH));
    EXPECT_NEAR(value(hosted::AZIMUTH), 0.6f, 1e-5f);
}
} // namespace
