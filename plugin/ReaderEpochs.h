#pragma once

#include <atomic>

// Lets one writer retire an object that readers on other threads may still be using, with no lock and
// without ever making a reader wait for the writer.
//
// A reader enters before it loads the shared pointer and leaves once it no longer uses the object.
// The writer first publishes the replacement, then calls wait_for_readers(): it moves new readers to
// the next epoch and waits (yielding, then napping) until every reader of the previous epoch has left.
// Readers that enter after the move see the replacement, so the wait ends even while readers keep coming.
//
// All operations are sequentially consistent: a reader's registration and the writer's epoch move are
// totally ordered, so either the writer sees the reader registered or the reader sees the new epoch
// (and retries) or, having entered the new epoch, loads the replacement.
class ReaderEpochs
{
public:
    // Reader side. Returns the ticket to pass to leave(). Retries only while a writer moves the epoch.
    int enter() noexcept;
    void leave(int ticket) noexcept;

    // Writer side, one writer at a time, never on the audio thread. Call after publishing the
    // replacement; on return no reader can still hold the previous object.
    void wait_for_readers() noexcept;

private:
    std::atomic<unsigned> epoch{0};
    std::atomic<int> readers[2] = {0, 0};
};
