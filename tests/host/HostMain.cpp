// The test host: the main thread is the JUCE message thread, as in a DAW, and every test runs on it.

#include "X11Setup.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // The editor tests open the plug-in's window on an X display.
    prepare_x11_for_console_host();
    ::testing::InitGoogleTest(&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce_initialiser;
        result = RUN_ALL_TESTS();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    return result;
}
