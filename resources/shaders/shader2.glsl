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
uniform sampler1D iFFTLeft;
uniform sampler1D iFFTRight;
#define KNOB_RADIUS 0.5
#include common.glsl

// The controls seen from above: the knob with the output spectrum on its face, the ring, two faders.
void main()
{
    vec2 p = centred(UV, iResolution);
    float r = length(p);
    vec3 col = mix(vec3(0.09, 0.10, 0.12), vec3(0.18, 0.19, 0.22), UV.y);

    if (r < KNOB_RADIUS)
    {
        // Spectrum bars across the face: low frequencies on the left, left channel warm, right cool.
        float x = (p.x + KNOB_RADIUS) / (2.0 * KNOB_RADIUS);
        float y = (p.y + KNOB_RADIUS) / (2.0 * KNOB_RADIUS);
        col = vec3(0.26, 0.27, 0.30);
        if (y < texture(iFFTLeft, x).r)
            col += vec3(0.45, 0.22, 0.05);
        if (y < texture(iFFTRight, x).r)
            col += vec3(0.05, 0.20, 0.45);

        vec2 pointer = vec2(cos(knob_angle(azimuth)), sin(knob_angle(azimuth)));
        float along = dot(p, pointer);
        float across = abs(dot(p, vec2(-pointer.y, pointer.x)));
        if (along > 0.2 && across < 0.02)
            col = vec3(0.95);
    }

    col = mix(col, vec3(0.20, 0.80, 0.90), fill(abs(r - ring_radius(elevation)) - 0.025));
    for (int side = 0; side < 2; ++side)
    {
        float x = side == 0 ? -1.25 : 1.25;
        float value = side == 0 ? width : focus;
        col = mix(col, vec3(0.05), fill(abs(p.x - x) - 0.015) * step(abs(p.y), 0.55));
        col = mix(col, vec3(0.85, 0.55, 0.20), fill(fader_cap(p, x, value)));
    }
    fragColor = vec4(col, 1.0);
}