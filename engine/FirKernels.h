#pragma once

// The dot products of FIR, shared by its SSE path (FIR.cpp) and its AVX2 path (FirAvx2.cpp).
// The helpers have internal linkage, so each translation unit keeps its own copies: nothing
// compiled for AVX2 can stand in for the SSE path's code at link time.

#include <algorithm>

#include <xmmintrin.h>

namespace fir_kernels
{
constexpr int LANES = 4;

// Runs of zero input around the block being filtered, as positions relative to its first sample:
// [lead_begin, lead_end) reaches from before the block into it, [tail_begin, tail_end) ends the
// block (tail_end is the block length; what lies beyond it in the history is a lap old and
// unknown).
struct SilentRuns
{
    bool usable;
    int lead_begin;
    int lead_end;
    int tail_begin;
    int tail_end;
};

// A run of `count` outputs (a multiple of four) from block position first_output, whose windows
// start aligned at history position aligned_start: output first_output + g + r reads kernel copy
// r against the window at aligned_start + g.
struct AlignedRun
{
    const float* history;
    int history_size;
    int history_mask;
    const float* const* copies;
    int num_taps;
    int padded_length;
    SilentRuns runs;
    int first_output;
    int aligned_start;
    int count;
    float* out;
};

// The AVX2 path's outputs of a run; only to be called where the CPU has AVX2.
void aligned_outputs_avx2(const AlignedRun& run);
} // namespace fir_kernels

namespace
{
using fir_kernels::AlignedRun;
using fir_kernels::LANES;
using fir_kernels::SilentRuns;

// (lane2 + lane3) + (lane0 + lane1): the order every output of the filter is summed in.
inline float sum_lanes(__m128 lanes)
{
    const __m128 pairs = _mm_add_ps(lanes, _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_add_ss(_mm_movehl_ps(pairs, pairs), pairs));
}

// The four outputs whose lanes are in lanes_0..lanes_3, each summed as sum_lanes does.
inline __m128 sum_lanes_4(__m128 lanes_0, __m128 lanes_1, __m128 lanes_2, __m128 lanes_3)
{
    _MM_TRANSPOSE4_PS(lanes_0, lanes_1, lanes_2, lanes_3);
    return _mm_add_ps(_mm_add_ps(lanes_2, lanes_3), _mm_add_ps(lanes_0, lanes_1));
}

// True if any of the sixteen lanes is +0 or -0.
inline bool any_lane_zero(__m128 lanes_0, __m128 lanes_1, __m128 lanes_2, __m128 lanes_3)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 hits = _mm_or_ps(_mm_or_ps(_mm_cmpeq_ps(lanes_0, zero), _mm_cmpeq_ps(lanes_1, zero)),
                                  _mm_or_ps(_mm_cmpeq_ps(lanes_2, zero), _mm_cmpeq_ps(lanes_3, zero)));
    return _mm_movemask_ps(hits) != 0;
}

// The groups m in [begin, end) of a dot product that have to be computed; the ones outside may
// be left out without changing a bit. A product of a zero sample and a finite kernel value is +0
// or -0. The lanes start at +0, and (rounding to nearest) +0 plus such a product stays +0, so
// silent groups at the start of a window change nothing. A lane that is not zero is not changed
// by adding a zero either, so silent groups at the end of a window change nothing unless a lane
// is zero (or a denormal read as zero) once the others are summed; the callers check that and
// then add the left-out groups after all.
struct GroupRange
{
    int begin;
    int end;
};

// For a window of `span` groups of four samples from block position start, of which a dot product
// over num_groups steps reads groups m to m + span - num_groups at step m.
inline GroupRange groups_to_compute(const SilentRuns& runs, int start, int span, int num_groups)
{
    if (!runs.usable)
        return {0, num_groups};

    int leading = 0;
    if (start >= runs.lead_begin && start < runs.lead_end)
        leading = (runs.lead_end - start) / LANES;
    else if (start >= runs.tail_begin && start < runs.tail_end)
        leading = (runs.tail_end - start) / LANES;
    const int begin = std::max(0, std::min(leading, span) - (span - num_groups));

    int end = num_groups;
    if (start + LANES * span <= runs.tail_end)
    {
        const int first_silent = runs.tail_begin <= start ? 0 : (runs.tail_begin - start + LANES - 1) / LANES;
        end = std::min(end, first_silent);
    }
    return {begin, end};
}

// Where group m of a window lies: straight on in memory, or around the end of the history.
struct ContiguousWindow
{
    const float* start;
    const float* operator()(int m) const { return start + LANES * m; }
};

struct WrappingWindow
{
    const float* history;
    int start;
    int mask;
    const float* operator()(int m) const { return history + ((start + LANES * m) & mask); }
};

// Lane sums of four outputs, one per kernel copy, over the same window.
struct FourSums
{
    __m128 lanes_0 = _mm_setzero_ps();
    __m128 lanes_1 = _mm_setzero_ps();
    __m128 lanes_2 = _mm_setzero_ps();
    __m128 lanes_3 = _mm_setzero_ps();

    template <typename Window>
    inline void add_groups(const Window& window, const float* const* copies, int begin, int end)
    {
        for (int m = begin; m < end; ++m)
        {
            const __m128 samples = _mm_load_ps(window(m));
            const int tap = LANES * m;
            lanes_0 = _mm_add_ps(lanes_0, _mm_mul_ps(samples, _mm_load_ps(copies[0] + tap)));
            lanes_1 = _mm_add_ps(lanes_1, _mm_mul_ps(samples, _mm_load_ps(copies[1] + tap)));
            lanes_2 = _mm_add_ps(lanes_2, _mm_mul_ps(samples, _mm_load_ps(copies[2] + tap)));
            lanes_3 = _mm_add_ps(lanes_3, _mm_mul_ps(samples, _mm_load_ps(copies[3] + tap)));
        }
    }
};

// One output per kernel copy: copy r against the window, whose start is aligned.
template <typename Window>
inline void four_outputs(const Window& window, const float* const* copies, GroupRange range, int num_groups,
                         float* out)
{
    FourSums sums;
    sums.add_groups(window, copies, range.begin, range.end);
    if (range.begin < range.end && range.end < num_groups &&
        any_lane_zero(sums.lanes_0, sums.lanes_1, sums.lanes_2, sums.lanes_3))
        sums.add_groups(window, copies, range.end, num_groups);
    _mm_storeu_ps(out, sum_lanes_4(sums.lanes_0, sums.lanes_1, sums.lanes_2, sums.lanes_3));
}

// Lane sums of two neighbouring groups of four outputs: the second group's window is the first
// one's moved on by one group, so each history load and each kernel load serves two outputs, and
// the eight independent sums keep the adder busy. Every output's lanes still add up in tap order.
struct EightSums
{
    __m128 first_0 = _mm_setzero_ps();
    __m128 first_1 = _mm_setzero_ps();
    __m128 first_2 = _mm_setzero_ps();
    __m128 first_3 = _mm_setzero_ps();
    __m128 second_0 = _mm_setzero_ps();
    __m128 second_1 = _mm_setzero_ps();
    __m128 second_2 = _mm_setzero_ps();
    __m128 second_3 = _mm_setzero_ps();

    template <typename Window>
    inline void add_groups(const Window& window, const float* const* copies, int begin, int end)
    {
        if (begin >= end)
            return;
        __m128 samples = _mm_load_ps(window(begin));
        for (int m = begin; m < end; ++m)
        {
            const __m128 next = _mm_load_ps(window(m + 1));
            const int tap = LANES * m;
            const __m128 copy_0 = _mm_load_ps(copies[0] + tap);
            const __m128 copy_1 = _mm_load_ps(copies[1] + tap);
            const __m128 copy_2 = _mm_load_ps(copies[2] + tap);
            const __m128 copy_3 = _mm_load_ps(copies[3] + tap);
            first_0 = _mm_add_ps(first_0, _mm_mul_ps(samples, copy_0));
            first_1 = _mm_add_ps(first_1, _mm_mul_ps(samples, copy_1));
            first_2 = _mm_add_ps(first_2, _mm_mul_ps(samples, copy_2));
            first_3 = _mm_add_ps(first_3, _mm_mul_ps(samples, copy_3));
            second_0 = _mm_add_ps(second_0, _mm_mul_ps(next, copy_0));
            second_1 = _mm_add_ps(second_1, _mm_mul_ps(next, copy_1));
            second_2 = _mm_add_ps(second_2, _mm_mul_ps(next, copy_2));
            second_3 = _mm_add_ps(second_3, _mm_mul_ps(next, copy_3));
            samples = next;
        }
    }
};

template <typename Window>
inline void eight_outputs(const Window& window, const float* const* copies, GroupRange range, int num_groups,
                          float* out)
{
    EightSums sums;
    sums.add_groups(window, copies, range.begin, range.end);
    if (range.begin < range.end && range.end < num_groups &&
        (any_lane_zero(sums.first_0, sums.first_1, sums.first_2, sums.first_3) ||
         any_lane_zero(sums.second_0, sums.second_1, sums.second_2, sums.second_3)))
        sums.add_groups(window, copies, range.end, num_groups);
    _mm_storeu_ps(out, sum_lanes_4(sums.first_0, sums.first_1, sums.first_2, sums.first_3));
    _mm_storeu_ps(out + LANES, sum_lanes_4(sums.second_0, sums.second_1, sums.second_2, sums.second_3));
}

// The outputs of a run from g on, eight and then four at a time. Windows that run past the end
// of the history (once per lap) take the wrapping path.
inline void aligned_outputs_from(const AlignedRun& run, int g)
{
    const int num_groups = run.padded_length / LANES;
    for (; g + 2 * LANES <= run.count; g += 2 * LANES)
    {
        const GroupRange range =
            groups_to_compute(run.runs, run.first_output + g + 1 - run.num_taps, num_groups + 1, num_groups);
        const int window = (run.aligned_start + g) & run.history_mask;
        float* const out = run.out + run.first_output + g;
        if (window + run.padded_length + LANES <= run.history_size)
            eight_outputs(ContiguousWindow{run.history + window}, run.copies, range, num_groups, out);
        else
            eight_outputs(WrappingWindow{run.history, window, run.history_mask}, run.copies, range,
                          num_groups, out);
    }
    if (g < run.count)
    {
        const GroupRange range =
            groups_to_compute(run.runs, run.first_output + g + 1 - run.num_taps, num_groups, num_groups);
        const int window = (run.aligned_start + g) & run.history_mask;
        float* const out = run.out + run.first_output + g;
        if (window + run.padded_length <= run.history_size)
            four_outputs(ContiguousWindow{run.history + window}, run.copies, range, num_groups, out);
        else
            four_outputs(WrappingWindow{run.history, window, run.history_mask}, run.copies, range, num_groups,
                         out);
    }
}
} // namespace
