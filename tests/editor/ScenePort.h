#pragma once

// An independent model of the control scene that the view's ray-marching passes draw: the objects,
// the camera and the object-ID march, in 32-bit floats as the shaders compute them. The scene tests
// compare what the GPU wrote with it, pixel by pixel.
#include <vector>

namespace scene_port
{
struct Vec2
{
    float x = 0.0f, y = 0.0f;
};

struct Vec3
{
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

// The uniforms the scene reads; parameters normalised to 0..1, time in seconds.
struct SceneInputs
{
    float azimuth = 0.5f;
    float elevation = 0.5f;
    float width = 1.0f;
    float focus = 1.0f;
    float time = 0.0f;
};

struct SceneSample
{
    float d = 0.0f;
    int id = 0;
    float glow = 0.0f;
};

struct Ray
{
    Vec3 origin;
    Vec3 direction;
};

// What the object-ID march found for one ray.
struct IdHit
{
    int id = 0;
    float glow = 0.0f;
    bool hit = false;
    int steps = 0; // steps taken until the hit (or the give-up)
};

constexpr int BASE = 0;
constexpr int BIG_KNOB = 2;
constexpr int YRNA = 3;
constexpr int WIDTH_SLIDER = 4;
constexpr int FOCUS_SLIDER = 5;
constexpr int WIDTH_MARKERS = 6;

Vec3 rotate_3d(Vec3 p, float theta, Vec3 u);
float get_knob_angle(float pos);

// The scene as the object-ID pass sees it: markers blended with radius 0.04, winning every tie.
SceneSample map_for_ids(Vec3 p, const SceneInputs& in);
// The scene as the shaded pass sees it: markers blended with radius 0.1, losing every tie.
SceneSample map_for_shading(Vec3 p, const SceneInputs& in);

// The screen point of a pixel's centre (before any sub-pixel offset).
Vec2 screen_point(int x, int y, int width, int height);
// The camera's ray through a screen point; the exact centre looks along the camera's axis.
Ray camera_ray(Vec2 s);

// The object-ID pass's march of one ray at a quality level (40 steps per level).
IdHit march_ids(const Ray& ray, const SceneInputs& in, int quality);
// Whether the shaded pass's march of one ray hits (50 steps per level, hit distance 0.002).
bool shaded_ray_hits(const Ray& ray, const SceneInputs& in, int quality);
// The shaded pass's anti-aliasing rays of a pixel: `quality` rays a fifth of a pixel off its centre.
std::vector<Ray> shaded_rays(int x, int y, int width, int height, int quality);

// The object-ID image, row 0 at the bottom.
std::vector<IdHit> render_ids(int width, int height, const SceneInputs& in, int quality);

// The pixel whose centre ray passes closest to a scene point.
struct Pixel
{
    int x = 0, y = 0;
};
Pixel project(Vec3 point, int width, int height);
} // namespace scene_port
