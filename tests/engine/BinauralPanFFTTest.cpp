/*
 * Tests how BinauralPanFFT picks grid directions and pan gains, how it cross-fades between
 * directions, and what it renders. The output tests use render(), which applies a Parameters set,
 * processes one two-channel block and copies the result out. They compare that result with a
 * direct time-domain convolve() using the engine's own HRIRs, or with the sample-by-sample
 * ReferenceRenderer. FreshEngine gives each of its tests a new 48 kHz engine with 64-sample blocks
 * whose initial cross-fade is still pending, and several tests depend on that state.
 */
#include "BinauralPanFFT.h"

#include "ReferenceRenderer.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

namespace
{
using Parameters = ReferenceRenderer::Parameters;

// Only sets values; the direction is not chosen here, so the new values take effect in the
// following process() call.
void apply(BinauralPanFFT& engine, const Parameters& p)
{
    engine.set_azimuth(p.azimuth);
    engine.set_elevation(p.elevation);
    engine.set_spatialization(p.spatialization);
    engine.set_width(p.width);
}

// Builds a two-channel buffer as long as left; right must be at least that long.
juce::AudioBuffer<float> make_buffer(const std::vector<float>& left, const std::vector<float>& right)
{
    juce::AudioBuffer<float> buffer(2, static_cast<int>(left.size()));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        buffer.setSample(0, i, left[static_cast<size_t>(i)]);
        buffer.setSample(1, i, right[static_cast<size_t>(i)]);
    }
    return buffer;
}

// Renders one block of the given input; returns the two output channels.
std::vector<std::vector<float>> render(BinauralPanFFT& engine, const Parameters& p,
                                       const std::vector<float>& left, const std::vector<float>& right)
{
    apply(engine, p);
    juce::AudioBuffer<float> buffer = make_buffer(left, right);
    engine.process(buffer);
    std::vector<std::vector<float>> out(2, std::vector<float>(left.size()));
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < left.size(); ++i)
            out[static_cast<size_t>(c)][i] = buffer.getSample(c, static_cast<int>(i));
    return out;
}

// Causal convolution in double, cut to x's length: y[i] is the sum over t ≤ i of h[t]·x[i−t], with
// zero history before x. This is the exact expectation for a fresh engine's first block, which has
// no earlier input.
std::vector<double> convolve(const std::vector<float>& h, const std::vector<float>& x)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t t = 0; t < h.size() && t <= i; ++t)
            y[i] += static_cast<double>(h[t]) * x[i - t];
    return y;
}

// Grid index with 89 rows per column: direction(1, 44) = 133, and the last one, direction(179,
// 88), is 16019, the upper bound checked below.
int direction(int column, int row)
{
    return column * 89 + row;
}

// Each test gets its own engine: 48 kHz sample rate, maximum block of 64 samples.
class FreshEngine : public ::testing::Test
{
protected:
    void SetUp() override { engine = std::make_unique<BinauralPanFFT>(48000.0, 64, 2); }

    std::unique_ptr<BinauralPanFFT> engine;
};
} // namespace

// Direction 44 is column 0, row 44, which is where 0° azimuth and 0° elevation map in
// ChoosesGridDirections.
TEST_F(FreshEngine, StartsOnTheFrontDirectionWithCentredPan)
{
    EXPECT_EQ(engine->get_hrir_index(0), 44);
    EXPECT_EQ(engine->get_hrir_index(1), 44);
    EXPECT_FLOAT_EQ(engine->get_pan_gain(0), 0.5f);
    EXPECT_FLOAT_EQ(engine->get_pan_gain(1), 0.5f);
    EXPECT_TRUE(engine->is_crossfading());
    EXPECT_EQ(engine->get_crossfade_position(), 0.0f);
}

TEST_F(FreshEngine, ChoosesGridDirections)
{
    // A fresh engine's cross-fade has not begun, so every call may choose again.
    struct Case
    {
        float azimuth, elevation, width;
        int expected_0, expected_1;
    };
    // Columns are 2° wide and the azimuth is truncated, so 90° is column 45 (4049 = 45·89 + 44)
    // and 270° is column 135 (12059). Elevation 90° is row 0, 0° is row 44 and −45° is row 66, and
    // both −88° and −90° are row 88. With a width, source 0 sits at azimuth + 90·width and source
    // 1 at azimuth − 90·width, wrapped past 360: 350° with width 0.2 gives 368 → 8° (column 4) and
    // 332° (column 166).
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, direction(0, 44), direction(0, 44)},
        {1.99f, 0.0f, 0.0f, direction(0, 44), direction(0, 44)}, // truncation, not rounding
        {2.0f, 0.0f, 0.0f, direction(1, 44), direction(1, 44)},
        {359.9f, 0.0f, 0.0f, direction(179, 44), direction(179, 44)},
        {90.0f, 0.0f, 0.0f, 4049, 4049},
        {0.0f, 90.0f, 0.0f, direction(0, 0), direction(0, 0)},
        {0.0f, -45.0f, 0.0f, direction(0, 66), direction(0, 66)},
        {0.0f, -88.0f, 0.0f, direction(0, 88), direction(0, 88)},
        {0.0f, -90.0f, 0.0f, direction(0, 88), direction(0, 88)},
        {0.0f, 0.0f, 1.0f, 4049, 12059},                            // sources at 90 and 270
        {0.0f, 0.0f, 0.5f, direction(22, 44), direction(157, 44)},  // sources at 45 and 315
        {350.0f, 0.0f, 0.2f, direction(4, 44), direction(166, 44)}, // sources at 8 and 332
        {180.0f, 30.0f, 0.1f, direction(94, 29), direction(85, 29)},
    };
    for (const Case& c : cases)
    {
        engine->set_azimuth(c.azimuth);
        engine->set_elevation(c.elevation);
        engine->set_width(c.width);
        engine->compute_hrir_index();
        EXPECT_EQ(engine->get_hrir_index(0), c.expected_0)
            << c.azimuth << " " << c.elevation << " " << c.width;
        EXPECT_EQ(engine->get_hrir_index(1), c.expected_1)
            << c.azimuth << " " << c.elevation << " " << c.width;
        // Choosing a direction on a fresh engine leaves its cross-fade at the start.
        EXPECT_EQ(engine->get_crossfade_position(), 0.0f);
    }
}

TEST_F(FreshEngine, PanGainsFollowTheSourceAzimuth)
{
    // Each gain is sin²((azimuth − 90)·π/360). At 45° that is sin²(−22.5°) = 0.146447, and 135°
    // gives the same value. The gain weights output channel 1 and 1 − gain weights channel 0, as
    // SpatializationZeroIsThePlainPan shows.
    const std::map<float, float> gains = {{90.0f, 0.0f},      {270.0f, 1.0f},     {0.0f, 0.5f},
                                          {180.0f, 0.5f},     {45.0f, 0.146447f}, {315.0f, 0.853553f},
                                          {135.0f, 0.146447f}};
    for (const auto& [azimuth, gain] : gains)
    {
        engine->set_azimuth(azimuth);
        engine->compute_hrir_index();
        EXPECT_NEAR(engine->get_pan_gain(0), gain, 1e-5) << azimuth;
        EXPECT_NEAR(engine->get_pan_gain(1), gain, 1e-5) << azimuth;
    }
    // Width 0.5 at 0° puts source 0 at 45° and source 1 at 315°, so each source gets its own gain.
    engine->set_azimuth(0.0f);
    engine->set_width(0.5f);
    engine->compute_hrir_index();
    EXPECT_NEAR(engine->get_pan_gain(0), 0.146447f, 1e-5);
    EXPECT_NEAR(engine->get_pan_gain(1), 0.853553f, 1e-5);
}

TEST_F(FreshEngine, DirectionsStayOnTheGridWhateverTheParameters)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // NaN, infinities, huge magnitudes and angles outside the usual ranges. Each is set on one
    // parameter at a time while the others hold ordinary values.
    const float values[] = {nan, inf, -inf, 1e30f, -1e30f, 1e9f, -1e9f, 400.0f, -400.0f};
    for (const float value : values)
        for (int which = 0; which < 3; ++which)
        {
            engine->set_azimuth(which == 0 ? value : 10.0f);
            engine->set_elevation(which == 1 ? value : 10.0f);
            engine->set_width(which == 2 ? value : 0.3f);
            engine->compute_hrir_index();
            for (int s = 0; s < 2; ++s)
            {
                EXPECT_GE(engine->get_hrir_index(s), 0) << value << " " << which;
                EXPECT_LE(engine->get_hrir_index(s), 16019) << value << " " << which;
            }
        }
}

TEST_F(FreshEngine, FirstBlockIsFullWeightBinauralWithoutRamps)
{
    const std::vector<float> left = test_data::noise(64, 30);
    const std::vector<float> right = test_data::noise(64, 31);
    const auto out = render(*engine, Parameters{}, left, right);
    // Parameters{} leaves a fresh engine on direction 44. HRIR e of that pair feeds output channel
    // e from both inputs, and the expected output has no fade-in.
    const auto& h = engine->get_hrirs()[44];
    for (int e = 0; e < 2; ++e)
    {
        const std::vector<double> from_left = convolve(h[static_cast<size_t>(e)], left);
        const std::vector<double> from_right = convolve(h[static_cast<size_t>(e)], right);
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_NEAR(out[static_cast<size_t>(e)][i], from_left[i] + from_right[i], 2e-6)
                << "ear " << e << " " << i;
    }
    // The initial cross-fade is finished after this single 64-sample block, whereas a later change
    // needs two such blocks.
    EXPECT_FALSE(engine->is_crossfading());
}

TEST_F(FreshEngine, SpatializationZeroIsThePlainPan)
{
    struct Case
    {
        float azimuth, gain;
    };
    const std::vector<float> left = test_data::noise(64, 32);
    const std::vector<float> right = test_data::noise(64, 33);
    // With spatialization 0, each output is the summed inputs times a pan weight: at 90°
    // everything goes to channel 0, at 270° everything goes to channel 1, and at 0° each gets
    // half.
    for (const Case c : {Case{90.0f, 0.0f}, Case{270.0f, 1.0f}, Case{0.0f, 0.5f}, Case{45.0f, 0.146447f}})
    {
        // A new engine for each case, so each case's first block sets its direction without fading
        // from the previous case.
        BinauralPanFFT fresh(48000.0, 64, 2);
        Parameters p;
        p.azimuth = c.azimuth;
        p.spatialization = 0.0f;
        const auto out = render(fresh, p, left, right);
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_NEAR(out[0][i], (1.0 - c.gain) * (left[i] + right[i]), 2e-6) << c.azimuth << " " << i;
            ASSERT_NEAR(out[1][i], c.gain * (left[i] + right[i]), 2e-6) << c.azimuth << " " << i;
        }
    }
}

TEST_F(FreshEngine, PanIsExactAtTheSides)
{
    const std::vector<float> left = test_data::noise(64, 34);
    const std::vector<float> right = test_data::noise(64, 35);
    Parameters p;
    p.azimuth = 90.0f;
    p.spatialization = 0.0f;
    const auto out = render(*engine, p, left, right);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // At 90° the gain is exactly 0. Channel 1 must therefore be exactly zero, and channel 0
        // must be exactly the float rounding of the summed inputs.
        ASSERT_EQ(out[0][i], static_cast<float>(static_cast<double>(left[i]) + right[i]));
        ASSERT_EQ(out[1][i], 0.0f);
    }
}

TEST_F(FreshEngine, SameSignalOnBothInputsDoublesOneSource)
{
    const std::vector<float> x = test_data::noise(64, 36);
    Parameters p;
    p.azimuth = 30.0f;
    p.elevation = 10.0f;
    const auto binaural = render(*engine, p, x, x);
    // 30° azimuth is column 15 and 10° elevation is row 39. With width 0 both sources share that
    // direction, so each ear gets twice one input's convolution.
    const int d = direction(15, 39);
    ASSERT_EQ(engine->get_hrir_index(0), d);
    ASSERT_EQ(engine->get_hrir_index(1), d);
    for (int e = 0; e < 2; ++e)
    {
        const std::vector<double> single = convolve(engine->get_hrirs()[d][static_cast<size_t>(e)], x);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(binaural[static_cast<size_t>(e)][i], 2.0 * single[i], 4e-6) << e << " " << i;
    }

    BinauralPanFFT panned(48000.0, 64, 2);
    p.spatialization = 0.0f;
    const auto pan = render(panned, p, x, x);
    // g = sin²(−60·π/360) = sin²(−30°) = 0.25, so channel 0 should be 2·0.75·x and channel 1
    // should be 2·0.25·x.
    const double g = std::pow(std::sin((30.0 - 90.0) * M_PI / 360.0), 2.0);
    for (size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_NEAR(pan[0][i], 2.0 * (1.0 - g) * x[i], 2e-6);
        ASSERT_NEAR(pan[1][i], 2.0 * g * x[i], 2e-6);
    }
}

TEST(BinauralPanFFT, CentredSourceIsAboutAsLoudBinauralAsPanned)
{
    // The same noise on both inputs at the default settings: turning the spatialization from 0 to
    // 100 % must not make a mix noticeably louder or quieter.
    for (const double sample_rate : {44100.0, 48000.0})
    {
        double rms[2] = {0.0, 0.0};
        for (int amount = 0; amount < 2; ++amount)
        {
            BinauralPanFFT engine(sample_rate, 512, 2);
            engine.set_spatialization(static_cast<float>(amount));
            // The same seed is used for both amounts, so the pan run and the binaural run get
            // identical input.
            const std::vector<float> x = test_data::noise(512 * 100, 37);
            double sum = 0.0;
            for (int b = 0; b < 100; ++b)
            {
                juce::AudioBuffer<float> buffer(2, 512);
                buffer.copyFrom(0, 0, x.data() + 512 * b, 512);
                buffer.copyFrom(1, 0, x.data() + 512 * b, 512);
                engine.process(buffer);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 512; ++i)
                        sum += static_cast<double>(buffer.getSample(c, i)) * buffer.getSample(c, i);
            }
            // RMS over both channels and all 51 200 samples. The check below allows ±1 dB between
            // spatialization 1 and 0.
            rms[amount] = std::sqrt(sum / (2.0 * 512 * 100));
        }
        const double difference_db = 20.0 * std::log10(rms[1] / rms[0]);
        EXPECT_LT(std::fabs(difference_db), 1.0)
            << sample_rate << " Hz: binaural " << rms[1] << ", pan " << rms[0];
    }
}

TEST_F(FreshEngine, CrossFadeOf128SamplesSpansTwo64SampleBlocks)
{
    const std::vector<float> silence(64, 0.0f);
    // A silent first block ends the initial cross-fade, so the change that follows starts a real
    // one.
    render(*engine, Parameters{}, silence, silence);
    ASSERT_FALSE(engine->is_crossfading());

    Parameters p;
    p.azimuth = 30.0f;
    render(*engine, p, silence, silence);
    EXPECT_EQ(engine->get_hrir_index(0), direction(15, 44));
    EXPECT_TRUE(engine->is_crossfading());
    // After 64 of the 128 samples the fade is half done; the next block completes it and resets
    // the position to 0.
    EXPECT_EQ(engine->get_crossfade_position(), 0.5f);

    render(*engine, p, silence, silence);
    EXPECT_FALSE(engine->is_crossfading());
    EXPECT_EQ(engine->get_crossfade_position(), 0.0f);
}

TEST_F(FreshEngine, ChangeDuringACrossFadeWaitsForItsEnd)
{
    const std::vector<float> silence(64, 0.0f);
    render(*engine, Parameters{}, silence, silence);
    Parameters p;
    p.azimuth = 30.0f;
    render(*engine, p, silence, silence);
    // Gain of the direction now fading in, kept to show that the change below does not alter it.
    const float fading_gain = engine->get_pan_gain(0);

    p.azimuth = 300.0f;
    // This block finishes the 30° fade. The 300° request is not taken while the fade runs, so the
    // direction and gain stay as they were.
    render(*engine, p, silence, silence);
    EXPECT_EQ(engine->get_hrir_index(0), direction(15, 44));
    EXPECT_EQ(engine->get_pan_gain(0), fading_gain);
    EXPECT_FALSE(engine->is_crossfading());

    // With the fade over, this block takes 300°: column 150, and gain sin²(105°).
    render(*engine, p, silence, silence);
    EXPECT_EQ(engine->get_hrir_index(0), direction(150, 44));
    EXPECT_TRUE(engine->is_crossfading());
    EXPECT_NEAR(engine->get_pan_gain(0), std::pow(std::sin((300.0 - 90.0) * M_PI / 360.0), 2.0), 1e-6);
}

TEST_F(FreshEngine, EmptyBlockEndsTheInitialCrossFade)
{
    juce::AudioBuffer<float> empty(2, 0);
    // An empty block ends the pending initial cross-fade without rendering anything.
    engine->process(empty);
    EXPECT_FALSE(engine->is_crossfading());
}

TEST_F(FreshEngine, EmptyBlockLeavesAStartedCrossFadeOpenToAnotherChange)
{
    const std::vector<float> silence(64, 0.0f);
    render(*engine, Parameters{}, silence, silence);

    juce::AudioBuffer<float> empty(2, 0);
    engine->set_azimuth(30.0f);
    // A change processed with an empty block starts a cross-fade, but its position stays 0, so it
    // has not advanced.
    engine->process(empty);
    EXPECT_TRUE(engine->is_crossfading());
    EXPECT_EQ(engine->get_crossfade_position(), 0.0f);

    Parameters p;
    p.azimuth = 60.0f;
    // Because that fade never advanced, 60° (column 30) replaces 30°, and the fade then runs
    // halfway through this 64-sample block.
    render(*engine, p, silence, silence);
    EXPECT_EQ(engine->get_hrir_index(0), direction(30, 44));
    EXPECT_EQ(engine->get_crossfade_position(), 0.5f);
}

TEST_F(FreshEngine, LeavesBuffersWithoutTwoChannelsUntouched)
{
    // Mono and three-channel buffers pass through unchanged, and since nothing is processed the
    // initial cross-fade stays pending.
    for (const int channels : {1, 3})
    {
        juce::AudioBuffer<float> buffer(channels, 64);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample(c, i, static_cast<float>(c * 100 + i));
        engine->process(buffer);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(buffer.getSample(c, i), static_cast<float>(c * 100 + i));
    }
    EXPECT_TRUE(engine->is_crossfading());
}

TEST(BinauralPanFFT, LongBlockEqualsTheSameInputInBlocksOfTheMaximumSize)
{
    BinauralPanFFT whole(48000.0, 64, 2);
    BinauralPanFFT pieces(48000.0, 64, 2);
    // The second and third settings are the same, so one step makes no parameter change at all.
    const Parameters settings[] = {{0.0f, 0.0f, 1.0f, 0.0f},
                                   {40.0f, 10.0f, 0.7f, 0.2f},
                                   {40.0f, 10.0f, 0.7f, 0.2f},
                                   {250.0f, -20.0f, 0.3f, 0.6f}};
    uint32_t seed = 40;
    for (const Parameters& p : settings)
    {
        const std::vector<float> left = test_data::noise(200, seed++);
        const std::vector<float> right = test_data::noise(200, seed++);
        const auto expected_whole = render(whole, p, left, right);

        std::vector<std::vector<float>> expected(2);
        // The 200 samples go in as blocks of 64, 64, 64 and 8. ASSERT_EQ below requires a single
        // long block to give these exact same floats.
        for (size_t start = 0; start < left.size(); start += 64)
        {
            const size_t end = std::min(left.size(), start + 64);
            const auto part = render(pieces, p, std::vector<float>(left.begin() + start, left.begin() + end),
                                     std::vector<float>(right.begin() + start, right.begin() + end));
            for (int c = 0; c < 2; ++c)
                expected[c].insert(expected[c].end(), part[c].begin(), part[c].end());
        }
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < left.size(); ++i)
                ASSERT_EQ(expected_whole[c][i], expected[c][i]) << c << " " << i;
    }
}

TEST(BinauralPanFFT, RefusesUnusableConfigurations)
{
    // A sample rate that is zero, negative or NaN, or a third argument of 1, must throw
    // std::invalid_argument.
    EXPECT_THROW(BinauralPanFFT(0.0, 64, 2), std::invalid_argument);
    EXPECT_THROW(BinauralPanFFT(-44100.0, 64, 2), std::invalid_argument);
    EXPECT_THROW(BinauralPanFFT(std::numeric_limits<double>::quiet_NaN(), 64, 2), std::invalid_argument);
    EXPECT_THROW(BinauralPanFFT(48000.0, 64, 1), std::invalid_argument);
}

TEST(BinauralPanFFT, NoBlockSizeStillRenders)
{
    // A maximum block size of 0 must still process a 10-sample block. Channel 0 must equal HRIR 0
    // of direction 44 applied to both inputs.
    BinauralPanFFT engine(48000.0, 0, 2);
    const std::vector<float> left = test_data::noise(10, 50);
    const std::vector<float> right = test_data::noise(10, 51);
    const auto out = render(engine, Parameters{}, left, right);
    const std::vector<double> expected = convolve(engine.get_hrirs()[44][0], left);
    const std::vector<double> expected_right = convolve(engine.get_hrirs()[44][0], right);
    for (size_t i = 0; i < left.size(); ++i)
        ASSERT_NEAR(out[0][i], expected[i] + expected_right[i], 2e-6);
}

// The whole output, block after block, against the plain model: parameter changes (some during
// a cross-fade), cross-fades spanning blocks, smoothing and irregular block sizes. The source
// azimuths and elevations keep clear of grid edges, so the model's double arithmetic picks the
// same directions.
struct Scenario
{
    const char* name;
    double sample_rate;
    // Passed to the engine constructor as its maximum block size.
    int max_block;
    // Block sizes processed in order; zero-length blocks are allowed.
    std::vector<int> blocks;
    std::map<int, Parameters> changes; // block index -> parameters from then on
};

// Lets gtest print a scenario by its name rather than by its bytes.
void PrintTo(const Scenario& scenario, std::ostream* os)
{
    *os << scenario.name;
}

class WholeOutput : public ::testing::TestWithParam<Scenario>
{
};

TEST_P(WholeOutput, MatchesThePlainModel)
{
    const Scenario& scenario = GetParam();
    BinauralPanFFT engine(scenario.sample_rate, scenario.max_block, 2);
    // The reference uses the engine's own HRIR table, so only the rendering is compared, not the
    // data.
    ReferenceRenderer reference(engine.get_hrirs(), scenario.sample_rate);

    Parameters p;
    double worst = 0.0;
    // Consecutive seeds give each block fresh noise, and the engine and the reference get the same
    // samples.
    uint32_t seed = 100;
    for (size_t b = 0; b < scenario.blocks.size(); ++b)
    {
        // p carries over from block to block; a change entry replaces it from that block onward.
        if (const auto change = scenario.changes.find(static_cast<int>(b)); change != scenario.changes.end())
            p = change->second;
        const size_t n = static_cast<size_t>(scenario.blocks[b]);
        const std::vector<float> left = test_data::noise(n, seed++);
        const std::vector<float> right = test_data::noise(n, seed++);
        const auto out = render(engine, p, left, right);

        std::vector<double> expected_left(left.begin(), left.end());
        std::vector<double> expected_right(right.begin(), right.end());
        reference.render(p, expected_left, expected_right);

        // Chosen directions and cross-fade state must match the model as well as the samples.
        ASSERT_EQ(engine.get_hrir_index(0), reference.direction(0)) << "block " << b;
        ASSERT_EQ(engine.get_hrir_index(1), reference.direction(1)) << "block " << b;
        ASSERT_EQ(engine.is_crossfading(), reference.is_crossfading()) << "block " << b;
        for (size_t i = 0; i < n; ++i)
        {
            // Worst absolute difference over the whole run. It is recorded as a test property so
            // the margin under the 5e-6 tolerance shows in gtest's output.
            worst = std::max(
                {worst, std::fabs(out[0][i] - expected_left[i]), std::fabs(out[1][i] - expected_right[i])});
            ASSERT_NEAR(out[0][i], expected_left[i], 5e-6) << "block " << b << " sample " << i;
            ASSERT_NEAR(out[1][i], expected_right[i], 5e-6) << "block " << b << " sample " << i;
        }
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.3g", worst);
    RecordProperty("worst_error", text);
}

// Automation48k changes in blocks 3 and 4 and again in 6 and 7. At 48 kHz with 64-sample blocks a
// 128-sample fade spans two blocks, so the second change of each pair arrives while a fade is
// running. CrossFadeAcrossBlocks44k uses 100-sample blocks, so fades do not line up with block
// boundaries. IrregularBlocks48k puts a change on block 6, which is empty.
const Scenario SCENARIOS[] = {
    {"Automation48k",
     48000.0,
     64,
     std::vector<int>(24, 64),
     {{0, {0.0f, 0.0f, 1.0f, 0.0f}},
      {3, {31.0f, 0.0f, 1.0f, 0.0f}},
      {4, {61.0f, 0.0f, 1.0f, 0.0f}},
      {6, {63.0f, 20.0f, 0.6f, 0.35f}},
      {7, {63.0f, 20.0f, 0.2f, 0.35f}},
      {10, {200.0f, -30.0f, 0.2f, 0.35f}},
      {14, {200.0f, -30.0f, 0.9f, 0.9f}},
      {18, {345.0f, 45.0f, 1.0f, 0.05f}}}},
    {"CrossFadeAcrossBlocks44k",
     44100.0,
     100,
     std::vector<int>(16, 100),
     {{0, {100.0f, 5.0f, 0.5f, 0.1f}},
      {2, {170.0f, 5.0f, 0.5f, 0.1f}},
      {3, {10.0f, -60.0f, 0.8f, 0.35f}},
      {8, {280.0f, 70.0f, 1.0f, 0.75f}}}},
    {"FullBlocks96k",
     96000.0,
     512,
     std::vector<int>(6, 512),
     {{0, {121.0f, 0.0f, 0.5f, 0.0f}}, {2, {240.0f, -10.0f, 1.0f, 0.5f}}, {3, {300.0f, -10.0f, 1.0f, 0.5f}}}},
    {"IrregularBlocks48k",
     48000.0,
     64,
     {1, 5, 0, 64, 37, 3, 0, 64, 64, 2, 17, 64, 64, 9, 64},
     {{1, {50.0f, 30.0f, 1.0f, 0.25f}},
      {3, {90.0f, 30.0f, 0.4f, 0.25f}},
      {6, {20.0f, -5.0f, 0.4f, 0.25f}},
      {7, {330.0f, -5.0f, 1.0f, 0.7f}},
      {10, {330.0f, 80.0f, 1.0f, 0.7f}}}},
};

// Names each instance after its scenario, e.g.
// Scenarios/WholeOutput.MatchesThePlainModel/Automation48k.
INSTANTIATE_TEST_SUITE_P(Scenarios, WholeOutput, ::testing::ValuesIn(SCENARIOS),
                         [](const ::testing::TestParamInfo<Scenario>& info)
                         { return std::string(info.param.name); });
