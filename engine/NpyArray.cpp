/*
 * Parses a .npy image's header text by searching for key strings at fixed offsets, then copies the
 * payload that follows it. The shape, the per-value byte size and the overflow-checked value count
 * decide how many bytes are copied. Any bytes past the payload are ignored.
 */
#include "NpyArray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace
{
constexpr size_t PREAMBLE_SIZE = 10; // magic (6), version (2), header length (2)
constexpr const char* DIGITS = "0123456789";

size_t find_key(const std::string& header, const char* key)
{
    const size_t position = header.find(key);
    if (position == std::string::npos)
        throw std::invalid_argument(std::string("npy header has no '") + key + "' entry");
    return position;
}
} // namespace

NpyArray::NpyArray(const char* data, size_t length)
{
    if (data == nullptr || length < PREAMBLE_SIZE)
        throw std::invalid_argument("npy image is shorter than its preamble");

    // The header length is a little-endian 16-bit value in bytes 8 and 9: the bytes 0x76, 0x00
    // give 118.
    const size_t header_length = static_cast<size_t>(static_cast<unsigned char>(data[8])) |
                                 (static_cast<size_t>(static_cast<unsigned char>(data[9])) << 8);
    // length is at least PREAMBLE_SIZE here, so this subtraction cannot wrap.
    if (length - PREAMBLE_SIZE < header_length)
        throw std::invalid_argument("npy image is shorter than its header");
    const std::string header(data + PREAMBLE_SIZE, header_length);

    // "fortran_order': " is 16 characters from the start of the key to the value.
    const size_t order_position = find_key(header, "fortran_order") + 16;
    // Any four characters other than "True" count as C order.
    fortran_order = header.substr(order_position, 4) == "True";

    const size_t open = header.find('(');
    const size_t close = header.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        throw std::invalid_argument("npy header has no shape tuple");
    // Every run of decimal digits in the tuple, in order, is one dimension.
    const std::string dimensions = header.substr(open + 1, close - open - 1);
    shape.clear();
    // For "(3, 2, 128)" this yields 3, 2 and 128. For "()" the shape stays empty, and value_count
    // below is 1.
    size_t run_start = dimensions.find_first_of(DIGITS);
    while (run_start != std::string::npos)
    {
        // find_first_not_of returns npos when the digits run to the end of the string; min turns
        // that into the string's size.
        const size_t run_end = std::min(dimensions.find_first_not_of(DIGITS, run_start), dimensions.size());
        shape.push_back(
            static_cast<size_t>(std::stoi(dimensions.substr(run_start, run_end - run_start), nullptr, 10)));
        run_start = dimensions.find_first_of(DIGITS, run_end);
    }

    // "descr': '" is 9 characters from the start of the key to the type code; its size follows
    // the byte-order and kind characters.
    const size_t type_position = find_key(header, "descr") + 9;
    const std::string type_code = header.substr(type_position);
    type = type_code.substr(0, type_code.find('\''));
    // The size is the number after the byte-order and kind characters, so "<f8" gives 8. A code of
    // two characters or fewer gives size 0.
    element_size = static_cast<size_t>(std::atoi(type.size() > 2 ? type.c_str() + 2 : ""));

    value_count = 1;
    for (const size_t dimension : shape)
        if (__builtin_mul_overflow(value_count, dimension, &value_count))
            throw std::length_error("npy payload is too large");
    size_t payload_size = 0;
    if (__builtin_mul_overflow(value_count, element_size, &payload_size))
        throw std::length_error("npy payload is too large");
    if (length - PREAMBLE_SIZE - header_length < payload_size)
        throw std::invalid_argument("npy image is shorter than its header says");

    bytes = std::make_shared<std::vector<char>>(payload_size);
    // An empty payload leaves the vector empty and skips the copy.
    if (payload_size > 0)
        std::memcpy(bytes->data(), data + PREAMBLE_SIZE + header_length, payload_size);
}
