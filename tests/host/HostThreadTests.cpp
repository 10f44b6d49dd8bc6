// Threads as a host runs them during playback: the audio thread processes blocks while an
// automation thread moves the parameters and the message thread saves the project now and then.
// Run under ThreadSanitizer, this finds unsynchronised access between the three.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace
{
TEST(HostThreads, ParametersChangeFromAnotherThreadWhileBlocksAreProcessed)
{
    constexpr int block_size = 64;
    constexpr int min_blocks = 1500;
    // What each of the other two threads must have done while blocks were being processed. A fast
    // machine can finish the blocks before the scheduler ever runs the other threads, so the audio
    // thread keeps processing until they have: the three overlap by arrangement, not by luck.
    // Three restores among the saves.
    constexpr int min_automation_rounds = 500;
    constexpr int min_saves = 24;
    // Only a hang reaches this; a slow machine just takes longer to reach the counts above.
    constexpr auto hang_guard = std::chrono::minutes(5);

    auto instance = hosted::scoped(hosted::create_prepared_instance(48000.0, block_size));
    ASSERT_NE(instance, nullptr);

    std::atomic<bool> audio_started{false};
    std::atomic<bool> audio_done{false};
    std::atomic<bool> hang_guard_reached{false};
    std::atomic<int> non_finite{0};
    std::atomic<int> blocks{0};
    std::atomic<int> automation_rounds{0};
    std::atomic<int> saves{0};

    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, block_size);
            const auto give_up_at = std::chrono::steady_clock::now() + hang_guard;
            audio_started = true;

            for (int block = 0;; ++block)
            {
                for (int i = 0; i < block_size; ++i)
                {
                    const auto t = static_cast<float>((block % min_blocks) * block_size + i);
                    buffer.setSample(0, i, 0.5f * std::sin(0.03f * t));
                    buffer.setSample(1, i, 0.5f * std::sin(0.05f * t));
                }

                hosted::process(*instance, buffer);
                ++blocks;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < block_size; ++i)
                        if (!std::isfinite(buffer.getSample(ch, i)))
                            ++non_finite;

                if (block + 1 >= min_blocks && automation_rounds >= min_automation_rounds &&
                    saves >= min_saves)
                    break;

                if (std::chrono::steady_clock::now() > give_up_at)
                {
                    hang_guard_reached = true;
                    break;
                }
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

                // A round counts once the audio thread is in its loop, so every counted round
                // overlaps the processing of blocks.
                if (audio_started)
                    ++automation_rounds;
                std::this_thread::yield();
            }
        });

    // The message thread keeps JUCE's host and the plug-in's own message work running, and saves
    // the state as a host's autosave would. The plug-in's own timers run on its message thread
    // meanwhile, so saves and restores meet them.
    while (!audio_done)
    {
        hosted::pump_messages(5);
        juce::MemoryBlock state;
        instance->getStateInformation(state);
        EXPECT_GT(state.getSize(), 0u);

        // Counted as for the automation rounds. Every few saves the host restores one, as when
        // the user recalls an earlier state.
        if (audio_started && ++saves % 8 == 0)
            instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    }

    audio.join();
    automation.join();

    ASSERT_FALSE(hang_guard_reached) << "after " << blocks << " blocks, " << automation_rounds
                                     << " automation rounds and " << saves << " saves";
    EXPECT_EQ(non_finite.load(), 0);
    EXPECT_GE(blocks.load(), min_blocks);
    EXPECT_GE(automation_rounds.load(), min_automation_rounds);
    EXPECT_GE(saves.load(), min_saves);

    // Every value the automation left behind is a valid one.
    for (int p = 0; p < 4; ++p)
    {
        const auto value = hosted::parameter(*instance, p).getValue();
        EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << p;
    }
}
} // namespace
