#pragma once

// Waits until the X server has carried out every request sent so far on the connection the current
// OpenGL context draws through, the last buffer swap included. On a software renderer a swap is an
// image put to the window, which may otherwise still sit in Xlib's output buffer when another client
// (a screen capture) looks at the window. Call on a thread whose OpenGL context is current. Kept apart
// from JUCE code: the X11 headers define macros that clash with JUCE names.
void sync_current_context_with_x_server();
