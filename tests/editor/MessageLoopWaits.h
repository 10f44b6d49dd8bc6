#pragma once

// Waiting with the message loop running, shared by the windowed tests in-process and through the VST3
// host: a window draws and takes input only while its process's loop turns. `pump_once` runs one short
// turn of whichever loop the test drives.
#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>

namespace message_loop
{
// The one limit of the windowed tests' waits, and only a hang reaches it: on a loaded one-core machine
// a software-rendered frame in an instrumented build takes most of a minute, a capture of the screen
// tens of seconds.
constexpr int HANG_GUARD_MS = 600000;

// Turns the loop until the predicate holds or the timeout passes; returns whether it holds. The
// deadline only guards against a hang: instrumented builds on a software renderer are slow.
inline bool pump_until(const std::function<bool()>& predicate, const std::function<void()>& pump_once,
                       int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pump_once();
    }
    return true;
}

// Runs a program (xdotool, import) while the loop keeps turning, as a host's loop would while a user
// acts on the window. Returns its exit code, or -1 if it did not start or hung. isRunning is asked
// once per turn: JUCE 7.0.5 loses the exit code when it is asked again after the end.
inline int run_while_pumping(const juce::StringArray& command, const std::function<void()>& pump_once)
{
    juce::ChildProcess child;
    if (!child.start(command))
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HANG_GUARD_MS);
    for (;;)
    {
        const bool running = child.isRunning();
        if (!running)
            break;
        if (std::chrono::steady_clock::now() > deadline)
        {
            child.kill();
            return -1;
        }
        pump_once();
    }
    return (int)child.getExitCode();
}

// Whether the X server itself has every mouse button up, asked on the framework's own connection (which
// also sets the framework's idea of the buttons to the server's). The answer comes after every event the
// server sent this process before it: those are then in Xlib's queue, if not yet handled. Unlike
// waiting for the framework to see a release, this holds even when the release went to a window the
// framework no longer has.
inline bool buttons_up_on_the_server()
{
    return !juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown();
}
} // namespace message_loop
