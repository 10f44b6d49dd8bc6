// The test program's main thread is the JUCE message thread, as in a host; every test runs on it and
// pumps the message loop while windows are open.
#include "OpenGLLibraries.h"
#include "X11Setup.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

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
