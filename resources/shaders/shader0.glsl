#version 330 core
out vec4 fragColor;
in vec2 UV;
uniform vec2 iResolution;
uniform float iTime;
uniform int quality;
uniform float azimuth;
uniform float elevation;
uniform float width;
uniform float focus;
#define KNOB_VAL azimuth
#define NUMBER_OF_STEPS (quality * 40)
#define MINIMUM_HIT_DISTANCE 0.01
#define MAXIMUM_TRACE_DISTANCE 20.0
#define FOV 0.2
#include common.glsl

// Object IDs and glow for picking. The shapes and places must match the shaded pass, or a control
// would be picked where it is not drawn.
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
    // A tighter blend than the shaded pass: only the spheres themselves should be pickable.
    float width_markers = opSmoothUnion(length(p - c1) - 0.07, length(p - c2) - 0.07, 0.04);

    float d = min(min(min(min(base, knob_1_d), elevation_d), fader_1), fader_2);
    d = min(d, width_markers);

    // The markers win every tie: they show the width, so pointing at them should grab the width.
    if (width_markers == d)
        return Map(d, WIDTH_SLIDER, vec3(1.0, 0.0, 0.0), vec3(0.0));
    if (base == d)
        return Map(d, BASE, vec3(0.0), vec3(0.0));
    if (knob_1_d == d)
        return Map(d, BIG_KNOB, vec3(0.4, 0.0, 0.0), vec3(0.0));
    if (elevation_d == d)
        return Map(d, YRNA, vec3(1.0, 0.0, 0.0), vec3(0.0));
    if (fader_1 == d)
        return Map(d, WIDTH_SLIDER, vec3(0.0), vec3(0.0));
    return Map(d, FOCUS_SLIDER, vec3(0.0), vec3(0.0));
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

// The hit test comes before the distance limit, and the limit looks at t before the step is added.
vec3 ray_march(vec3 ro, vec3 rd)
{
    float t = 0.0;
    for (int i = 0; i < NUMBER_OF_STEPS; i++)
    {
        Map m = map_the_world(ro + t * rd);
        if (m.d < MINIMUM_HIT_DISTANCE)
            return vec3(float(m.id) / 255.0, m.color.x, 0.0);
        if (t > MAXIMUM_TRACE_DISTANCE)
            break;
        t += m.d;
    }
    return vec3(0.0);
}

void main()
{
    vec2 uv = UV * 2.0 - 1.0;
    uv.x *= iResolution.x / iResolution.y;
    vec3 result = ray_march(camera_origin() + CAMERA_OFFSET, camera_direction(uv));
    fragColor = vec4(result, 1.0);
}