// The test program's main thread is the JUCE message thread, as in a host; every test runs on it and
// pumps the message loop while windows are open.
#include "X11Setup.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace
{
// Mesa unloads its driver when the display closes, before the leak check at exit runs; the driver's
// own leftovers would then be reported from an unknown module, where no suppression can name them.
// Keeping the OpenGL libraries loaded lets the check name them (see lsan.supp).
void keep_opengl_libraries_loaded()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*)
        {
            const char* name = info->dlpi_name;
            if (name != nullptr &&
                (std::strstr(name, "_dri.so") != nullptr || std::strstr(name, "libGLX") != nullptr ||
                 std::strstr(name, "libglapi") != nullptr || std::strstr(name, "libgallium") != nullptr))
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}
} // namespace

int main(int argc, char** argv)
{
    prepare_x11_for_console_host();
    ::testing::InitGoogleTest(&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce_initialiser;
        result = RUN_ALL_TESTS();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        keep_opengl_libraries_loaded();
    }
    return result;
}
