/*
 * Checks a parsed .npy data set against the HRIR grid, then turns it into a table of float
 * responses at one sample rate. build_hrir_table relies on that check having passed: it trusts the
 * three shape entries and reads the payload as packed float64 responses, one per direction and
 * ear. Each response is either narrowed to float unchanged, or scaled and resampled.
 */
#include "HrirBank.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

// The payload's bytes are copied straight into doubles, so the host's byte order has to match the
// data set's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the data set holds little-endian float64 values");

namespace
{
std::string shape_text(const std::vector<size_t>& shape)
{
    std::string text = "(";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    // This is the tuple spelling the header itself uses, so messages can be compared with it:
    // {128} gives "(128,)" and {3, 2} gives "(3, 2)".
    return text + (shape.size() == 1 ? ",)" : ")");
}
} // namespace

void check_hrir_data_set(const NpyArray& data_set)
{
    if (data_set.type != "<f8")
        throw std::invalid_argument("HRIR data set: values must be little-endian float64 ('<f8'), found '" +
                                    data_set.type + "'");
    if (data_set.fortran_order)
        throw std::invalid_argument("HRIR data set: values must be in C order, found Fortran order");
    const std::vector<size_t> expected = {hrir_grid::NUM_DIRECTIONS, hrir_grid::NUM_EARS,
                                          hrir_grid::NUM_TAPS};
    if (data_set.shape != expected)
        throw std::invalid_argument("HRIR data set: shape must be " + shape_text(expected) + ", found " +
                                    shape_text(data_set.shape));
}

HrirTable build_hrir_table(const NpyArray& data_set, double sample_rate,
                           juce::CatmullRomInterpolator& interpolator)
{
    const size_t num_directions = data_set.shape.at(0);
    const size_t num_ears = data_set.shape.at(1);
    const int num_taps = static_cast<int>(data_set.shape.at(2));

    const float ratio = static_cast<float>(hrir_grid::SAMPLE_RATE / sample_rate);
    // At 44100 Hz the ratio is about 1.0884, and 128 / 1.0884 ≈ 117.6 rounds up to 118 taps.
    const int length = static_cast<int>(std::ceil(static_cast<float>(num_taps) / ratio));
    // Rounds up to a multiple of four: for 118, ((-118 % 4) + 4) % 4 is 2, giving 120.
    const int hrir_length = length + (((-length) % 4) + 4) % 4;

    HrirTable hrirs(num_directions,
                    std::vector<std::vector<float>>(
                        num_ears, std::vector<float>(static_cast<size_t>(hrir_length), 0.0f)));

    std::vector<float> scratch(static_cast<size_t>(num_taps), 0.0f);
    // Values are read one response at a time into an aligned double block, without per-value
    // allocation; the data set's bytes are not assumed to be aligned for double.
    std::vector<double> source(static_cast<size_t>(num_taps));
    const char* values = data_set.bytes->data();
    const size_t response_bytes = static_cast<size_t>(num_taps) * sizeof(double);

    for (size_t d = 0; d < num_directions; ++d)
    {
        for (size_t e = 0; e < num_ears; ++e)
        {
            // Response (d, e) starts at byte (d * num_ears + e) * response_bytes; with two ears
            // and 128 taps, d = 1, e = 0 starts at byte 2048.
            std::memcpy(source.data(), values + (d * num_ears + e) * response_bytes, response_bytes);
            float* response = hrirs[d][e].data();

            // The branch is chosen by length, not by ratio: at 47900 Hz the length still rounds to
            // 128, so the responses are copied unscaled.
            if (num_taps == hrir_length)
            {
                for (int k = 0; k < num_taps; ++k)
                    response[k] = static_cast<float>(source[static_cast<size_t>(k)]);
                continue;
            }

            // Scaling by the ratio keeps a response's sum of taps about the same at every rate.
            for (int k = 0; k < num_taps; ++k)
                scratch[static_cast<size_t>(k)] =
                    static_cast<float>(source[static_cast<size_t>(k)] * static_cast<double>(ratio));
            interpolator.process(static_cast<double>(ratio), scratch.data(), response, hrir_length, num_taps,
                                 0);
            // Clears the interpolator's state so the next response does not begin from this one's
            // samples.
            interpolator.reset();
        }
    }
    return hrirs;
}
