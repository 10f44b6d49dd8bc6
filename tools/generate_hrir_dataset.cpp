// Builds the embedded HRIR data set from a measured KEMAR HRTF set (SOFA file, read with libmysofa):
//   ir_data_16020_2_128.npy  float64 (16020, 2, 128): direction, ear, tap at 48 kHz
//   positions_16020_2.npy    float64 (16020, 2): azimuth and elevation in degrees of each direction
// Direction d = a * 89 + r: azimuth column a at 2a degrees counter-clockwise from the front,
// elevation row r on the Gauss-Legendre latitudes of degree 89, from the top down.
// Each grid direction takes the nearest measurement; the right ear is the exact mirror of the
// left ear, so the set is symmetric bit for bit. The output is deterministic.
// Every tap is the measured value times 0.5 (exact in binary floating point, so every value stays
// a float32 value): a measured response carries an energy of about 1 (1.08 at the front), while
// the plain pan gives each ear half of a centred source, so at full scale a centred source would
// sound about 6 dB louder binaurally than panned. At half scale (front energy 0.27 per ear against
// the pan's 0.25) the level hardly moves with the spatialization amount.
//
// Usage: generate_hrir_dataset <input.sofa> <ir_data.npy> <positions.npy>

#include "HrirGrid.h"

#include <mysofa.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using hrir_grid::NUM_AZIMUTHS;
using hrir_grid::NUM_DIRECTIONS;
using hrir_grid::NUM_EARS;
using hrir_grid::NUM_ELEVATIONS;
using hrir_grid::NUM_TAPS;
constexpr double OUTPUT_RATE_HZ = hrir_grid::SAMPLE_RATE;
constexpr double LEVEL = 0.5;

// What the recipe was made for: the MIT KEMAR "normal pinna" set as Debian's libmysofa ships it.
constexpr unsigned EXPECTED_MEASUREMENTS = 710;
constexpr unsigned EXPECTED_RECEIVERS = 2;
constexpr unsigned EXPECTED_TAPS = 512;
constexpr double EXPECTED_RATE_HZ = 44100.0;

// Removes the silent lead-in common to every measurement while keeping every interaural delay.
constexpr int LEAD_IN_TAPS = 21;

constexpr double PI = 3.14159265358979323846;

struct Fail : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct SofaDeleter
{
    void operator()(MYSOFA_HRTF* h) const { mysofa_free(h); }
};
using SofaPtr = std::unique_ptr<MYSOFA_HRTF, SofaDeleter>;

struct Vec3
{
    double x, y, z;
};

double dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// x front, y left, z up; azimuth counter-clockwise from the front, as in SOFA.
Vec3 unit_vector(double azimuth_deg, double elevation_deg)
{
    const double az = azimuth_deg * PI / 180.0;
    const double el = elevation_deg * PI / 180.0;
    return {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
}

// Roots of the Legendre polynomial P_n in descending order, by Newton's method on the
// three-term recurrence.
std::vector<double> legendre_roots_descending(int n)
{
    std::vector<double> roots(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        double x = std::cos(PI * (i + 0.75) / (n + 0.5));
        for (int iteration = 0; iteration < 100; ++iteration)
        {
            double p0 = 1.0, p1 = x;
            for (int k = 2; k <= n; ++k)
            {
                const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            const double derivative = n * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / derivative;
            x -= step;
            if (std::fabs(step) < 1e-16)
                break;
        }
        roots[static_cast<size_t>(i)] = x;
    }
    return roots;
}

// Row elevations in degrees, symmetric about the horizontal row 44.
std::vector<double> grid_elevations_deg()
{
    const std::vector<double> roots = legendre_roots_descending(NUM_ELEVATIONS);
    std::vector<double> elevation(NUM_ELEVATIONS);
    const int centre = NUM_ELEVATIONS / 2;
    for (int r = 0; r < centre; ++r)
    {
        elevation[static_cast<size_t>(r)] = std::asin(roots[static_cast<size_t>(r)]) * 180.0 / PI;
        elevation[static_cast<size_t>(NUM_ELEVATIONS - 1 - r)] = -elevation[static_cast<size_t>(r)];
    }
    elevation[static_cast<size_t>(centre)] = 0.0;
    return elevation;
}

SofaPtr load_and_check(const char* path)
{
    int err = 0;
    SofaPtr hrtf(mysofa_load(path, &err));
    if (!hrtf || err != MYSOFA_OK)
        throw Fail(std::string("cannot load SOFA file ") + path + " (libmysofa error " + std::to_string(err) +
                   ")");
    if (mysofa_check(hrtf.get()) != MYSOFA_OK)
        throw Fail("the SOFA file does not pass libmysofa's check");

    MYSOFA_HRTF& h = *hrtf;
    if (h.M != EXPECTED_MEASUREMENTS || h.R != EXPECTED_RECEIVERS || h.N != EXPECTED_TAPS)
        throw Fail("expected " + std::to_string(EXPECTED_MEASUREMENTS) + " measurements, " +
                   std::to_string(EXPECTED_RECEIVERS) + " receivers and " + std::to_string(EXPECTED_TAPS) +
                   " taps, found " + std::to_string(h.M) + ", " + std::to_string(h.R) + " and " +
                   std::to_string(h.N));
    if (h.DataSamplingRate.elements != 1 || h.DataSamplingRate.values[0] != EXPECTED_RATE_HZ)
        throw Fail("expected one sampling rate of 44100 Hz");
    for (unsigned i = 0; i < h.DataDelay.elements; ++i)
        if (h.DataDelay.values[i] != 0.0f)
            throw Fail("expected every Data.Delay to be 0");
    if (h.ReceiverPosition.elements < 3 * EXPECTED_RECEIVERS || h.ReceiverPosition.values[1] <= 0.0f)
        throw Fail("expected receiver 0 to be the left ear (y > 0)");
    return hrtf;
}

const float* ear_ir(const MYSOFA_HRTF& h, unsigned measurement, unsigned ear)
{
    return h.DataIR.values + (static_cast<size_t>(measurement) * h.R + ear) * h.N;
}

double azimuth_distance_deg(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// The set must be its own mirror image: the left ear of the mirrored direction is the right ear.
void check_mirror_symmetry(const MYSOFA_HRTF& h)
{
    const float* position = h.SourcePosition.values;
    for (unsigned m = 0; m < h.M; ++m)
    {
        const double az = position[3 * m], el = position[3 * m + 1];
        bool found = false;
        for (unsigned other = 0; other < h.M && !found; ++other)
        {
            if (std::fabs(position[3 * other + 1] - el) > 1e-3 ||
                azimuth_distance_deg(position[3 * other], 360.0 - az) > 1e-3)
                continue;
            found = std::memcmp(ear_ir(h, other, 0), ear_ir(h, m, 1), sizeof(float) * h.N) == 0;
        }
        if (!found)
            throw Fail("the set is not mirror-symmetric at measurement " + std::to_string(m));
    }
}

void write_npy(const std::string& path, const std::string& shape, const std::vector<double>& values)
{
    constexpr size_t HEADER_LENGTH = 118;
    std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': " + shape + ", }";
    if (header.size() + 1 > HEADER_LENGTH)
        throw Fail("NPY header too long");
    header.append(HEADER_LENGTH - 1 - header.size(), ' ');
    header.push_back('\n');

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const char magic[] = {'\x93',
                          'N',
                          'U',
                          'M',
                          'P',
                          'Y',
                          1,
                          0,
                          static_cast<char>(HEADER_LENGTH & 0xff),
                          static_cast<char>(HEADER_LENGTH >> 8)};
    out.write(magic, sizeof(magic));
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    // The NPY data is little-endian, as is every x86-64 host this tool runs on.
    static_assert(sizeof(double) == 8, "float64 expected");
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(double)));
    if (!out)
        throw Fail("cannot write " + path);
}

void generate(const char* sofa_path, const std::string& ir_path, const std::string& positions_path)
{
    SofaPtr hrtf = load_and_check(sofa_path);
    MYSOFA_HRTF& h = *hrtf;
    mysofa_tospherical(&h);
    if (mysofa_resample(&h, static_cast<float>(OUTPUT_RATE_HZ)) != MYSOFA_OK)
        throw Fail("resampling to 48 kHz failed");
    if (h.N < static_cast<unsigned>(LEAD_IN_TAPS + NUM_TAPS))
        throw Fail("resampled responses are too short");
    check_mirror_symmetry(h);

    const std::vector<double> elevation_deg = grid_elevations_deg();

    std::vector<Vec3> measured(h.M);
    for (unsigned m = 0; m < h.M; ++m)
        measured[m] = unit_vector(h.SourcePosition.values[3 * m], h.SourcePosition.values[3 * m + 1]);

    std::vector<unsigned> nearest(NUM_DIRECTIONS);
    std::vector<double> positions(static_cast<size_t>(NUM_DIRECTIONS) * 2);
    for (int a = 0; a < NUM_AZIMUTHS; ++a)
        for (int r = 0; r < NUM_ELEVATIONS; ++r)
        {
            const int d = a * NUM_ELEVATIONS + r;
            const float row_elevation = static_cast<float>(elevation_deg[static_cast<size_t>(r)]);
            const Vec3 direction = unit_vector(2.0 * a, static_cast<double>(row_elevation));
            // Ties (directions exactly between two measurements) keep the lower measurement index.
            unsigned best = 0;
            double best_dot = dot(direction, measured[0]);
            for (unsigned m = 1; m < h.M; ++m)
            {
                const double value = dot(direction, measured[m]);
                if (value > best_dot + 1e-9)
                {
                    best = m;
                    best_dot = value;
                }
            }
            nearest[static_cast<size_t>(d)] = best;
            positions[2 * static_cast<size_t>(d)] = static_cast<double>(static_cast<float>(2 * a));
            positions[2 * static_cast<size_t>(d) + 1] = static_cast<double>(row_elevation);
        }

    std::vector<double> ir(static_cast<size_t>(NUM_DIRECTIONS) * NUM_EARS * NUM_TAPS);
    auto tap_index = [](int direction, int ear, int tap)
    {
        return (static_cast<size_t>(direction) * NUM_EARS + static_cast<size_t>(ear)) * NUM_TAPS +
               static_cast<size_t>(tap);
    };
    for (int d = 0; d < NUM_DIRECTIONS; ++d)
    {
        const float* left = ear_ir(h, nearest[static_cast<size_t>(d)], 0);
        for (int t = 0; t < NUM_TAPS; ++t)
            ir[tap_index(d, 0, t)] = static_cast<double>(left[t + LEAD_IN_TAPS]) * LEVEL;
    }
    for (int a = 0; a < NUM_AZIMUTHS; ++a)
        for (int r = 0; r < NUM_ELEVATIONS; ++r)
        {
            const int d = a * NUM_ELEVATIONS + r;
            const int mirrored = ((NUM_AZIMUTHS - a) % NUM_AZIMUTHS) * NUM_ELEVATIONS + r;
            for (int t = 0; t < NUM_TAPS; ++t)
                ir[tap_index(d, 1, t)] = ir[tap_index(mirrored, 0, t)];
        }

    const std::string directions = std::to_string(NUM_DIRECTIONS);
    write_npy(ir_path,
              "(" + directions + ", " + std::to_string(NUM_EARS) + ", " + std::to_string(NUM_TAPS) + ")", ir);
    write_npy(positions_path, "(" + directions + ", 2)", positions);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: %s <input.sofa> <ir_data.npy> <positions.npy>\n", argv[0]);
        return 2;
    }
    try
    {
        generate(argv[1], argv[2], argv[3]);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "generate_hrir_dataset: %s\n", e.what());
        std::remove(argv[2]);
        std::remove(argv[3]);
        return 1;
    }
    return 0;
}
