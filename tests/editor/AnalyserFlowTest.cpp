// Audio processed by the plug-in while its editor is open reaches the view's spectrum textures, at
// every common rate and within the texture limits of the context; replacing the FIFO while the view
// drains it is safe.
#include "StdoutCapture.h"
#include "ViewHarness.h"

#include "StateManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace editor_test;
using namespace juce::gl;

namespace
{
constexpr double PI = 3.14159265358979323846;

struct SpectrumTexture
{
    int width = -1;
    std::vector<float> values;
};

SpectrumTexture read_spectrum(GLComponent& view, const juce::String& name)
{
    SpectrumTexture texture;
    run_on_render_thread(view,
                         [&]
                         {
                             const auto entry = view.textures.find(name);
                             if (entry == view.textures.end())
                                 return;
                             glBindTexture(GL_TEXTURE_1D, entry->second.id);
                             GLint width = 0;
                             glGetTexLevelParameteriv(GL_TEXTURE_1D, 0, GL_TEXTURE_WIDTH, &width);
                             texture.width = width;
                             texture.values.assign((size_t)width, 0.0f);
                             if (width > 0)
                                 glGetTexImage(GL_TEXTURE_1D, 0, GL_RED, GL_FLOAT, texture.values.data());
                             glBindTexture(GL_TEXTURE_1D, 0);
                         });
    return texture;
}

int max_texture_size(GLComponent& view)
{
    GLint size = 0;
    run_on_render_thread(view, [&] { glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size); });
    return size;
}

// Waits until two more frames have been drawn, so that one whole frame began after this call: it has
// drained everything the FIFO held.
bool wait_for_drain(GLComponent& view)
{
    const int frames = view.frames_rendered.load();
    return pump_until([&] { return view.frames_rendered.load() >= frames + 2; });
}

// What the FIFO holds of 512-sample blocks: 20 blocks per channel. A round feeds fewer, so no sample is
// dropped and the sine stays continuous in the view's history.
constexpr int BLOCKS_PER_ROUND = 16;

// Feeds a sine through the processor, block by block, as the host's audio thread would.
class SineFeeder
{
public:
    SineFeeder(PluginProcessor& processor_, double sample_rate_, double frequency_)
        : processor(processor_), sample_rate(sample_rate_), frequency(frequency_), block(2, 512)
    {
    }

    void feed_block()
    {
        for (int n = 0; n < block.getNumSamples(); ++n, ++position)
        {
            const float value = 0.5f * (float)std::sin(2 * PI * frequency * (double)position / sample_rate);
            block.setSample(0, n, value);
            block.setSample(1, n, value);
        }
        juce::MidiBuffer midi;
        processor.processBlock(block, midi);
    }

private:
    PluginProcessor& processor;
    double sample_rate;
    double frequency;
    juce::AudioBuffer<float> block;
    juce::int64 position = 0;
};

double display_bin_of(double frequency, double sample_rate, int bins)
{
    const double note_zero = 8.1757989;
    return bins * std::log2(frequency / note_zero) / std::log2(sample_rate / 2.0 / note_zero);
}

class SpectrumAtRate : public ::testing::TestWithParam<double>
{
};

// The knob's textures hold one level per display bin: 8 frames of samples, but no more than the
// widest texture the context takes (16384 on Mesa, less than the 25600 and 51200 bins of 96 and
// 192 kHz). Uploads must not fail, and the sine must sit at its place on the semitone axis.
TEST_P(SpectrumAtRate, ProcessedAudioReachesTheSpectrumTextures)
{
    const double sample_rate = GetParam();
    OpenEditor open(sample_rate, 512);
    ASSERT_NE(open.editor, nullptr);
    make_editor_small(open);
    ASSERT_TRUE(open.wait_until_ready());
    auto& view = *open.editor->gl_component;
    const int history_length = 8 * (int)(sample_rate / 30);
    ASSERT_EQ(view.history_length, history_length);
    const int expected_bins = std::min(history_length, max_texture_size(view));
    EXPECT_EQ(view.spectrum_bins.getNumSamples(), expected_bins);

    EXPECT_EQ(read_spectrum(view, "iFFTLeft").width, 0) << "empty until audio arrives";

    StdoutCapture gl_errors;
    const double frequency = 1000.0;
    SineFeeder feeder(*open.processor, sample_rate, frequency);
    const int peak_expected = (int)std::lround(display_bin_of(frequency, sample_rate, expected_bins));
    const double half_semitone = expected_bins * 0.5 / (12.0 * std::log2(sample_rate / 2.0 / 8.1757989));

    // The analysis reads the oldest part of its window: the sine shows once the history is full.
    int blocks = 0;
    bool found = false;
    SpectrumTexture left, right;
    // Only a hang guard: every round waits on frames, not on time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (!found && std::chrono::steady_clock::now() < deadline)
    {
        for (int b = 0; b < BLOCKS_PER_ROUND; ++b, ++blocks)
            feeder.feed_block();
        ASSERT_TRUE(wait_for_drain(view));
        if (blocks * 512 < 2 * history_length)
            continue;
        left = read_spectrum(view, "iFFTLeft");
        right = read_spectrum(view, "iFFTRight");
        if (left.width != expected_bins || right.width != expected_bins)
            continue;
        const auto peak = std::max_element(left.values.begin(), left.values.end()) - left.values.begin();
        found = *std::max_element(left.values.begin(), left.values.end()) > 0.5f &&
                std::abs((double)peak - peak_expected) < half_semitone;
    }
    const auto output = gl_errors.take();
    EXPECT_TRUE(found) << "after " << blocks << " blocks the left texture is " << left.width << " wide";
    EXPECT_TRUE(output.empty()) << "OpenGL errors while uploading, the first: " << output.substr(0, 12);

    ASSERT_EQ(right.width, expected_bins);
    const auto right_peak = std::max_element(right.values.begin(), right.values.end()) - right.values.begin();
    EXPECT_NEAR((double)right_peak, peak_expected, half_semitone);
    // Far from the sine the levels fall to the floor.
    EXPECT_LT(left.values[(size_t)(peak_expected / 3)], 0.3f);
}

INSTANTIATE_TEST_SUITE_P(Rates, SpectrumAtRate, ::testing::Values(48000.0, 96000.0, 192000.0));

// A view built before the host's first prepareToPlay sees rate 0: it drains the FIFO once audio flows,
// but has no history to analyse until the editor is opened again.
TEST(Spectrum, ViewBuiltBeforePreparationStaysEmpty)
{
    OpenEditor open(48000.0, 512, false);
    ASSERT_NE(open.editor, nullptr);
    make_editor_small(open);
    ASSERT_TRUE(open.wait_until_ready());
    auto& view = *open.editor->gl_component;
    EXPECT_EQ(view.history_length, 0);

    prepare(*open.processor, 48000.0, 512);
    SineFeeder feeder(*open.processor, 48000.0, 1000.0);
    for (int round = 0; round < 8; ++round)
    {
        for (int b = 0; b < BLOCKS_PER_ROUND; ++b)
            feeder.feed_block();
        ASSERT_TRUE(wait_for_drain(view));
    }
    EXPECT_EQ(read_spectrum(view, "iFFTLeft").width, 0);
}

// The host prepares the plug-in again and again (new rate, new block size, so a new FIFO each time)
// while the editor's view keeps draining the FIFO on the render thread. Run under AddressSanitizer.
TEST(Spectrum, PrepareToPlayWhileTheViewRendersIsSafe)
{
    OpenEditor open(48000.0, 512);
    ASSERT_NE(open.editor, nullptr);
    make_editor_small(open);
    ASSERT_TRUE(open.wait_until_ready());
    auto& processor = *open.processor;
    auto& view = *open.editor->gl_component;

    std::atomic<bool> host_done{false};
    std::atomic<bool> give_up{false};
    std::atomic<int> preparations{0};
    std::atomic<int> rounds_overlapping_frames{0};
    std::thread host(
        [&]
        {
            const double rates[] = {44100.0, 48000.0, 96000.0, 48000.0};
            const int block_sizes[] = {64, 512, 256, 1024, 128};
            juce::AudioBuffer<float> block(2, 1024);
            juce::MidiBuffer midi;
            for (int round = 0; round < 12 && !give_up; ++round)
            {
                const int block_size = block_sizes[round % 5];
                prepare(processor, rates[round % 4], block_size);
                ++preparations;
                block.setSize(2, block_size, false, false, true);
                // Blocks go on until two frames have begun since the FIFO was replaced, so that one
                // whole frame drains the new FIFO while blocks fill it, however the scheduler turns.
                const int frames_at_preparation = view.frames_rendered.load();
                for (int b = 0; !give_up; ++b)
                {
                    for (int n = 0; n < block_size; ++n)
                        for (int c = 0; c < 2; ++c)
                            block.setSample(c, n, 0.25f * (float)std::sin(0.07 * (n + b * block_size) + c));
                    processor.processBlock(block, midi);
                    if (b >= 30 && view.frames_rendered.load() >= frames_at_preparation + 2)
                    {
                        ++rounds_overlapping_frames;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            }
            host_done = true;
        });

    const bool finished = pump_until([&] { return host_done.load(); });
    give_up = true;
    host.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(preparations.load(), 12);
    EXPECT_EQ(rounds_overlapping_frames.load(), 12);
    EXPECT_EQ(processor.audio_fifo_num_channels.load(), 2);
    EXPECT_TRUE(view.shaders_compiled.load());
    pump(200);
}
} // namespace
