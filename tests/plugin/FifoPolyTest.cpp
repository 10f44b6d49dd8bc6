#include "FifoPoly.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
// A two-channel block whose samples are start, start + 1, ... on channel 0 and their negatives on
// channel 1, so every popped sample tells where it came from.
juce::AudioBuffer<float> numbered(int start, int length)
{
    juce::AudioBuffer<float> block(2, length);
    for (int i = 0; i < length; ++i)
    {
        block.setSample(0, i, static_cast<float>(start + i));
        block.setSample(1, i, -static_cast<float>(start + i));
    }
    return block;
}

// Pops num_samples and returns what channel 0 received; checks channel 1 mirrors it.
std::vector<float> pop(FifoPoly& fifo, int num_samples, int room = 64)
{
    juce::AudioBuffer<float> destination(2, room);
    destination.clear();
    const int taken = std::min(num_samples, fifo.get_num_ready());
    fifo.pop(destination, num_samples);
    std::vector<float> values;
    for (int i = 0; i < taken; ++i)
    {
        values.push_back(destination.getSample(0, i));
        EXPECT_EQ(destination.getSample(1, i), -destination.getSample(0, i));
    }
    // Nothing is written beyond what was taken.
    for (int i = taken; i < room; ++i)
        EXPECT_EQ(destination.getSample(0, i), 0.0f);
    return values;
}

std::vector<float> range(int start, int length)
{
    std::vector<float> values;
    for (int i = 0; i < length; ++i)
        values.push_back(static_cast<float>(start + i));
    return values;
}

TEST(FifoPolyTest, NewFifoIsEmpty)
{
    FifoPoly fifo(2, 8);
    EXPECT_EQ(fifo.get_num_channels(), 2);
    EXPECT_EQ(fifo.get_capacity(), 8);
    EXPECT_EQ(fifo.get_num_ready(), 0);
    EXPECT_TRUE(pop(fifo, 8).empty());
}

TEST(FifoPolyTest, PushThenPopWrapsAroundInOrder)
{
    FifoPoly fifo(2, 8);
    fifo.push(numbered(0, 5));
    EXPECT_EQ(fifo.get_num_ready(), 5);
    EXPECT_EQ(pop(fifo, 5), range(0, 5));
    EXPECT_EQ(fifo.get_num_ready(), 0);

    // Positions now at 5: the next push goes to 5..7 and 0..1.
    fifo.push(numbered(100, 5));
    EXPECT_EQ(fifo.get_num_ready(), 5);
    EXPECT_EQ(pop(fifo, 5), range(100, 5));
}

TEST(FifoPolyTest, PushIsCutToTheFreeSpace)
{
    FifoPoly fifo(2, 8);
    fifo.push(numbered(0, 10));
    EXPECT_EQ(fifo.get_num_ready(), 7);

    // Full: nothing more fits, whatever the size.
    fifo.push(numbered(50, 1));
    fifo.push(numbered(60, 100));
    EXPECT_EQ(fifo.get_num_ready(), 7);
    EXPECT_EQ(pop(fifo, 8), range(0, 7));
}

TEST(FifoPolyTest, PartialPopsAndEmptyOperations)
{
    FifoPoly fifo(2, 8);
    fifo.push(numbered(0, 0));
    EXPECT_EQ(fifo.get_num_ready(), 0);

    fifo.push(numbered(0, 6));
    EXPECT_TRUE(pop(fifo, 0).empty());
    EXPECT_EQ(pop(fifo, 2), range(0, 2));
    fifo.push(numbered(6, 3));
    EXPECT_EQ(pop(fifo, 100), range(2, 7));
    EXPECT_EQ(fifo.get_num_ready(), 0);
}

TEST(FifoPolyTest, ClearedSourceQueuesSilence)
{
    FifoPoly fifo(2, 8);
    fifo.push(numbered(1, 3));
    pop(fifo, 3);

    // Flagged as cleared, but with stale samples written behind the flag's back.
    auto silent = numbered(1, 4);
    float* const stale[] = {silent.getWritePointer(0), silent.getWritePointer(1)};
    silent.clear();
    for (float* channel : stale)
        std::fill(channel, channel + 4, 7.0f);
    fifo.push(numbered(1, 2));
    fifo.push(silent);
    EXPECT_EQ(pop(fifo, 6), (std::vector<float>{1, 2, 0, 0, 0, 0}));
}

TEST(FifoPolyTest, ExtraSourceChannelsAreIgnored)
{
    FifoPoly fifo(2, 16);
    juce::AudioBuffer<float> source(3, 4);
    source.clear();
    for (int i = 0; i < 4; ++i)
    {
        source.setSample(0, i, static_cast<float>(i));
        source.setSample(1, i, -static_cast<float>(i));
        source.setSample(2, i, 99.0f);
    }
    fifo.push(source);
    EXPECT_EQ(pop(fifo, 4), range(0, 4));
}
} // namespace
