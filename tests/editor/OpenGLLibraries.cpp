/*
 * Pins each loaded object whose name marks it as Mesa's driver, GLX, glapi or gallium, so that it
 * stays mapped until the process exits.
 */
#include "OpenGLLibraries.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

void keep_opengl_libraries_loaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*)
        {
            const char* name = info->dlpi_name;
            // RTLD_NOLOAD only reopens an object already loaded and never loads one; RTLD_NODELETE
            // keeps it mapped after its last dlclose.
            if (name != nullptr &&
                (std::strstr(name, "_dri.so") != nullptr || std::strstr(name, "libGLX") != nullptr ||
                 std::strstr(name, "libglapi") != nullptr || std::strstr(name, "libgallium") != nullptr))
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            // Zero lets dl_iterate_phdr go on to every remaining object.
            return 0;
        },
        nullptr);
}
