/*
 * Flushes and waits on the X display of the current OpenGL context, if any.
 */
#include "XServerSync.h"

#include <GL/glx.h>

void sync_current_context_with_x_server()
{
    if (auto* display = glXGetCurrentDisplay())
        XSync(display, False);
}
