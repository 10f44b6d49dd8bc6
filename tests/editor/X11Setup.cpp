#include "X11Setup.h"

#include <X11/Xlib.h>

#include <cstdio>

namespace
{
// Without a window manager JUCE asks for window-manager atoms that do not exist (BadAtom); those are
// expected here and not reported.
int report_x_error(Display*, XErrorEvent* event)
{
    if (event->error_code == BadAtom)
        return 0;
    std::fprintf(stderr, "X error: code %d, request %d.%d\n", (int)event->error_code,
                 (int)event->request_code, (int)event->minor_code);
    return 0;
}
} // namespace

void prepare_x11_for_console_host()
{
    XInitThreads();
    XSetErrorHandler(report_x_error);
}
