// The shipped object-ID pass against an independent model of the scene: every pixel's object ID and
// glow, the controls at the places their values put them, and the time the scene moves with. Small
// odd-sized images keep the software renderer's frames short.
#include "SceneFrames.h"

#include "StateManager.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>

using namespace editor_test;
using scene_port::Vec3;

namespace
{
constexpr int WIDTH = 181;
constexpr int HEIGHT = 101;
// Pixels whose ray grazes an edge may land on either side of it in the GPU's arithmetic.
constexpr double MIN_AGREEMENT = 0.99;

class SceneGeometry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        open = std::make_unique<OpenView>(shipped_scene_tree(), 48000.0, true, WIDTH, HEIGHT);
        ASSERT_TRUE(wait_for_frames(*open->view, 1));
        ASSERT_TRUE(open->view->shaders_compiled.load()) << open->view->compile_error;
        ASSERT_FALSE(open->view->needs_resize.load());
    }
    void TearDown() override { open.reset(); }

    ProbeView& view() { return *open->view; }
    StateManager& state() { return *open->processor->state_manager; }

    // Pass 0 of one frame at the given parameters, time and quality.
    PassImage ids_at(float azimuth, float elevation, float width, float focus, float time, int quality = 2)
    {
        set_scene_parameters(state(), azimuth, elevation, width, focus);
        auto images = draw_pinned_frame(view(), time, quality, {0});
        return images.empty() ? PassImage{} : images[0];
    }

    std::unique_ptr<OpenView> open;
};

struct SceneCase
{
    const char* name;
    float azimuth, elevation, width, focus, time;
    int quality;
};

const SceneCase SCENE_CASES[] = {
    {"straight ahead, horizon, full width", 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 2},
    {"pointer left, ring low", 0.25f, 0.0f, 0.3f, 0.9f, 2.5f, 2},
    {"pointer right, ring high", 0.75f, 1.0f, 0.7f, 0.1f, 4.0f, 2},
    {"behind, low quality", 0.05f, 0.3f, 0.5f, 0.5f, 7.0f, 1},
};

TEST_F(SceneGeometry, ObjectIdsAndGlowAgreeWithTheModel)
{
    for (const auto& c : SCENE_CASES)
    {
        const auto image = ids_at(c.azimuth, c.elevation, c.width, c.focus, c.time, c.quality);
        ASSERT_EQ(image.width, WIDTH) << c.name;
        ASSERT_EQ(image.height, HEIGHT) << c.name;
        const auto inputs = scene_inputs(state(), c.time);
        const auto model = scene_port::render_ids(WIDTH, HEIGHT, inputs, c.quality);
        const auto agreement = compare_ids(image, model);
        std::cout << "[ scene ids ] " << c.name << ": " << agreement.agreeing << " of " << agreement.total
                  << " pixels agree (" << juce::String(100.0 * agreement.fraction(), 2) << " %)" << std::endl;
        EXPECT_GE(agreement.fraction(), MIN_AGREEMENT) << c.name;

        // The same picture turned upside down (texture coordinates running the other way) agrees
        // nowhere near as well: the comparison above sees orientation.
        std::vector<scene_port::IdHit> flipped(model.size());
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                flipped[(size_t)(y * WIDTH + x)] = model[(size_t)((HEIGHT - 1 - y) * WIDTH + x)];
        EXPECT_LT(compare_ids(image, flipped).fraction(), 0.9) << c.name;
    }
}

// A pixel of pass 0: its object ID and glow byte.
struct IdAndGlow
{
    int id, glow;
};

IdAndGlow id_at(const PassImage& image, Vec3 point)
{
    const auto pixel = scene_port::project(point, image.width, image.height);
    const auto drawn = image.at(pixel.x, pixel.y);
    return {drawn.r, drawn.g};
}

IdAndGlow model_at(const scene_port::SceneInputs& inputs, Vec3 point, int width, int height)
{
    const auto pixel = scene_port::project(point, width, height);
    const auto hit = scene_port::march_ids(
        scene_port::camera_ray(scene_port::screen_point(pixel.x, pixel.y, width, height)), inputs, 2);
    return {hit.id, glow_byte(hit.glow)};
}

struct PlacementCase
{
    const char* name;
    float azimuth, elevation, width, focus;
    Vec3 point;   // a scene point the pixel looks at
    int id, glow; // what pass 0 holds there
};

// At time 0 the markers bob to z = -0.4 and -0.3 and the ring's tilt axis lies along x, so its side
// points stay where they are (the tilt shortens x by 2 cos(PI / 24) - 1).
const float RING_SHORTENING = 2.0f * std::cos(3.14159265f / 24.0f) - 1.0f;
const float LOW_RING_X = 0.6f / RING_SHORTENING;
const float HORIZON_RING_X = 1.05f / RING_SHORTENING;

const PlacementCase PLACEMENT_CASES[] = {
    // A fader cap's top face centre: at y = -0.5 for value 0, at y = 0.5 for value 1.
    {"width fader at 0, its place at 0", 0.5f, 0.5f, 0.0f, 0.5f, {-1.55f, -0.5f, -0.38f}, 4, 0},
    {"width fader at 0, its place at 1", 0.5f, 0.5f, 0.0f, 0.5f, {-1.55f, 0.5f, -0.38f}, 0, 0},
    {"width fader at 1, its place at 1", 0.5f, 0.5f, 1.0f, 0.5f, {-1.55f, 0.5f, -0.38f}, 4, 0},
    {"width fader at 1, its place at 0", 0.5f, 0.5f, 1.0f, 0.5f, {-1.55f, -0.5f, -0.38f}, 0, 0},
    {"focus fader at 0, its place at 0", 0.5f, 0.5f, 0.0f, 0.0f, {1.55f, -0.5f, -0.38f}, 5, 0},
    {"focus fader at 0, its place at 1", 0.5f, 0.5f, 0.0f, 0.0f, {1.55f, 0.5f, -0.38f}, 0, 0},
    {"focus fader at 1, its place at 1", 0.5f, 0.5f, 0.0f, 1.0f, {1.55f, 0.5f, -0.38f}, 5, 0},
    {"focus fader at 1, its place at 0", 0.5f, 0.5f, 0.0f, 1.0f, {1.55f, -0.5f, -0.38f}, 0, 0},
    // Markers: merged on the pointer (straight ahead points up the screen) at width 0 or at either
    // pole, a quarter turn either side of it at full width on the horizon; they pick WIDTH.
    {"markers merged at width 0", 0.5f, 0.5f, 0.0f, 0.0f, {0.0f, 1.25f, -0.35f}, 4, 255},
    {"markers merged at the low pole", 0.5f, 0.0f, 1.0f, 0.0f, {0.0f, 1.25f, -0.35f}, 4, 255},
    {"markers merged at the high pole", 0.5f, 1.0f, 1.0f, 0.0f, {0.0f, 1.25f, -0.35f}, 4, 255},
    {"markers apart: none on the pointer", 0.5f, 0.5f, 1.0f, 0.0f, {0.0f, 1.25f, -0.35f}, 0, 0},
    {"markers apart: one to the left", 0.5f, 0.5f, 1.0f, 0.0f, {-1.25f, 0.0f, -0.4f}, 4, 255},
    {"markers apart: one to the right", 0.5f, 0.5f, 1.0f, 0.0f, {1.25f, 0.0f, -0.3f}, 4, 255},
    {"markers turn with the pointer", 0.75f, 0.5f, 0.0f, 0.0f, {1.25f, 0.0f, -0.35f}, 4, 255},
    // Ring: radius 0.6 at the poles and 1.05 on the horizon, 1.2, 1.7 and 2.2 out from the plate.
    {"ring low, left side", 0.5f, 0.0f, 0.0f, 0.0f, {-LOW_RING_X, 0.0f, -1.2f}, 3, 255},
    {"ring low, right side", 0.5f, 0.0f, 0.0f, 0.0f, {LOW_RING_X, 0.0f, -1.2f}, 3, 255},
    {"ring low, not the high ring's place", 0.5f, 0.0f, 0.0f, 0.0f, {LOW_RING_X, 0.0f, -2.2f}, 0, 0},
    {"ring on the horizon, left side", 0.5f, 0.5f, 0.0f, 0.0f, {-HORIZON_RING_X, 0.0f, -1.7f}, 3, 255},
    {"ring on the horizon, right side", 0.5f, 0.5f, 0.0f, 0.0f, {HORIZON_RING_X, 0.0f, -1.7f}, 3, 255},
    {"ring on the horizon, not the low ring's place",
     0.5f,
     0.5f,
     0.0f,
     0.0f,
     {LOW_RING_X, 0.0f, -1.2f},
     0,
     0},
    {"ring high, left side", 0.5f, 1.0f, 0.0f, 0.0f, {-LOW_RING_X, 0.0f, -2.2f}, 3, 255},
    {"ring high, right side", 0.5f, 1.0f, 0.0f, 0.0f, {LOW_RING_X, 0.0f, -2.2f}, 3, 255},
    {"ring high, not the low ring's place", 0.5f, 1.0f, 0.0f, 0.0f, {LOW_RING_X, 0.0f, -1.2f}, 0, 0},
};

TEST_F(SceneGeometry, ControlsStandWhereTheirValuesPutThem)
{
    std::array<float, 4> shown{-1.0f, -1.0f, -1.0f, -1.0f};
    PassImage image;
    for (const auto& c : PLACEMENT_CASES)
    {
        // One frame per setting; consecutive cases of one setting share it.
        if (const std::array<float, 4> setting{c.azimuth, c.elevation, c.width, c.focus}; setting != shown)
        {
            image = ids_at(c.azimuth, c.elevation, c.width, c.focus, 0.0f);
            ASSERT_EQ(image.width, WIDTH) << c.name;
            shown = setting;
        }

        // The case itself must hold in the model, or it tests nothing.
        const auto modelled = model_at(scene_inputs(state(), 0.0f), c.point, WIDTH, HEIGHT);
        ASSERT_EQ(modelled.id, c.id) << c.name << ": the case does not hold in the model";
        const auto drawn = id_at(image, c.point);
        EXPECT_EQ(drawn.id, c.id) << c.name;
        EXPECT_NEAR(drawn.glow, c.glow, 1) << c.name;
    }
}

// Where a clock reading lies in the scene's cycle (two clocks a whole number of cycles apart draw the
// same picture), from 0 to SCENE_CYCLE_S.
double cycle_phase(double seconds)
{
    return std::fmod(seconds, SCENE_CYCLE_S);
}

// Pixels where two object-ID images differ.
int differing_pixels(const std::vector<scene_port::IdHit>& a, const std::vector<scene_port::IdHit>& b)
{
    int differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        differing += a[i].id != b[i].id || a[i].glow != b[i].glow ? 1 : 0;
    return differing;
}

// The scene moves with seconds since the view was built: the drawn knob rim, ring and markers are
// those of that time, not of a time in milliseconds, nor of a clock with another origin.
TEST_F(SceneGeometry, SceneMovesWithSecondsSinceTheViewWasBuilt)
{
    const auto now_s = [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };
    // A clock in the counter's own origin differs from the view's by what the counter read when the view
    // was built. Built at a reading close to a whole number of cycles, the view would draw (nearly) the
    // same picture on either clock, and nothing could tell them apart: the view is built anew until the
    // construction itself lands at a reading at least 2 s from one, wherever the machine's uptime has
    // put the counter. Building it takes its own time (more on a slow or busy machine), so the moment
    // is chosen with a margin and the construction's real reading decides. The model takes the middle
    // of the construction for the view's origin: a construction that took long enough to blur that
    // origin is not used either.
    constexpr double max_construction_s = 0.1;
    constexpr double margin_s = 2.5;
    const auto well_inside_the_cycle = [](double seconds, double margin)
    {
        const double phase = cycle_phase(seconds);
        return phase > margin && phase < SCENE_CYCLE_S - margin;
    };
    double built_s = 0.0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5); // a hang guard only
    do
    {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "no quick construction landed inside the cycle";
        open.reset();
        ASSERT_TRUE(pump_until([&] { return well_inside_the_cycle(now_s(), margin_s); }));
        open = std::make_unique<OpenView>(shipped_scene_tree(), 48000.0, true, WIDTH, HEIGHT);
        built_s = 0.5 * (open->built_before_s + open->built_after_s);
    } while (!well_inside_the_cycle(built_s, 2.0) ||
             open->built_after_s - open->built_before_s > max_construction_s);
    ASSERT_TRUE(wait_for_frames(view(), 1));
    ASSERT_TRUE(view().shaders_compiled.load()) << view().compile_error;
    set_scene_parameters(state(), 0.5f, 0.5f, 1.0f, 0.5f);

    // The clock runs from the view's construction, not from its context's: the context is made anew
    // once the view is over a second old (as when a host hides and shows the editor).
    ASSERT_TRUE(pump_until([&] { return now_s() - open->built_after_s >= 1.2; }));
    open->window->set_content_visible(false);
    ASSERT_TRUE(pump_until([&] { return !view().shaders_compiled.load(); }));
    open->window->set_content_visible(true);
    ASSERT_TRUE(pump_until([&] { return view().setups.load() == 2 && view().shaders_compiled.load(); }));
    ASSERT_TRUE(wait_for_frames(view(), 1));

    struct WrongClock
    {
        const char* name;
        std::function<float(float since_built, double counter)> time;
    };
    const WrongClock wrong_clocks[] = {
        {"milliseconds", [](float since_built, double) { return since_built * 1000.0f; }},
        {"an origin half a second later", [](float since_built, double) { return since_built - 0.5f; }},
        {"the counter's own origin", [](float, double counter) { return (float)counter; }},
    };
    // Pixels that must tell a wrong clock apart from the view's own for the comparison to mean anything.
    constexpr int min_telling = 50;

    // The millisecond clock runs a thousand times faster, so where it stands in the cycle depends on the
    // exact moment of the frame, which no test controls: a frame at which it happens to draw (nearly)
    // the view's own picture is not used, and the next frame is taken.
    PassImage image;
    float time = 0.0f;
    std::vector<scene_port::IdHit> model;
    std::vector<std::vector<scene_port::IdHit>> wrong_models;
    bool telling_frame = false;
    for (int attempt = 0; attempt < 10 && !telling_frame; ++attempt)
    {
        std::atomic<double> frame_start_s{0.0};
        std::atomic<bool> done{false};
        view().before_next_frame(
            [&]
            {
                view().quality = 2;
                view().measured_fps = 1.0e9f;
                frame_start_s = now_s();
            });
        view().after_next_frame(
            [&]
            {
                image = read_pass_image_here(view(), 0);
                done = true;
            });
        ASSERT_TRUE(pump_until([&done] { return done.load(); }));

        // The passes take the time a moment after the frame starts; the view was built within a few ms.
        time = (float)(frame_start_s.load() - built_s);
        model = scene_port::render_ids(WIDTH, HEIGHT, scene_inputs(state(), time), 2);
        wrong_models.clear();
        telling_frame = true;
        for (const auto& wrong : wrong_clocks)
        {
            wrong_models.push_back(scene_port::render_ids(
                WIDTH, HEIGHT, scene_inputs(state(), wrong.time(time, frame_start_s.load())), 2));
            telling_frame = telling_frame && differing_pixels(model, wrong_models.back()) >= min_telling;
        }
    }

    const auto agreement = compare_ids(image, model);
    std::cout << "[ scene ids ] own clock at " << time << " s: " << agreement.agreeing << " of "
              << agreement.total << " pixels agree (" << juce::String(100.0 * agreement.fraction(), 2)
              << " %)" << std::endl;
    EXPECT_GE(agreement.fraction(), MIN_AGREEMENT);

    for (size_t c = 0; c < std::size(wrong_clocks); ++c)
    {
        const auto& wrong = wrong_clocks[c];
        const auto& other = wrong_models[c];
        int telling = 0, agreeing = 0;
        for (size_t i = 0; i < model.size(); ++i)
        {
            if (other[i].id == model[i].id && other[i].glow == model[i].glow)
                continue;
            ++telling;
            const auto drawn = image.at((int)i % WIDTH, (int)i / WIDTH);
            agreeing += drawn.r == model[i].id && std::abs(drawn.g - glow_byte(model[i].glow)) <= 1 ? 1 : 0;
        }
        std::cout << "[ scene ids ] against a clock in " << wrong.name << ": " << agreeing << " of "
                  << telling << " telling pixels show the view's own clock" << std::endl;
        ASSERT_GE(telling, min_telling) << wrong.name << ": too few pixels tell the two clocks apart";
        EXPECT_GE(agreeing, telling * 8 / 10)
            << wrong.name << ": of " << telling << " pixels that tell the clocks apart, " << agreeing
            << " show the view's own clock";
    }
}
} // namespace
