#pragma once

#include <cstddef>

// Single-channel, block-based, time-domain FIR filter with a replaceable kernel.
//
// Four copies of the time-reversed kernel, shifted by 0..3 samples, let every dot product read
// the history and the kernel as whole 16-byte-aligned groups of four floats, whatever the
// alignment of the window in the circular history.
//
// The dot products have two implementations, SSE and (where the CPU has it) AVX2, which holds two
// windows per register. Both form every product and sum in the same order, so they give the same
// bits; only a NaN's sign may differ, where two NaNs meet in an addition. A filter chooses its
// path when it is built.
class FIR
{
public:
    enum class Path
    {
        sse,
        avx2
    };

    static bool cpu_has_avx2();
    // For tests and benchmarks: with false, filters built from then on take the SSE path
    // whatever the CPU has. Process-wide; true unless changed.
    static void set_avx2_allowed(bool allowed);

    // Throws std::invalid_argument for a negative size and std::length_error when the history
    // would not be addressable.
    FIR(int num_taps, int max_block_size);
    ~FIR();

    FIR(const FIR&) = delete;
    FIR& operator=(const FIR&) = delete;

    // Replaces the kernel and silences the history; write_position keeps its value. A kernel
    // longer than num_taps is cut to its first num_taps values.
    void set_kernel(const float* kernel, size_t length);

    // Filters num_samples samples; out is overwritten and may be the same array as in. A block
    // longer than the filter was built for is filtered in pieces that fit the history.
    void process(const float* in, float* out, int num_samples);

    int get_num_taps() const { return num_taps; }
    int get_padded_length() const { return padded_length; }
    int get_history_size() const { return history_size; }
    int get_write_position() const { return write_position; }
    Path get_path() const { return path; }

private:
    void process_piece(const float* in, float* out, int num_samples);

    float* storage = nullptr;
    float** kernels = nullptr;
    float* history = nullptr;
    int num_taps = 0;
    int padded_length = 0;
    int history_size = 0;
    int history_mask = 0;
    int write_position = 0;
    // How many samples just before write_position are known to be zero (at most history_size),
    // and whether every kernel value is finite: together they let the dot products leave out
    // groups of silent samples whose products could not change the result.
    int silent_length = 0;
    bool kernel_finite = true;
    Path path = Path::sse;
};
