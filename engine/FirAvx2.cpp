// FIR's AVX2 path. Only the functions marked AVX2 use AVX2 instructions: the rest of the program
// (and this file's other code) stays on the default x86-64 target, and nothing here runs unless
// the CPU has AVX2. There is no FMA: every product is rounded before it is added, as on the SSE
// path.

#include "FirKernels.h"

#include <immintrin.h>

#define AVX2 __attribute__((target("avx2")))

namespace
{
// Two neighbouring groups of a window, m and m + 1, as one register: group m in the low half.
struct ContiguousPairs
{
    const float* start;
    AVX2 __m256 operator()(int m) const { return _mm256_loadu_ps(start + LANES * m); }
};

struct WrappingPairs
{
    const float* history;
    int start;
    int mask;
    AVX2 __m256 operator()(int m) const
    {
        return _mm256_set_m128(_mm_load_ps(history + ((start + LANES * (m + 1)) & mask)),
                               _mm_load_ps(history + ((start + LANES * m) & mask)));
    }
};

// Lane sums of sixteen outputs: four groups of four, whose windows start one group apart. The
// low half of near_r holds the lanes of the output of the first window with copy r, its high half
// those of the second window; far_r the third and the fourth. Each half adds the same products
// in the same order as the SSE path adds them for its output.
struct SixteenSums
{
    __m256 near_0, near_1, near_2, near_3;
    __m256 far_0, far_1, far_2, far_3;

    AVX2 void clear()
    {
        near_0 = near_1 = near_2 = near_3 = _mm256_setzero_ps();
        far_0 = far_1 = far_2 = far_3 = _mm256_setzero_ps();
    }

    template <typename Pairs>
    AVX2 void add_groups(const Pairs& pairs, const float* const* copies, int begin, int end)
    {
        for (int m = begin; m < end; ++m)
        {
            const __m256 near_samples = pairs(m);
            const __m256 far_samples = pairs(m + 2);
            const int tap = LANES * m;
            const __m256 copy_0 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(copies[0] + tap));
            const __m256 copy_1 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(copies[1] + tap));
            const __m256 copy_2 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(copies[2] + tap));
            const __m256 copy_3 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(copies[3] + tap));
            near_0 = _mm256_add_ps(near_0, _mm256_mul_ps(near_samples, copy_0));
            near_1 = _mm256_add_ps(near_1, _mm256_mul_ps(near_samples, copy_1));
            near_2 = _mm256_add_ps(near_2, _mm256_mul_ps(near_samples, copy_2));
            near_3 = _mm256_add_ps(near_3, _mm256_mul_ps(near_samples, copy_3));
            far_0 = _mm256_add_ps(far_0, _mm256_mul_ps(far_samples, copy_0));
            far_1 = _mm256_add_ps(far_1, _mm256_mul_ps(far_samples, copy_1));
            far_2 = _mm256_add_ps(far_2, _mm256_mul_ps(far_samples, copy_2));
            far_3 = _mm256_add_ps(far_3, _mm256_mul_ps(far_samples, copy_3));
        }
    }
};

AVX2 inline bool any_lane_zero_8(__m256 lanes_0, __m256 lanes_1, __m256 lanes_2, __m256 lanes_3)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 hits = _mm256_or_ps(
        _mm256_or_ps(_mm256_cmp_ps(lanes_0, zero, _CMP_EQ_OQ), _mm256_cmp_ps(lanes_1, zero, _CMP_EQ_OQ)),
        _mm256_or_ps(_mm256_cmp_ps(lanes_2, zero, _CMP_EQ_OQ), _mm256_cmp_ps(lanes_3, zero, _CMP_EQ_OQ)));
    return _mm256_movemask_ps(hits) != 0;
}

// sum_lanes_4 on each half: eight outputs, (lane2 + lane3) + (lane0 + lane1) each.
AVX2 inline __m256 sum_lanes_8(__m256 lanes_0, __m256 lanes_1, __m256 lanes_2, __m256 lanes_3)
{
    const __m256d low_01 = _mm256_castps_pd(_mm256_unpacklo_ps(lanes_0, lanes_1));
    const __m256d low_23 = _mm256_castps_pd(_mm256_unpacklo_ps(lanes_2, lanes_3));
    const __m256d high_01 = _mm256_castps_pd(_mm256_unpackhi_ps(lanes_0, lanes_1));
    const __m256d high_23 = _mm256_castps_pd(_mm256_unpackhi_ps(lanes_2, lanes_3));
    const __m256 lane_0 = _mm256_castpd_ps(_mm256_unpacklo_pd(low_01, low_23));
    const __m256 lane_1 = _mm256_castpd_ps(_mm256_unpackhi_pd(low_01, low_23));
    const __m256 lane_2 = _mm256_castpd_ps(_mm256_unpacklo_pd(high_01, high_23));
    const __m256 lane_3 = _mm256_castpd_ps(_mm256_unpackhi_pd(high_01, high_23));
    return _mm256_add_ps(_mm256_add_ps(lane_2, lane_3), _mm256_add_ps(lane_0, lane_1));
}

template <typename Pairs>
AVX2 void sixteen_outputs(const Pairs& pairs, const float* const* copies, GroupRange range, int num_groups,
                          float* out)
{
    SixteenSums sums;
    sums.clear();
    sums.add_groups(pairs, copies, range.begin, range.end);
    if (range.begin < range.end && range.end < num_groups &&
        (any_lane_zero_8(sums.near_0, sums.near_1, sums.near_2, sums.near_3) ||
         any_lane_zero_8(sums.far_0, sums.far_1, sums.far_2, sums.far_3)))
        sums.add_groups(pairs, copies, range.end, num_groups);
    _mm256_storeu_ps(out, sum_lanes_8(sums.near_0, sums.near_1, sums.near_2, sums.near_3));
    _mm256_storeu_ps(out + 2 * LANES, sum_lanes_8(sums.far_0, sums.far_1, sums.far_2, sums.far_3));
}
} // namespace

AVX2 void fir_kernels::aligned_outputs_avx2(const AlignedRun& run)
{
    const int num_groups = run.padded_length / LANES;
    int g = 0;
    for (; g + 4 * LANES <= run.count; g += 4 * LANES)
    {
        const GroupRange range =
            groups_to_compute(run.runs, run.first_output + g + 1 - run.num_taps, num_groups + 3, num_groups);
        const int window = (run.aligned_start + g) & run.history_mask;
        float* const out = run.out + run.first_output + g;
        if (window + run.padded_length + 3 * LANES <= run.history_size)
            sixteen_outputs(ContiguousPairs{run.history + window}, run.copies, range, num_groups, out);
        else
            sixteen_outputs(WrappingPairs{run.history, window, run.history_mask}, run.copies, range,
                            num_groups, out);
    }
    aligned_outputs_from(run, g);
}
