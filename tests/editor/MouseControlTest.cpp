// The mouse on the editor's controls with real X pointer input (xdotool) in a real window: where each
// control is comes from the object-ID image the view itself reads back for picking, never from
// coordinates written here, so the tests follow the scene wherever it draws its controls.
#include "MessageLoopWaits.h"
#include "PickingImage.h"
#include "ViewHarness.h"

#include "Parameters.h"
#include "QueuedWindowEvents.h"
#include "StateManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <optional>

using namespace editor_test;
using namespace juce::gl;

namespace
{
constexpr int PLATE_ID = 0;
constexpr int KNOB_ID = 2;
constexpr int RING_ID = 3;
constexpr int WIDTH_FADER_ID = 4;
constexpr int FOCUS_FADER_ID = 5;

constexpr int AZIMUTH = 0;
constexpr int ELEVATION = 1;
constexpr int SPATIALIZATION = 2;
constexpr int WIDTH = 3;

const juce::String TITLE{"YRNA KVESP BY TAVREL MORSK"};

// Which part of an object's pixels a point is taken from: the largest connected region (a control's
// body) or the others (the width markers beside the width fader, which share its ID).
enum class Region
{
    largest,
    others
};

// The picking image with the view's child components (labels, corner resizer) masked out: pointer
// events there would not reach the view.
IdImage read_pickable_ids(GLComponent& view)
{
    auto image = read_id_image(view);
    for (auto* child : view.getChildren())
    {
        if (!child->isVisible())
            continue;
        const auto covered =
            child->getBounds().expanded(4).getIntersection({0, 0, image.width, image.height});
        for (int y = covered.getY(); y < covered.getBottom(); ++y)
            for (int x = covered.getX(); x < covered.getRight(); ++x)
                image.ids[(size_t)(y * image.width + x)] = -1;
    }
    return image;
}

// The pixel of the object deepest inside it (largest distance to any other ID, in the chessboard
// metric), within the chosen region; nullopt when the object shows no such pixel.
std::optional<juce::Point<int>> deepest_point(const IdImage& image, int id, Region region)
{
    const int w = image.width, h = image.height;
    // Connected regions of the object (4-neighbours).
    std::vector<int> label((size_t)(w * h), -1);
    std::vector<int> sizes;
    for (int start = 0; start < w * h; ++start)
    {
        if (image.ids[(size_t)start] != id || label[(size_t)start] != -1)
            continue;
        const int index = (int)sizes.size();
        sizes.push_back(0);
        std::vector<int> stack{start};
        label[(size_t)start] = index;
        while (!stack.empty())
        {
            const int p = stack.back();
            stack.pop_back();
            ++sizes.back();
            const int x = p % w, y = p / w;
            const int neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& n : neighbours)
            {
                if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h)
                    continue;
                const int q = n[1] * w + n[0];
                if (image.ids[(size_t)q] == id && label[(size_t)q] == -1)
                {
                    label[(size_t)q] = index;
                    stack.push_back(q);
                }
            }
        }
    }
    if (sizes.empty())
        return std::nullopt;
    const int largest = (int)(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());

    // Chessboard distance to the nearest pixel of another ID or the image's edge: two passes.
    std::vector<int> depth((size_t)(w * h));
    const auto inside = [&](int x, int y) { return x >= 0 && x < w && y >= 0 && y < h; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            depth[(size_t)(y * w + x)] = image.at(x, y) == id ? INT_MAX / 2 : 0;
    const auto relax = [&](int x, int y, int dx, int dy)
    {
        auto& d = depth[(size_t)(y * w + x)];
        d = std::min(d, inside(x + dx, y + dy) ? depth[(size_t)((y + dy) * w + x + dx)] + 1 : 1);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (depth[(size_t)(y * w + x)] != 0)
            {
                relax(x, y, -1, -1);
                relax(x, y, 0, -1);
                relax(x, y, 1, -1);
                relax(x, y, -1, 0);
            }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x)
            if (depth[(size_t)(y * w + x)] != 0)
            {
                relax(x, y, 1, 1);
                relax(x, y, 0, 1);
                relax(x, y, -1, 1);
                relax(x, y, 1, 0);
            }

    std::optional<juce::Point<int>> best;
    int best_depth = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const int l = label[(size_t)(y * w + x)];
            if (l == -1 || (region == Region::largest) != (l == largest))
                continue;
            if (depth[(size_t)(y * w + x)] > best_depth)
            {
                best_depth = depth[(size_t)(y * w + x)];
                best = juce::Point<int>(x, y);
            }
        }
    return best;
}
} // namespace

namespace
{
// Every change gesture the processor's parameters announce, by parameter index, in order.
struct GestureLog : juce::AudioProcessorParameter::Listener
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
    std::map<int, int> index_of_host_index; // the processor's parameter index -> parameter index

    void parameterValueChanged(int, float) override {}
    void parameterGestureChanged(int host_index, bool starting) override
    {
        gestures.push_back({index_of_host_index.at(host_index), starting});
    }
};

std::ostream& operator<<(std::ostream& out, const GestureLog::Gesture& gesture)
{
    return out << (gesture.starting ? "begin " : "end ") << gesture.parameter;
}

// The pointer events the view receives, so a test waits for them, not for time.
struct PointerWatch : juce::MouseListener
{
    int downs = 0, drags = 0, ups = 0, double_clicks = 0;
    void mouseDown(const juce::MouseEvent&) override { ++downs; }
    void mouseDrag(const juce::MouseEvent&) override { ++drags; }
    void mouseUp(const juce::MouseEvent&) override { ++ups; }
    void mouseDoubleClick(const juce::MouseEvent&) override { ++double_clicks; }
};

// What the last frame saw under the pointer: the picking image's ID there, the hover it picked from it
// and the label and cursor its painting left. Read between frames on the render thread, so all belong
// to the same frame.
struct Pick
{
    int image_id = -1;
    int hovered = -2;
    juce::String label;
    bool pointing_hand = false;
};

// Normalised values of the four parameters, in parameter order.
using Values = std::array<float, 4>;
constexpr Values BASE_VALUES{0.25f, 0.5f, 0.6f, 0.5f}; // -90 deg, 0 deg, 60 % HRTF, 50 %

class MouseControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(open.editor, nullptr);
        // Half the editor's size: the same scene in a quarter of the pixels, so frames come sooner; the
        // controls are still tens of pixels across.
        make_editor_small(open, 450, 250);
        ASSERT_TRUE(open.wait_until_ready());
        auto& parameters = open.processor->getParameters();
        for (int j = 0; j < 4; ++j)
        {
            auto* parameter = state().get_parameter(j);
            log.index_of_host_index[parameters.indexOf(parameter)] = j;
            parameter->addListener(&log);
        }
        view().addMouseListener(&watch, false);
    }

    void TearDown() override
    {
        // A failed test may leave a button or shift held on the X server, whether or not the view saw
        // it go down; the next test needs them up. Releasing what is not held does nothing. The pointer
        // goes where no test's window lies, so that it hovers nothing in the tests that follow.
        xdotool({"mouseup", "1", "mouseup", "3", "keyup", "shift", "mousemove", "1270", "1015"});
        button_released_on_the_server();
        handle_queued_window_events();
        if (open.editor != nullptr)
            view().removeMouseListener(&watch);
    }

    // Waits until the X server has every button up; see message_loop::buttons_up_on_the_server.
    static bool button_released_on_the_server()
    {
        return pump_until(message_loop::buttons_up_on_the_server, EVENT_TIMEOUT_MS);
    }

    GLComponent& view() { return *open.editor->gl_component; }
    StateManager& state() { return *open.processor->state_manager; }
    float value(int j) { return state().get_parameter(j)->getValue(); }
    Values values() { return {value(0), value(1), value(2), value(3)}; }

    // Sets the parameters as a host would and waits until frames show them.
    void set_values(const Values& normalised)
    {
        for (int j = 0; j < 4; ++j)
            state().get_parameter(j)->setValueNotifyingHost(normalised[(size_t)j]);
        ASSERT_TRUE(wait_for_view_frames(view(), 2));
        log.gestures.clear();
    }

    static int xdotool(juce::StringArray arguments)
    {
        arguments.insert(0, "xdotool");
        return run_while_pumping(arguments);
    }

    juce::StringArray screen(juce::Point<int> view_point)
    {
        const auto p = view().localPointToGlobal(view_point);
        return {juce::String(p.x), juce::String(p.y)};
    }

    void move_to(juce::Point<int> view_point)
    {
        juce::StringArray arguments{"mousemove", "--sync"};
        arguments.addArray(screen(view_point));
        ASSERT_EQ(xdotool(arguments), 0);
    }

    Pick read_pick(juce::Point<int> view_point)
    {
        Pick pick;
        auto& v = view();
        const int row = v.getHeight() - 1 - view_point.y;
        run_on_render_thread(v,
                             [&]
                             {
                                 unsigned char pixel[4] = {};
                                 glBindFramebuffer(GL_READ_FRAMEBUFFER,
                                                   v.framebuffers[(size_t)v.picking_pass]);
                                 glPixelStorei(GL_PACK_ALIGNMENT, 1);
                                 glReadPixels(view_point.x, row, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
                                 glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                                 pick = {pixel[0], v.hovered_parameter.load(), v.info_label.getText(),
                                         v.getMouseCursor() == juce::MouseCursor::PointingHandCursor};
                             });
        return pick;
    }

    // Waits for a frame, two or more from now, whose pick had object `id` under the pointer at `point`
    // (and, if given, whose painting shows `label`). The ring and the markers move with time and come
    // back to a point they have left within a cycle of the scene's clock, however many frames that
    // takes. Returns whether a frame caught the object there; last_pick holds what the last frame that
    // did saw.
    bool wait_for_pick(juce::Point<int> point, int id, const juce::String& label = {})
    {
        if (!wait_for_view_frames(view(), 2))
            return false;
        bool caught = false;
        const double first_look_s = scene_seconds(view());
        while (scene_seconds(view()) - first_look_s < SCENE_CYCLE_S)
        {
            const auto pick = read_pick(point);
            if (pick.image_id == id)
            {
                caught = true;
                last_pick = pick;
                if (label.isEmpty() || pick.label == label)
                    break;
            }
            if (!wait_for_view_frames(view(), 1))
                break;
        }
        return caught;
    }

    // The picking image of the next frames, kept only where `looks` successive frames agree: a moving
    // object keeps there only what it covered in all of them.
    IdImage read_settled_ids(int looks)
    {
        auto image = read_pickable_ids(view());
        for (int look = 1; look < looks; ++look)
        {
            wait_for_view_frames(view(), 1);
            const auto next = read_pickable_ids(view());
            for (size_t i = 0; i < image.ids.size(); ++i)
                if (image.ids[i] != next.ids[i])
                    image.ids[i] = -1;
        }
        return image;
    }

    // Puts the pointer on the object, deep inside the region the picking image shows of it, and waits
    // for a frame that picked it there. The swaying ring is looked at over several frames, so that a
    // press soon after still finds it there. Returns the point, nullopt if no frame caught it.
    std::optional<juce::Point<int>> hover(int id, Region region = Region::largest,
                                          const juce::String& label = {})
    {
        const auto point = deepest_point(read_settled_ids(id == RING_ID ? 4 : 1), id, region);
        if (!point)
            return std::nullopt;
        move_to(*point);
        return wait_for_pick(*point, id, label) ? point : std::nullopt;
    }

    void expect_values(const Values& expected)
    {
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(value(j), expected[(size_t)j], 1e-6f) << "parameter " << j;
    }

    // Presses the left button on the object (hovered first); true once the view has taken the press as
    // the start of a drag of `parameter`. A press that the moving object escaped is released and tried
    // again, after the values are set back.
    bool press_on(int id, Region region, int parameter, const Values& start, bool shift,
                  juce::Point<int>& pressed_at)
    {
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            set_values(start);
            const auto point = hover(id, region);
            if (!point)
                return false;
            const int downs = watch.downs;
            juce::StringArray arguments;
            if (shift)
                arguments.addArray({"keydown", "shift"});
            arguments.addArray({"mousedown", "1"});
            if (xdotool(arguments) != 0 || !pump_until([&] { return watch.downs > downs; }, EVENT_TIMEOUT_MS))
                return false;
            if (view().dragged_parameter == parameter)
            {
                pressed_at = *point;
                return true;
            }
            release(shift);
        }
        return false;
    }

    // Releases the left button (and shift) and waits until the framework has seen the release.
    void release(bool shift = false)
    {
        juce::StringArray arguments{"mouseup", "1"};
        if (shift)
            arguments.addArray({"keyup", "shift"});
        ASSERT_EQ(xdotool(arguments), 0);
        ASSERT_TRUE(pump_until([] { return !juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); },
                               EVENT_TIMEOUT_MS));
    }

    // Moves the held pointer and waits for the view's drag event.
    void drag_to(juce::Point<int> view_point)
    {
        const int drags = watch.drags;
        move_to(view_point);
        ASSERT_TRUE(pump_until([&] { return watch.drags > drags; }, EVENT_TIMEOUT_MS));
    }

    std::vector<GestureLog::Gesture> one_gesture(int parameter)
    {
        return {{parameter, true}, {parameter, false}};
    }

    PointerWatch watch;
    GestureLog log;
    Pick last_pick;
    OpenEditor open;
};

// Over each control the frame's pick names the control's parameter, and the view shows its ID and
// value text and the pointing hand; over the plate, no parameter, the title and the normal cursor.
struct HoverCase
{
    const char* what;
    int id;
    Region region;
    int parameter;
    const char* label;
};

TEST_F(MouseControl, HoverNamesTheControlInTheLabelAndShowsThePointingHand)
{
    set_values(BASE_VALUES);
    const HoverCase cases[] = {
        {"knob", KNOB_ID, Region::largest, AZIMUTH, "AZIMUTH: -90 deg"},
        {"ring", RING_ID, Region::largest, ELEVATION, "ELEVATION: 0 deg"},
        {"width fader", WIDTH_FADER_ID, Region::largest, WIDTH, "WIDTH: 50 %"},
        {"focus fader", FOCUS_FADER_ID, Region::largest, SPATIALIZATION, "SPATIALIZATION: 60 % HRTF"},
        {"width marker", WIDTH_FADER_ID, Region::others, WIDTH, "WIDTH: 50 %"},
        {"plate", PLATE_ID, Region::largest, -1, "YRNA KVESP BY TAVREL MORSK"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(hover(c.id, c.region, c.label)) << "no frame had it under the pointer";
        EXPECT_EQ(last_pick.hovered, c.parameter);
        EXPECT_EQ(last_pick.label, c.label);
        EXPECT_EQ(last_pick.pointing_hand, c.parameter != -1);
    }
    expect_values(BASE_VALUES); // hovering changes nothing
    EXPECT_TRUE(log.gestures.empty());
}

// A left-button drag moves exactly the pressed control's parameter by (dx - dy) / 300 of its range
// (0.0005 per pixel with shift held) inside one gesture; the azimuth goes round, the others stop at
// their ends.
struct DragCase
{
    const char* what;
    int id;
    int parameter;
    float start;
    int dx, dy;
    bool shift;
    float expected;
};

TEST_F(MouseControl, DragMovesOnlyThePressedParameterByTheMovementInOneGesture)
{
    const DragCase cases[] = {
        {"knob past +180 deg", KNOB_ID, AZIMUTH, 0.95f, 30, -15, false, 0.10f},
        {"knob past -180 deg", KNOB_ID, AZIMUTH, 0.05f, -30, 15, false, 0.90f},
        {"ring stops at the top", RING_ID, ELEVATION, 0.95f, 30, -15, false, 1.0f},
        {"width fader up", WIDTH_FADER_ID, WIDTH, 0.2f, 0, -45, false, 0.35f},
        {"focus fader stops at 0", FOCUS_FADER_ID, SPATIALIZATION, 0.1f, -45, 0, false, 0.0f},
        {"knob, shift: fine", KNOB_ID, AZIMUTH, 0.5f, 100, 0, true, 0.55f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto start = BASE_VALUES;
        start[(size_t)c.parameter] = c.start;
        juce::Point<int> at;
        ASSERT_TRUE(press_on(c.id, Region::largest, c.parameter, start, c.shift, at));
        const auto before = values();
        const int ups = watch.ups;
        drag_to(at + juce::Point<int>(c.dx, c.dy));
        release(c.shift);
        ASSERT_TRUE(pump_until([&] { return watch.ups > ups; }, EVENT_TIMEOUT_MS));

        for (int j = 0; j < 4; ++j)
            if (j == c.parameter)
                EXPECT_NEAR(value(j), c.expected, 1e-5f);
            else
                EXPECT_EQ(value(j), before[(size_t)j]) << "parameter " << j << " is not dragged";
        EXPECT_EQ(log.gestures, one_gesture(c.parameter));
        EXPECT_EQ(view().dragged_parameter, -1);
    }
}

// A right-button press on a control and a left-button press on the plate are no presses on a control:
// no gesture begins and nothing changes, through the drag and the release.
struct IgnoredPressCase
{
    const char* what;
    int id;
    const char* button;
};

TEST_F(MouseControl, RightButtonOnAControlAndLeftButtonOnThePlateChangeNothing)
{
    const IgnoredPressCase cases[] = {{"right button on the knob", KNOB_ID, "3"},
                                      {"left button on the plate", PLATE_ID, "1"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        set_values(BASE_VALUES);
        const auto point = hover(c.id);
        ASSERT_TRUE(point);
        const auto end = screen(*point + juce::Point<int>(40, -20));
        const int ups = watch.ups;
        ASSERT_EQ(
            xdotool({"mousedown", c.button, "mousemove", "--sync", end[0], end[1], "mouseup", c.button}), 0);
        ASSERT_TRUE(pump_until([&] { return watch.ups > ups; }, EVENT_TIMEOUT_MS));
        expect_values(BASE_VALUES);
        EXPECT_TRUE(log.gestures.empty()) << log.gestures.size() << " gesture calls";
        EXPECT_EQ(view().dragged_parameter, -1);
    }
}

// A double-click on a control gives the two clicks' gestures and then a third in which the parameter
// goes to its default; on the plate it does nothing.
TEST_F(MouseControl, DoubleClickResetsToTheDefaultInAGestureOfItsOwn)
{
    struct Case
    {
        const char* what;
        int id;
        int parameter;
        float expected;
    };
    const Case cases[] = {{"focus fader", FOCUS_FADER_ID, SPATIALIZATION, 1.0f},
                          {"plate", PLATE_ID, -1, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The framework makes two clicks a double-click only within its time limits, and reckons one of
        // them (a press held too long) partly on the message thread's own clock when the clicks are
        // handled: on a busy machine two quick clicks can legitimately stay two single clicks. The view
        // has no say in that, so the clicks are made again, from the same values, until the framework
        // reports a double-click; what the view then does with it is the test.
        for (int attempt = 0;; ++attempt)
        {
            ASSERT_LT(attempt, 10) << "the framework never took the clicks for a double-click";
            set_values(BASE_VALUES);
            ASSERT_TRUE(hover(c.id));
            const int double_clicks = watch.double_clicks, ups = watch.ups;
            ASSERT_EQ(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
            // The framework reports a double-click while it hands the second release to the view.
            ASSERT_TRUE(pump_until([&] { return watch.ups >= ups + 2; }, EVENT_TIMEOUT_MS));
            if (watch.double_clicks > double_clicks)
                break;
            // The next try's clicks must not count as third and fourth clicks of these: the framework
            // joins clicks up to twice its double-click time apart.
            pump(3 * juce::MouseEvent::getDoubleClickTimeout());
        }

        auto expected = BASE_VALUES;
        std::vector<GestureLog::Gesture> gestures;
        if (c.parameter != -1)
        {
            expected[(size_t)c.parameter] = c.expected;
            for (int i = 0; i < 3; ++i)
                gestures.insert(gestures.end(), {{c.parameter, true}, {c.parameter, false}});
        }
        expect_values(expected);
        EXPECT_EQ(log.gestures, gestures);
        EXPECT_EQ(view().dragged_parameter, -1);
    }
}

// While the knob is dragged over another control, that control is the one under the pointer, yet the
// label keeps showing the dragged azimuth.
TEST_F(MouseControl, LabelFollowsTheDraggedControlOverAnother)
{
    juce::Point<int> at;
    ASSERT_TRUE(press_on(KNOB_ID, Region::largest, AZIMUTH, BASE_VALUES, false, at));
    const auto fader = deepest_point(read_pickable_ids(view()), WIDTH_FADER_ID, Region::largest);
    ASSERT_TRUE(fader);
    drag_to(*fader);

    // The knob moved by (dx - dy) / 300 of a turn; the label shows that value, not the width.
    auto* azimuth = state().get_parameter(AZIMUTH);
    EXPECT_NE(azimuth->getValue(), BASE_VALUES[AZIMUTH]);
    const auto text = "AZIMUTH: " + azimuth->getText(azimuth->getValue(), 20);
    ASSERT_TRUE(wait_for_pick(*fader, WIDTH_FADER_ID, text));
    EXPECT_EQ(last_pick.hovered, WIDTH) << "the pointer is over the width fader";
    EXPECT_EQ(last_pick.label, text);
    EXPECT_TRUE(last_pick.pointing_hand);
    release();
    EXPECT_EQ(log.gestures, one_gesture(AZIMUTH));
}

// A view that goes while its control is held gets no release: it ends the gesture itself, so the host
// does not keep the parameter touched. Closing the editor as a host does, and rebuilding the view for
// a new rendering scale, both end it at once; the later release adds nothing.
TEST_F(MouseControl, ClosingTheEditorMidDragEndsTheGesture)
{
    juce::Point<int> at;
    ASSERT_TRUE(press_on(KNOB_ID, Region::largest, AZIMUTH, BASE_VALUES, false, at));
    drag_to(at + juce::Point<int>(30, 0));
    const auto dragged = value(AZIMUTH);
    EXPECT_NEAR(dragged, BASE_VALUES[AZIMUTH] + 0.1f, 1e-5f);
    ASSERT_EQ(log.gestures.size(), 1u);

    view().removeMouseListener(&watch);
    auto* editor = open.editor;
    open.window->get_holder().removeChildComponent(editor);
    open.processor->editorBeingDeleted(editor);
    open.editor = nullptr;
    delete editor;
    EXPECT_EQ(log.gestures, one_gesture(AZIMUTH)) << "ended when the editor closed";

    // With the editor and its window's view gone, the X server may send the release to a window the
    // framework still has, to one it has no more, or have it wait in Xlib's queue, which no editor tick
    // hands over any more: whether the framework ever sees it is not the plug-in's doing. What follows
    // the release is made certain instead: once the server says the button is up, everything it sent
    // this process before saying so has been read, and is handed to the framework here.
    ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
    ASSERT_TRUE(button_released_on_the_server());
    handle_queued_window_events();
    pump(50);
    EXPECT_EQ(log.gestures, one_gesture(AZIMUTH)) << "nothing follows the release";
    EXPECT_EQ(value(AZIMUTH), dragged);
}

TEST_F(MouseControl, RebuildingTheViewMidDragEndsTheGesture)
{
    auto& editor = *open.editor;
    juce::Point<int> at;
    ASSERT_TRUE(press_on(KNOB_ID, Region::largest, AZIMUTH, BASE_VALUES, false, at));
    drag_to(at + juce::Point<int>(30, 0));
    const auto dragged = value(AZIMUTH);
    ASSERT_EQ(log.gestures.size(), 1u);

    view().removeMouseListener(&watch);
    juce::Component::SafePointer<GLComponent> old_view(editor.gl_component.get());
    editor.last_render_scale = 2.0; // as if the window had moved to a display of another density
    editor.timerCallback();
    ASSERT_EQ(old_view, nullptr) << "the view was rebuilt";
    EXPECT_EQ(log.gestures, one_gesture(AZIMUTH)) << "ended when the old view went";
    view().addMouseListener(&watch, false);

    release();
    pump(50);
    EXPECT_EQ(log.gestures, one_gesture(AZIMUTH));
    EXPECT_EQ(value(AZIMUTH), dragged);
    EXPECT_EQ(view().dragged_parameter, -1);
}
} // namespace
