#include "FIR.h"

#include "FirKernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace
{
constexpr int MAX_HISTORY_SIZE = 1 << 30;

// Process-wide: lets tests and benchmarks build filters on the SSE path on a CPU with AVX2.
std::atomic<bool> avx2_allowed{true};
} // namespace

bool FIR::cpu_has_avx2()
{
    return __builtin_cpu_supports("avx2");
}

void FIR::set_avx2_allowed(bool allowed)
{
    avx2_allowed.store(allowed);
}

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
    path = avx2_allowed.load() && cpu_has_avx2() ? Path::avx2 : Path::sse;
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
            // Four or more outputs at once: output i + g + r has misalignment r and aligned
            // start aligned_start + g, so one history load serves the four kernel copies.
            const AlignedRun run{history,       history_size,   history_mask, kernels,
                                 num_taps,      padded_length,  runs,         i,
                                 aligned_start, remaining & ~3, out};
            if (path == Path::avx2)
                fir_kernels::aligned_outputs_avx2(run);
            else
                aligned_outputs_from(run, 0);
            i += run.count;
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
