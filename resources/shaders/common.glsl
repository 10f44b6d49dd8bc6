// Code shared by every pass; pasted in place of the include line, so it has no version line.
#define PI 3.14159265

// A pixel's position in a frame centred on the view: y up, one unit to the top edge.
vec2 centred(vec2 uv, vec2 resolution)
{
    vec2 p = uv * 2.0 - 1.0;
    p.x *= resolution.x / max(resolution.y, 1.0);
    return p;
}

// Pointer angle of a normalised azimuth: straight up at 0.5, turning clockwise as the value rises.
float knob_angle(float value)
{
    return PI / 2.0 - 2.0 * PI * (value - 0.5);
}

// Coverage of a shape from its signed distance, with a soft edge.
float fill(float distance)
{
    return 1.0 - smoothstep(0.0, 0.01, distance);
}

float ring_radius(float elevation_value)
{
    return 0.58 + 0.25 * elevation_value;
}

// Signed distance to a fader cap at x, its centre sliding from y = -0.5 to 0.5 with the value.
float fader_cap(vec2 p, float x, float value)
{
    vec2 q = abs(p - vec2(x, value - 0.5)) - vec2(0.09, 0.05);
    return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0);
}
