// Frame time of the editor's view at its default 900 x 500, on the render thread, with audio flowing
// (each frame drains a frame's worth of samples and analyses the spectrum), and the quality level the
// view settles at when the framework drives it at its 30 Hz.
#include "ViewHarness.h"
#include "X11Setup.h"

#include "FFTCompute.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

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

void BM_ViewFrame900x500(benchmark::State& state)
{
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
BENCHMARK(BM_ViewFrame900x500)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
// rate and the quality level the view holds afterwards.
void BM_LiveFramesQuality(benchmark::State& state)
{
    auto& processor = *open_editor->processor;
    auto& view = *open_editor->editor->gl_component;
    juce::int64 position = 0;
    for (auto _ : state)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (std::chrono::steady_clock::now() < end)
        {
            play_one_frame(processor, position);
            pump(30);
        }
    }
    float measured_fps = 0.0f;
    run_on_render_thread(view, [&] { measured_fps = view.measured_fps; });
    state.counters["measured_fps"] = measured_fps;
    state.counters["quality"] = view.quality.load();
}
BENCHMARK(BM_LiveFramesQuality)->Iterations(1)->Unit(benchmark::kSecond);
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
