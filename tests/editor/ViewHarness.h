#pragma once

// Shared machinery of the windowed tests: pumping the message loop, a real top-level window, reading
// back what the view drew (on its render thread or from the X display), and a view that counts its
// set-ups and frames.
#include "GLComponent.h"
#include "MessageLoopWaits.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace editor_test
{
struct Rgba
{
    int r = 0, g = 0, b = 0, a = 0;
};

// Runs the message loop for about ms milliseconds.
void pump(int ms);

// Pumps until the predicate holds or the timeout passes; returns whether it holds.
// The deadline only guards against a hang.
bool pump_until(const std::function<bool()>& predicate, int timeout_ms = message_loop::HANG_GUARD_MS);

// Runs a program (xdotool, import) while the message loop keeps running, as a host's loop would while
// a user acts on the window. Returns its exit code, or -1 if it did not start or hung.
int run_while_pumping(const juce::StringArray& command);

// A top-level desktop window showing one component at the given size, as a host's window shows an
// editor. Destroying it takes the component out first.
class TopLevelWindow
{
public:
    TopLevelWindow(juce::Component& content, int width, int height);
    ~TopLevelWindow();

    juce::Component& get_holder() { return holder; }
    void set_content_visible(bool visible);

    // What the X display shows of the window (ImageMagick's import), or an invalid image on failure.
    juce::Image capture();

private:
    juce::Component holder;
    juce::Component& content;
};

// A view that counts its context set-ups and its frames, and can run a job on the render thread just
// before a frame. The context is detached here, before this class's part is destroyed.
class ProbeView : public GLComponent
{
public:
    using GLComponent::GLComponent;
    ~ProbeView() override;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    // What each closing of the view's context found, kept beyond the view's life.
    struct Closing
    {
        bool context_current = false; // the view's own context was current
        int programs_before = 0;      // linked programs held when the closing began
        int programs_still_alive = 0; // of those, programs the context still knew after the view's closing
        int programs_after = 0;
        bool shaders_compiled_after = true;
    };
    std::shared_ptr<std::vector<Closing>> closings = std::make_shared<std::vector<Closing>>();

    // Runs once, on the render thread, right before the next frame's own rendering.
    void before_next_frame(std::function<void()> job);
    // Runs once, on the render thread, right after the next frame's own rendering: what it reads of
    // the pass images is what that frame drew.
    void after_next_frame(std::function<void()> job);

    std::atomic<int> setups{0};
    std::atomic<int> frames{0};
    // Slows every frame down by this much, on the render thread.
    std::atomic<int> frame_delay_ms{0};

private:
    std::mutex job_lock;
    std::function<void()> pending_job;
    std::function<void()> pending_after_job;
};

// The shipped scene repeats itself every 4 pi seconds of its clock (the knob rim turns at half the speed
// of everything else that moves): an object that has moved away from a point is back within one cycle.
constexpr double SCENE_CYCLE_S = 4.0 * 3.14159265358979;

// The time the view's scene is drawn at now: seconds since the view was built.
double scene_seconds(const GLComponent& view);

// Waits until the view's context is set up and it has run at least `count` further frames.
bool wait_for_frames(ProbeView& view, int count);

// Runs a job on the view's render thread with its context current, and waits for it.
void run_on_render_thread(GLComponent& view, const std::function<void()>& job);

// One pixel of a pass image (row 0 at the bottom), read on the render thread.
Rgba read_pass_pixel(GLComponent& view, int pass, int x, int y);

// A whole pass image, row 0 at the bottom.
struct PassImage
{
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    Rgba at(int x, int y) const;
};

// Reads a pass image at the view's current image size; call on the render thread, context current.
PassImage read_pass_image_here(const GLComponent& view, int pass);

// The images of some passes and the X display's picture of the window, both of one and the same
// frame: the last one the view drew.
struct FrameCapture
{
    std::vector<PassImage> passes;
    juce::Image screen; // invalid when the capture failed
};

// Reads the pass images on the render thread and takes the window's picture while that thread is held.
// Every job the framework runs on the render thread is followed by a frame of its own (and the view's
// and the editor's timers ask for frames at any time): without the hold, a later frame than the one
// read back could reach the screen before the capture. Returns no images if the hold never came about.
FrameCapture capture_last_frame(GLComponent& view, TopLevelWindow& window, const std::vector<int>& passes);

// A shader tree as the editor builds it: an editor node with the common code and the viewed unit, and
// one pass node per source with the given units (0, 1, 2, ... when empty).
juce::ValueTree make_shader_tree(const std::vector<juce::String>& pass_sources,
                                 const juce::String& common_code, int viewed_unit,
                                 std::vector<int> units = {});

// A view built from a test shader tree for a processor, shown in a real window (the editor's size
// unless given).
class OpenView
{
public:
    explicit OpenView(juce::ValueTree shader_tree, double sample_rate = 48000.0, bool prepare = true,
                      int width = 900, int height = 500);
    ~OpenView();

    // Seconds of the high-resolution counter just before and just after the view was built.
    double built_before_s = 0.0;
    double built_after_s = 0.0;

    std::unique_ptr<PluginProcessor> processor;
    std::unique_ptr<ProbeView> view;
    std::unique_ptr<TopLevelWindow> window;
};

// Prepares the processor as a host's wrapper does: the rate and block size first, then prepareToPlay.
void prepare(PluginProcessor& processor, double sample_rate, int block_size);

// Sets parameter `index` to a plain value through its normalised form, as a host does.
void set_parameter(StateManager& state, int index, float plain_value);

// An editor of a prepared processor shown in a real window, and the teardown order a host uses:
// window content, editor, window, releaseResources, processor.
class OpenEditor
{
public:
    explicit OpenEditor(double sample_rate = 48000.0, int block_size = 512, bool prepare = true,
                        const std::function<void(PluginProcessor&)>& before_editor = {});
    ~OpenEditor();

    // Waits until the editor's view has its context and shaders and has drawn a frame.
    bool wait_until_ready();

    std::unique_ptr<PluginProcessor> processor;
    AudioPluginAudioProcessorEditor* editor = nullptr;
    std::unique_ptr<TopLevelWindow> window;
};

// The full scene costs a software renderer a second or more per frame at the editor's size, and the
// message loop waits for every frame; tests that do not look at the picture make the editor small
// (below its own limits: a plain resize, not the user's), so frames take a fraction of that.
void make_editor_small(OpenEditor& open, int width = 180, int height = 100);

bool near(const Rgba& actual, const Rgba& expected, int tolerance);
std::string describe(const Rgba& colour);
} // namespace editor_test
