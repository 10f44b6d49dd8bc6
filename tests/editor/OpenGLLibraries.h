#pragma once

// Keeps the OpenGL libraries the process has loaded (Mesa's driver, GLX, glapi) loaded until it exits.
// Mesa unloads its driver when the display closes, before the leak check at exit runs; the driver's own
// leftovers would then be reported from an unknown module, where no suppression can name them. Call
// once the windows have been opened, before the display closes.
void keep_opengl_libraries_loaded();
