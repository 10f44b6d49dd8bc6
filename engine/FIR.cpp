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

// One output per kernel copy: copy r against the window, whose start is aligned.
template <typename Window>
inline void four_outputs(const Window& window, const float* const* copies, int num_groups, float* out)
{
    __m128 lanes_0 = _mm_setzero_ps();
    __m128 lanes_1 = _mm_setzero_ps();
    __m128 lanes_2 = _mm_setzero_ps();
    __m128 lanes_3 = _mm_setzero_ps();
    for (int m = 0; m < num_groups; ++m)
    {
        const __m128 samples = _mm_load_ps(window(m));
        const int tap = LANES * m;
        lanes_0 = _mm_add_ps(lanes_0, _mm_mul_ps(samples, _mm_load_ps(copies[0] + tap)));
        lanes_1 = _mm_add_ps(lanes_1, _mm_mul_ps(samples, _mm_load_ps(copies[1] + tap)));
        lanes_2 = _mm_add_ps(lanes_2, _mm_mul_ps(samples, _mm_load_ps(copies[2] + tap)));
        lanes_3 = _mm_add_ps(lanes_3, _mm_mul_ps(samples, _mm_load_ps(copies[3] + tap)));
    }
    _mm_storeu_ps(out, sum_lanes_4(lanes_0, lanes_1, lanes_2, lanes_3));
}

// Two neighbouring groups of four outputs: the second group's window is the first one's moved on
// by one group, so each history load and each kernel load serves two outputs, and the eight
// independent sums keep the adder busy. Every output's lanes still add up in tap order.
template <typename Window>
inline void eight_outputs(const Window& window, const float* const* copies, int num_groups, float* out)
{
    __m128 first_0 = _mm_setzero_ps();
    __m128 first_1 = _mm_setzero_ps();
    __m128 first_2 = _mm_setzero_ps();
    __m128 first_3 = _mm_setzero_ps();
    __m128 second_0 = _mm_setzero_ps();
    __m128 second_1 = _mm_setzero_ps();
    __m128 second_2 = _mm_setzero_ps();
    __m128 second_3 = _mm_setzero_ps();
    __m128 samples = _mm_load_ps(window(0));
    for (int m = 0; m < num_groups; ++m)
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
    _mm_storeu_ps(out, sum_lanes_4(first_0, first_1, first_2, first_3));
    _mm_storeu_ps(out + LANES, sum_lanes_4(second_0, second_1, second_2, second_3));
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
    for (int t = 0; t < n; ++t)
        copy_0[t] = kernel[n - 1 - t];
    std::fill(copy_0 + n, copy_0 + padded_length, 0.0f);
    for (int k = 1; k < LANES; ++k)
    {
        float* const copy = kernels[k];
        std::fill(copy, copy + k, 0.0f);
        std::copy(copy_0, copy_0 + padded_length - k, copy + k);
    }
    std::fill(history, history + history_size, 0.0f);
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

int FIR::first_silent_input(int first_zero, int num_samples) const
{
    // Worth it only if at least one group of eight windows fits in the zeros; and 0 x inf is NaN,
    // so a kernel that is not finite everywhere never takes the shortcut.
    if (num_samples - first_zero < padded_length + 2 * LANES)
        return num_samples;
    for (int t = 0; t < padded_length; ++t)
        if (!std::isfinite(kernels[0][t]))
            return num_samples;
    return first_zero;
}

void FIR::process_piece(const float* in, float* out, int num_samples)
{
    if (num_samples <= 0)
        return;

    // The whole block goes into the history before any output is written, so in may equal out.
    const int first_write = write_position;
    int w = first_write;
    int last_nonzero = -1; // NaN counts as non-zero
    for (int j = 0; j < num_samples; ++j)
    {
        history[w] = in[j];
        w = (w + 1) & history_mask;
        last_nonzero = in[j] != 0.0f ? j : last_nonzero;
    }
    write_position = w;

    const int num_groups = padded_length / LANES;
    const int silent_from = first_silent_input(last_nonzero + 1, num_samples);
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
                // Windows of this block's trailing zeros sum to +0 whatever the (finite) kernel,
                // exactly as the dot products would.
                const int window_in_block = i + g + 1 - num_taps;
                if (window_in_block >= silent_from && window_in_block + padded_length + LANES <= num_samples)
                {
                    _mm_storeu_ps(out + i + g, _mm_setzero_ps());
                    _mm_storeu_ps(out + i + g + LANES, _mm_setzero_ps());
                    continue;
                }
                const int window = (aligned_start + g) & history_mask;
                if (window + padded_length + LANES <= history_size)
                    eight_outputs(ContiguousWindow{history + window}, kernels, num_groups, out + i + g);
                else
                    eight_outputs(WrappingWindow{history, window, history_mask}, kernels, num_groups,
                                  out + i + g);
            }
            if (g < count)
            {
                const int window = (aligned_start + g) & history_mask;
                if (window + padded_length <= history_size)
                    four_outputs(ContiguousWindow{history + window}, kernels, num_groups, out + i + g);
                else
                    four_outputs(WrappingWindow{history, window, history_mask}, kernels, num_groups,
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
