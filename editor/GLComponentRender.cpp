// One frame of the view: the passes drawn into their images, the viewed image copied to the screen.
#include "GLComponent.h"

#include "../plugin/Parameters.h"
#include "../plugin/StateManager.h"

#include <iostream>

using namespace juce::gl;

void GLComponent::renderOpenGL()
{
    // The context knows its real scale only inside a frame; before the first one it answers 1.
    rendering_scale = open_gl_context.getRenderingScale();
    if (!shaders_compiled.load())
        return;

    // The framework composites the painted labels with blending and leaves it enabled; a pass must
    // replace its image, not blend over the previous frame's.
    glDisable(GL_BLEND);

    // Taken before the sizes are read, so a resize that comes during this one is not lost.
    if (needs_resize.exchange(false))
        resize_pass_images();

    glViewport(0, 0, texture_width.load(), texture_height.load());

    const auto background = getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
    glClearColor(background.getFloatRed(), background.getFloatGreen(), background.getFloatBlue(),
                 background.getFloatAlpha());
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    update_spectrum();

    for (int i = 0; i < (int)programs.size(); ++i)
    {
        programs[(size_t)i]->use();
        set_uniforms(i);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[(size_t)i]);
        bind_pass_textures(i, true);
        draw_quad();
        if (i == picking_pass)
            pick_under_pointer();
        glBindVertexArray(0);
        bind_pass_textures(i, false);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (i == viewed_pass.load())
            blit_to_screen(i);
    }

    report_gl_errors();
    measure_frame_rate();
    ++frames_rendered;
}

void GLComponent::resize_pass_images()
{
    const float scale = (float)open_gl_context.getRenderingScale();
    viewport_width = (int)((float)getWidth() * scale);
    viewport_height = (int)((float)getHeight() * scale);
    texture_width = viewport_width.load();
    texture_height = viewport_height.load();

    for (int i = 0; i < fragment_sources.size(); ++i)
    {
        glBindTexture(GL_TEXTURE_2D, textures[shader_prefix + juce::String(i)].id);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texture_width.load(), texture_height.load(), 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void GLComponent::set_uniforms(int pass)
{
    // A value is formed only for a uniform the pass declares, and set only where its program has it.
    const auto& records = uniforms[(size_t)pass];
    const auto declared = [&records](const juce::String& name) -> GLUtil::UniformWrapper*
    {
        const auto found = records.find(name);
        return found == records.end() ? nullptr : found->second;
    };
    const auto set_parameter = [&](const juce::String& name, int index)
    {
        if (auto* record = declared(name))
        {
            const float value =
                PARAMETER_RANGES[index].convertTo0to1(state_manager->get_parameter_value(index));
            if (record->uniform != nullptr)
                record->uniform->set(value);
        }
    };
    const auto set_int = [&](const juce::String& name, GLint value)
    {
        if (auto* record = declared(name); record != nullptr && record->uniform != nullptr)
            record->uniform->set(value);
    };

    set_parameter(azimuth_uniform_name, 0);
    set_parameter(elevation_uniform_name, 1);
    set_parameter(width_uniform_name, 3);
    set_parameter(focus_uniform_name, 2);
    if (auto* record = declared(time_uniform_name))
    {
        const double seconds = juce::Time::getMillisecondCounterHiRes() / 1000.0 - start_time.load();
        if (record->uniform != nullptr)
            record->uniform->set((GLfloat)seconds);
    }
    set_int(quality_uniform_name, quality.load());

    if (plugin_processor == nullptr)
        return;
    if (auto* record = declared(resolution_uniform_name); record != nullptr && record->uniform != nullptr)
        record->uniform->set((GLfloat)texture_width.load(), (GLfloat)texture_height.load());
    for (const auto* name : {&fft_left_uniform_name, &fft_right_uniform_name})
        if (const auto texture = textures.find(*name); texture != textures.end())
            set_int(*name, texture->second.unit);
}

void GLComponent::bind_pass_textures(int pass, bool bind)
{
    for (const auto& [name, record] : uniforms[(size_t)pass])
    {
        const auto texture = textures.find(name);
        if (texture == textures.end())
            continue;
        glActiveTexture(GL_TEXTURE0 + (GLenum)texture->second.unit);
        glBindTexture(texture->second.target, bind ? texture->second.id : 0);
    }
}

void GLComponent::draw_quad()
{
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    glDrawElements(GL_TRIANGLES, (GLsizei)quad_indices.size(), GL_UNSIGNED_INT, nullptr);
}

void GLComponent::blit_to_screen(int pass)
{
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[(size_t)pass]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, screen_framebuffer);
    glBlitFramebuffer(0, 0, texture_width.load(), texture_height.load(), 0, 0, viewport_width.load(),
                      viewport_height.load(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GLComponent::report_gl_errors()
{
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        std::cout << (unsigned)error << std::endl;
}

void GLComponent::measure_frame_rate()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double interval = now - last_frame_ms;
    // A zero or negative interval (a clock that stepped back, or two frames within the counter's
    // resolution) says nothing about the frame rate.
    if (interval > 0.0)
        measured_fps = (float)(0.97 * measured_fps + 30.0 / interval);
    last_frame_ms = now;
    if ((double)target_fps / 1.5 > (double)measured_fps)
        quality = 1;
}
