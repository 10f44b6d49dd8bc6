// What the editor's view costs on this machine's OpenGL (Mesa's software renderer under Xvfb):
// - the frame time on the render thread at the default 900 x 500 and the largest 1350 x 750, at both
//   quality levels, with audio flowing (each frame drains a frame's worth of samples and analyses the
//   spectrum);
// - the quality level the view settles at when the framework drives it at its 30 Hz;
// - what the audio path loses while the view renders: processBlock's time per frame on an audio
//   thread of its own, with the editor open and rendering against a processor without an editor.
#include "ViewHarness.h"
#include "X11Setup.h"

#include "FFTCompute.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <thread>

using namespace editor_test;
using namespace juce::gl;

namespace
{
constexpr double SAMPLE_RATE = 48000.0;
constexpr int BLOCK_SIZE = 512;

std::unique_ptr<OpenEditor> open_editor;

// About one frame of audio at 30 frames a second: three blocks of a tone.
void play_one_frame(PluginProcessor& processor, juce::int64& position)
{
    juce::AudioBuffer<float> block(2, BLOCK_SIZE);
    juce::MidiBuffer midi;
    for (int b = 0; b < 3; ++b)
    {
        for (int n = 0; n < BLOCK_SIZE; ++n, ++position)
        {
            const float value = 0.4f * (float)std::sin(0.0654 * (double)position);
            block.setSample(0, n, value);
            block.setSample(1, n, value);
        }
        processor.processBlock(block, midi);
    }
}

// Brings the editor (and its window) to a size and waits until the view's images have it.
bool resize_editor(int width, int height)
{
    open_editor->window->get_holder().setSize(width, height);
    open_editor->editor->setSize(width, height);
    auto& view = *open_editor->editor->gl_component;
    return pump_until([&]
                      { return view.texture_width.load() == width && view.texture_height.load() == height; });
}

// Arguments: width, height, quality level.
void BM_ViewFrame(benchmark::State& state)
{
    const int width = (int)state.range(0);
    const int height = (int)state.range(1);
    const int quality = (int)state.range(2);
    if (!resize_editor(width, height))
    {
        state.SkipWithError("the view did not take the size");
        return;
    }
    auto& processor = *open_editor->processor;
    auto& view = *open_editor->editor->gl_component;
    juce::int64 position = 0;
    for (auto _ : state)
    {
        play_one_frame(processor, position);
        double seconds = 0.0;
        run_on_render_thread(
            view,
            [&]
            {
                // A slow frame lowers the level for good; each measured frame is drawn at the one asked.
                view.quality = quality;
                const auto start = std::chrono::steady_clock::now();
                view.renderOpenGL();
                glFinish();
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            });
        state.SetIterationTime(seconds);
    }
    state.counters["width"] = view.texture_width.load();
    state.counters["height"] = view.texture_height.load();
}
BENCHMARK(BM_ViewFrame)
    ->Args({900, 500, 2})
    ->Args({900, 500, 1})
    ->Args({1350, 750, 2})
    ->Args({1350, 750, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// The spectrum analysis alone, per frame and channel pair, at 48 kHz.
void BM_SpectrumAnalysis48k(benchmark::State& state)
{
    const int history_length = 8 * (int)(SAMPLE_RATE / 30);
    FFTCompute analyser((float)SAMPLE_RATE, 2);
    juce::AudioBuffer<float> window(2, history_length);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < history_length; ++n)
            window.setSample(c, n, 0.4f * (float)std::sin(0.0654 * n + c));
    juce::AudioBuffer<float> display(2, history_length);
    for (auto _ : state)
    {
        analyser.compute(window, history_length, display);
        benchmark::DoNotOptimize(display.getReadPointer(0));
    }
}
BENCHMARK(BM_SpectrumAnalysis48k)->Unit(benchmark::kMillisecond);

// The framework's own frames for a few seconds at the view's 30 Hz, with audio flowing: the measured
// rate and the quality level the view holds afterwards. Arguments: the view's width (height at 1.8:1)
// and the seconds to run.
void BM_LiveFramesQuality(benchmark::State& state)
{
    const int width = (int)state.range(0);
    if (!resize_editor(width, width * 5 / 9))
    {
        state.SkipWithError("the view did not take the size");
        return;
    }
    auto& processor = *open_editor->processor;
    auto& view = *open_editor->editor->gl_component;
    view.quality = 2;
    run_on_render_thread(view, [&] { view.measured_fps = 30.0f; });
    const int frames_before = view.frames_rendered.load();
    juce::int64 position = 0;
    for (auto _ : state)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(state.range(1));
        while (std::chrono::steady_clock::now() < end)
        {
            play_one_frame(processor, position);
            pump(30);
        }
    }
    float measured_fps = 0.0f;
    run_on_render_thread(view, [&] { measured_fps = view.measured_fps; });
    state.counters["measured_fps"] = measured_fps;
    state.counters["frames_per_s"] =
        (double)(view.frames_rendered.load() - frames_before) / (double)state.range(1);
    state.counters["quality"] = view.quality.load();
}
BENCHMARK(BM_LiveFramesQuality)->Args({900, 6})->Args({900, 30})->Iterations(1)->Unit(benchmark::kSecond);

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + 1.0e-9 * (double)t.tv_nsec;
}

// processBlock on an audio thread of its own for a few seconds while the message loop runs, as in a
// host. Argument 1: the processor whose editor is open (its view renders at 30 Hz and the block goes
// into the FIFO too); 0: a processor of its own without an editor. Reports wall and CPU time per
// stereo frame.
void BM_ProcessBlockWhileViewRenders(benchmark::State& state)
{
    const bool editor_open = state.range(0) != 0;
    if (editor_open && !resize_editor(900, 500))
    {
        state.SkipWithError("the view did not take the size");
        return;
    }
    std::unique_ptr<PluginProcessor> own;
    if (!editor_open)
    {
        own = std::make_unique<PluginProcessor>();
        prepare(*own, SAMPLE_RATE, BLOCK_SIZE);
    }
    auto& processor = editor_open ? *open_editor->processor : *own;

    for (auto _ : state)
    {
        std::atomic<bool> done{false};
        double wall_seconds = 0.0, cpu_seconds = 0.0;
        juce::int64 frames = 0;
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> block(2, BLOCK_SIZE);
                juce::MidiBuffer midi;
                juce::Random random(3);
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
                while (std::chrono::steady_clock::now() < end)
                {
                    for (int c = 0; c < 2; ++c)
                        for (int n = 0; n < BLOCK_SIZE; ++n)
                            block.setSample(c, n, 0.2f * (random.nextFloat() * 2.0f - 1.0f));
                    const auto start = std::chrono::steady_clock::now();
                    const double cpu_start = thread_cpu_seconds();
                    processor.processBlock(block, midi);
                    cpu_seconds += thread_cpu_seconds() - cpu_start;
                    wall_seconds +=
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    frames += BLOCK_SIZE;
                }
                done = true;
            });
        while (!done.load())
            pump(10);
        audio.join();
        state.SetIterationTime(wall_seconds);
        state.counters["wall_ns_per_frame"] = 1.0e9 * wall_seconds / (double)frames;
        state.counters["cpu_ns_per_frame"] = 1.0e9 * cpu_seconds / (double)frames;
    }
    if (own != nullptr)
        own->releaseResources();
}
BENCHMARK(BM_ProcessBlockWhileViewRenders)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime();
} // namespace

int main(int argc, char** argv)
{
    prepare_x11_for_console_host();
    benchmark::Initialize(&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce_initialiser;
        open_editor = std::make_unique<OpenEditor>(SAMPLE_RATE, BLOCK_SIZE);
        if (open_editor->editor == nullptr || !open_editor->wait_until_ready())
        {
            std::fprintf(stderr, "the editor's OpenGL view did not start (is there an X display?)\n");
            result = 1;
        }
        else
        {
            pump(500);
            benchmark::RunSpecifiedBenchmarks();
        }
        open_editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    benchmark::Shutdown();
    return result;
}
