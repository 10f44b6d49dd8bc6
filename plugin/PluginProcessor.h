#pragma once

#include "FifoPoly.h"
#include "PluginProcessorBase.h"
#include "ReaderEpochs.h"
#include "StateManager.h"
#include "UndoTransactionTimer.h"

#include <atomic>
#include <memory>

class BinauralPanFFT;

// The plug-in instance the host drives: prepareToPlay builds a fresh engine and audio FIFO,
// processBlock renders each block in place through the engine and, while an editor is open, copies it
// into the FIFO; the state lives in the StateManager.
//
// Threads:
// - prepareToPlay runs on the host's preparation thread, never while processBlock runs (the host's
//   rule; the engine and audio_fifo rely on it).
// - processBlock runs on the audio thread; it neither locks nor allocates nor waits.
// - The editor's render thread reads the FIFO only through an AudioFifoReader (below), never through
//   audio_fifo itself: prepareToPlay replaces the FIFO while a view may be draining it.
// - Saves and restores may come on a host thread while the framework's own message thread (which
//   runs the parameter tree's timer, the undo timer and the editor) is another thread, as on Linux
//   before a host attaches its run loop. Both then hold the message-manager lock, so the trees and
//   the undo manager are only ever touched by one thread at a time.
class PluginProcessor : public PluginProcessorBase
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using PluginProcessorBase::processBlock;
    juce::AudioProcessorEditor* createEditor() override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Render-thread access to the audio FIFO, for as long as the reader object lives:
    //
    //     PluginProcessor::AudioFifoReader reader(processor);
    //     if (auto* fifo = reader.get())
    //         if (const int ready = fifo->get_num_ready(); ready > 0)
    //             fifo->pop(destination, ready);
    //
    // get() is null before the first prepareToPlay. While the reader exists, prepareToPlay does not
    // destroy the FIFO it returned (the replacement waits, yielding, until the reader is gone); a later
    // reader gets the replacement. Creating and destroying a reader never blocks and never allocates;
    // keep one only for the span of one drain, and never keep the pointer beyond the reader's life.
    class AudioFifoReader
    {
    public:
        explicit AudioFifoReader(PluginProcessor& processor) noexcept;
        ~AudioFifoReader();

        FifoPoly* get() const noexcept { return fifo; }

    private:
        ReaderEpochs& epochs;
        int ticket;
        FifoPoly* fifo;

        JUCE_DECLARE_NON_COPYABLE(AudioFifoReader)
    };

    // Owner of the parameters and trees; never replaced. The editor and view keep plain pointers to it.
    std::unique_ptr<StateManager> state_manager;
    // The FIFO towards the editor, replaced by every prepareToPlay. Used directly only by prepareToPlay
    // and processBlock; other threads use AudioFifoReader.
    std::unique_ptr<FifoPoly> audio_fifo;
    // Channel count of the FIFO: 0 until the first prepareToPlay, then 2. Published after the FIFO.
    std::atomic<int> audio_fifo_num_channels{0};
    std::unique_ptr<BinauralPanFFT> binaural_pan;
    // True while an editor exists: its constructor raises it, its destructor lowers it first thing.
    std::atomic<bool> editor_open{false};

private:
    // Declared after what it uses, so it stops before they go.
    std::unique_ptr<UndoTransactionTimer> undo_transaction_timer;
    // The FIFO the render thread may pick up, and the readers that may still hold an older one.
    std::atomic<FifoPoly*> published_audio_fifo{nullptr};
    ReaderEpochs audio_fifo_readers;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};
