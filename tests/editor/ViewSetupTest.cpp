// The view's OpenGL set-up: the textures, units and uniform records it makes from the pass sources,
// and a context made again for the same view.
#include "SceneFrames.h"
#include "StdoutCapture.h"
#include "TestShaders.h"
#include "ViewHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

using namespace editor_test;
using namespace juce::gl;

namespace
{
struct TextureState
{
    int unit;
    GLenum target;
    bool has_object;
    bool operator==(const TextureState& o) const
    {
        return unit == o.unit && target == o.target && has_object == o.has_object;
    }
    friend std::ostream& operator<<(std::ostream& out, const TextureState& t)
    {
        return out << "{unit " << t.unit << (t.target == GL_TEXTURE_1D ? ", 1-D" : ", 2-D")
                   << (t.has_object ? ", live object}" : ", no live object}");
    }
};

// What the set-up left, gathered on the render thread and checked against the live context: every
// name the view holds must name an object of the current context.
struct SetupState
{
    std::map<std::string, TextureState> textures;
    std::vector<std::set<std::string>> records;
    std::vector<std::set<std::string>> records_with_handles;
    int live_programs = 0;
    int complete_framebuffers = 0;
    bool quad_alive = false;
    bool handles_match_programs = true;
    std::map<std::string, GLint> pass2_sampler_values;
};

SetupState gather(GLComponent& view)
{
    SetupState state;
    run_on_render_thread(
        view,
        [&]
        {
            for (const auto& [name, texture] : view.textures)
                state.textures[name.toStdString()] = {texture.unit, texture.target,
                                                      texture.id != 0 && glIsTexture(texture.id) == GL_TRUE};
            for (size_t pass = 0; pass < view.uniforms.size(); ++pass)
            {
                std::set<std::string> names, with_handles;
                for (const auto& [name, record] : view.uniforms[pass])
                {
                    names.insert(name.toStdString());
                    if (record->uniform == nullptr)
                        continue;
                    with_handles.insert(name.toStdString());
                    const auto program = view.programs[pass]->getProgramID();
                    if (record->uniform->uniformID != glGetUniformLocation(program, name.toRawUTF8()))
                        state.handles_match_programs = false;
                }
                state.records.push_back(names);
                state.records_with_handles.push_back(with_handles);
            }
            for (const auto& program : view.programs)
                state.live_programs +=
                    program != nullptr && glIsProgram(program->getProgramID()) == GL_TRUE ? 1 : 0;
            for (const auto framebuffer : view.framebuffers)
            {
                if (framebuffer == 0 || glIsFramebuffer(framebuffer) != GL_TRUE)
                    continue;
                glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
                state.complete_framebuffers +=
                    glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE ? 1 : 0;
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
            }
            state.quad_alive = view.vao != 0 && glIsVertexArray(view.vao) == GL_TRUE &&
                               glIsBuffer(view.vbo) == GL_TRUE && glIsBuffer(view.ebo) == GL_TRUE;
            if (view.programs.size() == 3 && view.programs[2] != nullptr)
                for (const char* sampler : {"shader_0", "shader_1"})
                {
                    const auto program = view.programs[2]->getProgramID();
                    GLint value = -1;
                    const GLint location = glGetUniformLocation(program, sampler);
                    if (location >= 0)
                        glGetUniformiv(program, location, &value);
                    state.pass2_sampler_values[sampler] = value;
                }
        });
    return state;
}

const std::set<std::string> SCENE_UNIFORMS = {"iResolution", "iTime", "quality", "azimuth",
                                              "elevation",   "width", "focus"};

// The pass sources the editor ships give the table of textures and units every later part relies on.
TEST(ViewSetup, ShippedSourcesGiveTheTextureTableAndRecords)
{
    OpenEditor open;
    ASSERT_NE(open.editor, nullptr);
    ASSERT_TRUE(open.wait_until_ready()) << open.editor->gl_component->compile_error;
    const auto state = gather(*open.editor->gl_component);

    const std::map<std::string, TextureState> expected_textures = {{"shader_0", {0, GL_TEXTURE_2D, true}},
                                                                   {"shader_1", {1, GL_TEXTURE_2D, true}},
                                                                   {"shader_2", {2, GL_TEXTURE_2D, true}},
                                                                   {"iFFTLeft", {3, GL_TEXTURE_1D, true}},
                                                                   {"iFFTRight", {4, GL_TEXTURE_1D, true}}};
    EXPECT_EQ(state.textures, expected_textures);

    auto pass1 = SCENE_UNIFORMS;
    pass1.insert({"iFFTLeft", "iFFTRight"});
    const std::vector<std::set<std::string>> expected_records = {
        SCENE_UNIFORMS, pass1, {"shader_0", "shader_1", "iResolution", "iTime"}};
    EXPECT_EQ(state.records, expected_records);
    EXPECT_EQ(state.live_programs, 3);
    EXPECT_EQ(state.complete_framebuffers, 3);
    EXPECT_TRUE(state.quad_alive);
    EXPECT_TRUE(state.handles_match_programs);
    const std::map<std::string, GLint> expected_units = {{"shader_0", 0}, {"shader_1", 1}};
    EXPECT_EQ(state.pass2_sampler_values, expected_units);
}

// Names declared twice give one record; a sampler declared by two passes one texture and one unit;
// a uniform the compiler drops keeps its record without a handle.
TEST(ViewSetup, RecordsAndTexturesFromDeclarations)
{
    // The compiler sees one of the two declarations of azimuth; the scan reads both lines.
    const juce::String pass0 =
        PASS_HEADER + "#if 0\n"
                      "uniform float azimuth;\n"
                      "#endif\n"
                      "uniform float azimuth;\n"
                      "uniform float unused;\n"
                      "uniform sampler1D iFFTLeft;\n"
                      "void main()\n{\n    fragColor = vec4(azimuth, texture(iFFTLeft, 0.5).r, 0.0, 1.0);\n}";
    const juce::String pass1 = PASS_HEADER + "uniform sampler1D iFFTLeft;\n"
                                             "uniform sampler2D shader_0;\n"
                                             "uniform sampler2D extra;\n"
                                             "void main()\n{\n    fragColor = texture(shader_0, UV) + "
                                             "texture(extra, UV) + texture(iFFTLeft, UV.x);\n}";
    OpenView open(make_shader_tree({pass0, pass1}, "", 1));
    ASSERT_TRUE(wait_for_frames(*open.view, 2));
    ASSERT_TRUE(open.view->shaders_compiled.load()) << open.view->compile_error;
    const auto state = gather(*open.view);

    const std::map<std::string, TextureState> expected_textures = {{"shader_0", {0, GL_TEXTURE_2D, true}},
                                                                   {"shader_1", {1, GL_TEXTURE_2D, true}},
                                                                   {"iFFTLeft", {2, GL_TEXTURE_1D, true}},
                                                                   {"extra", {3, GL_TEXTURE_2D, true}}};
    EXPECT_EQ(state.textures, expected_textures);
    const std::vector<std::set<std::string>> expected_records = {{"azimuth", "unused", "iFFTLeft"},
                                                                 {"iFFTLeft", "shader_0", "extra"}};
    EXPECT_EQ(state.records, expected_records);
    const std::vector<std::set<std::string>> expected_handles = {{"azimuth", "iFFTLeft"},
                                                                 {"iFFTLeft", "shader_0", "extra"}};
    EXPECT_EQ(state.records_with_handles, expected_handles);
}

// Hiding the view closes its context; showing it makes a new one and sets the view up again. The
// closing drops every program, handle and GL name, and the second set-up ends where the first did:
// same texture units, new objects, linked programs with fresh handles, a new quad, the same picture.
TEST(ViewSetup, ContextMadeAgainEndsInTheFirstSetUpsState)
{
    OpenView open(shipped_scene_tree());
    auto& view = *open.view;
    ASSERT_TRUE(wait_for_frames(view, 3));
    ASSERT_TRUE(view.shaders_compiled.load()) << view.compile_error;
    ASSERT_EQ(view.setups.load(), 1);
    const auto first = gather(view);
    // The picture is drawn at a pinned time and quality, which the scene's motion and a quality dropped
    // by slow frames would otherwise change between the two set-ups.
    const auto first_picture = draw_pinned_frame(view, 1.0f, 2, {0});
    ASSERT_EQ(first_picture.size(), 1u);
    const auto first_start = view.start_time.load();

    StdoutCapture gl_errors;
    open.window->set_content_visible(false);
    ASSERT_TRUE(
        pump_until([&] { return !view.open_gl_context.isAttached() || !view.shaders_compiled.load(); }));
    pump(100);

    // Closed: nothing of the old context is kept to be passed to the next one.
    EXPECT_FALSE(view.shaders_compiled.load());
    EXPECT_TRUE(view.programs.empty());
    for (const auto& [name, texture] : view.textures)
        EXPECT_EQ(texture.id, 0u) << name;
    for (const auto framebuffer : view.framebuffers)
        EXPECT_EQ(framebuffer, 0u);
    EXPECT_EQ(view.vao, 0u);
    EXPECT_EQ(view.vbo, 0u);
    EXPECT_EQ(view.ebo, 0u);
    for (const auto& records : view.uniforms)
        for (const auto& [name, record] : records)
            EXPECT_EQ(record->uniform, nullptr) << name;

    open.window->set_content_visible(true);
    ASSERT_TRUE(pump_until([&] { return view.setups.load() == 2 && view.shaders_compiled.load(); }));
    ASSERT_TRUE(wait_for_frames(view, 3));
    const auto second = gather(view);
    EXPECT_EQ(view.start_time.load(), first_start) << "the shader time runs on with the same view";
    const auto second_picture = draw_pinned_frame(view, 1.0f, 2, {0});
    const auto output = gl_errors.take();

    EXPECT_EQ(second.textures, first.textures);
    EXPECT_EQ(second.records, first.records);
    EXPECT_EQ(second.records_with_handles, first.records_with_handles);
    EXPECT_TRUE(second.handles_match_programs);
    EXPECT_EQ(second.live_programs, 3);
    EXPECT_EQ(second.complete_framebuffers, 3);
    EXPECT_TRUE(second.quad_alive);
    EXPECT_EQ(second.pass2_sampler_values, first.pass2_sampler_values);
    EXPECT_TRUE(output.empty()) << "OpenGL errors around the new context, the first: "
                                << output.substr(0, 12);
    ASSERT_EQ(second_picture.size(), 1u);
    EXPECT_EQ(second_picture[0].width, first_picture[0].width);
    EXPECT_EQ(second_picture[0].height, first_picture[0].height);
    // The passes read the clock a moment after it is pinned, later in a slow frame: the object IDs and
    // glow, which a shift of the time changes only along moving edges, are compared.
    int same = 0;
    const int pixels = first_picture[0].width * first_picture[0].height;
    for (int i = 0; i < pixels && second_picture[0].rgba.size() == first_picture[0].rgba.size(); ++i)
    {
        const auto before = first_picture[0].at(i % first_picture[0].width, i / first_picture[0].width);
        const auto after = second_picture[0].at(i % first_picture[0].width, i / first_picture[0].width);
        same += before.r == after.r && std::abs(before.g - after.g) <= 1 ? 1 : 0;
    }
    std::cout << "[ picture ] after the new set-up " << same << " of " << pixels << " pixels as before"
              << std::endl;
    EXPECT_GE(same, pixels * 99 / 100) << "the same picture";
}

// The programs are released when the context closes, while it is still current (the framework calls
// the closing with the context current), both when the view is hidden and when it is destroyed.
TEST(ViewSetup, ClosingReleasesTheProgramsWithTheContextCurrent)
{
    auto open = std::make_unique<OpenView>(shipped_scene_tree());
    ASSERT_TRUE(wait_for_frames(*open->view, 2));
    const auto closings = open->view->closings;

    open->window->set_content_visible(false);
    ASSERT_TRUE(pump_until([&] { return closings->size() == 1; }));
    open->window->set_content_visible(true);
    ASSERT_TRUE(pump_until([&] { return open->view->setups.load() == 2; }));
    ASSERT_TRUE(wait_for_frames(*open->view, 2));
    open.reset(); // destroys the view: its context closes a second time

    ASSERT_EQ(closings->size(), 2u);
    for (const auto& closing : *closings)
    {
        EXPECT_TRUE(closing.context_current);
        EXPECT_EQ(closing.programs_before, 3);
        EXPECT_EQ(closing.programs_still_alive, 0) << "each program deleted in its own context";
        EXPECT_EQ(closing.programs_after, 0);
        EXPECT_FALSE(closing.shaders_compiled_after);
    }
}
} // namespace
