// Shared by every pass: pasted in place of the include line, after the pass's own uniforms and
// defines, so it carries no version line of its own.

#define PI 3.14159265
#define BIG_KNOB_RADIUS 0.5
#define CAMERA_DIST 10.0
#define CAMERA_OFFSET vec3(0.0, 0.0, -0.7)
#define CAMERA_ANGLE (PI / 8.0)

// Object IDs: pass 0 stores them as bytes and the view's picking reads them back, so the numbers
// are fixed.
#define BASE 0
#define BIG_KNOB_BASE 1
#define BIG_KNOB 2
#define YRNA 3
#define WIDTH_SLIDER 4
#define FOCUS_SLIDER 5
#define WIDTH_MARKERS 6

// Chroma of the spectrum cells: a cold blue once raised to the fifth power.
const vec2 warmth_tint = vec2(-0.4, 0.1);

struct Material
{
    vec3 color;
    float metallic;
};

struct Map
{
    float d;
    int id;
    vec3 color;
    vec3 new_coord;
};

struct Light
{
    vec3 position;
    vec3 color;
    float intensity;
    float k;
};

struct Knob
{
    vec3 pos;
    float r;
    float h;
    float val;
};

// Colours are given as (Y, Co, Cg); no upper clamp, so a lit cell may exceed 1 before lighting.
vec3 ycocg_rgb(vec3 ycocg)
{
    float y = ycocg.x;
    float co = ycocg.y;
    float cg = ycocg.z;
    return vec3(max(0.0, y + co - cg), max(0.0, y + cg), max(0.0, y - co - cg));
}

vec3 rgb_ycocg(vec3 rgb)
{
    return vec3(rgb.g / 2.0 + (rgb.r + rgb.b) / 4.0, (rgb.r - rgb.b) / 2.0, rgb.g / 2.0 - (rgb.r + rgb.b) / 4.0);
}

vec2 rotate(vec2 p, float theta)
{
    float c = cos(theta);
    float s = sin(theta);
    return vec2(p.x * c - p.y * s, p.x * s + p.y * c);
}

// Not the textbook axis-angle matrix: the scene's ring, sway and camera were tuned with these
// coefficients (the first row differs from the transposed rotation), so they must stay as they are.
vec3 rotate_3d(vec3 p, float theta, vec3 u)
{
    float c = cos(theta);
    float s = sin(theta);
    float ci = 1.0 - c;
    return vec3((c - u.x * u.x * ci) * p.x + (u.y * ci + u.z * s) * p.y + (u.x * u.z * ci - u.y * s) * p.z,
                (u.x * u.y * ci - u.z * s) * p.x + (c + u.y * u.y * ci) * p.y + (u.y * u.z * ci + u.x * s) * p.z,
                (u.x * u.z * ci + u.y * s) * p.x + (u.y * u.z * ci - u.x * s) * p.y + (c + u.z * u.z * ci) * p.z);
}

float random(vec2 p)
{
    return fract(sin(p.x * 269.5 + p.y * 183.3) * 43758.5453);
}

// Linear weights, not smoothed: the blotches of the mirrored surround are meant to look coarse.
float noise(vec2 point)
{
    vec2 i = floor(point);
    vec2 f = fract(point);
    return mix(mix(random(i), random(i + vec2(1.0, 0.0)), f.x),
               mix(random(i + vec2(0.0, 1.0)), random(i + vec2(1.0, 1.0)), f.x), f.y);
}

float sdRoundBox(vec3 p, vec3 b, float r)
{
    vec3 q = abs(p) - b;
    return length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0) - r;
}

// Corners are rounded inside the half-extents b, so the shape never grows past them.
float sdRoundedRect(vec2 p, vec2 b, vec4 r)
{
    vec2 side = (p.x > 0.0) ? r.xy : r.zw;
    float rho = (p.y > 0.0) ? side.x : side.y;
    vec2 q = abs(p) - b + rho;
    return min(max(q.x, q.y), 0.0) + length(max(q, 0.0)) - rho;
}

float sdTorus(vec3 p, vec2 t)
{
    vec2 q = vec2(length(p.xz) - t.x, p.y);
    return length(q) - t.y;
}

float opSmoothUnion(float d1, float d2, float k)
{
    float h = clamp(0.5 + 0.5 * (d2 - d1) / k, 0.0, 1.0);
    return mix(d2, d1, h) - k * h * (1.0 - h);
}

// The radius is twice ra: the knob's radius parameter is half its body's width.
float sdRoundedCylinder(vec3 p, float ra, float rb, float h)
{
    vec2 d = vec2(length(p.xz) - 2.0 * ra + rb, abs(p.y) - h);
    return min(max(d.x, d.y), 0.0) + length(max(d, 0.0)) - rb;
}

// The angle falls as the value rises, so the pointer turns clockwise on screen; 0.5 points away
// from the viewer.
float get_knob_angle(float pos)
{
    float a = 3.0 * PI / 2.0 - 2.0 * PI * pos;
    if (a < 0.0)
        a += 2.0 * PI;
    return a;
}

// The rim carries ten soft lobes that turn with the pointer, under a slow breathing wobble, so the
// knob reads as alive even when nothing is played.
float sdBigKnob(vec3 p, Knob k)
{
    vec3 v = p - k.pos + vec3(0.0, 0.0, k.h);
    float theta = atan(v.y, v.x);
    if (theta < 0.0)
        theta += 2.0 * PI;
    float pointer_angle = get_knob_angle(k.val);
    float ra = k.r + 0.03 * tanh(cos((theta - pointer_angle) * 10.0)) +
               0.05 * sin((sin(iTime) + 1.0) * 4.0 * sin(theta + iTime * 0.5));
    // The cylinder stands on the y axis; the swizzle stands it on the scene's z axis instead.
    return sdRoundedCylinder(vec3(v.x, v.z, v.y), ra, 0.01, k.h);
}
