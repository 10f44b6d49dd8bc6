#include "UndoTransactionTimer.h"

#include "StateManager.h"

UndoTransactionTimer::UndoTransactionTimer(StateManager& manager, const std::atomic<bool>& open)
    : state_manager(manager), editor_open(open)
{
    startTimer(INTERVAL_MS);
}

UndoTransactionTimer::~UndoTransactionTimer()
{
    stopTimer();
}

void UndoTransactionTimer::timerCallback()
{
    // The open editor keeps a transaction going while a mouse button is held; it is left to do so.
    if (!editor_open.load())
        state_manager.undo_manager.beginNewTransaction();
}
