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
#define BASE 0
#define BIG_KNOB 2
#define YRNA 3
#define WIDTH_SLIDER 4
#define FOCUS_SLIDER 5
#include common.glsl

// Object IDs in red (the byte is the ID), glow strength in green.
void main()
{
    vec2 p = centred(UV, iResolution);
    float r = length(p);
    int id = BASE;
    float glow = 0.0;
    if (r < 0.5)
    {
        id = BIG_KNOB;
        glow = 0.4;
    }
    else if (abs(r - ring_radius(elevation)) < 0.04)
    {
        id = YRNA;
        glow = 1.0;
    }
    else if (fader_cap(p, -1.25, width) < 0.0)
        id = WIDTH_SLIDER;
    else if (fader_cap(p, 1.25, focus) < 0.0)
        id = FOCUS_SLIDER;
    fragColor = vec4(float(id) / 255.0, glow, 0.0, 1.0);
}