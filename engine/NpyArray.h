#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// An in-memory .npy file (NumPy format 1.0) read into a plain record: shape, element size,
// storage-order flag, a copy of the value bytes and the type code the size came from. The values
// are not interpreted.
class NpyArray
{
public:
    // Parses the header of the image at data and copies its values. Throws std::invalid_argument
    // when the image is shorter than its header says or the header lacks a key the reader needs,
    // std::out_of_range for a shape entry beyond the 32-bit signed range, and std::length_error or
    // std::bad_alloc when the payload cannot be held.
    NpyArray(const char* data, size_t length);

    std::shared_ptr<std::vector<char>> bytes;
    std::vector<size_t> shape;
    size_t element_size = 0;
    bool fortran_order = false;
    size_t value_count = 0;
    // The header's type code as written, e.g. "<f8": byte order, kind and size of each value.
    std::string type;
};
