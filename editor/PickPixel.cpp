// The pixel of the picking image under the pointer, apart from the view so it can be checked alone.
#include "PickPixel.h"

#include <cmath>

std::optional<PickPixel> pick_pixel(juce::Point<float> position, int view_width, int view_height,
                                    double scale)
{
    // The current rounding mode: to nearest, halves to even.
    const int x = (int)std::nearbyint(position.x);
    const int y = (int)std::nearbyint(position.y);
    if (x < 0 || x >= view_width || y < 0 || y >= view_height)
        return std::nullopt;

    // View rows grow downwards, image rows upwards.
    return PickPixel{(int)((double)x * scale), (int)((double)(view_height - 1 - y) * scale)};
}
