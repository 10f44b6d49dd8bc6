#pragma once

// Prepares Xlib for a console program that opens JUCE windows: thread support and an error handler
// that reports instead of exiting. Call before any JUCE call. Kept apart from JUCE code: the X11
// headers define macros that clash with JUCE names.
void prepare_x11_for_console_host();
