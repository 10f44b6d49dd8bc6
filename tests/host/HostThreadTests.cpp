// Threads as a host runs them during playback: the audio thread processes blocks while an
// automation thread moves the parameters and the message thread saves the project now and then.
// Run under ThreadSanitizer, this finds unsynchronised access between the three.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace
{
TEST(HostThreads, ParametersChangeFromAnotherThreadWhileBlocksAreProcessed)
{
    constexpr int block_size = 64;
    constexpr int num_blocks = 1500;
    auto instance = hosted::scoped(hosted::create_prepared_instance(48000.0, block_size));
    ASSERT_NE(instance, nullptr);

    std::atomic<bool> audio_done{false};
    std::atomic<int> non_finite{0};
    std::atomic<int> automation_rounds{0};

    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, block_size);

            for (int block = 0; block < num_blocks; ++block)
            {
                for (int i = 0; i < block_size; ++i)
                {
                    const auto t = static_cast<float>(block * block_size + i);
                    buffer.setSample(0, i, 0.5f * std::sin(0.03f * t));
                    buffer.setSample(1, i, 0.5f * std::sin(0.05f * t));
                }

                hosted::process(*instance, buffer);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block_size; ++i)
                        if (!std::isfinite(buffer.getSample(ch, i)))
                            ++non_finite;
            }

            audio_done = true;
        });

    std::thread automation(
        [&]
        {
            std::mt19937 random(99u);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);

            while (!audio_done)
            {
                for (int p = 0; p < 4; ++p)
                    hosted::parameter(*instance, p).setValue(unit(random));

                ++automation_rounds;
                std::this_thread::yield();
            }
        });

    // The message thread keeps JUCE's host and the plug-in's own message work running, and saves
    // the state as a host's autosave would. The plug-in's own timers run on its message thread
    // meanwhile, so saves and restores meet them.
    int saves = 0;

    while (!audio_done)
    {
        hosted::pump_messages(5);
        juce::MemoryBlock state;
        instance->getStateInformation(state);
        EXPECT_GT(state.getSize(), 0u);
        ++saves;

        // Every few saves the host restores one, as when the user recalls an earlier state.
        if (saves % 8 == 0)
            instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }

    audio.join();
    automation.join();

    EXPECT_EQ(non_finite.load(), 0);
    EXPECT_GT(automation_rounds.load(), 0);
    EXPECT_GT(saves, 0);

    // Every value the automation left behind is a valid one.
    for (int p = 0; p < 4; ++p)
    {
        const auto value = hosted::parameter(*instance, p).getValue();
        EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << p;
    }
}
} // namespace
