// Speed of the plug-in processor. Run by hand on a Release build, e.g.
//   build/<dir>/benchmarks/plugin/plugin_benchmarks --benchmark_min_time=1
// "ns_per_frame" is the time per stereo frame (one sample on each channel). The processor's overhead
// over the engine is the difference between BM_ProcessBlock and BM_BareEngine at the same settings.

#include "BinauralPanFFT.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace
{
constexpr double SAMPLE_RATE = 48000.0;
constexpr int BLOCK_SIZE = 512;

juce::AudioBuffer<float> noise(unsigned seed)
{
    juce::AudioBuffer<float> buffer(2, BLOCK_SIZE);
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < BLOCK_SIZE; ++i)
            buffer.setSample(channel, i, distribution(generator));
    return buffer;
}

void set_ns_per_frame(benchmark::State& state)
{
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BLOCK_SIZE * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The JUCE message machinery the parameter tree's timer needs, for the whole run.
juce::ScopedJuceInitialiser_GUI& juce_environment()
{
    static juce::ScopedJuceInitialiser_GUI initialiser;
    return initialiser;
}

// Width 30 % at azimuth 0: the engine idles (no cross-fade) on a realistic setting. With editor_open,
// every block is also copied into the FIFO, which a reader drains so the copy is never cut short.
void BM_ProcessBlock(benchmark::State& state)
{
    juce_environment();
    const bool editor_open = state.range(0) != 0;
    PluginProcessor processor;
    auto* width = processor.state_manager->get_parameter(3);
    width->setValueNotifyingHost(width->convertTo0to1(30.0f));
    processor.prepareToPlay(SAMPLE_RATE, BLOCK_SIZE);
    processor.editor_open = editor_open;

    const auto input = noise(1);
    juce::AudioBuffer<float> buffer(2, BLOCK_SIZE);
    juce::AudioBuffer<float> drained(2, 20 * BLOCK_SIZE);
    juce::MidiBuffer midi;
    buffer.makeCopyOf(input, true);
    processor.processBlock(buffer, midi); // leaves the fresh state
    int blocks_queued = 1;

    for (auto _ : state)
    {
        buffer.makeCopyOf(input, true);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();

        // Drained outside the timing, every 16 blocks so the pauses stay rare, before the FIFO fills.
        if (editor_open && ++blocks_queued == 16)
        {
            state.PauseTiming();
            PluginProcessor::AudioFifoReader reader(processor);
            reader.get()->pop(drained, reader.get()->get_num_ready());
            blocks_queued = 0;
            state.ResumeTiming();
        }
    }
    set_ns_per_frame(state);
}

// The same blocks through the engine alone, with the values the processor hands it.
void BM_BareEngine(benchmark::State& state)
{
    BinauralPanFFT engine(SAMPLE_RATE, BLOCK_SIZE, 2);
    const auto input = noise(1);
    juce::AudioBuffer<float> buffer(2, BLOCK_SIZE);
    buffer.makeCopyOf(input, true);
    juce::ScopedNoDenormals no_denormals;
    engine.set_width(0.3f);
    engine.process(buffer);

    for (auto _ : state)
    {
        buffer.makeCopyOf(input, true);
        engine.set_azimuth(0.0f);
        engine.set_elevation(0.0f);
        engine.set_spatialization(1.0f);
        engine.set_width(0.3f);
        engine.process(buffer);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    set_ns_per_frame(state);
}

// A whole preparation: new FIFO, engine with the HRIR set read and resampled to the rate.
void BM_PrepareToPlay(benchmark::State& state)
{
    juce_environment();
    PluginProcessor processor;
    const double sample_rate = static_cast<double>(state.range(0));
    for (auto _ : state)
        processor.prepareToPlay(sample_rate, BLOCK_SIZE);
}
} // namespace

BENCHMARK(BM_ProcessBlock)->Arg(0)->Arg(1)->ArgName("editor_open");
BENCHMARK(BM_BareEngine);
BENCHMARK(BM_PrepareToPlay)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
