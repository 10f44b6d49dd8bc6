#pragma once

// Pass sources whose images hold known values: what a pass received (parameters, image size, quality,
// time) is written into its pixels, where a read-back finds it.
#include <juce_core/juce_core.h>

namespace editor_test
{
inline const juce::String PASS_HEADER = "#version 330 core\nout vec4 fragColor;\nin vec2 UV;\n";

// Defines a function the passes use, so a pass compiles only if its include line was replaced.
inline const juce::String TEST_COMMON_CODE = "vec4 same(vec4 c)\n{\n    return c;\n}\n";

// Pass 0: the four normalised parameters.
inline const juce::String PARAMETERS_PASS = PASS_HEADER +
                                            "uniform float azimuth;\n"
                                            "uniform float elevation;\n"
                                            "uniform float width;\n"
                                            "uniform float focus;\n"
                                            "#include common.glsl\n"
                                            "void main()\n"
                                            "{\n"
                                            "    fragColor = same(vec4(azimuth, elevation, width, focus));\n"
                                            "}";

// Pass 1: the image size, exactly, as low and high bytes of width and height.
inline const juce::String RESOLUTION_PASS =
    PASS_HEADER +
    "uniform vec2 iResolution;\n"
    "#include common.glsl\n"
    "void main()\n"
    "{\n"
    "    vec2 r = iResolution;\n"
    "    fragColor = same(vec4(mod(r.x, 256.0), floor(r.x / 256.0), mod(r.y, 256.0), floor(r.y / 256.0)) / "
    "255.0);\n"
    "}";

// Pass 2: the quality level (a quarter per level), the time, and pass 0's red as this pass sees it.
inline const juce::String QUALITY_PASS = PASS_HEADER +
                                         "uniform int quality;\n"
                                         "uniform float iTime;\n"
                                         "uniform sampler2D shader_0;\n"
                                         "void main()\n"
                                         "{\n"
                                         "    fragColor = vec4(float(quality) / 4.0, fract(iTime * 0.5), "
                                         "texture(shader_0, UV).r, 1.0);\n"
                                         "}";

// Pass 3, the one shown: a fixed colour, and pass 2's time as this pass sees it in alpha.
inline const juce::String VIEWED_PASS = PASS_HEADER +
                                        "uniform sampler2D shader_2;\n"
                                        "void main()\n"
                                        "{\n"
                                        "    fragColor = vec4(0.25, 0.5, 0.75, texture(shader_2, UV).g);\n"
                                        "}";

inline const juce::String BROKEN_PASS = PASS_HEADER + "void main()\n{\n    fragColor = this is not glsl;\n}";
} // namespace editor_test
