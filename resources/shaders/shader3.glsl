#version 330 core
out vec4 fragColor;
in vec2 UV;
uniform sampler2D shader_0;
uniform sampler2D shader_1;
uniform vec2 iResolution;
uniform float iTime;
#define GLOW_SPREAD 3.0
#include common.glsl

// The shaded picture with a soft glow around the objects that pass 0 marks as glowing.
void main()
{
    vec3 col = texture(shader_1, UV).rgb;
    vec2 texel = GLOW_SPREAD / max(iResolution, vec2(1.0));
    float glow = 0.0;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j)
            glow += texture(shader_0, UV + vec2(i, j) * texel).g;
    col += 0.3 * (glow / 25.0) * vec3(0.20, 0.80, 0.90);
    fragColor = vec4(col, 1.0);
}