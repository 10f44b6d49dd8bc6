/*
 * Builds in-memory .npy images with make_npy and checks that NpyArray reads descr, fortran_order
 * and shape, derives the element size and value count, and copies just the payload the shape names
 * into one buffer shared by copies. Images that are shorter than their header says, miss an entry,
 * or carry a shape entry past int32 must throw invalid_argument or out_of_range. The last two
 * tests parse the embedded HRIR and position resources, whose values start at byte 128.
 */
#include "NpyArray.h"

#include "TestData.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// A version 1.0 image: magic, version, header length, the dictionary padded with blanks and a
// newline so the values start on a 64-byte boundary, then the payload.
std::string make_npy(const std::string& dictionary, const std::string& payload)
{
    std::string header = dictionary;
    // The 10 counts six magic bytes, two version bytes and two length bytes, and the 1 counts the
    // newline: a 59-character dictionary pads to 117 characters plus the newline, so values start
    // at byte 128.
    while ((10 + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    std::string image = "\x93NUMPY";
    image += '\x01';
    image += '\x00';
    // The header length is stored as a little-endian 16-bit value, low byte first.
    image += static_cast<char>(header.size() & 0xff);
    image += static_cast<char>(header.size() >> 8);
    return image + header + payload;
}

std::string byte_ramp(size_t count)
{
    std::string bytes;
    // 37 is odd, so any 256 consecutive bytes are all different and a misplaced payload byte shows
    // up.
    for (size_t i = 0; i < count; ++i)
        bytes += static_cast<char>((i * 37 + 11) & 0xff);
    return bytes;
}

std::vector<char> as_vector(const std::string& bytes)
{
    return std::vector<char>(bytes.begin(), bytes.end());
}
} // namespace

TEST(NpyArray, ReadsTypeSizeOrderAndShapeFromTheHeader)
{
    const std::string payload = byte_ramp(48);
    const std::string image = make_npy("{'descr': '<i4', 'fortran_order': True, 'shape': (3, 4), }", payload);
    const NpyArray array(image.data(), image.size());
    EXPECT_EQ(array.type, "<i4");
    EXPECT_EQ(array.element_size, 4u);
    EXPECT_TRUE(array.fortran_order);
    EXPECT_EQ(array.shape, (std::vector<size_t>{3, 4}));
    // 3 × 4 values, matching the 48 payload bytes at 4 bytes each.
    EXPECT_EQ(array.value_count, 12u);
    ASSERT_NE(array.bytes, nullptr);
    EXPECT_EQ(*array.bytes, as_vector(payload));
}

TEST(NpyArray, EmptyShapeHoldsOneValue)
{
    const std::string payload = byte_ramp(8);
    const std::string image = make_npy("{'descr': '<f8', 'fortran_order': False, 'shape': (), }", payload);
    const NpyArray array(image.data(), image.size());
    EXPECT_TRUE(array.shape.empty());
    EXPECT_FALSE(array.fortran_order);
    // An empty product is 1, so a scalar needs one 8-byte value.
    EXPECT_EQ(array.value_count, 1u);
    EXPECT_EQ(*array.bytes, as_vector(payload));
}

TEST(NpyArray, OneEntryTupleAndWideTypes)
{
    const std::string payload = byte_ramp(5 * 16);
    const std::string image = make_npy("{'descr': '<c16', 'fortran_order': False, 'shape': (5,), }", payload);
    const NpyArray array(image.data(), image.size());
    EXPECT_EQ(array.shape, (std::vector<size_t>{5}));
    // '<c16' gives 16-byte elements, so five values take 80 bytes.
    EXPECT_EQ(array.element_size, 16u);
    EXPECT_EQ(array.value_count, 5u);
    EXPECT_EQ(*array.bytes, as_vector(payload));
}

TEST(NpyArray, CopiesOnlyThePayloadTheHeaderNames)
{
    // Bytes after the payload belong to nobody; the copies of a record share one payload.
    const std::string payload = byte_ramp(2 * 8);
    const std::string image =
        make_npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2,), }", payload + "tail");
    const NpyArray array(image.data(), image.size());
    EXPECT_EQ(*array.bytes, as_vector(payload));
    const NpyArray copy = array;
    // The copy points at the same payload buffer rather than a duplicate.
    EXPECT_EQ(copy.bytes.get(), array.bytes.get());
}

TEST(NpyArray, ShapeEntryBeyondInt32IsOutOfRange)
{
    const std::string image =
        make_npy("{'descr': '<f8', 'fortran_order': False, 'shape': (2147483648, 2), }", std::string());
    // 2147483648 is one past the int32 maximum.
    EXPECT_THROW(NpyArray(image.data(), image.size()), std::out_of_range);
}

TEST(NpyArray, LargestInt32ShapeEntryIsAccepted)
{
    // The entry itself parses; only the missing payload refuses the image.
    const std::string image =
        make_npy("{'descr': '<u1', 'fortran_order': False, 'shape': (2147483647,), }", std::string());
    // 2147483647 one-byte values would need that many payload bytes; the empty payload makes it
    // invalid_argument, not out_of_range.
    EXPECT_THROW(NpyArray(image.data(), image.size()), std::invalid_argument);
}

TEST(NpyArray, RefusesAnImageShorterThanItsHeaderSays)
{
    const std::string payload = byte_ramp(12 * 4);
    const std::string image =
        make_npy("{'descr': '<i4', 'fortran_order': False, 'shape': (3, 4), }", payload);
    EXPECT_NO_THROW(NpyArray(image.data(), image.size()));
    // The lengths cover one byte short of the payload, cuts inside the header (64 and 40), a cut
    // inside the ten-byte prefix (9) and no bytes at all.
    for (const size_t length : {image.size() - 1, size_t{64}, size_t{40}, size_t{9}, size_t{0}})
        EXPECT_THROW(NpyArray(image.data(), length), std::invalid_argument) << "length " << length;
}

TEST(NpyArray, RefusesHeadersWithoutTheEntriesItReads)
{
    const std::string payload = byte_ramp(8);
    // Each dictionary drops one of descr, fortran_order and shape.
    for (const char* dictionary :
         {"{'fortran_order': False, 'shape': (1,), }", "{'descr': '<f8', 'shape': (1,), }",
          "{'descr': '<f8', 'fortran_order': False, }"})
    {
        const std::string image = make_npy(dictionary, payload);
        EXPECT_THROW(NpyArray(image.data(), image.size()), std::invalid_argument) << dictionary;
    }
}

TEST(NpyArray, EmbeddedHrirData)
{
    const NpyArray array(BinaryData::ir_data_16020_2_128_npy, BinaryData::ir_data_16020_2_128_npySize);
    EXPECT_EQ(array.shape, (std::vector<size_t>{16020, 2, 128}));
    EXPECT_EQ(array.element_size, 8u);
    EXPECT_FALSE(array.fortran_order);
    EXPECT_EQ(array.value_count, 16020u * 2u * 128u);
    // The embedded file's values start at byte 128, the offset TestData also reads from.
    const std::vector<char> expected(BinaryData::ir_data_16020_2_128_npy + 128,
                                     BinaryData::ir_data_16020_2_128_npy +
                                         BinaryData::ir_data_16020_2_128_npySize);
    EXPECT_TRUE(*array.bytes == expected);
}

TEST(NpyArray, EmbeddedPositions)
{
    const NpyArray array(BinaryData::positions_16020_2_npy, BinaryData::positions_16020_2_npySize);
    EXPECT_EQ(array.shape, (std::vector<size_t>{16020, 2}));
    EXPECT_EQ(array.element_size, 8u);
    EXPECT_FALSE(array.fortran_order);
    EXPECT_EQ(array.value_count, 16020u * 2u);
    const std::vector<char> expected(BinaryData::positions_16020_2_npy + 128,
                                     BinaryData::positions_16020_2_npy +
                                         BinaryData::positions_16020_2_npySize);
    EXPECT_TRUE(*array.bytes == expected);
}
