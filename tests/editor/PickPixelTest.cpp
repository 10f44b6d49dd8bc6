// Which pixel of the picking image the pointer reads: the position rounded to the nearest pixel
// (halves to even), the view's rows flipped to the image's (row 0 at the bottom), both scaled to the
// image's physical pixels and truncated.
#include "PickPixel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
struct PickPixelCase
{
    const char* what;
    float x, y;
    int view_width, view_height;
    double scale;
    std::optional<PickPixel> expected;
};

std::string describe(const std::optional<PickPixel>& pixel)
{
    if (!pixel)
        return "outside";
    return "column " + std::to_string(pixel->column) + ", row " + std::to_string(pixel->row);
}

constexpr std::nullopt_t OUTSIDE = std::nullopt;

const PickPixelCase CASES[] = {
    // The top view row is the image's last row; at scale 2 each view pixel covers two image rows and
    // columns, and the one read is the first of them.
    {"scale 1, top row", 10.0f, 0.0f, 900, 500, 1.0, PickPixel{10, 499}},
    {"scale 1, bottom row", 10.0f, 499.0f, 900, 500, 1.0, PickPixel{10, 0}},
    {"scale 2, top row", 10.0f, 0.0f, 900, 500, 2.0, PickPixel{20, 998}},
    {"scale 2, bottom right corner", 899.0f, 499.0f, 900, 500, 2.0, PickPixel{1798, 0}},
    {"scale 2, inside", 300.0f, 120.0f, 900, 500, 2.0, PickPixel{600, 758}},
    // Products with a fraction are truncated, not rounded: 3 * 1.25 = 3.75 and (499 - 496) * 1.25 = 3.75
    // give 3; 5 * 1.5 = 7.5 and (499 - 494) * 1.5 = 7.5 give 7.
    {"scale 1.25, truncated", 3.0f, 496.0f, 900, 500, 1.25, PickPixel{3, 3}},
    {"scale 1.5, truncated", 5.0f, 494.0f, 900, 500, 1.5, PickPixel{7, 7}},
    {"scale 1.5, top row", 1.0f, 0.0f, 900, 500, 1.5, PickPixel{1, 748}},
    // The position rounds to the nearest pixel, halves to the even one: 3.5 -> 4, 2.5 -> 2, 6.5 -> 6,
    // 7.5 -> 8; not halves up, nor truncation.
    {"halves to even, scale 1", 3.5f, 2.5f, 900, 500, 1.0, PickPixel{4, 497}},
    {"halves to even, scale 2", 6.5f, 7.5f, 900, 500, 2.0, PickPixel{12, 982}},
    {"nearest, not truncated", 10.7f, 20.3f, 900, 500, 1.0, PickPixel{11, 479}},
    // At the edges: -0.5 rounds to -0, inside; width - 0.5 rounds to the width (even), outside, while
    // width - 1.5 rounds to width - 2, inside.
    {"-0.5 is inside", -0.5f, -0.5f, 900, 500, 2.0, PickPixel{0, 998}},
    {"width - 0.5 is outside", 899.5f, 10.0f, 900, 500, 1.0, OUTSIDE},
    {"height - 0.5 is outside", 10.0f, 499.5f, 900, 500, 1.0, OUTSIDE},
    {"width - 1.5 is inside", 898.5f, 10.0f, 900, 500, 1.0, PickPixel{898, 489}},
    {"last pixel, nearly outside", 899.49f, 499.49f, 900, 500, 2.0, PickPixel{1798, 0}},
    // Outside the view nothing is read.
    {"left", -0.51f, 10.0f, 900, 500, 2.0, OUTSIDE},
    {"above", 10.0f, -1.0f, 900, 500, 2.0, OUTSIDE},
    {"right", 900.0f, 10.0f, 900, 500, 2.0, OUTSIDE},
    {"below", 10.0f, 500.0f, 900, 500, 2.0, OUTSIDE},
    {"far away", -3000.0f, 4000.0f, 900, 500, 1.0, OUTSIDE},
};

TEST(PickPixel, PointerPositionToImagePixel)
{
    for (const auto& c : CASES)
    {
        SCOPED_TRACE(c.what);
        const auto pixel = pick_pixel({c.x, c.y}, c.view_width, c.view_height, c.scale);
        EXPECT_EQ(pixel, c.expected) << "(" << c.x << ", " << c.y << ") in " << c.view_width << " x "
                                     << c.view_height << " at scale " << c.scale << ": got "
                                     << describe(pixel) << ", expected " << describe(c.expected);
    }
}
} // namespace
