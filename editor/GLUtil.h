#pragma once

#include <juce_opengl/juce_opengl.h>

#include <memory>
#include <vector>

namespace GLUtil
{
// One named texture of the view: pass images and the textures of the samplers the passes declare.
struct TexID
{
    GLuint id = 0;     // texture object; 0 while the current context has none
    int unit = 0;      // texture unit it is bound to when a pass samples it; kept for the view's life
    GLenum target = 0; // GL_TEXTURE_2D or GL_TEXTURE_1D
};

// One uniform a pass declares, with its handle into the pass's current program (null when the
// program is not linked or has no active uniform of that name).
struct UniformWrapper
{
    juce::String name;
    std::unique_ptr<juce::OpenGLShaderProgram::Uniform> uniform;
};

// One name found by the declaration scan, with the type that applies to it.
struct UniformDeclaration
{
    juce::String name;
    juce::String type;
};

// Reads the uniform declarations of a GLSL source, one declaration per line: a trimmed line that
// begins with "uniform" and ends with ";". Names come in source order; a name whose token is an array
// ("x[4]") loses its subscript and turns its own and every later name of the line into "vector_float".
std::vector<UniformDeclaration> scan_uniform_declarations(const juce::String& source);

// The pass images' format: RGBA8, wrap-around addressing, linear filtering. Leaves GL_TEXTURE_2D unbound.
GLuint make_texture_2d(int width, int height);

// An empty one-channel float texture whose width the spectrum uploads set. Leaves GL_TEXTURE_1D unbound.
GLuint make_texture_1d();
} // namespace GLUtil
