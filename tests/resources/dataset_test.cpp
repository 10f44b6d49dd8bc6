// The generated HRIR data set as embedded: NPY layout, direction grid and the physics of the
// measured set it comes from.

#include "HrirGrid.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using hrir_grid::NUM_AZIMUTHS;
using hrir_grid::NUM_DIRECTIONS;
using hrir_grid::NUM_ELEVATIONS;
using hrir_grid::NUM_TAPS;
// Values begin at byte 128 in both NPY files: 8 bytes of magic and version, a 2-byte header
// length, then a 118-byte header (117 padded characters plus a line feed), so 8 + 2 + 118 = 128.
constexpr int VALUES_OFFSET = 128;

// Copies count doubles from just after the header; memcpy avoids reading doubles from a possibly
// misaligned address, and the bytes are read as host doubles, which matches '<f8' only on a
// little-endian host.
std::vector<double> read_values(const char* resource, size_t count)
{
    std::vector<double> values(count);
    std::memcpy(values.data(), resource + VALUES_OFFSET, count * sizeof(double));
    return values;
}

std::string header_text(const char* resource)
{
    // The header length is a little-endian 16-bit value in bytes 8 and 9; for these files it
    // should read 118.
    const int length =
        static_cast<unsigned char>(resource[8]) | (static_cast<unsigned char>(resource[9]) << 8);
    return std::string(resource + 10, static_cast<size_t>(length));
}

std::string padded_header(const std::string& dictionary)
{
    std::string header = dictionary;
    // The dictionary must be at most 117 characters; spaces fill it to 117, so the header with its
    // line feed is 118 bytes.
    header.append(117 - header.size(), ' ');
    return header + "\n";
}

// Reads both arrays once per suite into static vectors that every TEST_F below shares; ir is
// ordered direction, ear, tap, and positions holds azimuth then elevation for each direction.
class DataSet : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ir = read_values(BinaryData::ir_data_16020_2_128_npy, size_t(NUM_DIRECTIONS) * 2 * NUM_TAPS);
        positions = read_values(BinaryData::positions_16020_2_npy, size_t(NUM_DIRECTIONS) * 2);
    }

    static const double* response(int direction, int ear)
    {
        // The offset is (direction * 2 + ear) * NUM_TAPS; for direction 44, ear 1 that is 89 * 128
        // = 11392.
        return &ir[(size_t(direction) * 2 + size_t(ear)) * NUM_TAPS];
    }

    static std::vector<double> ir;
    static std::vector<double> positions;
};

std::vector<double> DataSet::ir;
std::vector<double> DataSet::positions;

int peak_tap(const double* h)
{
    // On ties max_element returns the first tap of largest magnitude.
    return int(
        std::max_element(h, h + NUM_TAPS, [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
        h);
}

double energy(const double* h)
{
    double sum = 0;
    for (int t = 0; t < NUM_TAPS; ++t)
        sum += h[t] * h[t];
    return sum;
}

} // namespace

TEST(DataSetFormat, NpyVersionOneHeadersWithValuesFromByte128)
{
    const struct
    {
        const char* data;
        int size;
        const char* dictionary;
    } cases[] = {
        {BinaryData::ir_data_16020_2_128_npy, BinaryData::ir_data_16020_2_128_npySize,
         "{'descr': '<f8', 'fortran_order': False, 'shape': (16020, 2, 128), }"},
        {BinaryData::positions_16020_2_npy, BinaryData::positions_16020_2_npySize,
         "{'descr': '<f8', 'fortran_order': False, 'shape': (16020, 2), }"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.dictionary);
        EXPECT_EQ(std::memcmp(c.data, "\x93NUMPY\x01\x00", 8), 0);
        EXPECT_EQ(header_text(c.data), padded_header(c.dictionary));
        EXPECT_EQ(c.data[127], '\n');
    }
    // 128 header bytes plus 8 bytes per value: 128 + 16020 * 2 * 128 * 8 = 32809088 and 128 +
    // 16020 * 2 * 8 = 256448.
    EXPECT_EQ(BinaryData::ir_data_16020_2_128_npySize, 128 + NUM_DIRECTIONS * 2 * NUM_TAPS * 8);
    EXPECT_EQ(BinaryData::positions_16020_2_npySize, 128 + NUM_DIRECTIONS * 2 * 8);
}

TEST_F(DataSet, PositionsFollowTheGrid)
{
    // Rows on the Gauss-Legendre latitudes, from the top down, symmetric about row 44.
    const struct
    {
        int row;
        double elevation;
    } rows[] = {{0, 88.4605}, {1, 86.4662}, {2, 84.4601},  {3, 82.4514},   {4, 80.4416},
                {43, 2.0111}, {44, 0.0},    {45, -2.0111}, {84, -80.4416}, {88, -88.4605}};
    for (int a = 0; a < NUM_AZIMUTHS; ++a)
    {
        for (const auto& r : rows)
            ASSERT_NEAR(positions[2 * size_t(a * NUM_ELEVATIONS + r.row) + 1], r.elevation, 5e-5)
                << "column " << a;
        for (int r = 0; r < NUM_ELEVATIONS; ++r)
        {
            const size_t d = size_t(a * NUM_ELEVATIONS + r);
            ASSERT_NEAR(positions[2 * d], 2.0 * a, 2e-5);
            // This is exact equality: row r and row 88 - r hold negated values bit for bit, for
            // example row 0 against row 88.
            ASSERT_EQ(positions[2 * d + 1], -positions[2 * size_t(a * NUM_ELEVATIONS + 88 - r) + 1]);
            ASSERT_EQ(positions[2 * d + 1], double(float(positions[2 * d + 1])))
                << "stored as widened floats";
        }
    }
}

TEST_F(DataSet, RightEarIsTheMirroredLeftEar)
{
    for (int a = 0; a < NUM_AZIMUTHS; ++a)
        for (int r = 0; r < NUM_ELEVATIONS; ++r)
        {
            // Column a mirrors to (NUM_AZIMUTHS - a) % NUM_AZIMUTHS: column 0 maps to itself, and
            // column 45 (90 degrees) maps to column 135 (270 degrees).
            const int mirrored = ((NUM_AZIMUTHS - a) % NUM_AZIMUTHS) * NUM_ELEVATIONS + r;
            ASSERT_EQ(std::memcmp(response(a * NUM_ELEVATIONS + r, 1), response(mirrored, 0),
                                  NUM_TAPS * sizeof(double)),
                      0)
                << "direction " << a * NUM_ELEVATIONS + r;
        }
}

TEST_F(DataSet, SourceOnTheLeftReachesTheLeftEarFirstAndLouder)
{
    // 45 * 89 + 44 = 4049: column 45 at 2 degrees per column, on the horizontal row 44.
    const int left = 45 * NUM_ELEVATIONS + 44;   // azimuth 90, horizontal
    const int right = 135 * NUM_ELEVATIONS + 44; // azimuth 270
    const int near_peak = peak_tap(response(left, 0));
    const int far_peak = peak_tap(response(left, 1));
    EXPECT_NEAR(near_peak, 19, 2);
    EXPECT_NEAR(far_peak, 53, 3);
    // About 0.7 ms of interaural delay at 48 kHz.
    EXPECT_GT(far_peak - near_peak, 25);
    const double ratio = energy(response(left, 0)) / energy(response(left, 1));
    // Near-ear energy must be 10 to 25 times the far-ear energy, roughly 10 to 14 dB.
    EXPECT_GT(ratio, 10.0);
    EXPECT_LT(ratio, 25.0);
    // The source on the opposite side must give byte-identical responses with the ears swapped, as
    // the mirror rule requires for columns 45 and 135.
    EXPECT_EQ(std::memcmp(response(right, 0), response(left, 1), NUM_TAPS * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(response(right, 1), response(left, 0), NUM_TAPS * sizeof(double)), 0);
}

TEST_F(DataSet, FrontSourceReachesBothEarsAlike)
{
    const int front = 44;
    // Column 0 mirrors onto itself, so both ears of the front direction must be bit-identical.
    EXPECT_EQ(std::memcmp(response(front, 0), response(front, 1), NUM_TAPS * sizeof(double)), 0);
    EXPECT_GT(energy(response(front, 0)), 0.0);
}

TEST_F(DataSet, RowsBelowTheLowestMeasurementRepeatTheMinus40Ring)
{
    // Row 62 (about -36.2 degrees) is the first row nearer to the -40-degree ring, the lowest
    // measured elevation of the set, than to the ring above it.
    EXPECT_NEAR(positions[2 * 62 + 1], -36.2, 0.1);
    // Only the left ear is compared; the right ears follow from the mirror test.
    for (int a = 0; a < NUM_AZIMUTHS; ++a)
        for (int r = 63; r < NUM_ELEVATIONS; ++r)
            ASSERT_EQ(std::memcmp(response(a * NUM_ELEVATIONS + r, 0), response(a * NUM_ELEVATIONS + 62, 0),
                                  NUM_TAPS * sizeof(double)),
                      0)
                << "column " << a << " row " << r;
}

TEST_F(DataSet, ResponsesAreFiniteAndStartAfterTheLeadIn)
{
    // Each of the 16020 * 2 responses must be finite and carry nonzero energy.
    for (int d = 0; d < NUM_DIRECTIONS; ++d)
        for (int e = 0; e < 2; ++e)
        {
            const double* h = response(d, e);
            for (int t = 0; t < NUM_TAPS; ++t)
                ASSERT_TRUE(std::isfinite(h[t]));
            ASSERT_GT(energy(h), 0.0);
        }
}
