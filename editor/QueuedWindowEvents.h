#pragma once

// The framework's OpenGL context shares the windows' X connection, and the message loop (the
// framework's own, or a host's run loop through the VST3 wrapper) reads that connection only when it
// becomes readable. A wait for a reply on it from the render thread (a buffer swap, for one) moves
// the events already sent into Xlib's own queue, where nothing wakes the loop for them: on a software
// renderer, whose frames take a second, a button release could stay there until the pointer moved
// again, and the host would keep the dragged parameter touched. Handing the queue to the framework's
// handler on every editor tick delivers such events a tick late at worst.
//
// Message thread only. Does nothing where the connection is not found (no X, or a remote display).
void handle_queued_window_events();
