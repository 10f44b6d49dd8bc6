// The view's frames with a test shader tree in a real window: what each pass receives, the order of
// the passes, the copy of the viewed pass to the screen, the labels painted over it, and the failure
// display.
#include "StdoutCapture.h"
#include "TestShaders.h"
#include "ViewHarness.h"

#include "Parameters.h"
#include "StateManager.h"

#include <gtest/gtest.h>

using namespace editor_test;
using namespace juce::gl;

namespace
{
constexpr int WIDTH = 900;
constexpr int HEIGHT = 500;

juce::ValueTree four_pass_tree(int viewed_unit = 3, std::vector<int> units = {})
{
    return make_shader_tree({PARAMETERS_PASS, RESOLUTION_PASS, QUALITY_PASS, VIEWED_PASS}, TEST_COMMON_CODE,
                            viewed_unit, std::move(units));
}

Rgba screen_pixel(const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt(x, y);
    return {c.getRed(), c.getGreen(), c.getBlue(), 255};
}

int byte_of(float normalised)
{
    return (int)std::lround(normalised * 255.0f);
}

class ViewFrames : public ::testing::Test
{
protected:
    void SetUp() override
    {
        open = std::make_unique<OpenView>(four_pass_tree());
        ASSERT_TRUE(wait_for_frames(*open->view, 3));
        ASSERT_TRUE(open->view->shaders_compiled.load()) << open->view->compile_error;
    }
    void TearDown() override { open.reset(); }

    ProbeView& view() { return *open->view; }
    StateManager& state() { return *open->processor->state_manager; }

    std::unique_ptr<OpenView> open;
};

struct ParameterCase
{
    float azimuth, elevation, spatialization, width;
    float expected_azimuth, expected_elevation, expected_width, expected_focus;
};

// Width is parameter 3 and focus parameter 2; all four are normalised by their ranges.
const ParameterCase PARAMETER_CASES[] = {
    {0.0f, 0.0f, 100.0f, 0.0f, 0.5f, 0.5f, 0.0f, 1.0f},
    {-180.0f, -90.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {180.0f, 90.0f, 100.0f, 100.0f, 1.0f, 1.0f, 1.0f, 1.0f},
    {90.0f, -45.0f, 20.0f, 40.0f, 0.75f, 0.25f, 0.4f, 0.2f},
    {-36.0f, 18.0f, 70.0f, 10.0f, 0.4f, 0.6f, 0.1f, 0.7f},
};

TEST_F(ViewFrames, ParameterUniformsReachTheirPass)
{
    for (const auto& c : PARAMETER_CASES)
    {
        set_parameter(state(), 0, c.azimuth);
        set_parameter(state(), 1, c.elevation);
        set_parameter(state(), 2, c.spatialization);
        set_parameter(state(), 3, c.width);
        ASSERT_TRUE(wait_for_frames(view(), 2));
        const Rgba expected{byte_of(c.expected_azimuth), byte_of(c.expected_elevation),
                            byte_of(c.expected_width), byte_of(c.expected_focus)};
        for (const auto& [x, y] : {std::pair{0, 0}, {450, 250}, {899, 499}})
        {
            const auto actual = read_pass_pixel(view(), 0, x, y);
            EXPECT_TRUE(near(actual, expected, 1))
                << "azimuth " << c.azimuth << " elevation " << c.elevation << " spatialization "
                << c.spatialization << " width " << c.width << ": " << describe(actual) << " instead of "
                << describe(expected) << " at " << x << ", " << y;
        }
    }
}

TEST_F(ViewFrames, ResolutionIsThePassImageSizeAndFollowsResizes)
{
    EXPECT_EQ(view().texture_width.load(), WIDTH);
    EXPECT_EQ(view().texture_height.load(), HEIGHT);
    EXPECT_EQ(view().viewport_width.load(), WIDTH);
    EXPECT_EQ(view().viewport_height.load(), HEIGHT);
    EXPECT_TRUE(
        near(read_pass_pixel(view(), 1, 5, 5), {WIDTH % 256, WIDTH / 256, HEIGHT % 256, HEIGHT / 256}, 0));

    open->window->get_holder().setSize(720, 400);
    view().setBounds(0, 0, 720, 400);
    ASSERT_TRUE(wait_for_frames(view(), 3));
    EXPECT_EQ(view().texture_width.load(), 720);
    EXPECT_EQ(view().texture_height.load(), 400);
    EXPECT_FALSE(view().needs_resize.load());
    EXPECT_TRUE(near(read_pass_pixel(view(), 1, 719, 399), {720 % 256, 720 / 256, 400 % 256, 400 / 256}, 0));
    // The info label follows the view's size: 2 % across, 93 % down, a quarter wide, 5 % high.
    EXPECT_EQ(view().info_label.getBounds(), juce::Rectangle<int>(14, 372, 180, 20));
}

// Sizes that change while frames are being drawn: whatever the interleaving with the render thread,
// a resize that comes while a frame resizes the images is taken by a later frame, so the images end
// at the view's last size.
TEST_F(ViewFrames, ResizesDuringFramesAreNeverLost)
{
    const std::pair<int, int> sizes[] = {{810, 450}, {720, 400}, {901, 499}, {761, 423}};
    for (int round = 0; round < 12; ++round)
    {
        const auto [width, height] = sizes[round % 4];
        open->window->get_holder().setSize(width, height);
        view().setBounds(0, 0, width, height);
        // Every other change waits for a frame, the rest land at any point of one.
        if (round % 2 == 0)
        {
            ASSERT_TRUE(wait_for_frames(view(), 1));
        }
    }
    ASSERT_TRUE(wait_for_frames(view(), 3));
    EXPECT_EQ(view().texture_width.load(), 761);
    EXPECT_EQ(view().texture_height.load(), 423);
    EXPECT_FALSE(view().needs_resize.load());
    EXPECT_TRUE(near(read_pass_pixel(view(), 1, 760, 422), {761 % 256, 761 / 256, 423 % 256, 423 / 256}, 0));
}

TEST_F(ViewFrames, QualityStartsAtTwo)
{
    EXPECT_EQ(view().quality.load(), 2);
    EXPECT_EQ(read_pass_pixel(view(), 2, 100, 100).r, byte_of(0.5f));
}

// Within one frame each pass sees the images the earlier passes drew in that frame: pass 2 copies
// pass 0's red, and pass 3 copies pass 2's time, which changes from frame to frame.
TEST_F(ViewFrames, PassesRunInOrderWithinAFrame)
{
    set_parameter(state(), 0, 90.0f);
    ASSERT_TRUE(wait_for_frames(view(), 2));
    int changes = 0;
    int previous_time = -1;
    for (int sample = 0; sample < 8; ++sample)
    {
        ASSERT_TRUE(wait_for_frames(view(), 1));
        Rgba pass0, pass2, pass3;
        run_on_render_thread(view(),
                             [&]
                             {
                                 unsigned char p[3][4] = {};
                                 const int passes[3] = {0, 2, 3};
                                 for (int i = 0; i < 3; ++i)
                                 {
                                     glBindFramebuffer(GL_READ_FRAMEBUFFER,
                                                       view().framebuffers[(size_t)passes[i]]);
                                     glReadPixels(300, 200, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p[i]);
                                 }
                                 glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                                 pass0 = {p[0][0], p[0][1], p[0][2], p[0][3]};
                                 pass2 = {p[1][0], p[1][1], p[1][2], p[1][3]};
                                 pass3 = {p[2][0], p[2][1], p[2][2], p[2][3]};
                             });
        EXPECT_EQ(pass2.b, pass0.r);
        EXPECT_EQ(pass3.a, pass2.g) << "pass 3 drew before pass 2 of the same frame";
        changes += pass2.g != previous_time ? 1 : 0;
        previous_time = pass2.g;
    }
    EXPECT_GE(changes, 4) << "the time uniform must advance between frames";
}

// Frames at least 100 ms apart pull the smoothed rate from 30 below 20 within 23 frames; the level then
// stays at 1 for the life of the view, however fast later frames come.
TEST_F(ViewFrames, SlowFramesLowerTheQualityForGood)
{
    // From the constructor's 30 (the frames of the set-up may have come faster).
    view().before_next_frame(
        [this]
        {
            view().measured_fps = 30.0f;
            view().last_frame_ms = juce::Time::getMillisecondCounterHiRes();
        });
    view().frame_delay_ms = 100;
    ASSERT_TRUE(wait_for_frames(view(), 24));
    EXPECT_EQ(view().quality.load(), 1);
    view().frame_delay_ms = 0;
    ASSERT_TRUE(wait_for_frames(view(), 10));
    EXPECT_EQ(view().quality.load(), 1);
    EXPECT_EQ(read_pass_pixel(view(), 2, 100, 100).r, byte_of(0.25f));
}

// A frame whose interval is not positive (a clock that stepped back) leaves the measure alone.
TEST_F(ViewFrames, NonPositiveFrameIntervalLeavesTheRateAndQualityAlone)
{
    float rate_before = 0.0f;
    view().before_next_frame(
        [&]
        {
            rate_before = view().measured_fps;
            view().last_frame_ms = juce::Time::getMillisecondCounterHiRes() + 1.0e7;
        });
    ASSERT_TRUE(wait_for_frames(view(), 1));
    float rate_after = 0.0f;
    double last_frame = 0.0;
    run_on_render_thread(view(),
                         [&]
                         {
                             rate_after = view().measured_fps;
                             last_frame = view().last_frame_ms;
                         });
    EXPECT_EQ(rate_after, rate_before);
    EXPECT_TRUE(std::isfinite(rate_after));
    EXPECT_LT(last_frame, juce::Time::getMillisecondCounterHiRes() + 1.0)
        << "the frame's end is the new origin";
    EXPECT_EQ(view().quality.load(), 2);
}

TEST_F(ViewFrames, PendingGlErrorsArePrintedOnePerLine)
{
    StdoutCapture gl_errors;
    view().before_next_frame([] { glEnable(0x1234); }); // not a capability: GL_INVALID_ENUM
    ASSERT_TRUE(wait_for_frames(view(), 4));
    EXPECT_EQ(gl_errors.take(), "1280\n");
}

// The screen shows the viewed pass's image and, over it, the info label drawn by the framework's own
// renderer on the core profile: black box, green outline and title text at the bottom left.
TEST_F(ViewFrames, ViewedPassAndInfoLabelReachTheScreen)
{
    StdoutCapture gl_errors;
    ASSERT_TRUE(wait_for_frames(view(), 3));
    const auto image = open->window->capture();
    ASSERT_TRUE(image.isValid()) << "ImageMagick's import could not capture the window";
    ASSERT_EQ(image.getWidth(), WIDTH);
    ASSERT_EQ(image.getHeight(), HEIGHT);
    EXPECT_EQ(gl_errors.take(), "") << "no OpenGL error in any frame";

    const Rgba viewed{64, 128, 191, 255};
    for (const auto& [x, y] : {std::pair{0, 0}, {450, 100}, {899, 0}, {899, 499}, {300, 470}})
        EXPECT_TRUE(near(screen_pixel(image, x, y), viewed, 1))
            << x << ", " << y << ": " << describe(screen_pixel(image, x, y));

    const auto label = view().info_label.getBounds();
    ASSERT_EQ(label, juce::Rectangle<int>(18, 465, 225, 25));
    int black = 0, green = 0, other = 0;
    for (int y = label.getY() + 2; y < label.getBottom() - 2; ++y)
        for (int x = label.getX() + 2; x < label.getRight() - 2; ++x)
        {
            const auto p = screen_pixel(image, x, y);
            if (p.r >= 8 || p.b >= 8)
                ++other; // neither background nor (antialiased) text
            else if (p.g < 8)
                ++black;
            else if (p.g > 60)
                ++green;
        }
    EXPECT_GT(black, 2000) << "label background";
    EXPECT_GT(green, 100) << "title text";
    EXPECT_EQ(other, 0) << "nothing of the pass image shows through the label";
    EXPECT_TRUE(near(screen_pixel(image, label.getX(), label.getCentreY()), {0, 128, 0, 255}, 2))
        << "outline";
    EXPECT_EQ(view().info_label.getText(), "YRNA KVESP BY TAVREL MORSK");
}

// The unit numbers only find the viewed pass; no matching unit shows the clear colour.
struct ViewedCase
{
    int viewed_unit;
    int expected_pass; // -1: none
};

class ViewedPass : public ::testing::TestWithParam<ViewedCase>
{
};

TEST_P(ViewedPass, ScreenShowsThePassWhoseUnitIsViewed)
{
    const auto& c = GetParam();
    OpenView open(four_pass_tree(c.viewed_unit, {10, 20, 30, 40}));
    ASSERT_TRUE(wait_for_frames(*open.view, 3));
    EXPECT_EQ(open.view->viewed_pass.load(), c.expected_pass);

    const auto image = open.window->capture();
    ASSERT_TRUE(image.isValid());
    Rgba expected;
    if (c.expected_pass >= 0)
        expected = read_pass_pixel(*open.view, c.expected_pass, 450, HEIGHT - 1 - 100);
    else
    {
        const auto clear = open.view->getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
        expected = {clear.getRed(), clear.getGreen(), clear.getBlue(), 255};
    }
    expected.a = 255;
    EXPECT_TRUE(near(screen_pixel(image, 450, 100), expected, 1))
        << describe(screen_pixel(image, 450, 100)) << " instead of " << describe(expected);
}

INSTANTIATE_TEST_SUITE_P(Units, ViewedPass,
                         ::testing::Values(ViewedCase{20, 1}, ViewedCase{40, 3}, ViewedCase{10, 0},
                                           ViewedCase{99, -1}));

// A pass that fails to compile: the red label with the compiler's message covers the view, the passes
// before it keep their programs, nothing is drawn and the frame-rate measure does not move.
TEST(ViewFailure, FailingPassShowsTheErrorLabelAndRendersNothing)
{
    OpenView open(make_shader_tree({PARAMETERS_PASS, BROKEN_PASS, VIEWED_PASS}, TEST_COMMON_CODE, 2));
    auto& view = *open.view;
    ASSERT_TRUE(pump_until([&] { return view.context_ready.load(); }));
    ASSERT_TRUE(pump_until([&] { return view.error_label.isVisible(); }));
    const int frames_before = view.frames.load();
    ASSERT_TRUE(pump_until([&] { return view.frames.load() > frames_before + 3; }));

    EXPECT_FALSE(view.shaders_compiled.load());
    const auto text = view.error_label.getText();
    const juce::String prefix = "ERROR COMPILING SHADER: Failed to compile shader 1\n";
    EXPECT_TRUE(text.startsWith(prefix)) << text;
    EXPECT_GT(text.length(), prefix.length()) << "the compiler's log follows";

    bool pass0_linked = false, later_linked = true;
    float rate = 0.0f;
    double last_frame = 0.0;
    GLuint vao = 1;
    run_on_render_thread(view,
                         [&]
                         {
                             pass0_linked = view.programs.size() == 3 && view.programs[0] != nullptr;
                             later_linked = view.programs.size() > 1 &&
                                            (view.programs[1] != nullptr || view.programs[2] != nullptr);
                             rate = view.measured_fps;
                             last_frame = view.last_frame_ms;
                             vao = view.vao;
                         });
    EXPECT_TRUE(pass0_linked);
    EXPECT_FALSE(later_linked);
    EXPECT_EQ(vao, 0u) << "no quad is made";
    EXPECT_EQ(rate, 30.0f);
    EXPECT_TRUE(view.needs_resize.load()) << "no frame consumed the resize";
    EXPECT_EQ(view.texture_width.load(), 100);
    EXPECT_EQ(view.quality.load(), 2);
    EXPECT_GT(last_frame, 0.0);
    EXPECT_TRUE(near(read_pass_pixel(view, 0, 50, 50), {0, 0, 0, 0}, 0)) << "pass 0 never drew";

    const auto image = open.window->capture();
    ASSERT_TRUE(image.isValid());
    int red = 0, white = 0;
    for (int y = 0; y < 450; y += 3)
        for (int x = 0; x < WIDTH; x += 3)
        {
            const auto p = screen_pixel(image, x, y);
            red += (p.r > 245 && p.g < 10 && p.b < 10) ? 1 : 0;
            white += (p.r > 200 && p.g > 200 && p.b > 200) ? 1 : 0;
        }
    const int total = 150 * 300;
    EXPECT_GT(red, total * 9 / 10) << "the red label covers the view";
    EXPECT_GT(white, 20) << "the message is written in white";
}
} // namespace

// The pass images are in device pixels: at a rendering scale of 1.5 a view 901 wide and 500 high
// draws 1351 by 750 pixels (products in single precision, truncated).
TEST(ViewScale, PassImagesAreInDevicePixels)
{
    struct ScaleGuard
    {
        ScaleGuard() { juce::Desktop::getInstance().setGlobalScaleFactor(1.5f); }
        ~ScaleGuard() { juce::Desktop::getInstance().setGlobalScaleFactor(1.0f); }
    } scale;

    auto open = std::make_unique<OpenView>(four_pass_tree());
    open->window->get_holder().setSize(901, 500);
    open->view->setBounds(0, 0, 901, 500);
    auto& view = *open->view;
    ASSERT_TRUE(wait_for_frames(view, 4));
    EXPECT_EQ(view.open_gl_context.getRenderingScale(), 1.5);
    EXPECT_EQ(view.texture_width.load(), 1351);
    EXPECT_EQ(view.texture_height.load(), 750);
    EXPECT_EQ(view.viewport_width.load(), 1351);
    EXPECT_TRUE(near(read_pass_pixel(view, 1, 1350, 749), {1351 % 256, 1351 / 256, 750 % 256, 750 / 256}, 0));
    open.reset();
}
