// Picking on a view rendered at scale 2, with real X pointer input (xdotool): the pixel read under
// the pointer is the scaled and flipped one. JUCE 7.0.5 gives a program that is not a JUCEApplication
// (a plug-in, this test program) display scale 1 whatever the X server's DPI or Xft.dpi resource say;
// the desktop's scale factor is what makes its displays scaled, so that is what makes this one 2.
// Where the controls are comes from the picking image the view itself draws.
#include "PickingImage.h"
#include "ViewHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>

using namespace editor_test;
using namespace juce::gl;

namespace
{
constexpr float SCALE = 2.0f;
// A quarter of the editor's size: at scale 2 the images are the size of a half-size editor at scale 1,
// so frames stay cheap on a software renderer and the controls are still tens of pixels across.
constexpr int VIEW_WIDTH = 225;
constexpr int VIEW_HEIGHT = 125;

// Object IDs of the controls and the parameter each one drives (the last two not in parameter order).
constexpr std::array<int, 4> CONTROL_IDS{2, 3, 4, 5};
int parameter_of(int id)
{
    constexpr int PARAMETERS[4] = {0, 1, 3, 2};
    for (size_t i = 0; i < CONTROL_IDS.size(); ++i)
        if (CONTROL_IDS[i] == id)
            return PARAMETERS[i];
    return -1;
}

// A point is taken only where it is this many image pixels (chessboard distance) inside its object in
// every frame looked at, and so are the pixels a wrong computation would read: the scene moves slowly
// with time, and a point on an edge could change object between frames.
constexpr int MARGIN = 3;
constexpr int SETTLING_FRAMES = 4;

// The pixels the pick may read for a pointer at the view's integer position (x, y), in the image's
// top-down rows: the right one and those of the mistakes it is told apart from. Reading the pixel one
// row off (the flip applied after scaling: 2 * height - 1 - 2y) is left to the table of the pixel
// computation: end to end it would need a point on an object's edge, which the moving scene blurs.
struct Candidates
{
    juce::Point<int> right;     // column 2x, row 2 * (height - 1 - y) from the bottom
    juce::Point<int> unscaled;  // column x, row height - 1 - y from the bottom
    juce::Point<int> unflipped; // column 2x, row 2y from the bottom
    juce::Point<int> neither;   // column x, row y from the bottom

    std::array<juce::Point<int>, 3> wrong() const { return {unscaled, unflipped, neither}; }
};

Candidates candidates_at(juce::Point<int> p, int view_height, int image_height)
{
    const auto top_down = [image_height](int column, int bottom_up_row)
    { return juce::Point<int>(column, image_height - 1 - bottom_up_row); };
    const int s = (int)SCALE;
    return {top_down(s * p.x, s * (view_height - 1 - p.y)), top_down(p.x, view_height - 1 - p.y),
            top_down(s * p.x, s * p.y), top_down(p.x, p.y)};
}

// Chessboard distance from each pixel to the nearest pixel of another ID (or the image's edge): two
// passes. Pixels that changed between frames (-1) count as another ID and have depth 0.
std::vector<int> depths(const IdImage& image)
{
    const int w = image.width, h = image.height;
    std::vector<int> depth((size_t)(w * h));
    for (size_t i = 0; i < depth.size(); ++i)
        depth[i] = image.ids[i] == -1 ? 0 : INT_MAX / 2;
    const auto relax = [&](int x, int y, int dx, int dy)
    {
        auto& d = depth[(size_t)(y * w + x)];
        const int nx = x + dx, ny = y + dy;
        const bool same = nx >= 0 && nx < w && ny >= 0 && ny < h && image.at(nx, ny) == image.at(x, y);
        d = std::min(d, same ? depth[(size_t)(ny * w + nx)] + 1 : 1);
    };
    constexpr int BACKWARD[4][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}};
    constexpr int FORWARD[4][2] = {{1, 1}, {0, 1}, {-1, 1}, {1, 0}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (depth[(size_t)(y * w + x)] != 0)
                for (const auto& n : BACKWARD)
                    relax(x, y, n[0], n[1]);
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x)
            if (depth[(size_t)(y * w + x)] != 0)
                for (const auto& n : FORWARD)
                    relax(x, y, n[0], n[1]);
    return depth;
}

// What one frame saw: the IDs at the candidate pixels in its picking image and the parameter its pick
// found under the pointer.
struct FramePick
{
    int right_id = -1;
    std::array<int, 3> wrong_ids{};
    int hovered = -2;
};

struct DesktopScale
{
    explicit DesktopScale(float scale) { juce::Desktop::getInstance().setGlobalScaleFactor(scale); }
    ~DesktopScale() { juce::Desktop::getInstance().setGlobalScaleFactor(1.0f); }
};

class HiDpiPicking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(open.editor, nullptr);
        make_editor_small(open, VIEW_WIDTH, VIEW_HEIGHT);
        // The scale is known only once a frame has run: wait until the editor has recorded it and the
        // view it shows has drawn its images at it, so that no rebuild for a newly seen scale follows.
        ASSERT_TRUE(pump_until(
            [this]
            {
                const auto* v = open.editor->gl_component.get();
                return open.editor->last_render_scale == SCALE && v != nullptr &&
                       v->rendering_scale.load() == SCALE && v->texture_width.load() == 2 * v->getWidth();
            },
            EVENT_TIMEOUT_MS));
        ASSERT_TRUE(open.wait_until_ready());
    }

    // The pointer goes where it hovers nothing in the tests that follow.
    void TearDown() override { run_while_pumping({"xdotool", "mousemove", "1270", "1015"}); }

    GLComponent& view() { return *open.editor->gl_component; }

    // Whether pointer events at the view position reach the view, not one of its child components
    // (labels, corner resizer).
    bool reaches_view(juce::Point<int> position)
    {
        for (auto* child : view().getChildren())
            if (child->isVisible() && child->getBounds().expanded(4).contains(position))
                return false;
        return true;
    }

    // The picking image kept only where successive frames agree.
    IdImage read_settled_ids()
    {
        auto image = read_id_image(view());
        for (int look = 1; look < SETTLING_FRAMES; ++look)
        {
            EXPECT_TRUE(wait_for_view_frames(view(), 1));
            const auto next = read_id_image(view());
            for (size_t i = 0; i < image.ids.size(); ++i)
                if (image.ids[i] != next.ids[i])
                    image.ids[i] = -1;
        }
        return image;
    }

    // The view position over control `id` whose right pixel and whose wrong pixels lie deepest inside
    // their objects, with every wrong pixel on an object of another parameter (or none); nullopt when
    // no position has them all MARGIN deep.
    std::optional<juce::Point<int>> telling_position(const IdImage& image, int id)
    {
        const auto depth = depths(image);
        const auto depth_at = [&](juce::Point<int> p) { return depth[(size_t)(p.y * image.width + p.x)]; };
        std::optional<juce::Point<int>> best;
        int best_depth = MARGIN - 1;
        for (int y = 0; y < VIEW_HEIGHT; ++y)
            for (int x = 0; x < VIEW_WIDTH; ++x)
            {
                const auto c = candidates_at({x, y}, VIEW_HEIGHT, image.height);
                if (image.at(c.right.x, c.right.y) != id || !reaches_view({x, y}))
                    continue;
                int least = depth_at(c.right);
                for (const auto& w : c.wrong())
                {
                    const int wrong_id = image.at(w.x, w.y);
                    least = wrong_id == -1 || parameter_of(wrong_id) == parameter_of(id)
                                ? 0
                                : std::min(least, depth_at(w));
                }
                if (least > best_depth)
                {
                    best_depth = least;
                    best = juce::Point<int>(x, y);
                }
            }
        return best;
    }

    FramePick read_frame_pick(const Candidates& c)
    {
        auto& v = view();
        FramePick pick;
        const auto id_at = [&v](juce::Point<int> p)
        {
            unsigned char pixel[4] = {};
            glReadPixels(p.x, v.texture_height.load() - 1 - p.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            return (int)pixel[0];
        };
        run_on_render_thread(v,
                             [&]
                             {
                                 glBindFramebuffer(GL_READ_FRAMEBUFFER,
                                                   v.framebuffers[(size_t)v.picking_pass]);
                                 glPixelStorei(GL_PACK_ALIGNMENT, 1);
                                 pick.right_id = id_at(c.right);
                                 for (size_t i = 0; i < c.wrong().size(); ++i)
                                     pick.wrong_ids[i] = id_at(c.wrong()[i]);
                                 glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                                 pick.hovered = v.hovered_parameter.load();
                             });
        return pick;
    }

    DesktopScale scale{SCALE}; // before the editor: its view is built for scale 2 and goes before it
    OpenEditor open;
};

// With the pointer over a control, the pick names that control's parameter: it read the pixel at twice
// the pointer's position, counted from the image's bottom row. The position is one where reading the
// image unscaled or unflipped would find an object of another parameter.
TEST_F(HiDpiPicking, PointerOverAControlPicksItAtTwiceThePositionFromTheBottom)
{
    auto& v = view();
    EXPECT_EQ(v.rendering_scale.load(), 2.0);
    EXPECT_EQ(v.getWidth(), VIEW_WIDTH);
    EXPECT_EQ(v.getHeight(), VIEW_HEIGHT);
    EXPECT_EQ(v.texture_width.load(), 2 * VIEW_WIDTH);
    EXPECT_EQ(v.texture_height.load(), 2 * VIEW_HEIGHT);

    const auto image = read_settled_ids();
    ASSERT_EQ(image.width, 2 * VIEW_WIDTH);
    ASSERT_EQ(image.height, 2 * VIEW_HEIGHT);
    int controls_checked = 0;
    for (const int id : CONTROL_IDS)
    {
        SCOPED_TRACE("control " + std::to_string(id));
        const auto position = telling_position(image, id);
        if (!position)
            continue; // the scene puts this control nowhere the mistakes could be told apart
        ++controls_checked;
        const auto c = candidates_at(*position, VIEW_HEIGHT, image.height);
        SCOPED_TRACE(::testing::Message()
                     << "view position " << position->toString() << ", image pixel " << c.right.toString());

        const auto screen = v.localPointToGlobal(*position).toFloat() * SCALE;
        ASSERT_EQ(
            run_while_pumping({"xdotool", "mousemove", "--sync", juce::String(juce::roundToInt(screen.x)),
                               juce::String(juce::roundToInt(screen.y))}),
            0);
        ASSERT_TRUE(pump_until(
            [&]
            {
                const auto pointer = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
                return v.getLocalPoint(nullptr, pointer) == position->toFloat();
            },
            EVENT_TIMEOUT_MS))
            << "the pointer did not reach the position";

        // A frame drawn with the pointer in place, in which the right pixel shows the control and the
        // wrong ones do not show it, as the settled image promised.
        ASSERT_TRUE(wait_for_view_frames(view(), 2));
        std::optional<FramePick> caught;
        // The scene's moving objects are back at any point they left within a cycle of its clock.
        const double first_look_s = scene_seconds(v);
        while (!caught && scene_seconds(v) - first_look_s < SCENE_CYCLE_S)
        {
            const auto pick = read_frame_pick(c);
            const bool telling = pick.right_id == id &&
                                 std::none_of(pick.wrong_ids.begin(), pick.wrong_ids.end(),
                                              [id](int w) { return parameter_of(w) == parameter_of(id); });
            if (telling)
                caught = pick;
            else
                ASSERT_TRUE(wait_for_view_frames(view(), 1));
        }
        ASSERT_TRUE(caught) << "no frame showed the control at the pixel and others at the wrong ones";
        EXPECT_EQ(caught->hovered, parameter_of(id))
            << "wrong pixels hold IDs " << caught->wrong_ids[0] << " (unscaled), " << caught->wrong_ids[1]
            << " (unflipped), " << caught->wrong_ids[2] << " (neither)";
    }
    EXPECT_GE(controls_checked, 1) << "no control lies where the mistakes could be told apart";
}
} // namespace
