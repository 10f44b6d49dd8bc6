#include "ReaderEpochs.h"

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

    while (previous_readers.load() != 0)
        std::this_thread::yield();
}
