// The shipped shaded pass and composite: the pass the editor puts on the screen, the centre pixel of
// an odd-sized image, the spectrum cells on the knob face, and what the quality level changes.
#include "SceneFrames.h"

#include "StateManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace editor_test;
using namespace juce::gl;

namespace
{
constexpr int WIDTH = 181;
constexpr int HEIGHT = 101;

double fraction(int part, int whole)
{
    return whole > 0 ? (double)part / whole : 0.0;
}

// Pixels, outside the given areas (in screen rows), where the screen does not show the pass image's
// colour within the tolerance (rows of the screen run downward).
int screen_differences(const juce::Image& screen, const PassImage& pass, int tolerance,
                       const std::vector<juce::Rectangle<int>>& painted_over = {})
{
    int differing = 0;
    for (int y = 0; y < pass.height; ++y)
        for (int x = 0; x < pass.width; ++x)
        {
            const int row = pass.height - 1 - y;
            if (std::any_of(painted_over.begin(), painted_over.end(),
                            [x, row](const auto& area) { return area.contains(x, row); }))
                continue;
            const auto shown = screen.getPixelAt(x, row);
            const auto drawn = pass.at(x, y);
            differing += std::abs(shown.getRed() - drawn.r) > tolerance ||
                                 std::abs(shown.getGreen() - drawn.g) > tolerance ||
                                 std::abs(shown.getBlue() - drawn.b) > tolerance
                             ? 1
                             : 0;
        }
    return differing;
}

// Share of pixels where the screen shows the pass image's colour.
double screen_match(const juce::Image& screen, const PassImage& pass, int tolerance)
{
    const int pixels = pass.width * pass.height;
    return fraction(pixels - screen_differences(screen, pass, tolerance), pixels);
}

// The editor as shipped puts the composite on the screen, upright.
TEST(ShippedScene, ScreenShowsTheComposite)
{
    OpenEditor open;
    ASSERT_NE(open.editor, nullptr);
    open.window->get_holder().setSize(WIDTH, HEIGHT);
    open.editor->setSize(WIDTH, HEIGHT);
    ASSERT_TRUE(open.wait_until_ready()) << open.editor->gl_component->compile_error;
    auto& view = *open.editor->gl_component;
    const int first = view.frames_rendered.load();
    ASSERT_TRUE(pump_until([&] { return view.frames_rendered.load() >= first + 2; }));
    ASSERT_EQ(view.texture_width.load(), WIDTH);

    const auto frame = capture_last_frame(view, *open.window, {0, 1, 2});
    ASSERT_EQ(frame.passes.size(), 3u) << "the render thread was never held for the capture";
    const auto& passes = frame.passes;
    const auto& screen = frame.screen;
    ASSERT_TRUE(screen.isValid()) << "ImageMagick's import could not capture the window";
    ASSERT_EQ(screen.getWidth(), WIDTH);
    ASSERT_EQ(screen.getHeight(), HEIGHT);
    ASSERT_EQ(passes[2].width, WIDTH);

    PassImage upside_down = passes[2];
    for (int y = 0; y < HEIGHT; ++y)
        std::copy_n(&passes[2].rgba[(size_t)(4 * (HEIGHT - 1 - y) * WIDTH)], 4 * WIDTH,
                    &upside_down.rgba[(size_t)(4 * y * WIDTH)]);

    const double composite = screen_match(screen, passes[2], 2);
    std::cout << "[ screen ] matches pass 0 on " << 100.0 * screen_match(screen, passes[0], 2)
              << " %, pass 1 on " << 100.0 * screen_match(screen, passes[1], 2) << " %, pass 2 on "
              << 100.0 * composite << " %, pass 2 upside down on "
              << 100.0 * screen_match(screen, upside_down, 2) << " %" << std::endl;
    // Only the title label and the resize corner painted over the view may differ: the capture shows the
    // very frame that was read back.
    EXPECT_GE(composite, 0.9);
    std::vector<juce::Rectangle<int>> painted_over{view.info_label.getBounds()};
    if (auto* corner = open.editor->resizableCorner.get(); corner != nullptr && corner->isVisible())
        painted_over.push_back(view.getLocalArea(corner->getParentComponent(), corner->getBounds()));
    EXPECT_EQ(screen_differences(screen, passes[2], 0, painted_over), 0);
    EXPECT_LT(screen_match(screen, passes[0], 2), composite - 0.3);
    EXPECT_LT(screen_match(screen, passes[1], 2), composite - 0.02) << "the glow is on the screen";
    EXPECT_LT(screen_match(screen, upside_down, 2), composite - 0.3);
}

class ShadedScene : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The processor is prepared but never fed: its FIFO stays empty, so the view uploads no
        // spectrum of its own over the test's.
        open = std::make_unique<OpenView>(shipped_scene_tree(), 48000.0, true, WIDTH, HEIGHT);
        ASSERT_TRUE(wait_for_frames(*open->view, 1));
        ASSERT_TRUE(open->view->shaders_compiled.load()) << open->view->compile_error;
    }
    void TearDown() override { open.reset(); }

    ProbeView& view() { return *open->view; }
    StateManager& state() { return *open->processor->state_manager; }

    std::unique_ptr<OpenView> open;
};

// Uploads one level into every bin of each spectrum texture, as the view's spectrum step would.
std::function<void()> upload_levels(ProbeView& view, float left, float right)
{
    return [&view, left, right]
    {
        for (const auto& [name, level] : {std::pair{"iFFTLeft", left}, {"iFFTRight", right}})
        {
            const std::vector<float> bins(256, level);
            glBindTexture(GL_TEXTURE_1D, view.textures.at(name).id);
            glTexImage1D(GL_TEXTURE_1D, 0, GL_R32F, (GLsizei)bins.size(), 0, GL_RED, GL_FLOAT, bins.data());
            glBindTexture(GL_TEXTURE_1D, 0);
        }
    };
}

// Both image sides odd put one pixel centre exactly on the screen centre, where the camera's turning
// axis has no length. That ray looks along the camera's axis and meets the knob's face: pass 0 finds
// the knob there, and the shaded passes show the lit spectrum cell under it (the azimuth puts the
// middle of a cell there), neither black nor a saturated white.
TEST_F(ShadedScene, CentreOfAnOddSizedImageIsDefined)
{
    set_scene_parameters(state(), 0.235f, 0.5f, 0.0f, 0.5f);
    const int cx = WIDTH / 2, cy = HEIGHT / 2;
    for (const int quality : {2, 1})
    {
        const auto images =
            draw_pinned_frame(view(), 1.0f, quality, {0, 1, 2}, upload_levels(view(), 1.0f, 1.0f));
        ASSERT_EQ(images.size(), 3u);
        const auto modelled =
            scene_port::march_ids(scene_port::camera_ray({0.0f, 0.0f}), scene_inputs(state(), 1.0f), quality);
        ASSERT_EQ(modelled.id, scene_port::BIG_KNOB);
        const auto centre = images[0].at(cx, cy);
        EXPECT_EQ(centre.r, modelled.id) << "quality " << quality;
        EXPECT_EQ(centre.g, glow_byte(modelled.glow)) << "quality " << quality;
        EXPECT_EQ(centre.a, 255);
        for (const int pass : {1, 2})
        {
            const auto c = images[(size_t)pass].at(cx, cy);
            std::cout << "[ centre ] pass " << pass << " quality " << quality << ": " << describe(c)
                      << std::endl;
            EXPECT_GT(c.b, 100) << "pass " << pass << " quality " << quality << ": " << describe(c);
            EXPECT_LT(c.r, 200) << "pass " << pass << " quality " << quality << ": " << describe(c);
        }
    }
}

// A pixel of the knob's face, away from its centre and rim: where the pixel's ray meets the plane of
// the face's top, and the side of the pointer (straight ahead: up the screen) it lies on.
struct FacePixel
{
    int x, y;
    float face_x;
};

std::vector<FacePixel> knob_face(const PassImage& ids)
{
    std::vector<FacePixel> face;
    for (int y = 0; y < ids.height; ++y)
        for (int x = 0; x < ids.width; ++x)
        {
            if (ids.at(x, y).r != scene_port::BIG_KNOB)
                continue;
            const auto ray = scene_port::camera_ray(scene_port::screen_point(x, y, ids.width, ids.height));
            const float t = (-0.35f - ray.origin.z) / ray.direction.z;
            const float px = ray.origin.x + t * ray.direction.x, py = ray.origin.y + t * ray.direction.y;
            const float radius = std::sqrt(px * px + py * py);
            if (radius > 0.2f && radius < 0.8f && std::abs(px) > 0.08f)
                face.push_back({x, y, px});
        }
    return face;
}

// Silence lights no spectrum cell and a full-scale level lights them; the right channel's cells run
// clockwise from the pointer, the left channel's counter-clockwise.
TEST_F(ShadedScene, SpectrumCellsLightWithTheLevel)
{
    set_scene_parameters(state(), 0.5f, 0.5f, 0.0f, 0.5f);
    const auto silence = draw_pinned_frame(view(), 2.0f, 2, {0, 1}, upload_levels(view(), 0.0f, 0.0f));
    const auto full = draw_pinned_frame(view(), 2.0f, 2, {1}, upload_levels(view(), 1.0f, 1.0f));
    const auto right_only = draw_pinned_frame(view(), 2.0f, 2, {1}, upload_levels(view(), 0.0f, 1.0f));
    ASSERT_EQ(silence.size(), 2u);
    ASSERT_EQ(full.size(), 1u);
    ASSERT_EQ(right_only.size(), 1u);

    const auto face = knob_face(silence[0]);
    ASSERT_GE(face.size(), 200u) << "the knob face fills a good part of the image";

    int lit_by_full = 0, darker_at_full = 0;
    int right_side = 0, right_lit = 0, left_side = 0, left_lit = 0;
    for (const auto& p : face)
    {
        const auto quiet = silence[1].at(p.x, p.y);
        const auto loud = full[0].at(p.x, p.y);
        const auto one_side = right_only[0].at(p.x, p.y);
        lit_by_full += loud.b >= quiet.b + 30 ? 1 : 0;
        darker_at_full += quiet.b > loud.b + 4 ? 1 : 0;
        const bool lit = one_side.b >= quiet.b + 30;
        if (p.face_x > 0.0f)
        {
            ++right_side;
            right_lit += lit ? 1 : 0;
        }
        else
        {
            ++left_side;
            left_lit += lit ? 1 : 0;
        }
    }
    std::cout << "[ spectrum ] of " << face.size() << " face pixels, a full level lights " << lit_by_full
              << "; the right channel alone lights " << right_lit << " of " << right_side << " on the right, "
              << left_lit << " of " << left_side << " on the left" << std::endl;
    // Cells are 0.055 wide, of which 0.015 is a dark gap, and the innermost stays dark.
    EXPECT_GE(fraction(lit_by_full, (int)face.size()), 0.4);
    EXPECT_LE(fraction(darker_at_full, (int)face.size()), 0.01) << "silence lights no cell";
    EXPECT_GE(fraction(right_lit, right_side), 0.4);
    EXPECT_LE(fraction(left_lit, left_side), 0.01);
}

bool miss_grey(const Rgba& c)
{
    // A ray that hits nothing is 0.3 before gamma, 0.578 after: 147 or 148.
    return c.r >= 146 && c.r <= 149 && std::abs(c.g - c.r) <= 1 && std::abs(c.b - c.r) <= 1;
}

// Quality 2 marches two rays a pixel (at 60 and 240 degrees on a circle a fifth of a pixel wide) with
// 100 steps, quality 1 one ray (at 120 degrees) with 50. A pixel shows the miss grey only where all of
// its rays miss; along the plate's silhouette the two levels disagree about that.
TEST_F(ShadedScene, QualityLevelSetsRaysAndSteps)
{
    set_scene_parameters(state(), 0.3f, 0.6f, 0.8f, 0.2f);
    const auto inputs = scene_inputs(state(), 3.0f);
    std::vector<bool> grey_at[3];
    for (const int quality : {1, 2})
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
            {
                bool all_miss = true;
                for (const auto& ray : scene_port::shaded_rays(x, y, WIDTH, HEIGHT, quality))
                    all_miss = all_miss && !scene_port::shaded_ray_hits(ray, inputs, quality);
                grey_at[quality].push_back(all_miss);
            }

    for (const int quality : {1, 2})
    {
        const auto images = draw_pinned_frame(view(), 3.0f, quality, {1});
        ASSERT_EQ(images.size(), 1u);
        const int other = 3 - quality;
        int agreeing = 0, telling = 0, telling_own = 0;
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
            {
                const size_t i = (size_t)(y * WIDTH + x);
                const bool grey = miss_grey(images[0].at(x, y));
                agreeing += grey == grey_at[quality][i] ? 1 : 0;
                if (grey_at[quality][i] != grey_at[other][i])
                {
                    ++telling;
                    telling_own += grey == grey_at[quality][i] ? 1 : 0;
                }
            }
        std::cout << "[ quality ] level " << quality << ": misses as modelled on " << agreeing << " of "
                  << WIDTH * HEIGHT << " pixels; on " << telling_own << " of " << telling
                  << " pixels where the two levels differ" << std::endl;
        EXPECT_GE(fraction(agreeing, WIDTH * HEIGHT), 0.995) << "quality " << quality;
        ASSERT_GE(telling, 20);
        EXPECT_GE(telling_own, telling * 8 / 10) << "quality " << quality;
    }
}
} // namespace
