#include "BinauralPanFFT.h"

#include <BinaryData.h>

#include <cmath>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the data set holds little-endian float64 values");

namespace
{
constexpr double DATA_SET_SAMPLE_RATE = 48000.0;
}

int BinauralPanFFT::load_hrir_bank(double sample_rate)
{
    ir_data = std::make_unique<NpyArray>(BinaryData::ir_data_16020_2_128_npy,
                                         static_cast<size_t>(BinaryData::ir_data_16020_2_128_npySize));
    const size_t num_directions = ir_data->shape.at(0);
    const size_t num_ears = ir_data->shape.at(1);
    const int num_taps = static_cast<int>(ir_data->shape.at(2));

    const float ratio = static_cast<float>(DATA_SET_SAMPLE_RATE / sample_rate);
    const int length = static_cast<int>(std::ceil(static_cast<float>(num_taps) / ratio));
    const int hrir_length = length + (((-length) % 4) + 4) % 4;

    hrirs.assign(num_directions, std::vector<std::vector<float>>(
                                     num_ears, std::vector<float>(static_cast<size_t>(hrir_length), 0.0f)));

    std::vector<float> scratch(static_cast<size_t>(num_taps), 0.0f);
    // Values are read one response at a time into an aligned double block, without per-value
    // allocation; the data set's bytes are not assumed to be aligned for double.
    std::vector<double> source(static_cast<size_t>(num_taps));
    const char* values = ir_data->bytes->data();
    const size_t response_bytes = static_cast<size_t>(num_taps) * sizeof(double);

    for (size_t d = 0; d < num_directions; ++d)
    {
        for (size_t e = 0; e < num_ears; ++e)
        {
            std::memcpy(source.data(), values + (d * num_ears + e) * response_bytes, response_bytes);
            float* response = hrirs[d][e].data();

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
            interpolator.reset();
        }
    }
    return hrir_length;
}
