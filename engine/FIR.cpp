#include "FIR.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <xmmintrin.h>

namespace
{
constexpr int LANES = 4;
constexpr int MAX_HISTORY_SIZE = 1 << 30;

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
} // namespace

FIR::FIR(int num_taps_, int max_block_size)
{
    if (num_taps_ < 0 || max_block_size < 0)
        throw std::invalid_argument("FIR sizes must not be negative");

    num_taps = num_taps_;
    padded_length = num_taps + ((1 - num_taps) & 3) + 3;

    const int64_t needed = static_cast<int64_t>(max_block_size) + padded_length;
    int64_t size = 1;
    while (size < needed)
        size <<= 1;
    if (size > MAX_HISTORY_SIZE)
        throw std::length_error("FIR history too large");
    history_size = static_cast<int>(size);
    history_mask = history_size - 1;
    write_position = 0;

    // Four floats of slack so the first 16-byte boundary leaves room for everything.
    const size_t num_floats =
        static_cast<size_t>(history_size) + LANES * static_cast<size_t>(padded_length) + LANES;
    std::unique_ptr<float[]> new_storage(new float[num_floats]);
    std::unique_ptr<float*[]> new_kernels(new float*[LANES]);

    const uintptr_t address = reinterpret_cast<uintptr_t>(new_storage.get());
    float* base = new_storage.get() + ((16 - (address & 15)) & 15) / sizeof(float);
    for (int k = 0; k < LANES; ++k)
        new_kernels[k] = base + k * padded_length;

    storage = new_storage.release();
    kernels = new_kernels.release();
    history = base + LANES * padded_length;
    std::fill(base, history + history_size, 0.0f);
    silent_length = history_size;
    kernel_finite = true;
}

FIR::~FIR()
{
    delete[] kernels;
    delete[] storage;
}

void FIR::set_kernel(const float* kernel, size_t length)
{
    // Copy 0 is the reversed kernel followed by zeros; copy k is copy 0 moved right by k
    // samples. Since n + 3 <= padded_length, only zeros fall off its end.
    const int n = static_cast<int>(std::min(length, static_cast<size_t>(num_taps)));
    float* const copy_0 = kernels[0];
    bool finite = true;
    for (int t = 0; t < n; ++t)
    {
        copy_0[t] = kernel[n - 1 - t];
        finite = finite && std::isfinite(copy_0[t]);
    }
    kernel_finite = finite;
    std::fill(copy_0 + n, copy_0 + padded_length, 0.0f);
    for (int k = 1; k < LANES; ++k)
    {
        float* const copy = kernels[k];
        std::fill(copy, copy + k, 0.0f);
        std::copy(copy_0, copy_0 + padded_length - k, copy + k);
    }
    std::fill(history, history + history_size, 0.0f);
    silent_length = history_size;
}

void FIR::process(const float* in, float* out, int num_samples)
{
    // A block plus the window reaching back from its first sample must fit in the history.
    const int max_piece = history_size - padded_length;
    while (num_samples > max_piece)
    {
        process_piece(in, out, max_piece);
        in += max_piece;
        out += max_piece;
        num_samples -= max_piece;
    }
    process_piece(in, out, num_samples);
}

void FIR::process_piece(const float* in, float* out, int num_samples)
{
    if (num_samples <= 0)
        return;

    // The whole block goes into the history before any output is written, so in may equal out.
    // A block is never longer than the history, so it wraps around its end at most once.
    const int first_write = write_position;
    const int before_end = std::min(num_samples, history_size - first_write);
    std::copy(in, in + before_end, history + first_write);
    std::copy(in + before_end, in + num_samples, history);
    write_position = (first_write + num_samples) & history_mask;

    // Where the block's silent stretches end and begin; NaN counts as non-zero.
    int first_nonzero = 0;
    while (first_nonzero < num_samples && in[first_nonzero] == 0.0f)
        ++first_nonzero;
    int last_nonzero = first_nonzero < num_samples ? num_samples - 1 : -1;
    while (last_nonzero > first_nonzero && in[last_nonzero] == 0.0f)
        --last_nonzero;

    // A filter that has just been given a kernel starts from silence, and one whose input has
    // been faded out ends on it: the windows that reach into such stretches need fewer products.
    // The silence before the block is limited to what the block has not overwritten; 0 x inf is
    // NaN, so a kernel that is not finite everywhere never leaves out a product.
    SilentRuns runs;
    runs.usable = kernel_finite;
    runs.lead_begin = -std::min(silent_length, history_size - num_samples);
    runs.lead_end = last_nonzero < 0 ? num_samples : first_nonzero;
    runs.tail_begin = last_nonzero < 0 ? runs.lead_begin : last_nonzero + 1;
    runs.tail_end = num_samples;
    silent_length = last_nonzero < 0 ? std::min(history_size, silent_length + num_samples)
                                     : num_samples - 1 - last_nonzero;

    const int num_groups = padded_length / LANES;
    int i = 0;
    while (i < num_samples)
    {
        // Oldest of the num_taps samples that end with in[i]; history_size keeps the sum positive.
        const int start = (first_write + 1 + i - num_taps + history_size) & history_mask;
        const int misalignment = start & 3;
        const int aligned_start = start - misalignment;
        const int remaining = num_samples - i;

        if (misalignment == 0 && remaining >= LANES)
        {
            // Four outputs at once: output i + g + r has misalignment r and aligned start
            // start + g, so one history load serves the four kernel copies. Windows that run
            // past the end of the history (once per lap) take the wrapping path.
            const int count = remaining & ~3;
            int g = 0;
            for (; g + 2 * LANES <= count; g += 2 * LANES)
            {
                const GroupRange range =
                    groups_to_compute(runs, i + g + 1 - num_taps, num_groups + 1, num_groups);
                const int window = (aligned_start + g) & history_mask;
                if (window + padded_length + LANES <= history_size)
                    eight_outputs(ContiguousWindow{history + window}, kernels, range, num_groups,
                                  out + i + g);
                else
                    eight_outputs(WrappingWindow{history, window, history_mask}, kernels, range, num_groups,
                                  out + i + g);
            }
            if (g < count)
            {
                const GroupRange range =
                    groups_to_compute(runs, i + g + 1 - num_taps, num_groups, num_groups);
                const int window = (aligned_start + g) & history_mask;
                if (window + padded_length <= history_size)
                    four_outputs(ContiguousWindow{history + window}, kernels, range, num_groups, out + i + g);
                else
                    four_outputs(WrappingWindow{history, window, history_mask}, kernels, range, num_groups,
                                 out + i + g);
            }
            i += count;
            continue;
        }

        const float* copy = kernels[misalignment];
        __m128 lanes = _mm_setzero_ps();
        for (int m = 0; m < num_groups; ++m)
        {
            const __m128 samples = _mm_load_ps(history + ((aligned_start + LANES * m) & history_mask));
            lanes = _mm_add_ps(lanes, _mm_mul_ps(samples, _mm_load_ps(copy + LANES * m)));
        }
        out[i] = sum_lanes(lanes);
        ++i;
    }
}
