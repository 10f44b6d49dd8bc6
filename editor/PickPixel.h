#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

// A pixel of the picking pass's image: column from the left, row from the bottom (the image's row 0
// is its bottom row).
struct PickPixel
{
    int column = 0;
    int row = 0;

    bool operator==(const PickPixel& other) const { return column == other.column && row == other.row; }
};

// The pixel of the picking image under a pointer at `position` (view coordinates, logical pixels) of a
// view of `view_width` x `view_height` logical pixels rendered at `scale` physical pixels per logical
// pixel; nullopt when the pointer, rounded to the nearest pixel, is outside the view.
std::optional<PickPixel> pick_pixel(juce::Point<float> position, int view_width, int view_height,
                                    double scale);
