// Building and dropping the view's OpenGL objects, once for every native context the framework
// creates for the view.
#include "GLComponent.h"

using namespace juce::gl;

namespace
{
// The full-view quad: x, y, z, u, v per corner, drawn as two triangles.
const std::vector<float> QUAD_VERTICES = {
    -1.0f, -1.0f, 0.0f, 0.0f, 0.0f, //
    -1.0f, 1.0f,  0.0f, 0.0f, 1.0f, //
    1.0f,  -1.0f, 0.0f, 1.0f, 0.0f, //
    1.0f,  1.0f,  0.0f, 1.0f, 1.0f, //
};
const std::vector<GLuint> QUAD_INDICES = {0, 1, 2, 1, 2, 3};
constexpr GLsizei QUAD_STRIDE = 5 * sizeof(float);

// A texture entry keeps the unit it got when it was first made, for the life of the view, so a
// context made again binds every texture to the unit it had before.
GLUtil::TexID& entry_for(std::unordered_map<juce::String, GLUtil::TexID>& textures, const juce::String& name,
                         GLenum target)
{
    auto found = textures.find(name);
    if (found == textures.end())
    {
        const int unit = (int)textures.size();
        found = textures.emplace(name, GLUtil::TexID{0, unit, target}).first;
    }
    return found->second;
}
} // namespace

void GLComponent::newOpenGLContextCreated()
{
    // A spectrum texture is as wide as the number of display bins, which at high sample rates
    // exceeds what a driver takes (16384 on Mesa): the display bins are limited to the widest
    // texture this context accepts. The shaders sample it with normalised coordinates.
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    max_texture_size = (int)max_size;
    const int bins = max_texture_size > 0 ? std::min(history_length, max_texture_size) : history_length;
    if (spectrum_bins.getNumSamples() != bins)
        spectrum_bins.setSize(spectrum_bins.getNumChannels(), bins);

    make_pass_images();
    scan_uniforms();
    build_programs();
    if (shaders_compiled.load())
        build_quad();

    context_ready = true;
    last_frame_ms = juce::Time::getMillisecondCounterHiRes();

    // The framework (JUCE 7.0.5) leaves a new context current on its render thread until a frame
    // follows; a view closed before that (the editor rebuilds its view twice in a row when the
    // rendering scale changes) destroys a context still current on another thread, and the driver
    // never frees its window surfaces. Every later use of the context makes it current first.
    juce::OpenGLContext::deactivateCurrentContext();
}

void GLComponent::make_pass_images()
{
    for (int i = 0; i < fragment_sources.size(); ++i)
    {
        auto& texture = entry_for(textures, shader_prefix + juce::String(i), GL_TEXTURE_2D);
        glGenFramebuffers(1, &framebuffers[(size_t)i]);
        texture.id = GLUtil::make_texture_2d(texture_width.load(), texture_height.load());

        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[(size_t)i]);
        glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture.id, 0);
        const GLenum draw_buffer = GL_COLOR_ATTACHMENT0;
        glDrawBuffers(1, &draw_buffer);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

void GLComponent::scan_uniforms()
{
    for (int i = 0; i < fragment_sources.size(); ++i)
    {
        auto& records = uniforms[(size_t)i];
        for (const auto& declaration : GLUtil::scan_uniform_declarations(fragment_sources[i]))
        {
            if (records.find(declaration.name) == records.end())
                records[declaration.name] = new GLUtil::UniformWrapper{declaration.name, nullptr};

            const bool is_1d = declaration.type == "sampler1D";
            if (!is_1d && declaration.type != "sampler2D")
                continue;

            // An entry without a texture object is one whose context has closed: it is given a new
            // object under its old unit.
            auto& texture = entry_for(textures, declaration.name, is_1d ? GL_TEXTURE_1D : GL_TEXTURE_2D);
            if (texture.id == 0)
                texture.id = is_1d ? GLUtil::make_texture_1d()
                                   : GLUtil::make_texture_2d(texture_width.load(), texture_height.load());
        }
    }
}

void GLComponent::build_programs()
{
    programs.resize((size_t)fragment_sources.size());
    for (int i = 0; i < fragment_sources.size(); ++i)
    {
        auto program = std::make_unique<juce::OpenGLShaderProgram>(open_gl_context);
        const bool linked = program->addShader(vertex_source, GL_VERTEX_SHADER) &&
                            program->addShader(fragment_sources[i], GL_FRAGMENT_SHADER) && program->link();
        if (!linked)
        {
            // The label itself is set by paint, which runs under the message-thread lock.
            compile_error = "ERROR COMPILING SHADER: Failed to compile shader " + juce::String(i) + "\n" +
                            program->getLastError();
            shaders_compiled = false;
            return;
        }

        auto& records = uniforms[(size_t)i];
        for (auto& [name, record] : records)
            record->uniform.reset();
        programs[(size_t)i] = std::move(program);
        const auto& linked_program = *programs[(size_t)i];
        for (auto& [name, record] : records)
            if (glGetUniformLocation(linked_program.getProgramID(), record->name.toRawUTF8()) >= 0)
                record->uniform = std::make_unique<juce::OpenGLShaderProgram::Uniform>(
                    linked_program, record->name.toRawUTF8());
        shaders_compiled = true;
    }
}

void GLComponent::build_quad()
{
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);

    quad_vertices = QUAD_VERTICES;
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(quad_vertices.size() * sizeof(float)), quad_vertices.data(),
                 GL_STATIC_DRAW);

    glBindVertexArray(vao);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, QUAD_STRIDE, nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, QUAD_STRIDE, reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(1);

    glGenBuffers(1, &ebo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    quad_indices = QUAD_INDICES;
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)(quad_indices.size() * sizeof(GLuint)),
                 quad_indices.data(), GL_STATIC_DRAW);

    // The pass-image samplers read fixed units; the spectrum samplers are set every frame.
    for (size_t i = 0; i < uniforms.size(); ++i)
    {
        programs[i]->use();
        for (auto& [name, record] : uniforms[i])
        {
            if (!name.startsWith(shader_prefix) || record->uniform == nullptr)
                continue;
            const auto texture = textures.find(name);
            if (texture != textures.end())
                record->uniform->set(texture->second.unit);
        }
    }
}

void GLComponent::openGLContextClosing()
{
    // The framework calls this with the closing context current: the programs are released here,
    // while glDeleteProgram still has a context. Every other object ends with the native context;
    // its names are forgotten so that none of them is passed to a later context, where the same
    // number may name a new object.
    for (auto& records : uniforms)
        for (auto& [name, record] : records)
            record->uniform.reset();
    programs.clear();
    shaders_compiled = false;

    for (auto& [name, texture] : textures)
        texture.id = 0;
    std::fill(framebuffers.begin(), framebuffers.end(), 0u);
    vao = 0;
    vbo = 0;
    ebo = 0;
}
