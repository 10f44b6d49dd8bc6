/*
 * Checks the engine's HRIR bank, built from the embedded 48 kHz data set: 16020 directions of two
 * ears, with a length set by the sample rate. At 47 and 48 kHz the data is copied unchanged. At
 * other rates every tap must match Catmull-Rom interpolation of the data, scaled by the rate ratio
 * and read from two input samples before the response. Further tests compare the sum of taps
 * across rates and the left, right and front cues. The last test drives check_hrir_data_set with
 * altered headers. catmull_rom is the reference interpolator; peak_tap and energy measure single
 * responses.
 */
#include "HrirBank.h"
#include "BinauralPanFFT.h"

#include "TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
using Bank = std::vector<std::vector<std::vector<float>>>;

std::unique_ptr<BinauralPanFFT> make_engine(double sample_rate)
{
    // Only the sample rate varies between engines, and each test reads the bank through get_hrirs,
    // so the other two constructor arguments stay fixed.
    return std::make_unique<BinauralPanFFT>(sample_rate, 64, 2);
}

// Catmull-Rom through x[i-1..i+2] at fraction t between x[i] and x[i+1]; outside the response
// the input reads as silence.
double catmull_rom(const std::vector<double>& x, double position)
{
    // The integer part picks x[base] as y1 and t is the fraction: position 3.25 interpolates
    // between x[3] and x[4] at t 0.25. At t 0 the polynomial returns y1 exactly, which the 96 kHz
    // even-tap check relies on.
    const double base = std::floor(position);
    const double t = position - base;
    // Indices before 0 or past the end read as 0, so positions down to -2 start from silence; the
    // cast to size_t happens only for indices in range.
    const auto at = [&](double index)
    { return index < 0.0 || index >= static_cast<double>(x.size()) ? 0.0 : x[static_cast<size_t>(index)]; };
    const double y0 = at(base - 1.0), y1 = at(base), y2 = at(base + 1.0), y3 = at(base + 2.0);
    return y1 + t * (0.5 * (y2 - y0) +
                     t * ((y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3) + t * (1.5 * (y1 - y2) + 0.5 * (y3 - y0))));
}

int peak_tap(const std::vector<float>& response)
{
    // Compares magnitudes, so a negative peak counts. On ties max_element keeps the first, and an
    // empty response yields 0.
    const auto peak = std::max_element(response.begin(), response.end(),
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return static_cast<int>(peak - response.begin());
}

double energy(const std::vector<float>& response)
{
    double sum = 0.0;
    for (const float value : response)
        sum += static_cast<double>(value) * value;
    return sum;
}
} // namespace

TEST(HrirBank, LengthPerSampleRate)
{
    struct Case
    {
        double sample_rate;
        size_t length;
    };
    // The expected lengths are 128 × rate / 48000 rounded up to a multiple of four: 44100 gives
    // 117.6, so 120; 47000 gives 125.3, so 128; 48001 gives just over 128, so 132.
    for (const Case c : {Case{22050, 60}, Case{32000, 88}, Case{44100, 120}, Case{46500, 124},
                         Case{47000, 128}, Case{48000, 128}, Case{48001, 132}, Case{88200, 236},
                         Case{96000, 256}, Case{176400, 472}, Case{192000, 512}})
    {
        const auto engine = make_engine(c.sample_rate);
        const Bank& bank = engine->get_hrirs();
        ASSERT_EQ(bank.size(), 16020u);
        for (const auto& direction : bank)
        {
            ASSERT_EQ(direction.size(), 2u);
            ASSERT_EQ(direction[0].size(), c.length) << c.sample_rate;
            ASSERT_EQ(direction[1].size(), c.length) << c.sample_rate;
        }
        // At 47 kHz the length is also 128 and the data set is copied, so its first tap need not
        // be zero; only resampled banks start from silence.
        if (c.length != 128)
        {
            // Resampled from silence: the first tap lies two input samples before the response.
            for (const auto& direction : bank)
                for (const auto& response : direction)
                    ASSERT_EQ(response[0], 0.0f) << c.sample_rate;
        }
    }
}

TEST(HrirBank, CopiesTheDataSetAt48And47kHz)
{
    for (const double sample_rate : {48000.0, 47000.0})
    {
        const auto engine = make_engine(sample_rate);
        const Bank& bank = engine->get_hrirs();
        // The 47 kHz bank must equal the 48 kHz data tap for tap, in the float each double rounds
        // to.
        for (int d = 0; d < test_data::NUM_DIRECTIONS; ++d)
            for (int e = 0; e < 2; ++e)
                for (int k = 0; k < test_data::NUM_TAPS; ++k)
                    ASSERT_EQ(bank[d][e][k], static_cast<float>(test_data::raw_value(d, e, k)))
                        << sample_rate << " direction " << d << " ear " << e << " tap " << k;
    }
}

TEST(HrirBank, At96kHzEvenTapsAreHalvedDataAndOddTapsInterpolate)
{
    const auto engine = make_engine(96000.0);
    const Bank& bank = engine->get_hrirs();
    for (int d = 0; d < test_data::NUM_DIRECTIONS; ++d)
        for (int e = 0; e < 2; ++e)
        {
            const std::vector<float>& response = bank[d][e];
            // Tap 2m sits at input position m − 2 (step 0.5, lead 2), where interpolation returns
            // the sample itself. Taps 0 and 2 fall on positions −2 and −1, which are silence, and
            // from m = 2 on each tap is the input halved.
            ASSERT_EQ(response[0], 0.0f);
            ASSERT_EQ(response[2], 0.0f);
            for (int m = 2; m < 128; ++m)
                ASSERT_EQ(response[2 * m], static_cast<float>(test_data::raw_value(d, e, m - 2) * 0.5))
                    << "direction " << d << " ear " << e << " tap " << 2 * m;
        }

    // Odd taps: Catmull-Rom halfway between the scaled input samples around them.
    for (int d = 0; d < test_data::NUM_DIRECTIONS; d += 89)
        for (int e = 0; e < 2; ++e)
        {
            // Every 89th direction is checked. Halving the input before interpolating gives the
            // same result as halving after, since the interpolation is linear in its inputs.
            std::vector<double> scaled = test_data::raw_response(d, e);
            for (double& value : scaled)
                value *= 0.5;
            // Odd tap k sits halfway between input samples: tap 5 is at position 0.5, between x[0]
            // and x[1].
            for (int k = 1; k < 256; k += 2)
                ASSERT_NEAR(bank[d][e][k], catmull_rom(scaled, k * 0.5 - 2.0), 1e-6)
                    << "direction " << d << " ear " << e << " tap " << k;
        }
}

TEST(HrirBank, At44100HzEveryTapIsCatmullRomOfTheScaledResponse)
{
    const auto engine = make_engine(44100.0);
    const Bank& bank = engine->get_hrirs();
    // The ratio is rounded to float and back, so the expected positions step by the float value,
    // about 1.0884; tap 119 then reads position 127.5, still inside the 128 input taps.
    const double ratio = static_cast<double>(static_cast<float>(48000.0 / 44100.0));
    for (int d = 0; d < test_data::NUM_DIRECTIONS; d += 7)
        for (int e = 0; e < 2; ++e)
        {
            std::vector<double> scaled = test_data::raw_response(d, e);
            for (double& value : scaled)
                value *= ratio;
            for (int k = 0; k < 120; ++k)
                ASSERT_NEAR(bank[d][e][k], catmull_rom(scaled, k * ratio - 2.0), 1e-6)
                    << "direction " << d << " ear " << e << " tap " << k;
        }
}

TEST(HrirBank, ScalingKeepsTheSumOfTapsAcrossRates)
{
    const auto at_48 = make_engine(48000.0);
    const auto at_96 = make_engine(96000.0);
    // On the grid of ReferenceRenderer::direction_for (89 rows per 2° column, row 44 at elevation
    // 0), 44, 4049 and 12059 are azimuth 0, 90 and 270 on the horizontal plane.
    for (const int d : {44, 4049, 12059, 8000})
        for (int e = 0; e < 2; ++e)
        {
            double sum_48 = 0.0, sum_96 = 0.0, magnitude = 0.0;
            for (const float value : at_48->get_hrirs()[d][e])
            {
                sum_48 += value;
                magnitude += std::fabs(value);
            }
            for (const float value : at_96->get_hrirs()[d][e])
                sum_96 += value;
            // The tolerance is 2 % of the summed tap magnitudes at 48 kHz.
            EXPECT_NEAR(sum_96, sum_48, 0.02 * magnitude) << "direction " << d << " ear " << e;
        }
}

TEST(HrirBank, SourcesOnTheLeftRightAndFrontSoundAsTheyShould)
{
    const auto engine = make_engine(48000.0);
    const Bank& bank = engine->get_hrirs();

    // Azimuth 90, horizontal plane: the near (left) ear hears it early and loud.
    const auto& left_near = bank[4049][0];
    const auto& left_far = bank[4049][1];
    // At 48 kHz the peaks at 19 and 53 are 34 samples apart, about 0.71 ms. The energy bounds 12
    // to 19 are about 10.8 to 12.8 dB.
    EXPECT_NEAR(peak_tap(left_near), 19, 1);
    EXPECT_NEAR(peak_tap(left_far), 53, 1);
    const double ratio = energy(left_near) / energy(left_far);
    EXPECT_GT(ratio, 12.0);
    EXPECT_LT(ratio, 19.0);

    // Azimuth 270 is its mirror image; straight ahead both ears hear the same.
    EXPECT_EQ(bank[12059][0], bank[4049][1]);
    EXPECT_EQ(bank[12059][1], bank[4049][0]);
    EXPECT_EQ(bank[44][0], bank[44][1]);
    // Non-zero energy keeps the front-ear equality from passing on silent responses.
    EXPECT_GT(energy(bank[44][0]), 0.0);
}

TEST(HrirBank, RefusesADataSetOfAnotherTypeOrShape)
{
    const NpyArray embedded(BinaryData::ir_data_16020_2_128_npy,
                            static_cast<size_t>(BinaryData::ir_data_16020_2_128_npySize));
    EXPECT_NO_THROW(check_hrir_data_set(embedded));

    // Only the header differs: the checks must not rely on the values.
    struct Case
    {
        std::string type;
        bool fortran_order;
        std::vector<size_t> shape;
        std::string named;
    };
    // Each case changes one field from the accepted '<f8', C order, (16020, 2, 128). Several keep
    // the value count of 4100640, so the shape itself must be checked, not only the count.
    const Case cases[] = {
        {"<f4", false, {16020, 2, 128}, "'<f4'"},
        {">f8", false, {16020, 2, 128}, "'>f8'"},
        {"<i8", false, {16020, 2, 128}, "'<i8'"},
        {"<f8", true, {16020, 2, 128}, "Fortran"},
        {"<f8", false, {16020, 2, 64}, "(16020, 2, 64)"},
        {"<f8", false, {16020, 2}, "(16020, 2)"},
        {"<f8", false, {2, 16020, 128}, "(2, 16020, 128)"},
        {"<f8", false, {8010, 4, 128}, "(8010, 4, 128)"},
        {"<f8", false, {16020, 2, 128, 1}, "(16020, 2, 128, 1)"},
        {"<f8", false, {4100640}, "(4100640,)"},
    };
    for (const Case& c : cases)
    {
        // Copying the record keeps the embedded payload, so only the header fields differ.
        NpyArray other = embedded;
        other.type = c.type;
        other.fortran_order = c.fortran_order;
        other.shape = c.shape;
        try
        {
            check_hrir_data_set(other);
            ADD_FAILURE() << "accepted " << c.named;
        }
        catch (const std::invalid_argument& error)
        {
            // The message must name the offending type, order or shape in the listed form.
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
}
