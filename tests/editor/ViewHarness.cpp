/*
 * Helpers for editor tests that drive a real desktop window and OpenGL view. They pump the message
 * loop and capture the window's on-screen pixels with an external `import` command. A probe view
 * counts context set-ups and frames, records what survives a context closing and runs injected
 * jobs around a frame. Pass framebuffers are read back on the render thread, and
 * `capture_last_frame` holds the render thread so the read images and the screenshot show the same
 * frame. `OpenView` and `OpenEditor` build a processor with a view or editor and tear them down in
 * a fixed order.
 */
#include "ViewHarness.h"

#include "MessageLoopWaits.h"
#include "XServerSync.h"

#include "Parameters.h"
#include "StateManager.h"

#include <sstream>

using namespace juce::gl;

namespace editor_test
{
void pump(int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
}

// Checks the predicate between 10 ms pumps, so queued messages keep running while the test waits.
bool pump_until(const std::function<bool()>& predicate, int timeout_ms)
{
    return message_loop::pump_until(
        predicate, [] { pump(10); }, timeout_ms);
}

TopLevelWindow::TopLevelWindow(juce::Component& content_, int width, int height) : content(content_)
{
    holder.setOpaque(true);
    holder.setBounds(40, 40, width, height);
    content.setBounds(0, 0, width, height);
    holder.addAndMakeVisible(content);
    holder.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    holder.setVisible(true);
    // The result is ignored, so construction finishes even if the window never shows. In that case
    // `capture` later finds no peer and returns an empty image.
    pump_until([this] { return holder.isShowing() && holder.getPeer() != nullptr; });
}

TopLevelWindow::~TopLevelWindow()
{
    // The content belongs to the caller, so it is detached before the holder leaves the desktop.
    holder.removeChildComponent(&content);
    holder.removeFromDesktop();
}

void TopLevelWindow::set_content_visible(bool visible)
{
    content.setVisible(visible);
}

juce::Image TopLevelWindow::capture()
{
    auto* peer = holder.getPeer();
    if (peer == nullptr)
        return {};

    // The native handle goes through a pointer-sized integer so it can be printed as a decimal
    // window id.
    const auto window_id = (juce::uint64)(juce::pointer_sized_uint)peer->getNativeHandle();
    const auto file = juce::File::createTempFile(".png");
    // On a negative status the temporary file is removed and an empty image is returned.
    if (run_while_pumping({"import", "-window", juce::String(window_id), file.getFullPathName()}) < 0)
    {
        file.deleteFile();
        return {};
    }

    auto image = juce::ImageFileFormat::loadFrom(file);
    file.deleteFile();
    return image;
}

// Keeps the message loop pumping while the command runs, so the window can still answer it.
int run_while_pumping(const juce::StringArray& command)
{
    return message_loop::run_while_pumping(command, [] { pump(10); });
}

ProbeView::~ProbeView()
{
    // Detaching here, before the probe's members are destroyed, stops render callbacks from
    // reaching them.
    open_gl_context.detach();
}

void ProbeView::newOpenGLContextCreated()
{
    GLComponent::newOpenGLContextCreated();
    ++setups;
}

void ProbeView::openGLContextClosing()
{
    // `context_current` records whether the closing runs with this view's context current.
    Closing closing;
    closing.context_current = juce::OpenGLContext::getCurrentContext() == &open_gl_context;
    std::vector<GLuint> names;
    // Program names are gathered before the base class closes. Afterwards, glIsProgram on each
    // name counts those not deleted.
    for (const auto& program : programs)
        if (program != nullptr)
            names.push_back(program->getProgramID());
    closing.programs_before = (int)names.size();

    GLComponent::openGLContextClosing();

    for (const auto name : names)
        closing.programs_still_alive += glIsProgram(name) == GL_TRUE ? 1 : 0;
    closing.programs_after = (int)programs.size();
    closing.shaders_compiled_after = shaders_compiled.load();
    // `closings` points to storage outside the view, so the records outlive it.
    closings->push_back(closing);
}

void ProbeView::renderOpenGL()
{
    std::function<void()> job;
    {
        // The job is taken under the lock and run outside it, so a job can queue another for a
        // later frame.
        const std::lock_guard<std::mutex> lock(job_lock);
        std::swap(job, pending_job);
    }
    if (job)
        job();
    if (const int delay = frame_delay_ms.load(); delay > 0)
        juce::Thread::sleep(delay);
    GLComponent::renderOpenGL();
    {
        const std::lock_guard<std::mutex> lock(job_lock);
        // The after-frame job runs once the frame is drawn. `frames` increments last, so a waiter
        // sees both jobs done.
        job = {};
        std::swap(job, pending_after_job);
    }
    if (job)
        job();
    ++frames;
}

void ProbeView::before_next_frame(std::function<void()> job)
{
    const std::lock_guard<std::mutex> lock(job_lock);
    // Only one job waits at a time: a second call before the next frame replaces the first.
    pending_job = std::move(job);
}

void ProbeView::after_next_frame(std::function<void()> job)
{
    const std::lock_guard<std::mutex> lock(job_lock);
    pending_after_job = std::move(job);
}

double scene_seconds(const GLComponent& view)
{
    // The view's start time is taken in seconds on this hi-res millisecond clock.
    return juce::Time::getMillisecondCounterHiRes() / 1000.0 - view.start_time.load();
}

bool wait_for_frames(ProbeView& view, int count)
{
    // Frames are counted only once the context is ready; with count 0 the call returns as soon as
    // it is.
    if (!pump_until([&view] { return view.context_ready.load(); }))
        return false;
    const int start = view.frames.load();
    return pump_until([&] { return view.frames.load() >= start + count; });
}

void run_on_render_thread(GLComponent& view, const std::function<void()>& job)
{
    // Blocks until the job has run, so the job may refer to the caller's locals.
    view.open_gl_context.executeOnGLThread([&job](juce::OpenGLContext&) { job(); }, true);
}

Rgba read_pass_pixel(GLComponent& view, int pass, int x, int y)
{
    unsigned char pixel[4] = {};
    run_on_render_thread(view,
                         [&]
                         {
                             // Row 0 is the bottom row. The pass index is used without a bounds
                             // check.
                             glBindFramebuffer(GL_READ_FRAMEBUFFER, view.framebuffers[(size_t)pass]);
                             // An alignment of 1 packs the four bytes with no row padding.
                             glPixelStorei(GL_PACK_ALIGNMENT, 1);
                             glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
                             glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
                         });
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

Rgba PassImage::at(int x, int y) const
{
    // Rows are 4*width bytes long, bottom row first.
    const auto* p = &rgba[(size_t)(4 * (y * width + x))];
    return {p[0], p[1], p[2], p[3]};
}

// Must run on the render thread with the view's context current. The size comes from the view's
// texture dimensions.
PassImage read_pass_image_here(const GLComponent& view, int pass)
{
    PassImage image;
    image.width = view.texture_width.load();
    image.height = view.texture_height.load();
    image.rgba.resize((size_t)(4 * image.width * image.height));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, view.framebuffers[(size_t)pass]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return image;
}

FrameCapture capture_last_frame(GLComponent& view, TopLevelWindow& window, const std::vector<int>& passes)
{
    struct Hold
    {
        std::vector<PassImage> images;
        enum
        {
            waiting,
            holding,
            refused
        };
        std::atomic<int> state{waiting};
        juce::WaitableEvent captured;
    };

    for (int attempt = 0; attempt < 20; ++attempt)
    {
        // `hold` is shared, so a job that runs after this attempt has given up still has its
        // state.
        auto hold = std::make_shared<Hold>();
        view.open_gl_context.executeOnGLThread(
            [hold, &view, passes](juce::OpenGLContext&)
            {
                // A job that runs while the frame holds the message thread cannot wait for the capture,
                // which needs that thread: it gives up, and the next attempt comes before a frame.
                if (juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager())
                {
                    hold->state = Hold::refused;
                    return;
                }
                // No frame has been drawn since the one on the screen: the images are that frame's.
                for (const int pass : passes)
                    hold->images.push_back(read_pass_image_here(view, pass));
                // That frame's swap must have reached the X server before the capture looks.
                sync_current_context_with_x_server();
                hold->state = Hold::holding;
                // Only a guard against a hang: the test's message thread signals at once.
                hold->captured.wait(message_loop::HANG_GUARD_MS);
            },
            false);
        // The job runs without blocking, and the message thread pumps until it reports holding or
        // refused.
        const bool answered = pump_until([&hold] { return hold->state.load() != Hold::waiting; });
        if (!answered)
        {
            // Signalling first means a late job that still runs will not wait for a capture.
            hold->captured.signal(); // a job that still runs later must not wait for a capture
            return {};
        }
        if (hold->state.load() == Hold::refused)
            continue;

        // The render thread is waiting on `captured` and no longer writes the images. They are
        // copied, the screen is captured, and then the thread is released.
        FrameCapture capture;
        capture.passes = hold->images;
        capture.screen = window.capture();
        hold->captured.signal();
        return capture;
    }
    return {};
}

// The returned editor node stays a child of its root. When `units` is empty each pass takes its
// index as its unit; otherwise `units` needs an entry per pass.
juce::ValueTree make_shader_tree(const std::vector<juce::String>& pass_sources,
                                 const juce::String& common_code, int viewed_unit, std::vector<int> units)
{
    juce::ValueTree root("SHADER_STATE");
    juce::ValueTree editor_node(GLComponent::SHADER_EDITOR_ID);
    root.appendChild(editor_node, nullptr);
    editor_node.setProperty(GLComponent::SHADER_BEING_VIEWED_ID, viewed_unit, nullptr);
    editor_node.setProperty(GLComponent::SHADER_COMMON_CODE_ID, common_code, nullptr);
    for (size_t i = 0; i < pass_sources.size(); ++i)
    {
        juce::ValueTree node("SHADER_NODE");
        node.setProperty(GLComponent::SHADER_TEXT_ID, pass_sources[i], nullptr);
        node.setProperty(GLComponent::SHADER_UNIT_ID, units.empty() ? (int)i : units[i], nullptr);
        editor_node.appendChild(node, nullptr);
    }
    return editor_node;
}

OpenView::OpenView(juce::ValueTree shader_tree, double sample_rate, bool prepare, int width, int height)
{
    processor = std::make_unique<PluginProcessor>();
    // A prepared processor uses a block size of 512.
    if (prepare)
        editor_test::prepare(*processor, sample_rate, 512);
    // These two times bracket the view's construction.
    built_before_s = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    view = std::make_unique<ProbeView>(processor->state_manager.get(), shader_tree);
    built_after_s = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    view->set_processor(*processor);
    window = std::make_unique<TopLevelWindow>(*view, width, height);
}

OpenView::~OpenView()
{
    // The window goes first, detaching the view. The processor is released after the view, and a
    // final pump runs any messages still queued.
    window.reset();
    view.reset();
    processor->releaseResources();
    processor.reset();
    pump(50);
}

void prepare(PluginProcessor& processor, double sample_rate, int block_size)
{
    // The rate and block size are recorded before prepareToPlay uses them.
    processor.setRateAndBufferSizeDetails(sample_rate, block_size);
    processor.prepareToPlay(sample_rate, block_size);
}

void set_parameter(StateManager& state, int index, float plain_value)
{
    // The plain value is converted to 0..1 with that parameter's range before the host is
    // notified.
    state.get_parameter(index)->setValueNotifyingHost(PARAMETER_RANGES[index].convertTo0to1(plain_value));
}

OpenEditor::OpenEditor(double sample_rate, int block_size, bool prepare,
                       const std::function<void(PluginProcessor&)>& before_editor)
{
    processor = std::make_unique<PluginProcessor>();
    if (prepare)
        editor_test::prepare(*processor, sample_rate, block_size);
    // Runs after preparing and before the editor is created.
    if (before_editor)
        before_editor(*processor);
    // If the editor is not of the expected type this yields null, and no window is opened.
    editor = dynamic_cast<AudioPluginAudioProcessorEditor*>(processor->createEditorIfNeeded());
    if (editor != nullptr)
        window = std::make_unique<TopLevelWindow>(*editor, editor->getWidth(), editor->getHeight());
}

OpenEditor::~OpenEditor()
{
    if (editor != nullptr)
    {
        // The editor is detached and the processor told before deletion; only then does the window
        // go.
        window->get_holder().removeChildComponent(editor);
        processor->editorBeingDeleted(editor);
        delete editor;
        window.reset();
    }
    processor->releaseResources();
    processor.reset();
    pump(50);
}

bool OpenEditor::wait_until_ready()
{
    if (editor == nullptr)
        return false;
    // The first frame after the set-up consumes the resize of the view's first layout.
    return pump_until(
        [this]
        {
            auto* view = editor->gl_component.get();
            return view != nullptr && view->context_ready.load() && view->shaders_compiled.load() &&
                   !view->needs_resize.load();
        });
}

void make_editor_small(OpenEditor& open, int width, int height)
{
    // The holder and the editor are both resized, so the window and its content agree.
    open.window->get_holder().setSize(width, height);
    open.editor->setSize(width, height);
}

bool near(const Rgba& actual, const Rgba& expected, int tolerance)
{
    // Every channel must be within the tolerance; 0 demands an exact match.
    return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
           std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.a - expected.a) <= tolerance;
}

std::string describe(const Rgba& colour)
{
    std::ostringstream text;
    text << "(" << colour.r << ", " << colour.g << ", " << colour.b << ", " << colour.a << ")";
    return text.str();
}
} // namespace editor_test
