// Engines of one process share the parsed data set and one HRIR bank per sample rate.

#include "HrirBankCache.h"
#include "BinauralPanFFT.h"

#include "TestData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// Each engine gets the same two further arguments, so the engines in these tests differ only in
// sample rate, and equal rates should map to one cached bank.
std::unique_ptr<BinauralPanFFT> make_engine(double sample_rate)
{
    return std::make_unique<BinauralPanFFT>(sample_rate, 256, 2);
}

// Renders the same few blocks of noise, moving the sources, and returns the output.
std::vector<float> render(BinauralPanFFT& engine)
{
    // Holds all eight blocks, channel 0 then channel 1 for each block: 8 × 2 × 256 = 4096 samples.
    std::vector<float> output;
    for (int b = 0; b < 8; ++b)
    {
        juce::AudioBuffer<float> buffer(2, 256);
        for (int c = 0; c < 2; ++c)
        {
            // Seeds depend only on the block and the channel (block 3, channel 1 gives 97), so
            // every engine gets the same input and outputs can be compared bit for bit.
            const std::vector<float> x = test_data::noise(256, static_cast<uint32_t>(90 + 2 * b + c));
            buffer.copyFrom(c, 0, x.data(), 256);
        }
        // The azimuth steps 0, 50, …, 350 across the blocks, so the direction changes on every
        // block.
        engine.set_azimuth(static_cast<float>(b * 50));
        engine.set_width(0.4f);
        engine.process(buffer);
        for (int c = 0; c < 2; ++c)
            output.insert(output.end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + 256);
    }
    return output;
}
} // namespace

TEST(HrirBankCache, EnginesAtOneRateShareOneBankAndRenderAlike)
{
    const auto first = make_engine(48000.0);
    const auto second = make_engine(48000.0);
    // This compares addresses, not contents: equal addresses mean both engines read one shared
    // bank.
    EXPECT_EQ(&first->get_hrirs(), &second->get_hrirs());
    // These counts hold only if no engine from an earlier test is still alive; each test keeps its
    // engines in locals that die when it ends.
    EXPECT_EQ(HrirBankCache::count_live_banks(), 1);

    const std::vector<float> a = render(*first);
    const std::vector<float> b = render(*second);
    ASSERT_EQ(a.size(), b.size());
    // memcmp asks for identical bits, not just close values.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(HrirBankCache, AnotherRateGetsItsOwnBank)
{
    const auto at_48 = make_engine(48000.0);
    const auto at_96 = make_engine(96000.0);
    const auto again_48 = make_engine(48000.0);
    EXPECT_NE(&at_48->get_hrirs(), &at_96->get_hrirs());
    EXPECT_EQ(&at_48->get_hrirs(), &again_48->get_hrirs());
    // The bank's length follows the rate: 128 samples at 48 kHz and 256 at 96 kHz, so the two
    // banks differ in more than their address.
    EXPECT_EQ(at_48->get_hrirs()[0][0].size(), 128u);
    EXPECT_EQ(at_96->get_hrirs()[0][0].size(), 256u);
    EXPECT_EQ(HrirBankCache::count_live_banks(), 2);
}

TEST(HrirBankCache, DestroyingEveryEngineFreesTheBanksAndTheDataSet)
{
    // This test needs a cache emptied by the tests before it.
    ASSERT_EQ(HrirBankCache::count_live_banks(), 0);
    ASSERT_FALSE(HrirBankCache::is_data_set_alive());

    auto at_44 = make_engine(44100.0);
    auto at_48 = make_engine(48000.0);
    auto another_48 = make_engine(48000.0);
    EXPECT_EQ(HrirBankCache::count_live_banks(), 2);
    EXPECT_TRUE(HrirBankCache::is_data_set_alive());

    // Releasing one of the two 48 kHz engines keeps their bank; it goes only when the last engine
    // using it is gone.
    at_48.reset();
    EXPECT_EQ(HrirBankCache::count_live_banks(), 2) << "another engine still uses the 48 kHz bank";
    another_48.reset();
    EXPECT_EQ(HrirBankCache::count_live_banks(), 1);
    EXPECT_TRUE(HrirBankCache::is_data_set_alive());
    // The data set lasts as long as any bank does and goes with the last engine of any rate.
    at_44.reset();
    EXPECT_EQ(HrirBankCache::count_live_banks(), 0);
    EXPECT_FALSE(HrirBankCache::is_data_set_alive());

    // Built again on the next use, with the same content.
    const auto rebuilt = make_engine(48000.0);
    EXPECT_EQ(HrirBankCache::count_live_banks(), 1);
    // The rebuilt bank must hold the same value as the raw data set at these indices.
    EXPECT_EQ(rebuilt->get_hrirs()[44][0][20], static_cast<float>(test_data::raw_value(44, 0, 20)));
}

// Run under ThreadSanitizer too (CTest label "tsan").
TEST(HrirBankCacheThreads, EnginesBuiltConcurrentlyShareOneBankPerRate)
{
    // Even threads build 48 kHz engines and odd threads 44.1 kHz ones, four per rate, all racing
    // on the cache's first build.
    constexpr int NUM_THREADS = 8;
    std::vector<std::unique_ptr<BinauralPanFFT>> engines(NUM_THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < NUM_THREADS; ++t)
        threads.emplace_back(
            [&engines, t] { engines[static_cast<size_t>(t)] = make_engine(t % 2 == 0 ? 48000.0 : 44100.0); });
    for (std::thread& thread : threads)
        thread.join();

    // All engines are alive, so equal addresses mean one shared bank.
    for (int t = 2; t < NUM_THREADS; ++t)
        EXPECT_EQ(&engines[static_cast<size_t>(t)]->get_hrirs(),
                  &engines[static_cast<size_t>(t % 2)]->get_hrirs())
            << "engine " << t;
    // Engines 0 and 1 have different rates, so they must not share a bank.
    EXPECT_NE(&engines[0]->get_hrirs(), &engines[1]->get_hrirs());
    EXPECT_EQ(HrirBankCache::count_live_banks(), 2);

    // Each renders on its own thread from the shared bank.
    std::vector<std::vector<float>> outputs(NUM_THREADS);
    // The joined build threads are dropped so that the vector can take the render threads.
    threads.clear();
    for (int t = 0; t < NUM_THREADS; ++t)
        threads.emplace_back([&engines, &outputs, t]
                             { outputs[static_cast<size_t>(t)] = render(*engines[static_cast<size_t>(t)]); });
    for (std::thread& thread : threads)
        thread.join();
    // Engines at the same rate got the same inputs and settings, so rendering concurrently from a
    // shared bank must still give equal output.
    for (int t = 2; t < NUM_THREADS; ++t)
        EXPECT_EQ(outputs[static_cast<size_t>(t)], outputs[static_cast<size_t>(t % 2)]) << "engine " << t;

    // Released concurrently as well.
    threads.clear();
    // The releases race as well, and afterwards the cache must hold no bank and no data set.
    for (int t = 0; t < NUM_THREADS; ++t)
        threads.emplace_back([&engines, t] { engines[static_cast<size_t>(t)].reset(); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(HrirBankCache::count_live_banks(), 0);
    EXPECT_FALSE(HrirBankCache::is_data_set_alive());
}
