// Speed and memory of the binaural engine. Run by hand on a Release build, e.g.
//   build/<dir>/benchmarks/engine/engine_benchmarks --benchmark_min_time=1
// "ns_per_frame" is the time per stereo frame (one sample on each channel). The second argument of
// the processing benchmarks picks the FIR path: 0 SSE, 1 AVX2 (skipped on a CPU without it).

#include "BinauralPanFFT.h"
#include "FIR.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int BLOCK_SIZE = 512;

std::vector<float> noise(size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> samples(length);
    for (float& sample : samples)
        sample = distribution(generator);
    return samples;
}

// Makes the filters built from now on take the path of the benchmark's second argument; false
// (with the benchmark skipped) if the CPU lacks it.
bool use_fir_path(benchmark::State& state)
{
    const bool avx2 = state.range(1) != 0;
    state.SetLabel(avx2 ? "avx2" : "sse");
    if (avx2 && !FIR::cpu_has_avx2())
    {
        state.SkipWithError("this CPU has no AVX2");
        return false;
    }
    FIR::set_avx2_allowed(avx2);
    return true;
}

void set_ns_per_frame(benchmark::State& state, int frames_per_iteration)
{
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * frames_per_iteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Renders 512-sample blocks of noise; with crossfade set, every block asks for a new direction,
// so every block loads four new kernels and runs both filter sets (a 512-sample block holds the
// whole cross-fade, which ends with it, so the next block may start another).
void process_blocks(benchmark::State& state, bool crossfade)
{
    const double sample_rate = static_cast<double>(state.range(0));
    if (!use_fir_path(state))
        return;
    BinauralPanFFT engine(sample_rate, BLOCK_SIZE, 2);
    FIR::set_avx2_allowed(true);
    const std::vector<float> left = noise(BLOCK_SIZE, 1);
    const std::vector<float> right = noise(BLOCK_SIZE, 2);
    juce::AudioBuffer<float> buffer(2, BLOCK_SIZE);
    juce::ScopedNoDenormals no_denormals; // as the processor does around every block

    engine.set_width(0.3f);
    engine.process(buffer); // leaves the fresh state
    float azimuth = 10.0f;
    for (auto _ : state)
    {
        // Restoring the input costs about 1% of a block; without it the block would filter its
        // own output over and over.
        buffer.copyFrom(0, 0, left.data(), BLOCK_SIZE);
        buffer.copyFrom(1, 0, right.data(), BLOCK_SIZE);
        if (crossfade)
        {
            azimuth = azimuth == 10.0f ? 50.0f : 10.0f;
            engine.set_azimuth(azimuth);
        }
        engine.process(buffer);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    set_ns_per_frame(state, BLOCK_SIZE);
}

void BM_ProcessIdle(benchmark::State& state)
{
    process_blocks(state, false);
}

void BM_ProcessCrossfade(benchmark::State& state)
{
    process_blocks(state, true);
}

void BM_FirProcess(benchmark::State& state)
{
    const int taps = static_cast<int>(state.range(0));
    if (!use_fir_path(state))
        return;
    FIR filter(taps, BLOCK_SIZE);
    FIR::set_avx2_allowed(true);
    const std::vector<float> kernel = noise(static_cast<size_t>(taps), 3);
    filter.set_kernel(kernel.data(), kernel.size());
    const std::vector<float> in = noise(BLOCK_SIZE, 4);
    std::vector<float> out(BLOCK_SIZE);
    for (auto _ : state)
    {
        filter.process(in.data(), out.data(), BLOCK_SIZE);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * BLOCK_SIZE,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The first engine of the process at a rate reads the data set and builds the bank; a further
// one, while another engine holds the bank, only builds its filters and buffers.
void BM_ConstructFirst(benchmark::State& state)
{
    const double sample_rate = static_cast<double>(state.range(0));
    for (auto _ : state)
    {
        auto engine = std::make_unique<BinauralPanFFT>(sample_rate, BLOCK_SIZE, 2);
        benchmark::DoNotOptimize(engine.get());
        engine.reset();
    }
}

void BM_ConstructFurther(benchmark::State& state)
{
    const double sample_rate = static_cast<double>(state.range(0));
    const BinauralPanFFT first(sample_rate, BLOCK_SIZE, 2);
    for (auto _ : state)
    {
        auto engine = std::make_unique<BinauralPanFFT>(sample_rate, BLOCK_SIZE, 2);
        benchmark::DoNotOptimize(engine.get());
        engine.reset();
    }
}

long status_kilobytes(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

// Peak resident memory added while one engine is built and used, and the heap it keeps: with
// further set, while another engine at the same rate is alive (what each added instance costs).
void engine_memory(benchmark::State& state, bool further)
{
    const double sample_rate = static_cast<double>(state.range(0));
    std::unique_ptr<BinauralPanFFT> first;
    if (further)
        first = std::make_unique<BinauralPanFFT>(sample_rate, BLOCK_SIZE, 2);
    for (auto _ : state)
    {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current size
        const long rss_before = status_kilobytes("VmRSS:");
        const struct mallinfo2 heap_before = mallinfo2();

        auto engine = std::make_unique<BinauralPanFFT>(sample_rate, BLOCK_SIZE, 2);
        juce::AudioBuffer<float> buffer(2, BLOCK_SIZE);
        buffer.clear();
        engine->process(buffer);

        const struct mallinfo2 heap_after = mallinfo2();
        const long peak = status_kilobytes("VmHWM:");
        state.counters["peak_MB"] = static_cast<double>(peak - rss_before) / 1024.0;
        const double heap_bytes = static_cast<double>(heap_after.uordblks + heap_after.hblkhd) -
                                  static_cast<double>(heap_before.uordblks + heap_before.hblkhd);
        state.counters["heap_MB"] = heap_bytes / (1024.0 * 1024.0);
        engine.reset();
    }
}

void BM_EngineMemory(benchmark::State& state)
{
    engine_memory(state, false);
}

void BM_FurtherEngineMemory(benchmark::State& state)
{
    engine_memory(state, true);
}
} // namespace

BENCHMARK(BM_EngineMemory)->Arg(44100)->Arg(48000)->Arg(96000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FurtherEngineMemory)
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(96000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessIdle)->ArgsProduct({{44100, 48000, 96000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessCrossfade)->ArgsProduct({{44100, 48000, 96000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirProcess)->ArgsProduct({{120, 128, 256}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConstructFirst)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ConstructFurther)
    ->Arg(44100)
    ->Arg(48000)
    ->Arg(96000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK_MAIN();
