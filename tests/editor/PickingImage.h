#pragma once

// The picking pass's image as the tests that move the real pointer read it, and waits on the frames
// that pick.
#include "GLComponent.h"
#include "MessageLoopWaits.h"

#include <vector>

namespace editor_test
{
// Guards the pointer tests' waits against a hang only.
constexpr int EVENT_TIMEOUT_MS = message_loop::HANG_GUARD_MS;

// The picking pass's image in view coordinates (row 0 at the top), one object ID per pixel (tests mark
// pixels where no point may be taken with -1).
struct IdImage
{
    int width = 0, height = 0;
    std::vector<int> ids;
    int at(int x, int y) const { return ids[(size_t)(y * width + x)]; }
    int& at(int x, int y) { return ids[(size_t)(y * width + x)]; }
};

// The picking image of the last frame the view drew, read on its render thread.
IdImage read_id_image(GLComponent& view);

// Frames that drew the passes (each one picks); waits until `count` more have been drawn.
bool wait_for_view_frames(GLComponent& view, int count);
} // namespace editor_test
