// The two implementations of FIR's dot products against each other: the same kernels, inputs and
// block splits must give the same bits on the SSE and the AVX2 path.

#include "BinauralPanFFT.h"
#include "FIR.h"

#include "TestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Both paths, or a skip with a message on a CPU without AVX2.
class FirPaths : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!FIR::cpu_has_avx2())
            GTEST_SKIP() << "this CPU has no AVX2: there is no second path to compare";
    }

    void TearDown() override { FIR::set_avx2_allowed(true); }

    template <typename T, typename... Args> static std::unique_ptr<T> build(FIR::Path path, Args... args)
    {
        FIR::set_avx2_allowed(path == FIR::Path::avx2);
        auto built = std::make_unique<T>(args...);
        FIR::set_avx2_allowed(true);
        return built;
    }
};

// Empty if a and b hold the same bits, else where and how they first differ. A NaN matches any
// NaN: when both operands of an addition are NaNs, which one's sign comes out depends on the
// operand order the compiler picks for that instruction, which C++ leaves open.
std::string first_difference(const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
    {
        uint32_t bits_a = 0, bits_b = 0;
        std::memcpy(&bits_a, &a[i], sizeof(float));
        std::memcpy(&bits_b, &b[i], sizeof(float));
        if (bits_a != bits_b && !(std::isnan(a[i]) && std::isnan(b[i])))
            return "sample " + std::to_string(i) + ": " + std::to_string(a[i]) + " (" +
                   std::to_string(bits_a) + ") vs " + std::to_string(b[i]) + " (" + std::to_string(bits_b) +
                   ")";
    }
    return "";
}

enum class KernelKind
{
    noise,
    with_inf,
    with_nan,
    ones, // alternating input makes lanes cancel to exactly zero
    silent
};

std::vector<float> make_kernel(KernelKind kind, int taps, std::mt19937& random)
{
    std::vector<float> h = test_data::noise(static_cast<size_t>(taps), random());
    if (kind == KernelKind::ones)
        std::fill(h.begin(), h.end(), 1.0f);
    if (kind == KernelKind::silent)
        std::fill(h.begin(), h.end(), 0.0f);
    const size_t odd_tap = random() % h.size();
    if (kind == KernelKind::with_inf)
        h[odd_tap] = std::numeric_limits<float>::infinity();
    if (kind == KernelKind::with_nan)
        h[odd_tap] = std::numeric_limits<float>::quiet_NaN();
    return h;
}

// A block as the engine feeds its filters: noise, a rise from silence, a fall into zeros of
// both signs, silence, or a square wave that cancels on a kernel of ones; now and then a NaN.
std::vector<float> make_block(int n, std::mt19937& random)
{
    std::vector<float> x = test_data::noise(static_cast<size_t>(n), random());
    const int shape = static_cast<int>(random() % 6);
    const int edge = n > 0 ? static_cast<int>(random() % static_cast<unsigned>(n)) : 0;
    for (int j = 0; j < n; ++j)
    {
        float& v = x[static_cast<size_t>(j)];
        if (shape == 1 && j < edge)
            v = 0.0f;
        else if (shape == 2 && j >= edge)
            v *= 0.0f;
        else if (shape == 3)
            v *= 0.0f;
        else if (shape == 4)
            v = (j / 4) % 2 == 0 ? 0.5f : -0.5f;
    }
    if (n > 0 && random() % 40 == 0)
        x[random() % static_cast<unsigned>(n)] = std::numeric_limits<float>::quiet_NaN();
    return x;
}

// Feeds both paths the same random kernels and blocks, scaled by input_scale, and expects the
// same bits.
void expect_same_bits_on_both_paths(float input_scale)
{
    struct Case
    {
        int taps;
        int max_block;
    };
    // Block sizes: the smallest ones, a typical one, odd ones and ones longer than the filter was
    // built for (filtered in pieces).
    const int sizes[] = {1, 2, 3, 4, 5, 64, 7, 13, 33, 127, 255, 300, 511, 512, 513, 1000};
    const KernelKind kinds[] = {KernelKind::noise,    KernelKind::noise, KernelKind::with_inf,
                                KernelKind::with_nan, KernelKind::ones,  KernelKind::silent};
    for (const Case c : {Case{128, 512}, Case{120, 512}, Case{256, 512}, Case{128, 64}, Case{1, 16},
                         Case{5, 32}, Case{7, 100}, Case{132, 256}, Case{472, 512}})
    {
        std::mt19937 random(static_cast<uint32_t>(c.taps * 1000 + c.max_block));
        FIR::set_avx2_allowed(false);
        const auto sse = std::make_unique<FIR>(c.taps, c.max_block);
        FIR::set_avx2_allowed(true);
        const auto avx2 = std::make_unique<FIR>(c.taps, c.max_block);
        ASSERT_EQ(sse->get_path(), FIR::Path::sse);
        ASSERT_EQ(avx2->get_path(), FIR::Path::avx2);

        for (int b = 0; b < 400; ++b)
        {
            // A new kernel now and then, mid-stream, wherever the write position stands.
            if (b == 0 || random() % 8 == 0)
            {
                const std::vector<float> h = make_kernel(kinds[random() % 6], c.taps, random);
                sse->set_kernel(h.data(), h.size());
                avx2->set_kernel(h.data(), h.size());
            }
            const int n = sizes[random() % (sizeof(sizes) / sizeof(sizes[0]))];
            std::vector<float> x = make_block(n, random);
            for (float& v : x)
                v *= input_scale;
            std::vector<float> y_sse(x.size(), 7.0f);
            std::vector<float> y_avx2 = x; // half of the blocks in place
            const bool in_place = random() % 2 == 0;
            sse->process(x.data(), y_sse.data(), n);
            avx2->process(in_place ? y_avx2.data() : x.data(), y_avx2.data(), n);
            ASSERT_EQ(first_difference(y_sse, y_avx2), "")
                << "taps " << c.taps << ", max block " << c.max_block << ", block " << b << " of " << n;
        }
    }
}
} // namespace

TEST_F(FirPaths, SameBitsForRandomKernelsInputsAndBlockSplits)
{
    expect_same_bits_on_both_paths(1.0f);
}

TEST_F(FirPaths, SameBitsWithDenormalsFlushedAsOnTheAudioThread)
{
    // The plug-in filters with denormals flushed to zero and read as zero. Signals near the
    // smallest normal float then leave lanes at -0 (a flushed result keeps its sign), the one case
    // where leaving out the silent end of a window would change a bit: both paths must still give
    // what adding every group gives.
    const juce::ScopedNoDenormals flush_denormals;
    expect_same_bits_on_both_paths(3.0e-38f);
}

TEST_F(FirPaths, EnginesRenderTheSameBits)
{
    // A session with direction changes (cross-fades), smoothing, odd and long blocks.
    for (const double sample_rate : {44100.0, 48000.0, 96000.0})
    {
        const auto sse = build<BinauralPanFFT>(FIR::Path::sse, sample_rate, 256, 2);
        const auto avx2 = build<BinauralPanFFT>(FIR::Path::avx2, sample_rate, 256, 2);
        std::mt19937 random(5);
        for (int b = 0; b < 60; ++b)
        {
            const int n = b % 9 == 4 ? 700 : 1 + static_cast<int>(random() % 256);
            const std::vector<float> left = test_data::noise(static_cast<size_t>(n), random());
            const std::vector<float> right = test_data::noise(static_cast<size_t>(n), random());
            juce::AudioBuffer<float> buffers[2] = {juce::AudioBuffer<float>(2, n),
                                                   juce::AudioBuffer<float>(2, n)};
            const float azimuth = static_cast<float>(random() % 360);
            const float elevation = static_cast<float>(random() % 180) - 90.0f;
            const float spatialization = static_cast<float>(random() % 5) * 0.25f;
            const float width = static_cast<float>(random() % 5) * 0.25f;
            BinauralPanFFT* engines[2] = {sse.get(), avx2.get()};
            for (int e = 0; e < 2; ++e)
            {
                buffers[e].copyFrom(0, 0, left.data(), n);
                buffers[e].copyFrom(1, 0, right.data(), n);
                engines[e]->set_azimuth(azimuth);
                engines[e]->set_elevation(elevation);
                engines[e]->set_spatialization(spatialization);
                engines[e]->set_width(width);
                engines[e]->process(buffers[e]);
            }
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(std::memcmp(buffers[0].getReadPointer(c), buffers[1].getReadPointer(c),
                                      static_cast<size_t>(n) * sizeof(float)),
                          0)
                    << sample_rate << " Hz, block " << b << ", channel " << c;
        }
    }
}
