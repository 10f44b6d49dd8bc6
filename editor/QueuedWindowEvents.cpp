#include "QueuedWindowEvents.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <string>

namespace
{
// The framework's connection to the X server among the descriptors its message loop watches: the
// one connected to the server's socket, named by path or abstract (a leading zero byte), both in
// .X11-unix. -1 if there is none.
int x_connection()
{
    for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
    {
        sockaddr_un address{};
        socklen_t length = sizeof(address);
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.sun_family != AF_UNIX || length <= offsetof(sockaddr_un, sun_path))
            continue;
        const std::string name(address.sun_path, length - offsetof(sockaddr_un, sun_path));
        if (name.find(".X11-unix") != std::string::npos)
            return fd;
    }
    return -1;
}
} // namespace

void handle_queued_window_events()
{
    // The handler takes only what is already queued or readable; it never waits for the server.
    if (const int connection = x_connection(); connection >= 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connection);
}
#else
void handle_queued_window_events() {}
#endif
