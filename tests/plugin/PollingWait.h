#pragma once

#include <chrono>
#include <thread>

namespace polling_wait
{
// Waits until another thread's progress makes the condition true, for tests whose threads talk only
// through the code under test. A mutex or condition variable between them would be a synchronisation
// ThreadSanitizer counts, hiding a missing one in the product; this adds none.
//
// It spins first, so that threads on cores of their own keep overlapping as closely as the product
// allows. Then it naps: on a machine with fewer cores than busy threads that gives the core to the
// thread it waits for, where yielding would mostly hand it back to the waiter and leave the run time to
// the scheduler. No limit: the test's CTest timeout is the hang guard.
template <typename Condition> void until(Condition condition)
{
    for (int spin = 0; spin < 4096; ++spin)
        if (condition())
            return;
    while (!condition())
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}
} // namespace polling_wait
