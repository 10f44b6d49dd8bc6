// Concurrency tests, meant to run under ThreadSanitizer as well: a reader on another thread never
// touches a FIFO (or any object guarded the same way) after its replacement has destroyed it.
#include "FifoPoly.h"
#include "PluginProcessor.h"
#include "PollingWait.h"
#include "ReaderEpochs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int ALIVE = 0x5eed;

struct Payload
{
    explicit Payload(int generation) : generation(generation) {}
    int canary = ALIVE;
    int generation;
};

// Many replacements of a small object while two readers keep using whatever they picked up. The writer
// spoils each object before deleting it: a reader that still held it would read the spoiled canary, and
// the sanitizers would report the unsynchronised write or the use after free.
TEST(FifoGuardStress, ReadersNeverSeeARetiredObject)
{
    ReaderEpochs epochs;
    std::atomic<Payload*> published{nullptr};
    std::atomic<long> spoiled_reads{0};
    std::atomic<long> reads{0};

    // Each replacement is a round, announced by the writer. The round's holder picks up the current
    // object and keeps it, asleep, until the replacement has been published; then it uses the object
    // once more and leaves. So on any machine the writer publishes, moves the epoch and has to wait while
    // a reader holds the object it retires. Meanwhile the other reader, the runner, reads afresh as fast
    // as it can until it sees the replacement, racing the publication and the move to the next epoch.
    // Every few reads it offers its core to the other threads, so that where it shares one with the
    // writer the replacement still comes while it reads; and its reads per round are bounded, so that
    // a scheduler that hands the core straight back costs a bounded amount of work, not whole turns.
    // The readers swap roles every round.
    std::mutex turn;
    std::condition_variable turn_changed;
    int announced = 0; // -1 once the writer has finished
    int held = 0;      // the last round whose holder holds its object
    int replaced = 0;  // the last round whose replacement has been published
    constexpr int max_runner_reads = 10000;

    auto owned = std::make_unique<Payload>(0);
    published.store(owned.get());

    auto reader = [&](int index)
    {
        int last_generation = 0;
        auto check = [&](const Payload* payload)
        {
            for (int i = 0; i < 8; ++i)
                if (payload->canary != ALIVE)
                    ++spoiled_reads;
            // Generations only move forwards for one reader.
            if (payload->generation < last_generation)
                ++spoiled_reads;
            last_generation = payload->generation;
            // Relaxed: the reads' only order against the writer is the one the epochs give them.
            reads.fetch_add(1, std::memory_order_relaxed);
        };

        for (int round = 0;;)
        {
            {
                std::unique_lock<std::mutex> lock(turn);
                turn_changed.wait(lock, [&] { return announced != round; });
                round = announced;
            }
            if (round < 0)
                return;

            if (round % 2 == index)
            {
                const int ticket = epochs.enter();
                const Payload* payload = published.load();
                check(payload);
                {
                    std::lock_guard<std::mutex> lock(turn);
                    held = round;
                }
                turn_changed.notify_all();
                {
                    std::unique_lock<std::mutex> lock(turn);
                    turn_changed.wait(lock, [&] { return replaced >= round; });
                }
                check(payload);
                epochs.leave(ticket);
            }
            else
            {
                {
                    std::unique_lock<std::mutex> lock(turn);
                    turn_changed.wait(lock, [&] { return held >= round; });
                }
                for (int i = 1; i <= max_runner_reads && last_generation < round; ++i)
                {
                    const int ticket = epochs.enter();
                    check(published.load());
                    epochs.leave(ticket);
                    if (i % 64 == 0)
                        std::this_thread::yield();
                }
            }
        }
    };

    std::thread first(reader, 0), second(reader, 1);
    constexpr int generations = 5000;
    for (int generation = 1; generation <= generations; ++generation)
    {
        {
            std::lock_guard<std::mutex> lock(turn);
            announced = generation;
        }
        turn_changed.notify_all();
        {
            std::unique_lock<std::mutex> lock(turn);
            turn_changed.wait(lock, [&] { return held == generation; });
        }

        auto fresh = std::make_unique<Payload>(generation);
        published.store(fresh.get());
        {
            std::lock_guard<std::mutex> lock(turn);
            replaced = generation;
        }
        turn_changed.notify_all();
        epochs.wait_for_readers();
        owned->canary = 0;
        owned = std::move(fresh);
    }
    {
        std::lock_guard<std::mutex> lock(turn);
        announced = -1;
    }
    turn_changed.notify_all();
    first.join();
    second.join();

    EXPECT_EQ(spoiled_reads.load(), 0);
    EXPECT_GE(reads.load(), 3L * generations);
}

// One producer and one consumer: every sample arrives once, in order, and its channels agree.
TEST(FifoGuardStress, FifoCarriesEverySampleInOrderBetweenThreads)
{
    FifoPoly fifo(2, 257);
    constexpr int total = 200000;
    std::atomic<long> mismatches{0};

    std::thread consumer(
        [&]
        {
            juce::AudioBuffer<float> destination(2, 257);
            int expected = 0;
            while (expected < total)
            {
                int ready = 0;
                polling_wait::until([&] { return (ready = fifo.get_num_ready()) > 0; });
                const int wanted = std::min(ready, 1 + expected % 97);
                fifo.pop(destination, wanted);
                for (int i = 0; i < wanted; ++i, ++expected)
                    if (destination.getSample(0, i) != static_cast<float>(expected) ||
                        destination.getSample(1, i) != -static_cast<float>(expected))
                        ++mismatches;
            }
        });

    juce::AudioBuffer<float> block(2, 64);
    int next = 0;
    while (next < total)
    {
        // Free space only grows while the producer waits, so a block that fits is queued whole.
        int length = 0;
        polling_wait::until(
            [&]
            {
                const int free_space = fifo.get_capacity() - 1 - fifo.get_num_ready();
                length = std::min({free_space, 1 + next % 64, total - next});
                return length > 0;
            });
        block.setSize(2, length, false, false, true);
        for (int i = 0; i < length; ++i)
        {
            block.setSample(0, i, static_cast<float>(next + i));
            block.setSample(1, i, -static_cast<float>(next + i));
        }
        fifo.push(block);
        next += length;
    }
    consumer.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// The processor as a host and an open editor drive it: a render thread drains the FIFO in a loop, an
// audio thread processes blocks, and the preparation thread calls prepareToPlay over and over. The
// mutex stands for the host's own rule that preparation and processing never overlap; the render
// thread takes no part in it.
TEST(FifoGuardStress, RenderThreadDrainsWhilePrepareToPlayReplacesTheFifo)
{
    PluginProcessor processor;
    std::mutex host;
    processor.prepareToPlay(48000.0, 64);
    processor.editor_open = true;

    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::atomic<long> drained{0};
    std::atomic<long> non_finite{0};

    std::thread render(
        [&]
        {
            juce::AudioBuffer<float> destination(2, 20 * 256);
            while (!stop.load())
            {
                PluginProcessor::AudioFifoReader reader(processor);
                if (auto* fifo = reader.get())
                {
                    const int ready = fifo->get_num_ready();
                    if (ready > 0)
                    {
                        fifo->pop(destination, ready);
                        for (int i = 0; i < ready; ++i)
                            if (!std::isfinite(destination.getSample(0, i)) ||
                                !std::isfinite(destination.getSample(1, i)))
                                ++non_finite;
                        drained += ready;
                    }
                }
            }
        });

    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> block(2, 64);
            juce::MidiBuffer midi;
            long sample = 0;
            while (!stop.load())
            {
                for (int i = 0; i < 64; ++i, ++sample)
                {
                    const float value = std::sin(0.05f * static_cast<float>(sample));
                    block.setSample(0, i, value);
                    block.setSample(1, i, 0.5f * value);
                }
                {
                    std::lock_guard<std::mutex> lock(host);
                    processor.processBlock(block, midi);
                }
                ++blocks;
            }
        });

    const int block_sizes[] = {128, 64, 256, 96, 200, 64};
    for (int round = 0; round < 24; ++round)
    {
        const int block_size = block_sizes[round % 6];
        // Let audio flow into the current FIFO and the render thread drain some before replacing it.
        const long blocks_before = blocks.load(), drained_before = drained.load();
        polling_wait::until(
            [&] { return blocks.load() >= blocks_before + 8 && drained.load() > drained_before; });

        std::lock_guard<std::mutex> lock(host);
        processor.prepareToPlay(48000.0, block_size);
    }

    stop = true;
    audio.join();
    render.join();

    EXPECT_EQ(non_finite.load(), 0);
    EXPECT_GT(drained.load(), 0);
}
} // namespace
