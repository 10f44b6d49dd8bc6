#include "FIR.h"

#include "TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// y[i] = sum over t of h[t] x[i - t - delay], in double: the filter's intended result.
std::vector<double> reference_convolution(const std::vector<float>& h, const std::vector<float>& x, int delay)
{
    std::vector<double> y(x.size(), 0.0);
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t t = 0; t < h.size(); ++t)
        {
            const long j = static_cast<long>(i) - static_cast<long>(t) - delay;
            if (j >= 0)
                y[i] += static_cast<double>(h[t]) * static_cast<double>(x[static_cast<size_t>(j)]);
        }
    return y;
}

// The bound of the rounding error of a float dot product: length x epsilon x sum |h x|.
double error_bound(const std::vector<float>& h, double input_peak)
{
    double sum = 0.0;
    for (const float value : h)
        sum += std::fabs(value) * input_peak;
    return static_cast<double>(h.size() + 8) * std::numeric_limits<float>::epsilon() * sum;
}

// Feeds x through the filter in consecutive blocks of the given sizes (cycled).
std::vector<float> run(FIR& filter, const std::vector<float>& x, const std::vector<int>& block_sizes)
{
    std::vector<float> y(x.size());
    size_t position = 0;
    for (size_t b = 0; position < x.size(); ++b)
    {
        const int n =
            std::min<int>(block_sizes[b % block_sizes.size()], static_cast<int>(x.size() - position));
        filter.process(x.data() + position, y.data() + position, n);
        position += static_cast<size_t>(n);
    }
    return y;
}

bool bit_equal(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// The filter written out one scalar at a time: four shifted reversed copies, a circular history,
// four lanes summed over m in order and reduced as (lane2 + lane3) + (lane0 + lane1).
class ScalarFir
{
public:
    ScalarFir(int taps, int max_block) : num_taps(taps), padded(taps + ((1 - taps) & 3) + 3)
    {
        size = 1;
        while (size < max_block + padded)
            size *= 2;
        history.assign(static_cast<size_t>(size), 0.0f);
        copies.assign(4, std::vector<float>(static_cast<size_t>(padded), 0.0f));
    }

    void set_kernel(const std::vector<float>& h)
    {
        const int n = static_cast<int>(h.size());
        for (int k = 0; k < 4; ++k)
        {
            std::fill(copies[k].begin(), copies[k].end(), 0.0f);
            for (int t = 0; t < n; ++t)
                copies[k][static_cast<size_t>(k + t)] = h[static_cast<size_t>(n - 1 - t)];
        }
        std::fill(history.begin(), history.end(), 0.0f);
    }

    void process(const float* in, float* out, int n)
    {
        const int mask = size - 1;
        const int w0 = write;
        for (int j = 0; j < n; ++j)
        {
            history[static_cast<size_t>(write)] = in[j];
            write = (write + 1) & mask;
        }
        for (int i = 0; i < n; ++i)
        {
            const int s = (w0 + 1 + i - num_taps + size) & mask;
            const int k = s % 4;
            const int a = s - k;
            float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int m = 0; m < padded / 4; ++m)
                for (int r = 0; r < 4; ++r)
                {
                    const float product = history[static_cast<size_t>(((a + 4 * m) & mask) + r)] *
                                          copies[static_cast<size_t>(k)][static_cast<size_t>(4 * m + r)];
                    lane[r] = lane[r] + product;
                }
            out[i] = (lane[2] + lane[3]) + (lane[0] + lane[1]);
        }
    }

private:
    int num_taps;
    int padded;
    int size = 1;
    int write = 0;
    std::vector<float> history;
    std::vector<std::vector<float>> copies;
};

// Filters x in the given blocks (cycled) with FIR and with ScalarFir and expects the same bits,
// or NaN from both.
void expect_same_as_scalar(int taps, int max_block, const std::vector<float>& h, const std::vector<float>& x,
                           const std::vector<int>& blocks, const char* label)
{
    FIR filter(taps, max_block);
    filter.set_kernel(h.data(), h.size());
    ScalarFir scalar(taps, max_block);
    scalar.set_kernel(h);

    std::vector<float> expected(x.size());
    size_t position = 0;
    for (size_t b = 0; position < x.size(); ++b)
    {
        const int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(x.size() - position));
        scalar.process(x.data() + position, expected.data() + position, n);
        position += static_cast<size_t>(n);
    }
    const std::vector<float> y = run(filter, x, blocks);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const bool same = bit_equal(y[i], expected[i]) || (std::isnan(y[i]) && std::isnan(expected[i]));
        ASSERT_TRUE(same) << label << ", taps " << taps << ", sample " << i << ": " << y[i] << " vs "
                          << expected[i];
    }
}

constexpr int TAPS = 128;
constexpr int MAX_BLOCK = 512;

std::string path_name(FIR::Path path)
{
    return path == FIR::Path::avx2 ? "Avx2" : "Sse";
}

// Builds the filters of a test on one path of the dot products; the AVX2 cases are skipped, with
// a message, on a CPU without AVX2.
template <typename Param> class OnEachPath : public ::testing::TestWithParam<Param>
{
protected:
    void use_path(FIR::Path path)
    {
        if (path == FIR::Path::avx2 && !FIR::cpu_has_avx2())
            GTEST_SKIP() << "this CPU has no AVX2: only the SSE path is tested";
        FIR::set_avx2_allowed(path == FIR::Path::avx2);
        ASSERT_EQ(FIR(TAPS, MAX_BLOCK).get_path(), path);
    }

    void TearDown() override { FIR::set_avx2_allowed(true); }
};

class FirOnEachPath : public OnEachPath<FIR::Path>
{
protected:
    void SetUp() override { use_path(GetParam()); }
};
} // namespace

INSTANTIATE_TEST_SUITE_P(Paths, FirOnEachPath, ::testing::Values(FIR::Path::sse, FIR::Path::avx2),
                         [](const ::testing::TestParamInfo<FIR::Path>& info)
                         { return path_name(info.param); });

TEST(FIR, SizesFollowTapsAndBlockSize)
{
    struct Case
    {
        int taps, max_block, padded, history;
    };
    for (const Case c :
         {Case{128, 512, 132, 1024}, Case{128, 64, 132, 256}, Case{128, 1024, 132, 2048},
          Case{120, 512, 124, 1024}, Case{256, 512, 260, 1024}, Case{1, 1, 4, 8}, Case{4, 4, 8, 16}})
    {
        const FIR filter(c.taps, c.max_block);
        EXPECT_EQ(filter.get_padded_length(), c.padded) << c.taps;
        EXPECT_EQ(filter.get_history_size(), c.history) << c.taps << " " << c.max_block;
        EXPECT_EQ(filter.get_write_position(), 0);
    }
}

class FirBlockSplit : public OnEachPath<std::tuple<FIR::Path, int>>
{
protected:
    void SetUp() override { use_path(std::get<0>(GetParam())); }
};

TEST_P(FirBlockSplit, MatchesReferenceConvolutionAndOneBlock)
{
    const std::vector<float> h = test_data::noise(TAPS, 1);
    const std::vector<float> x = test_data::noise(3 * MAX_BLOCK + 17, 2);
    const std::vector<double> expected = reference_convolution(h, x, 0);

    FIR split(TAPS, MAX_BLOCK);
    split.set_kernel(h.data(), h.size());
    const std::vector<float> y = run(split, x, {std::get<1>(GetParam())});

    FIR whole(TAPS, MAX_BLOCK);
    whole.set_kernel(h.data(), h.size());
    const std::vector<float> y_whole = run(whole, x, {MAX_BLOCK});

    const double bound = error_bound(h, 1.0);
    for (size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_NEAR(y[i], expected[i], bound) << "sample " << i;
        ASSERT_TRUE(bit_equal(y[i], y_whole[i])) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, FirBlockSplit,
                         ::testing::Combine(::testing::Values(FIR::Path::sse, FIR::Path::avx2),
                                            ::testing::Values(1, 2, 3, 4, 5, 7, 64, MAX_BLOCK)),
                         [](const ::testing::TestParamInfo<std::tuple<FIR::Path, int>>& info) {
                             return path_name(std::get<0>(info.param)) +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST_P(FirOnEachPath, BitExactWithTheScalarLaneOrder)
{
    // Irregular block sizes visit every window misalignment on both the one-output and the
    // four-outputs-at-once paths, and wrap the history several times.
    const std::vector<int> blocks = {1, 7, 64, 3, 5, 128, 2, 33, 4, 9};
    const std::vector<float> x = test_data::noise(2000, 3);
    for (const int taps : {128, 120, 256, 1, 2, 3, 4, 5, 6, 7})
    {
        const std::vector<float> h =
            test_data::noise(static_cast<size_t>(taps), 10 + static_cast<uint32_t>(taps));
        expect_same_as_scalar(taps, 128, h, x, blocks, "noise");
    }
}

TEST_P(FirOnEachPath, SilentStretchesAndNonFiniteValuesMatchTheScalarLaneOrder)
{
    // Long runs of zeros (of both signs) inside blocks, as a finished cross-fade feeds the
    // outgoing filters; with a kernel holding inf or NaN, zeros must still turn into NaN.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> x = test_data::noise(3000, 22);
    for (size_t i = 0; i < x.size(); ++i)
        if ((i / 400) % 2 == 1 || (i > 2500 && i < 2520))
            x[i] = (i % 3 == 0) ? -0.0f : 0.0f;
    for (const float odd_tap : {0.5f, inf, nan})
    {
        std::vector<float> h = test_data::noise(TAPS, 23);
        h[40] = odd_tap;
        expect_same_as_scalar(TAPS, MAX_BLOCK, h, x, {512, 300, 7, 512, 64, 1}, "zero runs");
    }

    // A NaN one lap of the history earlier (1024 samples) comes back in the padded windows of the
    // last outputs of a silent block: they are NaN, however old the NaN is.
    const std::vector<float> h = test_data::noise(TAPS, 25);
    for (int silent = 490; silent <= MAX_BLOCK; ++silent)
        for (int beyond = 0; beyond < 6; ++beyond)
        {
            std::vector<float> lap = test_data::noise(1024, 24);
            lap[static_cast<size_t>(silent + beyond)] = nan;
            lap.resize(1024 + static_cast<size_t>(silent), 0.0f);
            expect_same_as_scalar(TAPS, MAX_BLOCK, h, lap, {512, 512, silent}, "stale NaN");
        }
}

TEST_P(FirOnEachPath, FadesAroundKernelChangesMatchTheScalarLaneOrder)
{
    // What a cross-fade feeds the filters: a filter given a new kernel (its history silenced,
    // wherever its write position stands) gets a signal rising from silence, and the outgoing one
    // a signal falling to zeros of both signs within a block. The windows that reach partly into
    // those silent stretches must give the same bits as the full dot products. On a kernel of
    // ones, the alternating input makes lanes cancel to exactly zero just before the silence.
    struct Case
    {
        const char* label;
        int taps;
        std::vector<int> blocks;
        bool cancelling;
    };
    const Case cases[] = {
        {"256 taps", 256, {512, 512, 300, 512, 64, 5, 511}, false},
        {"128 taps", 128, {512, 64, 64, 7, 512, 33, 130}, false},
        {"120 taps", 120, {512, 100, 3, 512, 257}, false},
        {"cancelling lanes, 128 taps", 128, {512, 64, 512, 9, 200}, true},
        {"cancelling lanes, 256 taps", 256, {512, 300, 512, 261}, true},
    };
    for (const Case& c : cases)
    {
        std::vector<float> h = test_data::noise(static_cast<size_t>(c.taps), 30);
        if (c.cancelling)
            std::fill(h.begin(), h.end(), 1.0f);
        FIR filter(c.taps, MAX_BLOCK);
        ScalarFir scalar(c.taps, MAX_BLOCK);
        uint32_t seed = 31;
        for (size_t b = 0; b < 4 * c.blocks.size(); ++b)
        {
            const int n = c.blocks[b % c.blocks.size()];
            const int phase = static_cast<int>(b % 4); // rise on a new kernel, steady, fall, silence
            if (phase == 0)
            {
                filter.set_kernel(h.data(), h.size());
                scalar.set_kernel(h);
            }
            std::vector<float> x = test_data::noise(static_cast<size_t>(n), seed++);
            const int fade_length = std::max(1, n / 2);
            for (int j = 0; j < n; ++j)
            {
                float& v = x[static_cast<size_t>(j)];
                if (c.cancelling)
                    v = (j / 4) % 2 == 0 ? 0.5f : -0.5f;
                const float ramp =
                    std::min(1.0f, static_cast<float>(j + 1) / static_cast<float>(fade_length));
                if (phase == 0)
                    v *= ramp * ramp;
                else if (phase == 2)
                    v *= 1.0f - ramp; // exactly 0 from the middle on, -0 for negative samples
                else if (phase == 3)
                    v *= 0.0f;
            }
            std::vector<float> y(x.size());
            std::vector<float> expected(x.size());
            filter.process(x.data(), y.data(), n);
            scalar.process(x.data(), expected.data(), n);
            for (size_t i = 0; i < y.size(); ++i)
                ASSERT_TRUE(bit_equal(y[i], expected[i])) << c.label << ", block " << b << ", sample " << i
                                                          << ": " << y[i] << " vs " << expected[i];
        }
    }
}

TEST_P(FirOnEachPath, ImpulseGivesTheKernelWhateverTheBlocks)
{
    const std::vector<float> h = test_data::noise(TAPS, 4);
    for (const int block : {1, 3, 4, 64, 200})
    {
        FIR filter(TAPS, 256);
        filter.set_kernel(h.data(), h.size());
        std::vector<float> x(600, 0.0f);
        x[0] = 1.0f;
        const std::vector<float> y = run(filter, x, {block});
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ(y[i], i < h.size() ? h[i] : 0.0f) << "block " << block << " sample " << i;
    }
}

TEST_P(FirOnEachPath, InPlaceEqualsSeparateArrays)
{
    const std::vector<float> h = test_data::noise(TAPS, 5);
    const std::vector<float> x = test_data::noise(1500, 6);
    FIR separate(TAPS, MAX_BLOCK);
    separate.set_kernel(h.data(), h.size());
    FIR in_place(TAPS, MAX_BLOCK);
    in_place.set_kernel(h.data(), h.size());

    const std::vector<int> blocks = {5, 512, 64, 3};
    const std::vector<float> expected = run(separate, x, blocks);
    std::vector<float> buffer = x;
    size_t position = 0;
    for (size_t b = 0; position < buffer.size(); ++b)
    {
        const int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(buffer.size() - position));
        in_place.process(buffer.data() + position, buffer.data() + position, n);
        position += static_cast<size_t>(n);
    }
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_TRUE(bit_equal(buffer[i], expected[i])) << "sample " << i;
}

TEST_P(FirOnEachPath, SetKernelSilencesTheHistoryAndKeepsTheWritePosition)
{
    const std::vector<float> h = test_data::noise(TAPS, 7);
    const std::vector<float> g = test_data::noise(TAPS, 8);
    FIR filter(TAPS, MAX_BLOCK);
    filter.set_kernel(h.data(), h.size());
    const std::vector<float> before = test_data::noise(301, 9);
    run(filter, before, {64});
    const int position = filter.get_write_position();
    ASSERT_EQ(position, 301);

    filter.set_kernel(g.data(), g.size());
    EXPECT_EQ(filter.get_write_position(), position);

    // Only what comes after the new kernel is heard: an impulse now gives exactly the new kernel.
    std::vector<float> x(400, 0.0f);
    x[0] = 1.0f;
    const std::vector<float> y = run(filter, x, {64});
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ(y[i], i < g.size() ? g[i] : 0.0f) << "sample " << i;
}

TEST_P(FirOnEachPath, ShortKernelActsDelayed)
{
    const std::vector<float> h = test_data::noise(40, 11);
    FIR filter(TAPS, MAX_BLOCK);
    filter.set_kernel(h.data(), h.size());
    const std::vector<float> x = test_data::noise(700, 12);
    const std::vector<double> expected = reference_convolution(h, x, TAPS - 40);
    const std::vector<float> y = run(filter, x, {5, 64});
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(y[i], expected[i], error_bound(h, 1.0)) << "sample " << i;
}

TEST_P(FirOnEachPath, KernelLongerThanTheTapsIsCutToItsFirstTaps)
{
    const std::vector<float> h = test_data::noise(TAPS + 20, 13);
    FIR filter(TAPS, MAX_BLOCK);
    filter.set_kernel(h.data(), h.size());
    std::vector<float> x(300, 0.0f);
    x[0] = 1.0f;
    const std::vector<float> y = run(filter, x, {64});
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_EQ(y[i], i < TAPS ? h[i] : 0.0f) << "sample " << i;
}

TEST_P(FirOnEachPath, SilentKernelsOutputZeros)
{
    const std::vector<float> x = test_data::noise(300, 14);
    FIR never_set(TAPS, MAX_BLOCK);
    FIR empty(TAPS, MAX_BLOCK);
    empty.set_kernel(nullptr, 0);
    for (FIR* filter : {&never_set, &empty})
    {
        const std::vector<float> y = run(*filter, x, {64, 5});
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ(y[i], 0.0f) << "sample " << i;
    }
}

TEST_P(FirOnEachPath, EmptyOrNegativeBlockChangesNothing)
{
    const std::vector<float> h = test_data::noise(TAPS, 15);
    FIR filter(TAPS, MAX_BLOCK);
    filter.set_kernel(h.data(), h.size());
    const std::vector<float> x = test_data::noise(100, 16);
    run(filter, x, {64});

    std::vector<float> untouched(4, 123.0f);
    filter.process(x.data(), untouched.data(), 0);
    filter.process(x.data(), untouched.data(), -5);
    EXPECT_EQ(filter.get_write_position(), 100);
    for (const float value : untouched)
        EXPECT_EQ(value, 123.0f);

    // The stream continues as if the empty calls had not happened.
    FIR reference(TAPS, MAX_BLOCK);
    reference.set_kernel(h.data(), h.size());
    const std::vector<float> more = test_data::noise(50, 17);
    std::vector<float> all = x;
    all.insert(all.end(), more.begin(), more.end());
    const std::vector<float> expected = run(reference, all, {64});
    const std::vector<float> y = run(filter, more, {50});
    for (size_t i = 0; i < more.size(); ++i)
        ASSERT_TRUE(bit_equal(y[i], expected[100 + i])) << "sample " << i;
}

TEST_P(FirOnEachPath, NonFiniteInputSpreadsOverEveryPaddedWindowThatCoversIt)
{
    const std::vector<float> h = test_data::noise(TAPS, 18);
    const int padded = TAPS + 4; // 132
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        for (const int j : {200, 201, 202, 203})
        {
            FIR filter(TAPS, MAX_BLOCK);
            filter.set_kernel(h.data(), h.size());
            std::vector<float> x = test_data::noise(450, 19);
            x[static_cast<size_t>(j)] = bad;
            std::vector<float> y(x.size());
            filter.process(x.data(), y.data(), static_cast<int>(x.size()));

            int covered_outside_kernel = 0;
            for (int i = 0; i < static_cast<int>(x.size()); ++i)
            {
                // Window of output i: the taps end at input i; the padded window starts at the
                // oldest tap moved back to a multiple of four and is padded_length long.
                const int oldest = i + 1 - TAPS;
                const int start = oldest - (((oldest % 4) + 4) % 4);
                const bool covered = j >= start && j < start + padded;
                const float value = y[static_cast<size_t>(i)];
                ASSERT_EQ(!std::isfinite(value), covered) << "input " << j << " output " << i;
                if (covered && (j > i || j < oldest))
                {
                    // Met only a zero of the kernel copy: 0 x inf and 0 x NaN are both NaN.
                    ASSERT_TRUE(std::isnan(value)) << "input " << j << " output " << i;
                    ++covered_outside_kernel;
                }
            }
            EXPECT_GT(covered_outside_kernel, 0);
        }
}

TEST_P(FirOnEachPath, BlockLongerThanTheHistoryIsFilteredInPieces)
{
    // Built for 64-sample blocks (history 256); a 1000-sample block still convolves correctly.
    const std::vector<float> h = test_data::noise(TAPS, 20);
    FIR filter(TAPS, 64);
    filter.set_kernel(h.data(), h.size());
    const std::vector<float> x = test_data::noise(1000, 21);
    const std::vector<double> expected = reference_convolution(h, x, 0);
    std::vector<float> buffer = x;
    filter.process(buffer.data(), buffer.data(), static_cast<int>(buffer.size()));
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_NEAR(buffer[i], expected[i], error_bound(h, 1.0)) << "sample " << i;
}

TEST(FIR, RefusesNegativeSizes)
{
    EXPECT_THROW(FIR(-1, 64), std::invalid_argument);
    EXPECT_THROW(FIR(128, -1), std::invalid_argument);
}
