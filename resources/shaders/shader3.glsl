#version 330 core
out vec4 fragColor;
in vec2 UV;
uniform sampler2D shader_0;
uniform sampler2D shader_1;
uniform vec2 iResolution;
uniform float iTime;
#define blur_size 3
#define blur_step_size (iResolution.x / 100.0)
#include common.glsl

// Adds a soft glow around the objects the object-ID pass marks as glowing (ring, markers, knob).
void main()
{
    vec3 col = texture(shader_1, UV).rgb;
    // The jitter depends only on the pixel, so the grain stands still from frame to frame while it
    // hides the regular sample pattern.
    float s = blur_step_size * (1.0 + random(UV));
    vec3 glow_col = vec3(0.0);
    float total_weight = 0.0;
    for (int i = -blur_size; i <= blur_size; i++)
    {
        for (int j = -blur_size; j <= blur_size; j++)
        {
            if (i == 0 && j == 0)
                continue;
            float weight = (1.0 / length(vec2(i, j))) * blur_step_size;
            // Every sample counts toward the total, glowing or not, so a lone glowing neighbour
            // glows faintly.
            total_weight += weight;
            vec2 uv2 = UV + s * vec2(i, j) / iResolution;
            float glow = 1.9 * texture(shader_0, uv2).g;
            if (glow == 0.0)
                continue;
            vec3 c = texture(shader_1, uv2).rgb;
            vec3 ycocg = rgb_ycocg(c);
            // Bright bluish neighbours, the lit spectrum cells, glow harder.
            if (ycocg.x > 0.4 && ycocg.y < 0.0)
                glow += 4.0 * (ycocg.x + 0.84 * ycocg.y + 0.21);
            glow_col += glow * c * weight;
        }
    }
    if (total_weight > 0.0)
        glow_col /= total_weight;
    fragColor = vec4(col + (1.0 + float(blur_size)) * 0.12 * glow_col, 1.0);
}