// Opens the plug-in's editor in a window on the X display, plays a little audio through the plug-in so
// the spectrum shows, and writes what the display shows of the window to a PNG file.
//
//     editor_screenshot [output.png [azimuth elevation spatialization width]]
//
// (default: docs/screenshot.png at the parameters' defaults; the parameters in their plain units:
// degrees, degrees, percent, percent).
//
// Needs an X display with OpenGL 3.2 (tools/screenshot runs it under xvfb-run).
#include "ViewHarness.h"
#include "X11Setup.h"

#include "StateManager.h"

#include <cmath>
#include <cstdio>
#include <vector>

using namespace editor_test;

namespace
{
// Two tones and a little noise, so both spectrum curves have something to show. Each round feeds less
// than the FIFO holds and then lets the view drain it: frames of the scene are slow on a software
// renderer, and audio fed faster than the view drains it would be cut.
void play(PluginProcessor& processor, GLComponent& view, double sample_rate, int rounds)
{
    juce::AudioBuffer<float> block(2, 512);
    juce::MidiBuffer midi;
    juce::Random random(1);
    juce::int64 position = 0;
    for (int round = 0; round < rounds; ++round)
    {
        for (int b = 0; b < 16; ++b)
        {
            for (int n = 0; n < block.getNumSamples(); ++n, ++position)
            {
                const double t = (double)position / sample_rate;
                const float noise = 0.02f * (random.nextFloat() * 2.0f - 1.0f);
                block.setSample(
                    0, n, 0.3f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t) + noise);
                block.setSample(
                    1, n, 0.3f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 3520.0 * t) + noise);
            }
            processor.processBlock(block, midi);
        }
        const int frames = view.frames_rendered.load();
        pump_until([&] { return view.frames_rendered.load() >= frames + 2; });
    }
}

int take_screenshot(const juce::File& output, const std::vector<float>& parameters)
{
    OpenEditor open(48000.0, 512);
    for (size_t i = 0; i < parameters.size(); ++i)
        set_parameter(*open.processor->state_manager, (int)i, parameters[i]);
    if (open.editor == nullptr || !open.wait_until_ready())
    {
        std::fprintf(stderr, "editor_screenshot: the editor's OpenGL view did not start\n");
        return 1;
    }
    play(*open.processor, *open.editor->gl_component, 48000.0, 6);

    const auto image = open.window->capture();
    if (!image.isValid())
    {
        std::fprintf(stderr,
                     "editor_screenshot: capturing the window failed (is ImageMagick's import installed?)\n");
        return 1;
    }

    output.getParentDirectory().createDirectory();
    output.deleteFile();
    juce::FileOutputStream stream(output);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(image, stream))
    {
        std::fprintf(stderr, "editor_screenshot: cannot write %s\n", output.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf("%s (%d x %d)\n", output.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    prepare_x11_for_console_host();
    const juce::String path = argc > 1 ? juce::String(argv[1]) : juce::String("docs/screenshot.png");
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile(path);
    std::vector<float> parameters;
    for (int i = 2; i < argc && i < 6; ++i)
        parameters.push_back(juce::String(argv[i]).getFloatValue());
    if (parameters.size() != 0 && parameters.size() != 4)
    {
        std::fprintf(stderr,
                     "usage: editor_screenshot [output.png [azimuth elevation spatialization width]]\n");
        return 2;
    }

    int result = 1;
    {
        juce::ScopedJuceInitialiser_GUI juce_initialiser;
        result = take_screenshot(output, parameters);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    return result;
}
