# Shared JUCE settings for every target of the project.

# Options every translation unit that sees JUCE headers must agree on (class layouts depend on some).
add_library(yrna_juce_options INTERFACE)
target_compile_definitions(yrna_juce_options INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_MODAL_LOOPS_PERMITTED=1)

# JUCE headers without JUCE's module sources: for libraries of our own (the engine) whose JUCE
# code is compiled exactly once, by the final binary that links them (plug-in or test program).
add_library(yrna_juce_headers INTERFACE)
target_include_directories(yrna_juce_headers INTERFACE "${JUCE_MODULES_DIR}")
target_compile_definitions(yrna_juce_headers INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:DEBUG>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
    JUCE_MODULE_AVAILABLE_juce_core=1
    JUCE_MODULE_AVAILABLE_juce_audio_basics=1)
target_link_libraries(yrna_juce_headers INTERFACE yrna_juce_options)

# Warnings for our own targets.
add_library(yrna_warnings INTERFACE)
target_compile_options(yrna_warnings INTERFACE -Wall -Wextra)

