#include "ReaderEpochs.h"

#include <chrono>
#include <thread>

int ReaderEpochs::enter() noexcept
{
    for (;;)
    {
        const unsigned current = epoch.load();
        const int ticket = static_cast<int>(current & 1u);
        readers[ticket].fetch_add(1);

        // Registered in time: the writer that moves past this epoch will wait for this reader.
        if (epoch.load() == current)
            return ticket;

        readers[ticket].fetch_sub(1);
    }
}

void ReaderEpochs::leave(int ticket) noexcept
{
    readers[ticket].fetch_sub(1);
}

void ReaderEpochs::wait_for_readers() noexcept
{
    const unsigned previous = epoch.fetch_add(1);
    auto& previous_readers = readers[previous & 1u];

    // A reader holds the object only briefly, so a few turns usually see it leave. After that the
    // writer naps: on a machine with fewer cores than busy threads, yielding mostly hands the core
    // straight back to the writer and the reader it waits for barely runs.
    for (int turn = 0; previous_readers.load() != 0; ++turn)
    {
        if (turn < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}
