/*
 * Reads the uniform declarations of GLSL source line by line, and makes the two kinds of texture
 * the view samples. Both texture makers set repeating, linear sampling and leave their target
 * unbound.
 */
#include "GLUtil.h"

using namespace juce::gl;

namespace GLUtil
{
std::vector<UniformDeclaration> scan_uniform_declarations(const juce::String& source)
{
    std::vector<UniformDeclaration> found;
    const auto lines = juce::StringArray::fromLines(source);
    for (const auto& raw_line : lines)
    {
        const auto line = raw_line.trim();
        // A declaration split over several lines, or one followed by a trailing comment, does not
        // end with ";" and is skipped.
        if (!line.startsWith("uniform") || !line.endsWith(";"))
            continue;

        juce::StringArray tokens;
        // The semicolon is dropped before splitting, so "uniform float a, b;" gives the tokens
        // uniform, float, "a," and b: the type is token 1, and names start at token 2.
        tokens.addTokens(line.dropLastCharacters(1), " \t\r\n", "");

        juce::String type = tokens.size() >= 2 ? tokens[1] : juce::String();
        for (int t = 2; t < tokens.size(); ++t)
        {
            // Strips the separating comma, so "a," becomes a.
            auto name = tokens[t].removeCharacters(", ");
            if (name.endsWith("]"))
            {
                name = name.upToFirstOccurrenceOf("[", false, false);
                type = "vector_float";
            }
            found.push_back({name, type});
        }
    }
    return found;
}

namespace
{
void set_sampling(GLenum target)
{
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}
} // namespace

GLuint make_texture_2d(int width, int height)
{
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    set_sampling(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

GLuint make_texture_1d()
{
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_1D, id);
    set_sampling(GL_TEXTURE_1D);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_R32F, 0, 0, GL_RED, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_1D, 0);
    return id;
}
} // namespace GLUtil
