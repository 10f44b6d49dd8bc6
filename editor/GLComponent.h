#pragma once

#include "CircularBuffer.h"
#include "FFTCompute.h"
#include "GLUtil.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

class PluginProcessor;
class StateManager;

// The editor's OpenGL view: a chain of fragment-shader passes, each drawing a full-view quad into
// its own image; the viewed pass's image is copied to the screen, and the labels are painted over it.
class GLComponent : public juce::Component, private juce::OpenGLRenderer, public juce::Timer
{
public:
    GLComponent(StateManager* state_manager, juce::ValueTree shader_tree);
    ~GLComponent() override;

    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    // One drag step of the dragged parameter: the movement since the last step, scaled, added to its
    // normalised value. `start` begins the parameter's change gesture first, `end` ends it after.
    void handle_xy_slider(const juce::MouseEvent& e, bool start, bool end);

    // Render-thread callbacks of the view's own context.
    void newOpenGLContextCreated() override;
    void openGLContextClosing() override;
    void renderOpenGL() override;

    void timerCallback() override;

    // Hands the view its processor and sizes the spectrum analysis for the processor's current rate
    // and FIFO channel count. Message thread, before the view is shown.
    void set_processor(PluginProcessor& processor);

    // Drains the processor's FIFO and uploads the new spectrum. Render thread, once per frame.
    void update_spectrum();

    static const juce::Identifier SHADER_UNIT_ID;
    static const juce::Identifier SHADER_TEXT_ID;
    static const juce::Identifier SHADER_BEING_VIEWED_ID;
    static const juce::Identifier SHADER_EDITOR_ID;
    static const juce::Identifier SHADER_COMMON_CODE_ID;

    // The one vertex shader of every pass: the quad's corners and their texture coordinates.
    static const char* const VERTEX_SOURCE;

    std::unordered_map<juce::String, GLUtil::TexID> textures;
    juce::OpenGLContext open_gl_context;
    std::vector<std::unique_ptr<juce::OpenGLShaderProgram>> programs;
    std::vector<GLuint> framebuffers;
    std::vector<std::map<juce::String, GLUtil::UniformWrapper*>> uniforms;
    GLuint vao = 0;
    GLuint vbo = 0;
    GLuint ebo = 0;
    GLuint screen_framebuffer = 0;
    std::vector<float> quad_vertices;
    std::vector<GLuint> quad_indices;
    juce::String shader_prefix{"shader_"};
    juce::String azimuth_uniform_name{"azimuth"};
    juce::String elevation_uniform_name{"elevation"};
    juce::String width_uniform_name{"width"};
    juce::String focus_uniform_name{"focus"};
    juce::String time_uniform_name{"iTime"};
    juce::String resolution_uniform_name{"iResolution"};
    juce::String fft_left_uniform_name{"iFFTLeft"};
    juce::String fft_right_uniform_name{"iFFTRight"};
    juce::String quality_uniform_name{"quality"};
    std::atomic<int> viewport_width{0};
    std::atomic<int> viewport_height{0};
    std::atomic<int> texture_width{100};
    std::atomic<int> texture_height{100};
    // Seconds of the high-resolution counter: in double, since a float of a counter since boot
    // loses whole frames of precision after days of uptime.
    std::atomic<double> start_time{0.0};
    std::atomic<bool> needs_resize{false};
    juce::StringArray fragment_sources;
    juce::String vertex_source{VERTEX_SOURCE};
    std::atomic<int> hovered_parameter{-1};
    // The rendering scale of the view's last frame (-1 before its first). The context reports its real
    // scale only from inside a frame, so this is what the editor compares to notice a change.
    std::atomic<double> rendering_scale{-1.0};
    // Frames that drew the passes (and so ran the pick) since the view was built.
    std::atomic<int> frames_rendered{0};
    int picking_pass = 0;
    int dragged_parameter = -1;
    juce::Point<float> last_drag_position;
    juce::Label info_label;
    juce::Label error_label;
    int target_fps = 30;
    float measured_fps = 30.0f;
    double last_frame_ms = 0.0; // milliseconds of the high-resolution counter, in double (see start_time)
    std::atomic<int> quality{2};
    std::atomic<bool> context_ready{false};
    std::atomic<bool> shaders_compiled{false};
    StateManager* state_manager;
    juce::ValueTree shader_tree;
    std::atomic<int> viewed_pass{-1};
    PluginProcessor* plugin_processor = nullptr;
    juce::AudioBuffer<float> input_buffer;
    juce::AudioBuffer<float> spectrum_bins;
    juce::AudioBuffer<float> history_window;
    std::unique_ptr<FFTCompute> fft;
    std::unique_ptr<CircularBuffer> history;
    int history_length = 0;
    int object_ids[4] = {2, 3, 4, 5};
    // Widest 1-D texture the current context accepts; the display bins are limited to it.
    int max_texture_size = 0;
    // Text of the last failed compile or link, shown by the error label (render thread only).
    juce::String compile_error;

private:
    void make_pass_images();
    void scan_uniforms();
    void build_programs();
    void build_quad();
    void resize_pass_images();
    void set_uniforms(int pass);
    void bind_pass_textures(int pass, bool bind);
    void draw_quad();
    void blit_to_screen(int pass);
    void report_gl_errors();
    void measure_frame_rate();
    void upload_spectrum(const juce::String& name, int channel);
    void pick_under_pointer();
    void end_open_gesture();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GLComponent)
};
