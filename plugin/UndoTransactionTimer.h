#pragma once

#include <juce_events/juce_events.h>

#include <atomic>

class StateManager;

// The undo manager only drops old actions when a transaction begins, and the open editor begins one
// about once a second. With the editor closed nothing would, so automation and restores would pile up
// in one transaction for as long as the session lasts. This timer takes over the editor's job while no
// editor is open. Message thread.
class UndoTransactionTimer : private juce::Timer
{
public:
    UndoTransactionTimer(StateManager& state_manager, const std::atomic<bool>& editor_open);
    ~UndoTransactionTimer() override;

    static constexpr int INTERVAL_MS = 1000;

private:
    void timerCallback() override;

    StateManager& state_manager;
    const std::atomic<bool>& editor_open;

    JUCE_DECLARE_NON_COPYABLE(UndoTransactionTimer)
};
