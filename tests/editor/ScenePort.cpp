/*
 * Models the ray-marched control scene on the CPU in 32-bit floats. `distances` combines
 * signed-distance functions for a rounded base box, a rippling knob cylinder, a tilted torus ring,
 * two fader boxes and two smoothly blended marker spheres. `map_for_ids` and `map_for_shading`
 * each pick the nearest object, with different marker blend radii and tie rules. `screen_point`
 * turns a pixel into an aspect-corrected screen point, and `camera_ray` bends the camera's axis
 * toward it. The marches step along a ray by the sampled distance until they are close enough,
 * past the trace limit or out of steps. Everything comes in through `SceneInputs`, and no state is
 * kept between calls.
 */
#include "ScenePort.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scene_port
{
namespace
{
constexpr float PI = 3.14159265f;
constexpr float BIG_KNOB_RADIUS = 0.5f;
// `camera_ray` turns (-CAMERA_DIST, 0) by CAMERA_ANGLE into the y-z plane. That gives an eye at
// about (0, -9.24, -3.83), before CAMERA_OFFSET is added.
constexpr float CAMERA_DIST = 10.0f;
constexpr Vec3 CAMERA_OFFSET{0.0f, 0.0f, -0.7f};
constexpr float CAMERA_ANGLE = PI / 8.0f;
constexpr float FOV = 0.2f;
// The marches test this only after the hit test and before stepping. A step can carry t past 20,
// and the next sample can still hit.
constexpr float MAXIMUM_TRACE_DISTANCE = 20.0f;

Vec3 operator+(Vec3 a, Vec3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, float s)
{
    return {a.x * s, a.y * s, a.z * s};
}
float dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
float length(Vec3 a)
{
    return std::sqrt(dot(a, a));
}
float length(Vec2 a)
{
    return std::sqrt(a.x * a.x + a.y * a.y);
}
Vec3 normalize(Vec3 a)
{
    // A zero vector gives non-finite components, which is why `camera_ray` checks the axis length
    // before normalising.
    return a * (1.0f / length(a));
}
Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 abs(Vec3 a)
{
    return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)};
}
Vec3 max0(Vec3 a)
{
    return {std::max(a.x, 0.0f), std::max(a.y, 0.0f), std::max(a.z, 0.0f)};
}

Vec2 rotate(Vec2 p, float theta)
{
    const float c = std::cos(theta), s = std::sin(theta);
    return {p.x * c - p.y * s, p.x * s + p.y * c};
}

// q is how far p lies outside each slab of half-extents b. Example: p=(3,0,0), b=(2.4,1.4,0.1),
// r=0.05 gives q=(0.6,-1.4,-0.1), an outside term of 0.6, an inside term of 0 and a distance of
// 0.55.
float sd_round_box(Vec3 p, Vec3 b, float r)
{
    const Vec3 q = abs(p) - b;
    return length(max0(q)) + std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f) - r;
}

// A torus around the y axis, with major radius t.x and tube radius t.y.
float sd_torus(Vec3 p, Vec2 t)
{
    const Vec2 q{length(Vec2{p.x, p.z}) - t.x, p.y};
    return length(q) - t.y;
}

// A polynomial smooth minimum with blend radius k. When |d1-d2| >= k, h clamps and the plain
// minimum comes back. At equal distances, h=0.5 and the result drops by k/4, so k=0.04 and two
// distances of 0.1 give 0.09.
float op_smooth_union(float d1, float d2, float k)
{
    const float h = std::clamp(0.5f + 0.5f * (d2 - d1) / k, 0.0f, 1.0f);
    return d2 + (d1 - d2) * h - k * h * (1.0f - h);
}

// The radial term uses 2*ra - rb. The cylinder's outer radius therefore grows by twice any change
// in ra.
float sd_rounded_cylinder(Vec3 p, float ra, float rb, float h)
{
    const Vec2 d{length(Vec2{p.x, p.z}) - 2.0f * ra + rb, std::fabs(p.y) - h};
    return std::min(std::max(d.x, d.y), 0.0f) + length(Vec2{std::max(d.x, 0.0f), std::max(d.y, 0.0f)}) - rb;
}

struct Knob
{
    Vec3 pos;
    float r, h, val;
};

// theta is v's angle in the x-y plane, mapped into [0, 2π). The radius gets ten tanh-sharpened
// lobes, one of them centred on the pointer angle, plus a wobble driven by time. The y and z swap
// stands the cylinder's axis along z.
float sd_big_knob(Vec3 p, const Knob& k, float time)
{
    const Vec3 v = p - k.pos + Vec3{0.0f, 0.0f, k.h};
    float theta = std::atan2(v.y, v.x);
    if (theta < 0.0f)
        theta += 2.0f * PI;
    const float pointer = get_knob_angle(k.val);
    const float ra = k.r + 0.03f * std::tanh(std::cos((theta - pointer) * 10.0f)) +
                     0.05f * std::sin((std::sin(time) + 1.0f) * 4.0f * std::sin(theta + time * 0.5f));
    return sd_rounded_cylinder({v.x, v.z, v.y}, ra, 0.01f, k.h);
}

// The six distances in the scene's order: base, knob, ring, width fader, focus fader, markers.
struct Distances
{
    float base, knob, ring, width_fader, focus_fader, markers;
};

Distances distances(Vec3 p, const SceneInputs& in, float marker_blend)
{
    // The knob sits at the origin and takes its pointer from the azimuth.
    const Knob knob{{0.0f, 0.0f, 0.0f}, BIG_KNOB_RADIUS, 0.17f, in.azimuth};
    Distances d{};
    d.base = sd_round_box(p, {2.4f, 1.4f, 0.1f}, 0.05f);
    d.knob = sd_big_knob(p, knob, in.time);

    // A quarter turn about x lays the ring flat around the knob. Elevation then slides it along
    // the turned axis.
    Vec3 q = rotate_3d(p, PI / 2.0f, {1.0f, 0.0f, 0.0f}) + knob.pos + Vec3{0.0f, in.elevation + 1.2f, 0.0f};
    // The ring radius follows elevation: 0 gives 0.6, and 0.5 gives 0.6 + 0.9*0.5 = 1.05.
    const float r = 0.6f + 0.9f * knob.r * std::sin(in.elevation * PI);
    // The ring tilts by π/24 about an axis that circles the x-z plane with time.
    q = rotate_3d(q, PI / 24.0f, {std::cos(in.time), 0.0f, std::sin(in.time)});
    const float mass = 0.35f;
    // The tube radius shrinks as the ring grows. With r=1.05 it is 0.35/(π*0.525 + π/2), about
    // 0.109.
    d.ring = sd_torus(q, {r, mass / (PI * r * 0.5f + PI / 2.0f)});

    // A fader value of 0..1 moves its box between y=-0.5 and y=0.5, at x=-1.55 for width and
    // x=1.55 for focus.
    d.width_fader = sd_round_box(p - Vec3{-1.55f, in.width - 0.5f, -0.25f}, {0.15f, 0.05f, 0.1f}, 0.03f);
    d.focus_fader = sd_round_box(p - Vec3{1.55f, in.focus - 0.5f, -0.25f}, {0.15f, 0.05f, 0.1f}, 0.03f);

    const float pointer = get_knob_angle(in.azimuth);
    // With elevation 0.5 and width 1, spread is 1 and the markers sit a quarter turn either side
    // of the pointer. With elevation 0 or width 0 they coincide on it.
    const float spread = std::sin(PI * in.elevation) * in.width;
    const float w1 = pointer + spread * PI / 2.0f;
    const float w2 = pointer - spread * PI / 2.0f;
    const float track_r = 1.25f;
    // Both markers ride a circle of radius 1.25, bobbing in z with time out of phase with each
    // other.
    const Vec3 c1{track_r * std::cos(w1), track_r * std::sin(w1), -0.4f + 0.1f * std::sin(in.time)};
    const Vec3 c2{track_r * std::cos(w2), track_r * std::sin(w2), -0.4f + 0.1f * std::cos(in.time)};
    d.markers = op_smooth_union(length(p - c1) - 0.07f, length(p - c2) - 0.07f, marker_blend);
    return d;
}

// Ties go to the first match in the order base, knob, ring, width fader. The focus fader is
// returned without a check.
SceneSample first_of_the_five(const Distances& d, float nearest)
{
    if (d.base == nearest)
        return {nearest, BASE, 0.0f};
    if (d.knob == nearest)
        return {nearest, BIG_KNOB, 0.4f};
    if (d.ring == nearest)
        return {nearest, YRNA, 1.0f};
    if (d.width_fader == nearest)
        return {nearest, WIDTH_SLIDER, 0.0f};
    return {nearest, FOCUS_SLIDER, 0.0f};
}

// Markers are left out so that each map can apply its own marker rule.
float nearest_of_the_five(const Distances& d)
{
    return std::min(std::min(std::min(std::min(d.base, d.knob), d.ring), d.width_fader), d.focus_fader);
}
} // namespace

// Gives the identity when theta is 0.
Vec3 rotate_3d(Vec3 p, float theta, Vec3 u)
{
    // Not the textbook axis-angle matrix: the first row's first two terms differ, and the scene's ring
    // and camera are shaped by exactly these.
    const float c = std::cos(theta), s = std::sin(theta), c1 = 1.0f - c;
    return {(c - u.x * u.x * c1) * p.x + (u.y * c1 + u.z * s) * p.y + (u.x * u.z * c1 - u.y * s) * p.z,
            (u.x * u.y * c1 - u.z * s) * p.x + (c + u.y * u.y * c1) * p.y + (u.y * u.z * c1 + u.x * s) * p.z,
            (u.x * u.z * c1 + u.y * s) * p.x + (u.y * u.z * c1 - u.x * s) * p.y + (c + u.z * u.z * c1) * p.z};
}

float get_knob_angle(float pos)
{
    // pos 0 gives 3π/2 and pos 0.5 gives π/2. pos 1 gives -π/2, which the single 2π correction
    // wraps back to 3π/2.
    float a = 3.0f * PI / 2.0f - 2.0f * PI * pos;
    if (a < 0.0f)
        a += 2.0f * PI;
    return a;
}

// Markers are blended with radius 0.04. They win ties through the == check made before the others,
// and are reported as WIDTH_SLIDER with glow 1.
SceneSample map_for_ids(Vec3 p, const SceneInputs& in)
{
    const auto d = distances(p, in, 0.04f);
    const float nearest = std::min(nearest_of_the_five(d), d.markers);
    if (d.markers == nearest)
        return {nearest, WIDTH_SLIDER, 1.0f};
    return first_of_the_five(d, nearest);
}

// Markers are blended with radius 0.1 and taken only when strictly nearer, reported as
// WIDTH_MARKERS.
SceneSample map_for_shading(Vec3 p, const SceneInputs& in)
{
    const auto d = distances(p, in, 0.1f);
    const float nearest = nearest_of_the_five(d);
    if (d.markers < nearest)
        return {d.markers, WIDTH_MARKERS, 0.0f};
    return first_of_the_five(d, nearest);
}

// Pixel centres map into -1..1, and x is then scaled by the aspect ratio. Example: width 200,
// height 100, x=0 gives u=0.0025, then -0.995, then -1.99.
Vec2 screen_point(int x, int y, int width, int height)
{
    const float u = ((float)x + 0.5f) / (float)width;
    const float v = ((float)y + 0.5f) / (float)height;
    Vec2 s{u * 2.0f - 1.0f, v * 2.0f - 1.0f};
    s.x *= (float)width / (float)height;
    return s;
}

Ray camera_ray(Vec2 s)
{
    const Vec2 turned = rotate({-CAMERA_DIST, 0.0f}, CAMERA_ANGLE);
    const Vec3 ro{0.0f, turned.x, turned.y};
    const Vec3 right{1.0f, 0.0f, 0.0f};
    const Vec3 up = normalize(cross(right, ro));
    // The unbent direction looks from the eye toward the origin.
    const Vec3 rd0 = normalize(ro) * -1.0f;

    Vec3 rd = rd0;
    const Vec3 uv3 = right * s.x + up * s.y;
    // The bend axis is perpendicular to both the view and the screen offset. At s=(0,0) it is
    // zero, so the rotation is skipped rather than normalising a zero vector.
    const Vec3 axis = cross(rd0 * -1.0f, uv3);
    if (length(axis) > 0.0f)
        rd = rotate_3d(rd0, FOV * length(s), normalize(axis));
    // The offset moves only the origin. The direction still aims from the unshifted eye.
    return {ro + CAMERA_OFFSET, rd};
}

// `steps` counts samples taken, the hitting sample included.
IdHit march_ids(const Ray& ray, const SceneInputs& in, int quality)
{
    float t = 0.0f;
    const int steps = quality * 40;
    for (int i = 0; i < steps; ++i)
    {
        const auto m = map_for_ids(ray.origin + ray.direction * t, in);
        if (m.d < 0.01f)
            return {m.id, m.glow, true, i + 1};
        if (t > MAXIMUM_TRACE_DISTANCE)
            return {0, 0.0f, false, i + 1};
        t += m.d;
    }
    return {0, 0.0f, false, steps};
}

bool shaded_ray_hits(const Ray& ray, const SceneInputs& in, int quality)
{
    float t = 0.0f;
    // The shaded march has a tighter hit distance than the ID march and 50 samples per quality
    // level.
    for (int i = 0; i < quality * 50; ++i)
    {
        const auto m = map_for_shading(ray.origin + ray.direction * t, in);
        if (m.d < 0.002f)
            return true;
        if (t > MAXIMUM_TRACE_DISTANCE)
            return false;
        t += m.d;
    }
    return false;
}

// One pixel is 2/height tall in screen units, so a radius of 0.4/height is a fifth of a pixel. The
// angles start a third of a step around, and quality 0 gives no rays.
std::vector<Ray> shaded_rays(int x, int y, int width, int height, int quality)
{
    const Vec2 uv = screen_point(x, y, width, height);
    std::vector<Ray> rays;
    for (int i = 0; i < quality; ++i)
    {
        const float angle = ((float)i + 0.3333f) * 2.0f * PI / (float)quality;
        const float r = 0.4f / (float)height;
        rays.push_back(camera_ray({uv.x + r * std::cos(angle), uv.y + r * std::sin(angle)}));
    }
    return rays;
}

std::vector<IdHit> render_ids(int width, int height, const SceneInputs& in, int quality)
{
    // The image is row-major with index y*width + x, matching `PassImage::at`.
    std::vector<IdHit> image((size_t)(width * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image[(size_t)(y * width + x)] =
                march_ids(camera_ray(screen_point(x, y, width, height)), in, quality);
    return image;
}

// A brute-force search over all pixel centres measures each ray's line distance to the point. The
// strict < keeps the first pixel on ties, and an empty image gives (0, 0).
Pixel project(Vec3 point, int width, int height)
{
    Pixel best;
    float best_distance = std::numeric_limits<float>::max();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto ray = camera_ray(screen_point(x, y, width, height));
            const Vec3 to_point = point - ray.origin;
            const Vec3 direction = normalize(ray.direction);
            // Removing the component along the ray leaves the perpendicular offset from the ray's
            // line.
            const Vec3 off_ray = to_point - direction * dot(to_point, direction);
            if (const float distance = length(off_ray); distance < best_distance)
            {
                best_distance = distance;
                best = {x, y};
            }
        }
    return best;
}
} // namespace scene_port
