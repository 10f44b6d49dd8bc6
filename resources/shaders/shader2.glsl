#version 330 core
out vec4 fragColor;
in vec2 UV;
uniform vec2 iResolution;
uniform float iTime;
uniform sampler1D iFFTLeft;
uniform sampler1D iFFTRight;
uniform int quality;
uniform float azimuth;
uniform float elevation;
uniform float width;
uniform float focus;
#define KNOB_VAL azimuth
#define NUMBER_OF_STEPS (quality * 50)
#define AA_SAMPLES quality
#define FOV 0.2
#define MINIMUM_HIT_DISTANCE 0.002
#define MAXIMUM_TRACE_DISTANCE 20.0
// Zero, but not a constant the compiler can see: it keeps the normal's four taps a loop instead of
// four inlined copies of the whole scene.
#define ZERO (min(int(iTime), 0))
#include common.glsl

// The lit scene. The shapes and places must match the object-ID pass, or a control would be drawn
// where it cannot be picked.
Map map_the_world(in vec3 p)
{
    vec3 base_dim = vec3(2.4, 1.4, 0.1);
    float base = sdRoundBox(p, base_dim, 0.05);

    Knob knob_1 = Knob(vec3(0.0, 0.0, 0.0), BIG_KNOB_RADIUS, 0.17, KNOB_VAL);
    float knob_1_d = sdBigKnob(p, knob_1);

    // The quarter turn about x lays the torus parallel to the plate, around the knob's axis.
    vec3 elevation_p = rotate_3d(p, PI / 2.0, vec3(1.0, 0.0, 0.0)) + knob_1.pos + vec3(0.0, elevation + 1.2, 0.0);
    float elevation_r = 0.6 + 0.9 * knob_1.r * sin(elevation * PI);
    elevation_p = rotate_3d(elevation_p, PI / 24.0, vec3(cos(iTime), 0.0, sin(iTime)));
    // The tube thins as the ring widens, so the ring keeps roughly the same mass.
    float mass = 0.35;
    float elevation_d = sdTorus(elevation_p, vec2(elevation_r, mass / (PI * elevation_r * 0.5 + PI / 2.0)));

    float fader_1 = sdRoundBox(p - vec3(-1.55, width - 0.5, -0.25), vec3(0.15, 0.05, 0.1), 0.03);
    float fader_2 = sdRoundBox(p - vec3(1.55, focus - 0.5, -0.25), vec3(0.15, 0.05, 0.1), 0.03);

    float knob_angle = get_knob_angle(azimuth);
    float width_elev_offset = sin(PI * elevation) * width;
    float w1_angle = knob_angle + width_elev_offset * PI / 2.0;
    float w2_angle = knob_angle - width_elev_offset * PI / 2.0;
    float track_r = 1.25;
    vec3 c1 = vec3(track_r * cos(w1_angle), track_r * sin(w1_angle), -0.4 + 0.1 * sin(iTime));
    vec3 c2 = vec3(track_r * cos(w2_angle), track_r * sin(w2_angle), -0.4 + 0.1 * cos(iTime));
    // A wider blend than the object-ID pass, so the drawn pair looks fuller than its pickable core.
    float width_markers = opSmoothUnion(length(p - c1) - 0.07, length(p - c2) - 0.07, 0.1);

    float d = min(min(min(min(base, knob_1_d), elevation_d), fader_1), fader_2);

    // Only strictly nearer markers are drawn as markers; on a tie the other object keeps its material.
    if (width_markers < d)
        return Map(width_markers, WIDTH_MARKERS, vec3(0.0), p);
    if (base == d)
        return Map(d, BASE, vec3(0.0), p);
    if (knob_1_d == d)
        return Map(d, BIG_KNOB, vec3(0.0), (p - knob_1.pos) / knob_1.r);
    if (elevation_d == d)
        return Map(d, YRNA, vec3(0.0), p);
    // A fader's material is drawn about its cap's centre, wherever the cap stands.
    if (fader_1 == d)
        return Map(d, WIDTH_SLIDER, vec3(0.0), p + vec3(0.0, 0.5 - width, 0.0));
    return Map(d, FOCUS_SLIDER, vec3(0.0), p + vec3(0.0, 0.5 - focus, 0.0));
}

vec3 camera_origin()
{
    vec2 yz = rotate(vec2(-CAMERA_DIST, 0.0), CAMERA_ANGLE);
    return vec3(0.0, yz.x, yz.y);
}

// An angular projection: the ray leaves the centre direction by FOV radians per unit of screen
// distance, toward the screen point's own direction.
vec3 camera_direction(vec2 s)
{
    vec3 ro = camera_origin();
    vec3 right = vec3(1.0, 0.0, 0.0);
    vec3 up = normalize(cross(right, ro));
    vec3 rd0 = -normalize(ro);
    vec3 uv3 = s.x * right + s.y * up;
    vec3 axis = cross(-rd0, uv3);
    // At the exact screen centre there is no turning axis; the neighbouring rays tend to rd0.
    float axis_length = length(axis);
    if (axis_length == 0.0)
        return rd0;
    return rotate_3d(rd0, FOV * length(s), axis / axis_length);
}

// Spectrum cells on the knob face: x is the clockwise angle from the pointer over PI (right channel
// up to 1, then the left channel read backwards so both rise away from the pointer), y the radius.
float shader_1(vec2 shader_1_uv)
{
    float granularity = 0.055;
    float space = 0.015;
    vec2 cell = shader_1_uv - mod(shader_1_uv, granularity);
    float level = shader_1_uv.x > 1.0 ? texture(iFFTLeft, 2.0 - cell.x).r : texture(iFFTRight, cell.x).r;
    float y = 0.2 * tanh(cell.y * 5.0);
    if (mod(shader_1_uv.x, granularity) < space || mod(shader_1_uv.y, granularity) < space)
        y = 0.0;
    // Each radial column is a bar: a cell lights once the level reaches past its inner edge.
    if (cell.y - 0.9 * level < 0.0)
        y *= 1.0 + 4.0;
    return y;
}

Material draw_big_knob(vec2 new_uv, float val)
{
    float angle = atan(new_uv.y, new_uv.x);
    float distance_to_knob_angle = mod(val - angle + 2.0 * PI, 2.0 * PI);
    // The body's rim modulation, so the mirror band follows the moving rim.
    float r = 1.0 + (0.03 * tanh(cos((angle - val) * 10.0)) +
                     0.05 * sin((sin(iTime) + 1.0) * 4.0 * sin(angle + iTime * 0.5))) /
                        BIG_KNOB_RADIUS;
    if (abs(length(new_uv) - 2.0 * r) < 0.05)
        return Material(vec3(0.0), 1.0);
    // The angular width shrinks with the radius, so the pointer line keeps a constant width.
    if (distance_to_knob_angle < 0.02 / length(new_uv))
        return Material(vec3(0.5), 0.0);
    vec2 polar = vec2(distance_to_knob_angle, length(new_uv)) / PI;
    return Material(pow(ycocg_rgb(vec3(shader_1(polar), warmth_tint)), vec3(5.0)), 0.0);
}

Material draw_slider(vec3 pos)
{
    if (abs(pos.y) < 0.025)
        return Material(vec3(0.2), 0.0);
    return Material(vec3(0.0), 0.0);
}

Material draw_base(vec3 pos)
{
    // The slots under the faders' paths, mirrored to both sides.
    if (sdRoundedRect(abs(pos.xy) - vec2(1.55, 0.0), vec2(0.05, 0.55), vec4(0.05)) < 0.0)
        return Material(vec3(0.0), 0.0);
    // Dotted grilles near the plate's corners.
    vec2 a = abs(pos.xy);
    if (a.x > 1.9 && a.x < 2.3 && a.y > 0.4 && a.y < 1.3 && distance(pos.xy * 30.0, round(pos.xy * 30.0)) < 0.25)
        return Material(vec3(0.0), 0.0);
    return Material(vec3(0.13), 0.0);
}

Material draw(int ID, vec3 pos)
{
    if (ID == BASE)
        return draw_base(pos);
    if (ID == BIG_KNOB)
        return draw_big_knob(pos.xy, get_knob_angle(KNOB_VAL));
    if (ID == YRNA)
        return Material(vec3(0.0), 1.0);
    if (ID == WIDTH_SLIDER || ID == FOCUS_SLIDER)
        return draw_slider(pos);
    if (ID == WIDTH_MARKERS)
        return Material(vec3(0.0), 1.0);
    return Material(vec3(0.0), 0.0);
}

// Tetrahedral taps: four scene evaluations instead of six for a central difference.
vec3 calculate_normal(vec3 p, float distance_from_camera)
{
    // The tap distance grows with the distance, so far surfaces are not lost in float precision.
    float h = 0.0001 * distance_from_camera;
    vec3 n = vec3(0.0);
    for (int i = ZERO; i < 4; i++)
    {
        vec3 e = 0.5773 * (2.0 * vec3(((i + 3) >> 1) & 1, (i >> 1) & 1, i & 1) - 1.0);
        n += e * map_the_world(p + e * h).d;
    }
    return normalize(n);
}

// Soft shadow marched from the light toward the surface, times the diffuse term; k sets how hard the
// shadow's edge is.
vec3 shade(Light light, vec3 cur_pos, vec3 camera_o, float mint, vec3 normal)
{
    vec3 ro = light.position;
    vec3 rd = normalize(cur_pos - ro);
    // Stop short of the surface, or the surface would shadow itself.
    float maxt = distance(ro, cur_pos) * 0.97;
    float res = 1.0;
    float ph = 1e20;
    float t = mint;
    while (t < maxt)
    {
        float h = map_the_world(ro + rd * t).d;
        if (h < 0.001)
            return vec3(0.0);
        float y = h * h / (2.0 * ph);
        // The knob's rim and the blended markers make the field inexact: h can exceed twice the
        // previous step, which puts y beyond h. Such a step counts as touching the ray (d = 0)
        // rather than giving no value.
        float d = sqrt(max(h * h - y * y, 0.0));
        float divisor = max(0.0, t - y);
        if (divisor > 0.0)
            res = min(res, light.k * d / divisor);
        ph = h;
        t += h;
    }
    float diffuse = clamp(dot(normal, -rd), 0.0, 1.0);
    return diffuse * light.intensity * res * light.color;
}

// The key light sits in the ring's centre and moves with it; fill and back light come from the
// viewer's side.
vec3 lighting(vec3 position, vec3 normal, vec3 camera_o)
{
    vec3 sun_color = ycocg_rgb(vec3(0.6, 0.1, -0.00));
    vec3 sky_color = ycocg_rgb(vec3(1.0, -0.3, 0.01));
    Light keylight = Light(vec3(0.0, 0.0, -1.2 - elevation), sun_color, 8.0, 256.0);
    Light filllight = Light(vec3(0.0, -5.0, -2.0), sky_color, 1.2, 128.0);
    Light backlight = Light(vec3(-5.0, -6.0, -2.0), sky_color, 0.8, 128.0);
    vec3 light = shade(keylight, position, camera_o, 0.001, normal);
    light += shade(filllight, position, camera_o, 0.001, normal);
    light += shade(backlight, position, camera_o, 0.001, normal);
    return light;
}

// A fixed, blotchy grey surround, seen only in mirrors.
vec3 draw_background(vec3 rd)
{
    float theta = atan(rd.y, rd.x);
    float phi = atan(length(rd.xy), rd.z);
    vec2 q = vec2(sin(theta) * 0.5, sin(phi * 1.2) * 0.5);
    return ycocg_rgb(vec3(2.0 * noise(4.0 * q) - 1.0, 0.0, 0.0));
}

// One bounce only: it gets just the steps and distance the primary ray left, and a mirror seen in a
// mirror shows black.
vec3 march_reflections(vec3 ro, vec3 rd, int steps_so_far, float traced_so_far)
{
    // Start off the mirror, or the first step would hit the mirror itself.
    float t = 0.1;
    for (int i = 0; i < NUMBER_OF_STEPS - steps_so_far; i++)
    {
        vec3 position = ro + t * rd;
        Map m = map_the_world(position);
        if (m.d < 0.01)
        {
            vec3 normal = calculate_normal(position, distance(ro, position));
            return draw(m.id, m.new_coord).color * lighting(position, normal, ro);
        }
        if (t > MAXIMUM_TRACE_DISTANCE - traced_so_far)
            break;
        t += m.d;
    }
    return draw_background(rd);
}

vec3 ray_march(vec3 ro, vec3 rd)
{
    float t = 0.0;
    for (int i = 0; i < NUMBER_OF_STEPS; i++)
    {
        vec3 position = ro + t * rd;
        Map m = map_the_world(position);
        if (m.d < MINIMUM_HIT_DISTANCE)
        {
            vec3 normal = calculate_normal(position, distance(ro, position));
            Material material = draw(m.id, m.new_coord);
            vec3 color = material.color * lighting(position, normal, ro);
            if (material.metallic > 0.0)
                color = mix(color, march_reflections(position, reflect(rd, normalize(normal)), i, t),
                            material.metallic);
            return color;
        }
        if (t > MAXIMUM_TRACE_DISTANCE)
            break;
        t += m.d;
    }
    return vec3(0.3);
}

void main()
{
    vec2 uv = UV * 2.0 - 1.0;
    uv.x *= iResolution.x / iResolution.y;
    vec3 color = vec3(0.0);
    for (int i = 0; i < AA_SAMPLES; i++)
    {
        // Samples on a circle a fifth of a pixel wide, so the edges are smoothed without a blur.
        float aa_angle = (float(i) + 0.3333) * 2.0 * PI / float(AA_SAMPLES);
        float r = 0.4 / iResolution.y;
        vec2 s = uv + r * vec2(cos(aa_angle), sin(aa_angle));
        color += ray_march(camera_origin() + CAMERA_OFFSET, camera_direction(s));
    }
    color /= float(AA_SAMPLES);
    color = pow(color, vec3(1.0 / 2.2));
    fragColor = clamp(vec4(color, 1.0), 0.0, 1.0);
}