/*
 * Replaces the global new and delete operators with malloc/free versions that count every
 * allocation, then drives BinauralPanFFT through changing parameters and block sizes. The engine,
 * buffers and noise are built before the baseline is read, so only the setter and process calls
 * are measured.
 */
#include "BinauralPanFFT.h"

#include "TestData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Counts every allocation made through operator new in this test program, so a test can show
// that the audio path makes none.
namespace
{
std::atomic<long> allocation_count{0};
}

void* operator new(std::size_t size)
{
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request asks malloc for one byte, so a successful call still returns a usable
    // non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    // Array allocations go through the counted single-object version, so they are counted too.
    return operator new(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

TEST(BinauralPanFFT, AudioPathAllocatesNothing)
{
    BinauralPanFFT engine(44100.0, 128, 2);
    juce::AudioBuffer<float> block(2, 128);
    juce::AudioBuffer<float> long_block(2, 1000);
    juce::AudioBuffer<float> empty(2, 0);
    const std::vector<float> signal = test_data::noise(1000, 60);
    for (int c = 0; c < 2; ++c)
    {
        block.copyFrom(c, 0, signal.data(), 128);
        long_block.copyFrom(c, 0, signal.data(), 1000);
    }

    const long before = allocation_count.load();
    for (int b = 0; b < 40; ++b)
    {
        engine.set_azimuth(static_cast<float>(b * 37 % 360));
        engine.set_elevation(static_cast<float>(b * 13 % 180 - 90));
        engine.set_spatialization(static_cast<float>(b % 3) * 0.5f);
        engine.set_width(static_cast<float>(b % 5) * 0.25f);
        // Blocks b = 3, 10, 17, 24, 31 and 38 are 1000 samples, longer than the 128-sample
        // maximum, and b = 5, 16 and 27 are empty.
        engine.process(b % 7 == 3 ? long_block : b % 11 == 5 ? empty : block);
    }
    EXPECT_EQ(allocation_count.load() - before, 0);
}
